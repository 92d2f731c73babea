/*
 * Builds the two file stream kinds, each on one constant operation table, with the Windows file
 * handle itself as the stream's state. Read-only streams read and seek but refuse writes, and end
 * through close alone; writable streams write and seek but refuse reads, and end through a finish
 * that flushes before closing. Both factories turn INVALID_HANDLE_VALUE into "no stream", so the
 * operations are never given it.
 */
#include "platform/win32/file_stream.h"

#include <windows.h>

namespace ztrx::win32 {
namespace {

// The state slot holds the file handle itself: nothing to allocate.
HANDLE HandleOf(Stream& stream) { return static_cast<HANDLE>(stream.state()); }

std::int64_t FileSeek(Stream& stream, std::int64_t move_to, SeekOrigin origin) {
  // SeekOrigin maps one to one onto the FILE_ move method, and SetFilePointerEx hands back the new
  // absolute position.
  DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = move_to;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(HandleOf(stream), distance, &position, method)) return -1;
  return position.QuadPart;
}

std::uint64_t FileGetSize(Stream& stream) {
  LARGE_INTEGER size;
  // A failed query gives 0, the same size "no stream" reports.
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
                                                      FileRead, FileWrite,   FileClose, nullptr};

std::int32_t FileWriteAll(Stream& stream, const void* source, std::int32_t count) {
  if (count <= 0) return 0;
  DWORD written = 0;
  // A full disk: WriteFile fails, or takes fewer bytes.
  if (!WriteFile(HandleOf(stream), source, static_cast<DWORD>(count), &written, nullptr) && written == 0) return -1;
  return static_cast<std::int32_t>(written);
}

std::int32_t FileReadNothing(Stream&, void*, std::int32_t) { return -1; }

// As CreateAndWrite ends: the bytes reach the disk before the handle closes.
bool FileFlushAndClose(Stream& stream) {
  // The handle is closed even when the flush failed, and either failure makes the result false.
  const bool flushed = FlushFileBuffers(HandleOf(stream)) != 0;
  return CloseHandle(HandleOf(stream)) != 0 && flushed;
}

constexpr StreamOperations kWritableFileOperations = {FileSeek,        FileGetSize,  FileSetSize,      FileReadNothing,
                                                      FileWriteAll,    FileClose,    FileFlushAndClose};

}  // namespace

Stream WritableFileStream(void* file) {
  if (file == INVALID_HANDLE_VALUE) return Stream();
  return Stream(&kWritableFileOperations, file);
}

Stream ReadOnlyFileStream(void* file) {
  if (file == INVALID_HANDLE_VALUE) return Stream();
  return Stream(&kReadOnlyFileOperations, file);
}

}  // namespace ztrx::win32
