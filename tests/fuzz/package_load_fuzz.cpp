// Loads a package (CompressionMethod onward) and walks its entry headers, as the
// install run does before it touches any file; each delta entry's stream is
// checked as `ztrx list` checks it and run over an old version of its OldSize
// (up to 1 MiB), and the two must agree; the rebuild through pages and a sink
// must give what the rebuild in memory gives. A Checked entry's inner entry must lie
// inside it and is taken like any other; what it makes is held to the check.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "package/delta.h"
#include "package/package_format.h"

namespace {

constexpr std::uint32_t kLargestOldVersion = 1u << 20;
constexpr std::uint64_t kLargestNewContent = 16u << 20;

// Keeps what it gets, as the in-memory rebuild does.
class KeepingSink final : public ztrx::NewContentSink {
 public:
  bool Write(ztrx::ByteSpan bytes) override { return kept.Append(bytes); }
  ztrx::ByteBuffer kept;
};

// The same rebuild through tiny pages and tiny output pieces, so that every
// copy crosses pages and pieces: the same outcome and bytes as in memory.
void ApplyStreamed(const ztrx::LoadedPackage& package, const ztrx::EntryHeader& header,
                   const ztrx::ByteBuffer& old_version, ztrx::DeltaOutcome in_memory, const ztrx::ByteBuffer& rebuilt) {
  std::optional<ztrx::ByteBuffer> copy = ztrx::ByteBuffer::CopyOf(old_version.span());
  if (!copy) return;
  ztrx::Stream file = ztrx::CreateMemoryStream(std::move(*copy));
  ztrx::PagedOldVersion pages(file, old_version.size(), 64, 2);
  ztrx::ContentReader reader(package.content.span());
  reader.Seek(header.data_start);
  KeepingSink sink;
  const ztrx::DeltaOutcome outcome =
      ztrx::ApplyDelta(header.delta_form(), pages, reader, header.end(), sink, {}, kLargestNewContent, 7);
  // A stream both too large and broken may fail either way; memory may run short in either.
  for (ztrx::DeltaOutcome either : {outcome, in_memory}) {
    if (either == ztrx::DeltaOutcome::TooLarge || either == ztrx::DeltaOutcome::OutOfMemory) return;
  }
  if (outcome != in_memory) std::abort();
  if (outcome == ztrx::DeltaOutcome::Ok &&
      (sink.kept.size() != rebuilt.size() ||
       (rebuilt.size() > 0 && std::memcmp(sink.kept.data(), rebuilt.data(), rebuilt.size()) != 0))) {
    std::abort();
  }
}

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
  ApplyStreamed(package, header, *old_version, outcome, rebuilt);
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
