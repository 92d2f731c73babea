#include "platform/win32/file_stream.h"

#include <windows.h>

namespace ztrx::win32 {
namespace {

// The state slot holds the file handle itself: nothing to allocate.
HANDLE HandleOf(Stream& stream) { return static_cast<HANDLE>(stream.state()); }

std::int64_t FileSeek(Stream& stream, std::int64_t move_to, SeekOrigin origin) {
  DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = move_to;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(HandleOf(stream), distance, &position, method)) return -1;
  return position.QuadPart;
}

std::uint64_t FileGetSize(Stream& stream) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(stream), &size) || size.QuadPart < 0) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

void FileSetSize(Stream&, std::uint64_t) {}

std::int32_t FileRead(Stream& stream, void* destination, std::int32_t count) {
  if (count <= 0) return 0;
  DWORD got = 0;
  if (!ReadFile(HandleOf(stream), destination, static_cast<DWORD>(count), &got, nullptr)) return -1;
  return static_cast<std::int32_t>(got);
}

std::int32_t FileWrite(Stream&, const void*, std::int32_t) { return -1; }

void FileClose(Stream& stream) { CloseHandle(HandleOf(stream)); }

constexpr StreamOperations kReadOnlyFileOperations = {FileSeek, FileGetSize, FileSetSize,
                                                      FileRead, FileWrite,   FileClose};

}  // namespace

Stream ReadOnlyFileStream(void* file) {
  if (file == INVALID_HANDLE_VALUE) return Stream();
  return Stream(&kReadOnlyFileOperations, file);
}

}  // namespace ztrx::win32
