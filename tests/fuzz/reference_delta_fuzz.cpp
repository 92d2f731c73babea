// Runs both reference-aware delta forms (32-bit and 64-bit images) over an
// old version the input brings: OldSize (u32 LE, cut to what is there), the
// old version, then the EntryData, read by each form. The old version's
// layout and references are read as the installer reads them, for both
// widths; the checker and the decoder must agree, and the rebuild through an
// old version reader and a sink must give the same bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "package/delta.h"
#include "package/pe_references.h"

namespace {

constexpr std::uint64_t kLargestNewContent = 16u << 20;

class KeepingSink final : public ztrx::NewContentSink {
 public:
  bool Write(ztrx::ByteSpan bytes) override { return kept.Append(bytes); }
  ztrx::ByteBuffer kept;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t old_size = ztrx::LoadLittleEndian32(data);
  if (old_size > size - 4) old_size = size - 4;
  const ztrx::ByteSpan old_version{data + 4, old_size};
  const ztrx::ByteSpan entry{data + 4 + old_size, size - 4 - old_size};

  for (ztrx::ImageArchitecture architecture : {ztrx::ImageArchitecture::X86, ztrx::ImageArchitecture::X64}) {
    std::optional<ztrx::ImageLayout> layout = ztrx::ParseImageLayout(old_version, architecture);
    if (!layout) continue;
    ztrx::FallibleArray<ztrx::ImageReference> references;
    if (!ztrx::FindReferences(old_version, *layout, references)) std::abort();
    // By offset, none overlapping another, each inside the old version.
    for (std::size_t i = 0; i < references.size(); ++i) {
      if (std::uint64_t{references[i].offset} + ztrx::FieldWidth(references[i].kind) > old_version.size()) std::abort();
      if (i > 0 && references[i].offset < std::uint64_t{references[i - 1].offset} + ztrx::FieldWidth(references[i - 1].kind)) {
        std::abort();
      }
    }
  }

  for (ztrx::DeltaForm form : {ztrx::DeltaForm::ReferenceAware, ztrx::DeltaForm::ReferenceAware64}) {
    ztrx::ContentReader checker(entry);
    const ztrx::DeltaCheck check = ztrx::CheckDelta(form, old_size, checker, entry.size());
    ztrx::ContentReader reader(entry);
    ztrx::ByteBuffer rebuilt;
    const ztrx::DeltaOutcome outcome =
        ztrx::ApplyDelta(form, old_version, reader, entry.size(), rebuilt, {}, kLargestNewContent);
    if (outcome == ztrx::DeltaOutcome::TooLarge || check.fault == ztrx::DeltaFault::TooLarge) continue;
    if ((outcome == ztrx::DeltaOutcome::Ok) != (check.fault == ztrx::DeltaFault::None)) std::abort();
    if (outcome == ztrx::DeltaOutcome::Ok && (rebuilt.size() != check.new_size || reader.position() != entry.size())) {
      std::abort();
    }
    // Through a reader and a sink: the old version read whole, the same bytes.
    ztrx::InMemoryOldVersion old_reader(old_version);
    ztrx::ContentReader streamed_reader(entry);
    KeepingSink sink;
    const ztrx::DeltaOutcome streamed =
        ztrx::ApplyDelta(form, old_reader, streamed_reader, entry.size(), sink, {}, kLargestNewContent);
    if (streamed != outcome && outcome != ztrx::DeltaOutcome::OutOfMemory && streamed != ztrx::DeltaOutcome::OutOfMemory) {
      std::abort();
    }
    if (streamed == ztrx::DeltaOutcome::Ok &&
        (sink.kept.size() != rebuilt.size() ||
         (rebuilt.size() > 0 && std::memcmp(sink.kept.data(), rebuilt.data(), rebuilt.size()) != 0))) {
      std::abort();
    }
  }
  return 0;
}
