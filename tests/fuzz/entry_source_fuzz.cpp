// Reads a package (CompressionMethod onward) through the entry source, loaded
// whole and read forward with small limits (every file carried whole in an
// entry of more than 16 bytes streamed, its data read in pieces, every third
// one passed over after a few bytes), and holds both to LoadPackageContent
// with the header reader: the same load outcome, the same entries, the same
// end of the walk. The source's own rules (positions, pieces, the headers it
// hands out) must hold throughout.

#include <cstdint>
#include <cstdlib>

#include "package/entry_source.h"
#include "tests/package/entry_transcript.h"

namespace {

ztrx::Stream StreamOf(const std::uint8_t* data, std::size_t size) {
  return ztrx::CreateMemoryStream(*ztrx::ByteBuffer::CopyOf({data, size}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = ztrx::transcript;
  // Methods 1 and 2: an UnpackedSize of 64 MiB or more only tests the time an
  // LZMA stream takes to expand that far (the unit tests cover large ones);
  // above 2 GiB - 1 the forward reader takes what LoadPackageContent refuses.
  if (size >= 5 && (data[0] == 1 || data[0] == 2) && (data[4] != 0 || data[3] >= 4)) return 0;
  ztrx::Stream reference_stream = StreamOf(data, size);
  const t::Transcript reference = t::OfLoadedContent(reference_stream);

  const ztrx::EntrySourceLimits limits[] = {{}, {0, 16}, {0, 0}};
  for (const ztrx::EntrySourceLimits& limit : limits) {
    ztrx::Stream stream = StreamOf(data, size);
    t::SourceNotes notes;
    const t::Transcript whole = t::OfEntrySource(stream, limit, notes);
    if (!notes.faults.empty() || !(whole == reference)) std::abort();
    // Passing over data leaves the entries after it as they are.
    ztrx::Stream skipping_stream = StreamOf(data, size);
    t::SourceNotes skipping_notes;
    const t::Transcript skipping = t::OfEntrySource(skipping_stream, limit, skipping_notes, 3, 5);
    if (!skipping_notes.faults.empty() || skipping.load != reference.load ||
        skipping.entries.size() != reference.entries.size() ||
        (reference.load == ztrx::LoadOutcome::Loaded && skipping.ending != reference.ending)) {
      std::abort();
    }
    for (std::size_t i = 0; i < skipping.entries.size(); ++i) {
      if (skipping.entries[i].start != reference.entries[i].start) std::abort();
    }
  }
  return 0;
}
