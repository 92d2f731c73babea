// Loads a package (CompressionMethod onward) and walks its entry headers, as the
// install run does before it touches any file; each delta entry's stream is
// checked as `ztrx list` checks it and run over an old version of its OldSize
// (up to 1 MiB), and the two must agree. A Checked entry's inner entry must lie
// inside it and is taken like any other; what it makes is held to the check.

#include <cstdint>
#include <cstdlib>

#include "package/delta.h"
#include "package/package_format.h"

namespace {

constexpr std::uint32_t kLargestOldVersion = 1u << 20;
constexpr std::uint64_t kLargestNewContent = 16u << 20;

// `checked` is the Checked entry around `header`, or nullptr.
void CheckAndApply(const ztrx::LoadedPackage& package, const ztrx::EntryHeader& header,
                   const ztrx::EntryHeader* checked) {
  ztrx::ContentReader checker(package.content.span());
  checker.Seek(header.data_start);
  ztrx::DeltaCheck check = ztrx::CheckDelta(header.delta_form(), header.old_size, checker, header.end());
  if (header.old_size > kLargestOldVersion) return;
  std::optional<ztrx::ByteBuffer> old_version = ztrx::ByteBuffer::Allocate(header.old_size);
  if (!old_version) return;
  for (std::size_t i = 0; i < old_version->size(); ++i) (*old_version)[i] = static_cast<std::uint8_t>(i * 7);
  ztrx::ContentReader reader(package.content.span());
  reader.Seek(header.data_start);
  ztrx::ByteBuffer rebuilt;
  ztrx::DeltaOutcome outcome = ztrx::ApplyDelta(header.delta_form(), old_version->span(), reader, header.end(),
                                                rebuilt, {}, kLargestNewContent);
  if (outcome == ztrx::DeltaOutcome::TooLarge || check.fault == ztrx::DeltaFault::TooLarge) return;
  // The checker and the decoder are one walk: same verdict, same size.
  if ((outcome == ztrx::DeltaOutcome::Ok) != (check.fault == ztrx::DeltaFault::None)) std::abort();
  if (outcome == ztrx::DeltaOutcome::Ok && (rebuilt.size() != check.new_size || reader.position() != header.end())) {
    std::abort();
  }
  if (outcome == ztrx::DeltaOutcome::Ok && checked != nullptr && ztrx::MatchesCheck(*checked, rebuilt.span()) &&
      rebuilt.size() != checked->new_size) {
    std::abort();
  }
}

// Takes the entry that makes the file: `header` itself, or a Checked entry's
// one inner entry (nothing when it has none that the installer takes).
void TakeEntry(const ztrx::LoadedPackage& package, const ztrx::EntryHeader& header) {
  if (header.kind != ztrx::EntryKind::Checked) {
    if (header.is_delta()) CheckAndApply(package, header, nullptr);
    return;
  }
  ztrx::ContentReader reader(package.content.span());
  ztrx::EntryHeader inner;
  if (ztrx::ReadSoleInnerEntry(reader, header, inner) != ztrx::HeaderOutcome::Ok) return;
  if (inner.start < header.data_start || inner.end() != header.end() || inner.data_start > inner.end() ||
      inner.kind == ztrx::EntryKind::Checked || inner.name != header.name) {
    std::abort();
  }
  if (inner.is_delta()) {
    CheckAndApply(package, inner, &header);
  } else {
    ztrx::MatchesCheck(header, package.content.span().subspan(inner.data_start, inner.end() - inner.data_start));
  }
}

}  // namespace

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
    TakeEntry(package, header);
    // Every accepted entry moves the walk forward and lies inside the content.
    if (header.end() <= header.start || header.data_start > header.end() || !reader.Seek(header.end())) std::abort();
  }
  return 0;
}
