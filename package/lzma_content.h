#pragma once
// The payload of compression method 2: five LZMA property bytes (the lc/lp/pb
// byte, then the dictionary size as a u32) and one raw LZMA stream, decoded
// by the LZMA SDK's decoder straight into the package content.

#include <cstdint>

#include "package/package_format.h"
#include "platform/byte_buffer.h"
#include "platform/stream.h"

namespace ztrx {

inline constexpr std::uint32_t kLzmaPropertiesSize = 5;

// Reads the properties and the stream from `source` (positioned after
// UnpackedSize) and decodes the first `unpacked_size` bytes into `content`,
// which the decoder uses as its dictionary: no second copy of the content,
// whatever dictionary size the properties name. The content grows as the
// stream delivers, never past `unpacked_size`, so memory follows what the
// stream really holds. Failed (content released) when the properties are
// invalid or cut short, the stream is damaged, or it ends (by its end marker
// or the end of `source`) before `unpacked_size` bytes; OutOfMemory when the
// decoder's state or the content cannot get its memory. Bytes after the first
// `unpacked_size` are never read.
LoadOutcome LoadLzmaContent(Stream& source, std::uint32_t unpacked_size, ByteBuffer& content);

}  // namespace ztrx
