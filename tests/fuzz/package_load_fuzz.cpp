// Loads a package (CompressionMethod onward) and walks its entry headers, as the
// install run does before it touches any file.

#include <cstdint>
#include <cstdlib>

#include "package/package_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Methods 1 and 2: an UnpackedSize above 64 MiB only tests the allocator and
  // the time an LZMA stream takes to expand that far (the unit tests cover it).
  if (size >= 5 && (data[0] == 1 || data[0] == 2) && (data[4] != 0 || data[3] >= 4)) return 0;
  ztrx::Stream stream = ztrx::CreateMemoryStream(*ztrx::ByteBuffer::CopyOf({data, size}));
  ztrx::LoadedPackage package = ztrx::LoadPackageContent(stream);
  ztrx::ContentReader reader(package.content.span());
  ztrx::EntryHeader header;
  while (reader.remaining() > 0 && ztrx::ReadEntryHeader(reader, header) == ztrx::HeaderOutcome::Ok) {
    ztrx::CheckEntryPath(header.name);
    // Every accepted entry moves the walk forward and lies inside the content.
    if (header.end() <= header.start || header.data_start > header.end() || !reader.Seek(header.end())) std::abort();
  }
  return 0;
}
