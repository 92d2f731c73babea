#pragma once
// The payload of compression method 2: five LZMA property bytes (the lc/lp/pb
// byte, then the dictionary size as a u32) and one raw LZMA stream, decoded
// by the LZMA SDK's decoder straight into the package content, or through a
// dictionary ring as the content is read.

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
// `unpacked_size` decoded bytes are ignored.
LoadOutcome LoadLzmaContent(Stream& source, std::uint32_t unpacked_size, ByteBuffer& content);

// The same content as a read-only stream that decodes as it is read, for a
// content too large to hold: the decoder's dictionary is a ring of the size
// the properties name (at least 4 KiB), or of `unpacked_size` when that is
// less, and the stream's memory is that ring, the probability tables and a
// 64 KiB input buffer. Reads the properties from `source` (positioned after
// UnpackedSize; it must outlive the stream) and sets `outcome`: Loaded, or
// Failed or OutOfMemory as LoadLzmaContent (then "no stream"). A read gives
// the next bytes of the content, 0 after `unpacked_size` of them, and -1 (for
// good) where LoadLzmaContent fails: the two accept the same streams. Only
// the position can be asked for (Seek 0 from Current); the size is 0.
Stream OpenLzmaContentStream(Stream& source, std::uint32_t unpacked_size, LoadOutcome& outcome);

}  // namespace ztrx
