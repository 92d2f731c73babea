#include "platform/win32/file_stream.h"

#include <windows.h>

namespace ztrx::win32 {
namespace {

// The state slot holds the file handle itself: nothing to allocate.
HANDLE HandleOf(Stream& stream) { return static_cast<HANDLE>(stream.state()); }

std::int32_t FileSeek(Stream& stream, std::int32_t move_to, SeekOrigin origin) {
  DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LONG high = move_to < 0 ? -1 : 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(HandleOf(stream), move_to, &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  if (high != 0 || low > 0x7FFFFFFFu) return -1;  // positions beyond 2 GiB do not fit the result
  return static_cast<std::int32_t>(low);
}

std::uint32_t FileGetSize(Stream& stream) {
  DWORD size = GetFileSize(HandleOf(stream), nullptr);
  return size == INVALID_FILE_SIZE ? 0 : size;
}

void FileSetSize(Stream&, std::uint32_t) {}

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
