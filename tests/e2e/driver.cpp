// The end-to-end test driver, run under the same Wine as the installer. It
// starts the installer, finds its window, clicks its buttons with the real
// mouse (xdotool on the X display), closes its application window as the
// taskbar does, reads and answers every message box, plays the target
// application on threads of its own, holds files open, and checks pixels of
// screenshots. It reads one command per line
// from a script; each check prints "ok: ..." or "FAIL: ...". Exit status: 0 when
// every check passed, 1 otherwise (the installer is then ended). Paths and
// texts are UTF-8 inside and UTF-16 towards Windows, so that any folder works
// and every text is read as the installer shows it, whatever the code page.
//
//   driver.exe SCRIPT INSTALLER ARTIFACT_PREFIX

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "platform/win32/handle.h"

namespace {

int failures = 0;
std::string installer_path;
std::string artifact_prefix;
// A process started by the driver; both handles close with it.
struct RunningProcess {
  ztrx::win32::KernelHandle process;
  ztrx::win32::KernelHandle thread;
  DWORD id = 0;
};
RunningProcess installer;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;
bool installer_started = false;

void Report(bool passed, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  static const DWORD started = GetTickCount();
  printf("%s: %s [%lu ms]\n", passed ? "ok" : "FAIL", line, GetTickCount() - started);
  fflush(stdout);
  if (!passed) ++failures;
}

// ---- texts: scripts are UTF-8, windows answer in UTF-16

std::wstring Widen(const std::string& utf8) {
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// "\r", "\n" and "\\" in script texts.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::wstring TextOf(HWND window) {
  std::vector<wchar_t> buffer(65536);
  LRESULT length = SendMessageW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  return std::wstring(buffer.data(), static_cast<std::size_t>(length));
}

// The window's caption as the window manager keeps it (no message to the window).
std::string CaptionOf(HWND window) {
  wchar_t caption[256];
  int length = GetWindowTextW(window, caption, 256);
  return length > 0 ? Narrow(std::wstring(caption, static_cast<std::size_t>(length))) : "(no caption)";
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[256];
  int length = GetClassNameW(window, buffer, 256);
  return std::wstring(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

// ---- finding the installer's windows

DWORD InstallerProcessId() { return installer_started ? installer.id : 0; }

struct WindowSearch {
  DWORD process_id;
  const wchar_t* class_name;  // nullptr: any
  const wchar_t* title;       // nullptr: any
  bool visible_only;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id != search.process_id) return TRUE;
  if (search.visible_only && !IsWindowVisible(window)) return TRUE;
  if (search.class_name != nullptr && ClassOf(window) != search.class_name) return TRUE;
  if (search.title != nullptr) {
    wchar_t title[256];
    GetWindowTextW(window, title, 256);
    if (std::wstring(title) != search.title) return TRUE;
  }
  search.found.push_back(window);
  return TRUE;
}

std::vector<HWND> FindTopLevel(DWORD process_id, const wchar_t* class_name, const wchar_t* title,
                               bool visible_only) {
  WindowSearch search{process_id, class_name, title, visible_only, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND MainWindow() {
  std::vector<HWND> found = FindTopLevel(InstallerProcessId(), nullptr, L"MainForm", false);
  return found.empty() ? nullptr : found[0];
}

// The hidden application window captioned "SFX": the installer's taskbar entry.
HWND ApplicationWindow() {
  std::vector<HWND> found = FindTopLevel(InstallerProcessId(), L"ZtrxApplication", L"SFX", false);
  return found.empty() ? nullptr : found[0];
}

struct ChildSearch {
  int id;
  HWND found;
};

BOOL CALLBACK FindChildById(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<ChildSearch*>(context);
  if (GetDlgCtrlID(window) == search.id) {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

HWND Control(int id) {
  HWND main = MainWindow();
  if (main == nullptr) return nullptr;
  ChildSearch search{id, nullptr};
  EnumChildWindows(main, FindChildById, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

template <class Condition>
bool WaitFor(Condition condition, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(20);
  }
  return true;
}

std::vector<HWND> MessageBoxes() { return FindTopLevel(InstallerProcessId(), L"#32770", nullptr, true); }

// ---- the target application: one thread per running copy

struct Messages {
  UINT start, close, halt, find, here;
};
Messages messages;

constexpr UINT kAnnounce = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

struct TargetCopy {
  ztrx::win32::KernelHandle thread;
  DWORD thread_id = 0;
  HWND window = nullptr;
  volatile LONG halted = 0;
  volatile LONG finds = 0;
};
std::vector<std::unique_ptr<TargetCopy>> targets;

void BroadcastFromTarget(UINT message) { SendMessageA(HWND_BROADCAST, message, 0, 0); }

LRESULT CALLBACK TargetProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* copy = reinterpret_cast<TargetCopy*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (copy != nullptr) {
    if (message == messages.find) {
      InterlockedIncrement(&copy->finds);
      BroadcastFromTarget(messages.here);  // answered while the installer's broadcast waits
      return 0;
    }
    if (message == messages.halt) {
      InterlockedExchange(&copy->halted, 1);
      PostMessageA(window, kQuit, 0, 0);  // shut down once the broadcast has returned
      return 0;
    }
    if (message == kAnnounce) {
      BroadcastFromTarget(messages.start);
      return 0;
    }
    if (message == kQuit) {
      DestroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      BroadcastFromTarget(messages.close);
      PostQuitMessage(0);
      return 0;
    }
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

DWORD WINAPI TargetThread(void* context) {
  auto* copy = static_cast<TargetCopy*>(context);
  copy->window = CreateWindowExA(0, "ZtrxTargetApplication", "Zentorix", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
  SetWindowLongPtrA(copy->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(copy));
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}

void StartTargets(int count) {
  static bool registered = false;
  if (!registered) {
    messages = {RegisterWindowMessageA("ZTRX_START"), RegisterWindowMessageA("ZTRX_CLOSE"),
                RegisterWindowMessageA("ZTRX_HALT"), RegisterWindowMessageA("ZTRX_FIND"),
                RegisterWindowMessageA("ZTRX_HERE")};
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = TargetProc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "ZtrxTargetApplication";
    RegisterClassA(&window_class);
    registered = true;
  }
  for (int i = 0; i < count; ++i) {
    targets.push_back(std::make_unique<TargetCopy>());
    TargetCopy* copy = targets.back().get();
    copy->thread.Reset(CreateThread(nullptr, 0, TargetThread, copy, 0, &copy->thread_id));
    WaitFor([copy] { return copy->window != nullptr; }, 5000);
  }
  Report(true, "%d target copies running", count);
}

// ---- screenshots

struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, top-down
  RECT window_rect{};
};
Shot last_shot;

void SaveBmp(const Shot& shot, const std::string& path) {
  FilePointer owned(_wfopen(Widen(path).c_str(), L"wb"));
  FILE* file = owned.get();
  if (file == nullptr) return;
  BITMAPFILEHEADER header{};
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = shot.width;
  info.biHeight = -shot.height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  DWORD bytes = static_cast<DWORD>(shot.pixels.size() * 4);
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = header.bfOffBits + bytes;
  fwrite(&header, sizeof header, 1, file);
  fwrite(&info, sizeof info, 1, file);
  fwrite(shot.pixels.data(), 1, bytes, file);
}

// The screen's DC for the length of one capture.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() {
    if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

void TakeShot(const std::string& name) {
  HWND main = MainWindow();
  if (main == nullptr) {
    Report(false, "shot %s: no main window", name.c_str());
    return;
  }
  Sleep(300);  // let cross-fades (3 x 40 ms) and repaints finish
  Shot shot;
  GetWindowRect(main, &shot.window_rect);
  shot.width = shot.window_rect.right - shot.window_rect.left;
  shot.height = shot.window_rect.bottom - shot.window_rect.top;
  ScreenDc screen;
  ztrx::win32::MemoryDc memory(CreateCompatibleDC(screen.get()));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width;
  info.bmiHeader.biHeight = -shot.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  ztrx::win32::BitmapHandle bitmap(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!memory || !bitmap || bits == nullptr) {
    Report(false, "shot %s: no memory bitmap", name.c_str());
    return;
  }
  {
    ztrx::win32::SelectGuard select(memory.get(), bitmap.get());
    BitBlt(memory.get(), 0, 0, shot.width, shot.height, screen.get(), shot.window_rect.left, shot.window_rect.top,
           SRCCOPY);
    GdiFlush();
    auto* source = static_cast<std::uint32_t*>(bits);
    shot.pixels.assign(source, source + static_cast<std::size_t>(shot.width) * shot.height);
  }
  for (auto& pixel : shot.pixels) pixel |= 0xFF000000u;  // opaque in the saved file
  std::string path = artifact_prefix + name + ".bmp";
  SaveBmp(shot, path);
  last_shot = shot;
  Report(true, "shot %s saved (%dx%d at %ld,%ld)", path.c_str(), shot.width, shot.height, shot.window_rect.left,
         shot.window_rect.top);
}

// COLORREF 0x00BBGGRR expected at window pixel (x, y), each channel within `tolerance`.
void CheckPixel(int x, int y, unsigned colorref, int tolerance) {
  if (x < 0 || y < 0 || x >= last_shot.width || y >= last_shot.height) {
    Report(false, "pixel %d,%d outside the shot", x, y);
    return;
  }
  std::uint32_t rgb = last_shot.pixels[static_cast<std::size_t>(y) * last_shot.width + x] & 0xFFFFFF;
  unsigned got = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;  // as COLORREF
  bool close_enough = true;
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = static_cast<int>(got >> shift & 0xFF), b = static_cast<int>(colorref >> shift & 0xFF);
    if (a - b > tolerance || b - a > tolerance) close_enough = false;
  }
  Report(close_enough, "pixel %d,%d is %06X (expected %06X +-%d)", x, y, got, colorref, tolerance);
}

// ---- commands

void StartInstaller(RunningProcess& running) {
  std::wstring path = Widen(installer_path);
  std::wstring directory = path.substr(0, path.find_last_of(L"\\/") + 1);
  std::wstring command = L"\"" + path + L"\" --ignored-parameter";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A current directory must fit MAX_PATH; a deeper installer starts in the driver's.
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.size() < MAX_PATH ? directory.c_str() : nullptr, &startup, &process)) {
    Report(false, "cannot start %s (error %lu)", installer_path.c_str(), GetLastError());
    return;
  }
  running.process.Reset(process.hProcess);
  running.thread.Reset(process.hThread);
  running.id = process.dwProcessId;
}

void CheckBox(const std::string& expected) {
  // title|text|buttons|owner|answer
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    std::size_t bar = expected.find('|', from);
    fields.push_back(expected.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (fields.size() != 5) {
    Report(false, "bad box line: %s", expected.c_str());
    return;
  }
  HWND box = nullptr;
  if (!WaitFor([&] {
        std::vector<HWND> boxes = MessageBoxes();
        if (!boxes.empty()) box = boxes[0];
        return box != nullptr;
      }, 20000)) {
    Report(false, "no message box appeared (expected \"%s\")", Visible(Unescape(fields[1])).c_str());
    return;
  }
  Sleep(100);
  std::string title = Narrow(TextOf(box));
  std::string text = Narrow(TextOf(GetDlgItem(box, 0xFFFF)));
  std::string expected_text = Unescape(fields[1]);
  Report(title == fields[0], "box title \"%s\" (expected \"%s\")", title.c_str(), fields[0].c_str());
  Report(text == expected_text, "box text \"%s\" (expected \"%s\")", Visible(text).c_str(),
         Visible(expected_text).c_str());
  std::string buttons;
  if (GetDlgItem(box, IDOK) && IsWindowVisible(GetDlgItem(box, IDOK))) buttons += "ok";
  if (GetDlgItem(box, IDYES) && IsWindowVisible(GetDlgItem(box, IDYES))) buttons += "yes";
  if (GetDlgItem(box, IDNO) && IsWindowVisible(GetDlgItem(box, IDNO))) buttons += "no";
  if (GetDlgItem(box, IDCANCEL) && IsWindowVisible(GetDlgItem(box, IDCANCEL))) buttons += "cancel";
  Report(buttons == fields[2], "box buttons %s (expected %s)", buttons.c_str(), fields[2].c_str());
  // The owner by its caption: "SFX" is the application window, "MainForm" the main window.
  HWND owner = GetWindow(box, GW_OWNER);
  std::string owner_kind = owner == nullptr ? "none" : CaptionOf(owner);
  bool topmost = (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  if (topmost) owner_kind += "+topmost";
  Report(owner_kind == fields[3], "box owner %s (expected %s)", owner_kind.c_str(), fields[3].c_str());
  int answer = fields[4] == "yes" ? IDYES : fields[4] == "no" ? IDNO : IDOK;
  PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(answer), 0);
  WaitFor([box] { return !IsWindow(box); }, 5000);
}

// PBM_GETPOS of `bar` into `position`; false when there is no bar or it does not answer within a second.
bool ProgressOf(HWND bar, int& position) {
  DWORD_PTR result = 0;
  if (bar == nullptr || !SendMessageTimeoutA(bar, WM_USER + 8, 0, 0, SMTO_NORMAL, 1000, &result)) return false;
  position = static_cast<int>(result);
  return true;
}

// Runs a program of the host system (Wine starts host programs too) and waits
// for it; true when it exited with 0.
bool RunHostProgram(std::vector<std::string> arguments) {
  // Wine's own entry for this; without it, CreateProcessA, which cannot wait.
  using Spawn = long(__cdecl*)(char* const* argv, int wait);
  auto spawn = reinterpret_cast<Spawn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp")));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (spawn != nullptr) return spawn(argv.data(), TRUE) == 0;
  std::string command;
  for (const std::string& argument : arguments) command += argument + " ";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Sleep(500);
  return true;
}

// A click with the real mouse: xdotool moves the X pointer to the middle of the
// control and clicks the left button on the display Wine draws on, so the click
// travels the whole way a user's click does. The control must be what lies
// under that point, else the click would land elsewhere.
void Click(int id) {
  HWND control = Control(id);
  RECT rect{};
  if (control == nullptr || !GetWindowRect(control, &rect)) {
    Report(false, "click: no control %d", id);
    return;
  }
  POINT middle{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  HWND under = WindowFromPoint(middle);
  if (under != control) {
    Report(false, "click: control %d is not what lies at %ld,%ld (%s)", id, middle.x, middle.y,
           under == nullptr ? "nothing" : CaptionOf(under).c_str());
    return;
  }
  bool clicked = RunHostProgram({"/usr/bin/xdotool", "mousemove", std::to_string(middle.x),
                                 std::to_string(middle.y), "click", "1"});
  Report(clicked, "clicked control %d with the mouse at %ld,%ld", id, middle.x, middle.y);
}

ztrx::win32::FileHandle held_file;
ztrx::win32::KernelHandle squatter;

// Starts an installer that must end at once, silently: watches for a visible
// window of it while it runs, then checks its exit code.
void StartSilent(const char* what) {
  RunningProcess started;
  StartInstaller(started);
  DWORD waited = WAIT_TIMEOUT;
  std::size_t shown = 0;
  int looks = 0;
  for (DWORD start = GetTickCount(); waited == WAIT_TIMEOUT && GetTickCount() - start < 10000; ++looks) {
    std::size_t visible = FindTopLevel(started.id, nullptr, nullptr, true).size();
    if (visible > shown) shown = visible;
    waited = WaitForSingleObject(started.process.get(), 5);
  }
  DWORD code = 1;
  GetExitCodeProcess(started.process.get(), &code);
  Report(waited == WAIT_OBJECT_0 && code == 0, "%s ended at once with exit code %lu", what, code);
  Report(shown == 0, "%s showed no window (%d looks while it ran)", what, looks);
  if (waited != WAIT_OBJECT_0) TerminateProcess(started.process.get(), 1);
}

// Real mouse input: press `button` (left, right, middle) at window pixel (x, y),
// move by (dx, dy), release; then check that the window moved by (ex, ey).
void Drag(const std::string& argument) {
  char button[16] = {};
  int x = 0, y = 0, dx = 0, dy = 0, ex = 0, ey = 0;
  if (sscanf(argument.c_str(), "%15s %d %d %d %d %d %d", button, &x, &y, &dx, &dy, &ex, &ey) != 7) {
    Report(false, "bad drag line: %s", argument.c_str());
    return;
  }
  std::string name = button;
  DWORD down = name == "right" ? MOUSEEVENTF_RIGHTDOWN : name == "middle" ? MOUSEEVENTF_MIDDLEDOWN
                                                                            : MOUSEEVENTF_LEFTDOWN;
  DWORD up = name == "right" ? MOUSEEVENTF_RIGHTUP : name == "middle" ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_LEFTUP;
  RECT before{};
  GetWindowRect(MainWindow(), &before);
  auto send = [](DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
    Sleep(100);
  };
  SetCursorPos(before.left + x, before.top + y);
  Sleep(100);
  send(down);
  for (int step = 1; step <= 4; ++step) {
    SetCursorPos(before.left + x + dx * step / 4, before.top + y + dy * step / 4);
    send(MOUSEEVENTF_MOVE);
  }
  send(up);
  if (down != MOUSEEVENTF_LEFTDOWN) {
    // The system's moving mode ends on a left click, whichever button started it.
    send(MOUSEEVENTF_LEFTDOWN);
    send(MOUSEEVENTF_LEFTUP);
  }
  RECT after{};
  bool moved = WaitFor([&] {
    return GetWindowRect(MainWindow(), &after) && after.left == before.left + ex && after.top == before.top + ey;
  }, 1000);
  Report(moved, "%s drag at %d,%d by %d,%d: window from %ld,%ld to %ld,%ld (expected a move by %d,%d)", button, x, y,
         dx, dy, before.left, before.top, after.left, after.top, ex, ey);
}

void Run(const std::string& command, const std::string& argument) {
  if (command == "start") {
    StartInstaller(installer);
    installer_started = true;
  } else if (command == "attach") {
    // An installer that run.sh started from the host side (Wine's CreateProcess
    // refuses a program deeper than MAX_PATH): found by its application window.
    HWND application = nullptr;
    WaitFor([&] { return (application = FindWindowW(L"ZtrxApplication", L"SFX")) != nullptr; }, 20000);
    DWORD process_id = 0;
    if (application != nullptr) GetWindowThreadProcessId(application, &process_id);
    installer.process.Reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id));
    installer.id = process_id;
    installer_started = installer.process.valid();
    Report(installer_started, "attached to the installer started outside (process %lu)", process_id);
  } else if (command == "wait-window") {
    bool shown = WaitFor([] { return MainWindow() != nullptr && IsWindowVisible(MainWindow()); }, 20000);
    Report(shown, "main window shown");
  } else if (command == "expect-hidden") {
    HWND main = MainWindow();
    Report(main != nullptr && !IsWindowVisible(main), "main window exists but is not shown yet");
  } else if (command == "expect-gone") {
    bool gone = WaitFor([] { return MainWindow() == nullptr; }, 5000);
    Report(gone, "main window gone");
  } else if (command == "expect-centred") {
    RECT rect{};
    GetWindowRect(MainWindow(), &rect);
    int left = (GetSystemMetrics(SM_CXSCREEN) - 315) / 2, top = (GetSystemMetrics(SM_CYSCREEN) - 231) / 2;
    Report(rect.left == left && rect.top == top && rect.right - rect.left == 315 && rect.bottom - rect.top == 231,
           "window at %ld,%ld size %ldx%ld (expected %d,%d 315x231)", rect.left, rect.top, rect.right - rect.left,
           rect.bottom - rect.top, left, top);
  } else if (command == "expect-text") {
    // "expect-text ID TEXT": a control's text as Windows gives it in UTF-16.
    std::size_t space = argument.find(' ');
    int id = atoi(argument.c_str());
    std::string expected = space == std::string::npos ? "" : Unescape(argument.substr(space + 1));
    std::string text = Narrow(TextOf(Control(id)));
    Report(text == expected, "control %d text \"%s\" (expected \"%s\")", id, text.c_str(), expected.c_str());
  } else if (command == "expect-status") {
    std::string status = Narrow(TextOf(Control(ztrx::app::kStatusBoxId)));
    Report(status == Unescape(argument), "status \"%s\" (expected \"%s\")", status.c_str(), argument.c_str());
  } else if (command == "expect-update-enabled" || command == "expect-update-disabled") {
    bool want = command == "expect-update-enabled";
    bool enabled = false;
    HWND button = nullptr;
    WaitFor([&] {
      button = Control(ztrx::app::kUpdateButtonId);
      return button != nullptr && (enabled = IsWindowEnabled(button) != 0) == want;
    }, 3000);
    Report(button != nullptr && enabled == want, "update button %s",
           button == nullptr ? "not found" : enabled ? "enabled" : "disabled");
  } else if (command == "expect-progress") {
    int position = 0;
    bool answered = ProgressOf(Control(ztrx::app::kProgressBarId), position);
    Report(answered && position == atoi(argument.c_str()), "progress %d (expected %s)%s", position,
           argument.c_str(), answered ? "" : ": no progress bar answered");
  } else if (command == "wait-running") {
    // A run under way, seen from outside: the bar answers (so the run dispatches
    // its messages) and stands between 0 and 100, and no box is open (a box's
    // own loop would answer too).
    int position = 0;
    bool running = WaitFor([&] {
      return ProgressOf(Control(ztrx::app::kProgressBarId), position) && position > 0 && position < 100 &&
             MessageBoxes().empty();
    }, 20000);
    Report(running, "a run under way (progress %d)", position);
  } else if (command == "click-update") {
    Click(ztrx::app::kUpdateButtonId);
  } else if (command == "click-cancel") {
    Click(ztrx::app::kCancelButtonId);
  } else if (command == "click-close") {
    Click(ztrx::app::kCloseButtonId);
  } else if (command == "box") {
    CheckBox(argument);
  } else if (command == "wait-box") {
    // An optional time limit in ms, for long benchmark runs.
    DWORD limit = argument.empty() ? 20000 : static_cast<DWORD>(atoi(argument.c_str()));
    Report(WaitFor([] { return !MessageBoxes().empty(); }, limit), "a message box is open");
  } else if (command == "show-box") {
    // Prints the open box's text (the first 900 bytes), unchecked (benchmarks).
    std::vector<HWND> boxes = MessageBoxes();
    std::string text = boxes.empty() ? "" : Visible(Narrow(TextOf(GetDlgItem(boxes[0], 0xFFFF))));
    Report(!boxes.empty(), "box text \"%s\"", text.substr(0, 900).c_str());
  } else if (command == "answer") {
    // Answers the open box without checking it (benchmarks).
    std::vector<HWND> boxes = MessageBoxes();
    int answer = argument == "yes" ? IDYES : argument == "no" ? IDNO : IDOK;
    if (!boxes.empty()) PostMessageA(boxes[0], WM_COMMAND, static_cast<WPARAM>(answer), 0);
    Report(!boxes.empty(), "answered %s", argument.c_str());
  } else if (command == "box-count") {
    Sleep(1000);
    std::size_t count = MessageBoxes().size();
    Report(count == static_cast<std::size_t>(atoi(argument.c_str())), "%u message boxes open (expected %s)",
           static_cast<unsigned>(count), argument.c_str());
  } else if (command == "no-box") {
    DWORD wait = static_cast<DWORD>(atoi(argument.c_str()));
    bool appeared = WaitFor([] { return !MessageBoxes().empty(); }, wait);
    Report(!appeared, "no message box within %lu ms", wait);
  } else if (command == "target-start") {
    StartTargets(atoi(argument.c_str()));
  } else if (command == "target-announce") {
    for (const auto& copy : targets) PostMessageA(copy->window, kAnnounce, 0, 0);
    Report(true, "targets announced themselves");
  } else if (command == "target-quit") {
    for (const auto& copy : targets) PostMessageA(copy->window, kQuit, 0, 0);
    Report(true, "targets closed by themselves");
  } else if (command == "target-quit-unasked") {
    // The copies that have not seen ZTRX_FIND yet (the others wait inside a broadcast).
    int quit = 0;
    for (const auto& copy : targets) {
      if (copy->finds == 0) {
        PostMessageA(copy->window, kQuit, 0, 0);
        ++quit;
      }
    }
    Report(quit > 0, "%d target copies closed by themselves", quit);
  } else if (command == "expect-halted") {
    int want = atoi(argument.c_str());
    int halted = 0;
    WaitFor([&] {
      halted = 0;
      for (const auto& copy : targets) halted += copy->halted != 0;
      return halted == want;
    }, 5000);
    Report(halted == want, "%d target copies got ZTRX_HALT (expected %d)", halted, want);
  } else if (command == "expect-found") {
    int found = 0;
    for (const auto& copy : targets) found += copy->finds;
    Report(found == atoi(argument.c_str()), "targets saw ZTRX_FIND %d times (expected %s)", found, argument.c_str());
  } else if (command == "lock") {
    std::string directory = installer_path.substr(0, installer_path.find_last_of("\\/") + 1);
    held_file.Reset(CreateFileW(Widen(directory + argument).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Report(held_file.valid(), "holding %s open without sharing", argument.c_str());
  } else if (command == "unlock") {
    held_file.Reset();
  } else if (command == "shot") {
    TakeShot(argument);
  } else if (command == "pixel") {
    int x = 0, y = 0, tolerance = 0;
    unsigned color = 0;
    int fields = sscanf(argument.c_str(), "%d %d %x %d", &x, &y, &color, &tolerance);
    if (fields < 3) Report(false, "bad pixel line: %s", argument.c_str());
    else CheckPixel(x, y, color, fields == 4 ? tolerance : 0);
  } else if (command == "second-instance") {
    RECT before{}, after{};
    GetWindowRect(MainWindow(), &before);
    StartSilent("second installer");
    GetWindowRect(MainWindow(), &after);
    Report(EqualRect(&before, &after) != 0, "first installer's window kept its place");
  } else if (command == "start-silent") {
    StartSilent("installer");
  } else if (command == "wait-exit") {
    DWORD waited = WaitForSingleObject(installer.process.get(), 30000);
    DWORD code = 1;
    GetExitCodeProcess(installer.process.get(), &code);
    Report(waited == WAIT_OBJECT_0 && code == 0, "installer ended with exit code %lu", code);
  } else if (command == "mouse") {
    // Real mouse input at window pixel (x, y): move there, then press or release the left button.
    int x = 0, y = 0;
    char action[16] = {};
    RECT rect{};
    GetWindowRect(MainWindow(), &rect);
    if (sscanf(argument.c_str(), "%d %d %15s", &x, &y, action) != 3) {
      Report(false, "bad mouse line: %s", argument.c_str());
      return;
    }
    SetCursorPos(rect.left + x, rect.top + y);
    INPUT input{};
    input.type = INPUT_MOUSE;
    std::string what = action;
    input.mi.dwFlags = what == "down" ? MOUSEEVENTF_LEFTDOWN : what == "up" ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_MOVE;
    SendInput(1, &input, sizeof input);
    Sleep(150);
    Report(true, "mouse %s at %d,%d", action, x, y);
  } else if (command == "drag") {
    Drag(argument);
  } else if (command == "squat-mutex-name") {
    // An object of another kind under the installer's mutex name: its CreateMutexA fails.
    squatter.Reset(CreateEventA(nullptr, FALSE, FALSE, "ZTRXUpdaterMutex"));
    Report(squatter.valid(), "an event holds the name ZTRXUpdaterMutex");
  } else if (command == "free-mutex-name") {
    squatter.Reset();
  } else if (command == "expect-application-window") {
    Report(ApplicationWindow() != nullptr, "the application window \"SFX\" is still there");
  } else if (command == "close-application") {
    // What the taskbar entry's "Close window" does: WM_CLOSE, or WM_SYSCOMMAND SC_CLOSE.
    HWND application = ApplicationWindow();
    bool posted = application != nullptr &&
                  (argument == "syscommand" ? PostMessageA(application, WM_SYSCOMMAND, SC_CLOSE, 0)
                                            : PostMessageA(application, WM_CLOSE, 0, 0));
    Report(posted, "%s posted to the application window \"SFX\"",
           argument == "syscommand" ? "WM_SYSCOMMAND SC_CLOSE" : "WM_CLOSE");
  } else if (command == "sleep") {
    Sleep(static_cast<DWORD>(atoi(argument.c_str())));
  } else {
    Report(false, "unknown command %s", command.c_str());
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: driver SCRIPT INSTALLER ARTIFACT_PREFIX\n");
    return 2;
  }
  installer_path = Narrow(argv[2]);
  artifact_prefix = Narrow(argv[3]);
  FilePointer script(_wfopen(argv[1], L"rb"));
  if (script == nullptr) {
    fprintf(stderr, "driver: cannot read %s\n", Narrow(argv[1]).c_str());
    return 2;
  }
  static char line[65536];  // a box line may list hundreds of names
  while (fgets(line, sizeof line, script.get()) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::size_t space = text.find(' ');
    std::string command = text.substr(0, space);
    std::string argument = space == std::string::npos ? "" : text.substr(space + 1);
    Run(command, argument);
    if (failures > 0) break;  // later steps would only wait for what cannot come
  }
  if (installer_started && WaitForSingleObject(installer.process.get(), 0) == WAIT_TIMEOUT) {
    if (failures == 0) Report(false, "installer still running at the end of the script");
    TerminateProcess(installer.process.get(), 1);
  }
  for (const auto& copy : targets) PostThreadMessageA(copy->thread_id, WM_QUIT, 0, 0);
  return failures == 0 ? 0 : 1;
}
