// Keeps the installer's program image small: global operator new/delete use
// the process heap directly, and libstdc++'s throwing helpers (which would pull
// in the whole exception machinery) end the process instead. Large buffers never
// come through here: they use ByteBuffer, whose allocations can fail.

#include <windows.h>

#include <cstddef>
#include <new>
#include <string>

#include "app/application.h"
#include "package/messages.h"

namespace {

// A broken library precondition: nothing sensible can go on, and the
// installer's exit code is always 0.
[[noreturn]] void EndProcess() { ExitProcess(0); }

// A failed small allocation, where no caller can take a failure: the user is
// told, and the process ends as every run does (exit code 0, the mutex goes
// with the process). Files are written whole from complete contents and moved
// into place, so no file is left half-written. The box's own message loop may
// run code that allocates again: that ends the process at once.
[[noreturn]] void EndOutOfMemory() {
  static bool telling = false;
  if (!telling) {
    telling = true;
    // Converted on the stack: there is no memory for anything else.
    wchar_t text[sizeof ztrx::messages::kMessageOutOfMemoryText];
    int length = MultiByteToWideChar(1251, 0, ztrx::messages::kMessageOutOfMemoryText, -1, text, sizeof text / sizeof *text);
    MessageBoxW(nullptr, length > 0 ? text : L"", ztrx::app::kApplicationCaption, MB_OK);
  }
  EndProcess();
}

void* Allocate(std::size_t size) {
  void* memory = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
  if (memory == nullptr) EndOutOfMemory();
  return memory;
}

void Free(void* memory) {
  if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { Free(memory); }
void operator delete[](void* memory) noexcept { Free(memory); }
void operator delete(void* memory, std::size_t) noexcept { Free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Free(memory); }

namespace std {
void __throw_bad_exception() { EndProcess(); }
void __throw_bad_alloc() { EndOutOfMemory(); }
void __throw_bad_array_new_length() { EndOutOfMemory(); }
void __throw_bad_cast() { EndProcess(); }
void __throw_bad_typeid() { EndProcess(); }
void __throw_logic_error(const char*) { EndProcess(); }
void __throw_domain_error(const char*) { EndProcess(); }
void __throw_invalid_argument(const char*) { EndProcess(); }
void __throw_length_error(const char*) { EndOutOfMemory(); }
void __throw_out_of_range(const char*) { EndProcess(); }
void __throw_out_of_range_fmt(const char*, ...) { EndProcess(); }
void __throw_runtime_error(const char*) { EndProcess(); }
void __throw_range_error(const char*) { EndProcess(); }
void __throw_overflow_error(const char*) { EndProcess(); }
void __throw_underflow_error(const char*) { EndProcess(); }
void __throw_system_error(int) { EndProcess(); }
void __throw_bad_function_call() { EndProcess(); }
}  // namespace std
