#pragma once
// The file streams: the platform stream over a Windows file handle.

#include "platform/stream.h"

namespace ztrx::win32 {

// A stream over a file handle opened for reading, which it then owns; "no
// stream" for INVALID_HANDLE_VALUE. Writes fail (-1) and SetSize does nothing.
Stream ReadOnlyFileStream(void* file);

// A stream over a file handle opened for writing, which it then owns; "no
// stream" for INVALID_HANDLE_VALUE. Reads fail (-1); Finish flushes the file
// (FlushFileBuffers) before closing it.
Stream WritableFileStream(void* file);

}  // namespace ztrx::win32
