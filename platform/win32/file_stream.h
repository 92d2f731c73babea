#pragma once
// The read-only file stream: the platform stream over a Windows file handle.

#include <string_view>

#include "platform/stream.h"

namespace ztrx::win32 {

// Opens an existing file for reading while others may read but not write it
// (GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING). "No stream" when it cannot be
// opened. Writes fail (-1) and SetSize does nothing.
Stream OpenReadOnlyFileStream(std::string_view path);

// The same stream over a file handle opened for reading, which it then owns;
// "no stream" for INVALID_HANDLE_VALUE.
Stream ReadOnlyFileStream(void* file);

}  // namespace ztrx::win32
