// What one file-system call of the installer costs in a folder of many files,
// under Wine or Windows: the calls the installer makes per entry, timed one by
// one over files of the folder (and names missing from it). The wide (W)
// calls, as the installer makes them.
//
//   lookup_bench.exe FOLDER COUNT
//
// FOLDER holds file000000.dat ... (COUNT files, made beforehand). Prints the
// mean microseconds per call for each kind of call.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kCalls = 200;

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

std::wstring Name(const std::wstring& folder, int number, const wchar_t* suffix) {
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"\\file%06d%ls", number, suffix);
  return folder + name;
}

// FOLDER as Windows passes it to a program with an ANSI main.
std::wstring Wide(const char* text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
  if (length > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
  return wide;
}

// Calls `call` for kCalls names spread over the folder; the mean time per call.
template <typename Call>
double Mean(int count, Call call) {
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kCalls; ++i) call(static_cast<int>(static_cast<long long>(i) * count / kCalls));
  QueryPerformanceCounter(&end);
  return Microseconds(start, end) / kCalls;
}

bool Found(const std::wstring& pattern) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lookup_bench.exe FOLDER COUNT\n");
    return 2;
  }
  const std::wstring folder = Wide(argv[1]);
  const int count = std::atoi(argv[2]);
  if (count < kCalls || !Found(Name(folder, 0, L".dat"))) {
    std::fprintf(stderr, "lookup_bench: %s must hold at least %d files file000000.dat ...\n", argv[1], kCalls);
    return 2;
  }
  int misses = 0;
  const double exact = Mean(count, [&](int n) { misses += !Found(Name(folder, n, L".dat")); });
  const double masked = Mean(count, [&](int n) { misses += Found(Name(folder, n, L".dat.*.old")); });
  const double present = Mean(count, [&](int n) {
    misses += GetFileAttributesW(Name(folder, n, L".dat").c_str()) == INVALID_FILE_ATTRIBUTES;
  });
  const double missing = Mean(count, [&](int n) {
    misses += GetFileAttributesW(Name(folder, n, L".new").c_str()) != INVALID_FILE_ATTRIBUTES;
  });
  const double create = Mean(count, [&](int n) {
    HANDLE file = CreateFileW(Name(folder, n, L".tmp").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    misses += file == INVALID_HANDLE_VALUE;
    CloseHandle(file);
  });
  const double move = Mean(count, [&](int n) {
    misses += !MoveFileW(Name(folder, n, L".tmp").c_str(), Name(folder, n, L".moved").c_str());
  });
  Mean(count, [&](int n) { DeleteFileW(Name(folder, n, L".moved").c_str()); });
  std::printf("%6d files: FindFirstFile(name) %7.0f us, FindFirstFile(name.*.old) %7.0f us, "
              "GetFileAttributes present %6.0f us, missing %7.0f us, CreateFile(new) %7.0f us, MoveFile(to new) %7.0f us\n",
              count, exact, masked, present, missing, create, move);
  if (misses != 0) {
    std::fprintf(stderr, "lookup_bench: %d calls did not give the expected answer\n", misses);
    return 1;
  }
  return 0;
}
