// What the reference-aware form gives on one version pair of a 32-bit x86
// or 64-bit x86-64 image, for the corpus benchmark's table of its levers:
//
//   reference_levers OLD NEW [--rounds N] [--tuning KNOB=VALUE]...
//
// prints one line of `name=value` figures, from one match of the delta engine:
//   absolute, relative: the old image's references of each kind (absolute
//     counts DIR64 on x86-64; relative the rel32 operands);
//   in_copies: those whose field lies wholly inside a copy of the form;
//   unchanged: of those, the ones whose old value is already the new one;
//   predicted: the ones whose predicted value is the new one;
//   KIND_in_copies, KIND_predicted, KIND_harmed: the same per kind, harmed
//     being those whose old value was right and the prediction is not;
//   find_mbps: the reference finder's speed on OLD (bytes per second of
//     thread CPU time, median of N rounds);
//   approx_lzma, reference_lzma: each form's EntryData as method 2's LZMA
//     payload alone (the bytes saved are their difference);
//   decode_mbps: the reference-aware form's rebuild speed (new bytes per second
//     of thread CPU time, median of N rounds), approx_decode_ratio: its time over
//     the approximate form's in the same rounds;
//   decoder_memory: what the decoder holds besides the old and new contents.
// --tuning sets one of the matcher's knobs, or a reference rule
// (ref_absolute=0, ref_relative=0, ref_rip_relative=0, ref_exceptions=0,
// ref_section_fallback=0, predict_relocations=0, predict_exceptions=0), to
// measure its effect.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"
#include "bench/tuning_knobs.h"
#include "package/delta.h"
#include "package/pe_references.h"
#include "tools/package_writer/package_writer.h"
#include "tools/packer/delta_engine.h"
#include "tools/packer/suffix_index.h"

namespace {

using ztrx::writer::Bytes;

std::size_t LzmaSize(const Bytes& data) {
  ztrx::writer::LzmaOptions options;
  options.verify = false;
  return ztrx::writer::LzmaPayload(ztrx::writer::AsSpan(data), options).size();
}

// Rebuilds NEW from `data` of `form`; false when it does not give `expected`.
bool Rebuild(ztrx::DeltaForm form, const Bytes& old_version, const Bytes& data, const Bytes& expected) {
  ztrx::ContentReader reader(ztrx::writer::AsSpan(data));
  ztrx::ByteBuffer out;
  if (ztrx::ApplyDelta(form, ztrx::writer::AsSpan(old_version), reader, data.size(), out) != ztrx::DeltaOutcome::Ok) {
    return false;
  }
  return out.size() == expected.size() && std::memcmp(out.data(), expected.data(), out.size()) == 0;
}

int Run(const std::string& old_path, const std::string& new_path, int rounds,
        const ztrx::packer::DeltaTuning& tuning) {
  const Bytes old_version = ztrx::writer::ReadFileBytes(old_path);
  const Bytes new_content = ztrx::writer::ReadFileBytes(new_path);
  const ztrx::ByteSpan old_span = ztrx::writer::AsSpan(old_version);
  const ztrx::ByteSpan new_span = ztrx::writer::AsSpan(new_content);
  std::optional<ztrx::ImageArchitecture> architecture = ztrx::packer::ReferenceArchitecture(old_span, new_span);
  if (!architecture) {
    std::fprintf(stderr, "reference_levers: both files must be PE32 x86 or both PE32+ x86-64 images\n");
    return 1;
  }
  const bool x64 = *architecture == ztrx::ImageArchitecture::X64;
  const ztrx::DeltaForm reference_form = x64 ? ztrx::DeltaForm::ReferenceAware64 : ztrx::DeltaForm::ReferenceAware;
  std::optional<ztrx::ImageLayout> new_layout = ztrx::ParseImageLayout(new_span, *architecture);
  ztrx::packer::DeltaMatches matches;
  {
    auto index = ztrx::packer::SuffixIndex::Build(old_span);
    if (!index) {
      std::fprintf(stderr, "reference_levers: not enough memory for the index\n");
      return 1;
    }
    matches = ztrx::packer::FindMatches(*index, old_span, new_span, tuning);
  }
  const Bytes approximate = ztrx::packer::EncodeApproximate(old_span, new_span, matches.alignments, tuning);
  const Bytes reference = *ztrx::packer::ComputeReferenceAware(old_span, new_span, matches.alignments, tuning);

  // The copies the installer sees, from the reference-aware form's own stream.
  std::vector<ztrx::CopyPlacement> copies;
  {
    std::size_t at = 0;
    const std::uint8_t* bytes = reference.data();
    x64 ? ztrx::DecodeNewLayout64(bytes, at, reference.size()) : ztrx::DecodeNewLayout(bytes, at, reference.size());
    const std::uint32_t control = *ztrx::DecodeVarUInt(bytes, at, reference.size(), 0);
    ztrx::DecodeVarUInt(bytes, at, reference.size(), 0);
    const std::size_t control_end = at + control;
    std::uint64_t cursor = 0, produced = 0;
    while (at < control_end) {
      const std::uint64_t seek = *ztrx::DecodeWideNumber(bytes, at, control_end);
      const std::uint64_t copy = *ztrx::DecodeWideNumber(bytes, at, control_end);
      const std::uint32_t inserted = *ztrx::DecodeVarUInt(bytes, at, control_end, 0);
      const std::uint64_t start = (seek & 1) != 0 ? cursor - ((seek >> 1) + 1) : cursor + (seek >> 1);
      if ((copy >> 1) > 0) copies.push_back({produced, start, copy >> 1});
      produced += (copy >> 1) + inserted;
      cursor = start + (copy >> 1);
    }
  }
  ztrx::ReferencePredictor predictor;
  if (!predictor.Build(old_span, *new_layout, copies.data(), copies.size(), tuning.reference_rules)) return 1;
  constexpr std::size_t kKinds = 6;  // as ReferenceKind
  const char* const kind_names[kKinds] = {"absolute", "relative", "dir64", "rva", "rva_end", "rip"};
  std::size_t found[kKinds] = {}, kind_in_copies[kKinds] = {}, kind_predicted[kKinds] = {}, kind_harmed[kKinds] = {};
  std::size_t in_copies = 0, unchanged = 0, predicted = 0;
  for (const ztrx::ImageReference& r : predictor.references()) ++found[static_cast<std::size_t>(r.kind)];
  const std::size_t absolute = found[0] + found[2], relative = found[1];
  for (const ztrx::CopyPlacement& copy : copies) {
    const ztrx::ImageReference* r = std::lower_bound(
        predictor.references().begin(), predictor.references().end(), copy.old_start,
        [](const ztrx::ImageReference& a, std::uint64_t offset) { return a.offset < offset; });
    for (; r != predictor.references().end() && r->offset + std::uint64_t{ztrx::FieldWidth(r->kind)} <= copy.old_start + copy.length;
         ++r) {
      const unsigned width = ztrx::FieldWidth(r->kind);
      const std::uint64_t at = copy.new_start + (r->offset - copy.old_start);
      if (at + width > new_content.size()) continue;
      const auto kind = static_cast<std::size_t>(r->kind);
      std::uint8_t value[8];
      std::memcpy(value, old_version.data() + r->offset, width);
      ++in_copies;
      ++kind_in_copies[kind];
      const bool was_right = std::memcmp(value, new_content.data() + at, width) == 0;
      unchanged += was_right;
      predictor.Predict(at, r->offset, width, value);
      const bool right = std::memcmp(value, new_content.data() + at, width) == 0;
      predicted += right;
      kind_predicted[kind] += right;
      kind_harmed[kind] += was_right && !right;
    }
  }

  // Other rules than the package format's make streams the installer does not rebuild.
  const ztrx::ReferenceRules format_rules;
  const bool format = tuning.reference_rules.absolute == format_rules.absolute &&
                      tuning.reference_rules.relative == format_rules.relative &&
                      tuning.reference_rules.section_fallback == format_rules.section_fallback &&
                      tuning.reference_rules.nearest_piece == format_rules.nearest_piece &&
                      tuning.reference_rules.rip_relative == format_rules.rip_relative &&
                      tuning.reference_rules.exceptions == format_rules.exceptions;
  if ((format && !Rebuild(reference_form, old_version, reference, new_content)) ||
      !Rebuild(ztrx::DeltaForm::Approximate, old_version, approximate, new_content)) {
    std::fprintf(stderr, "reference_levers: a form does not rebuild NEW\n");
    return 1;
  }
  auto side = [&](const char* name, ztrx::DeltaForm form, const Bytes& data) {
    return ztrx::bench::Side{name, [&, form] { Rebuild(form, old_version, data, new_content); }};
  };
  std::vector<ztrx::bench::SideFigures> figures = ztrx::bench::RunInterleaved(
      {side("approximate", ztrx::DeltaForm::Approximate, approximate),
       side("reference", reference_form, reference)},
      0, format ? rounds : 1, CLOCK_THREAD_CPUTIME_ID);
  // The finder alone, against a copy of the old version as the baseline.
  std::optional<ztrx::ImageLayout> old_layout = ztrx::ParseImageLayout(old_span, *architecture);
  std::vector<ztrx::bench::SideFigures> finding = ztrx::bench::RunInterleaved(
      {ztrx::bench::Side{"copy", [&] { Bytes copy = old_version; static_cast<void>(copy); }},
       ztrx::bench::Side{"find", [&] {
                           ztrx::FallibleArray<ztrx::ImageReference> references;
                           static_cast<void>(ztrx::FindReferences(old_span, *old_layout, references));
                         }}},
      0, rounds, CLOCK_THREAD_CPUTIME_ID);

  // The reference-aware form's sections alone, as LZMA payloads.
  std::size_t sections_at = 0;
  x64 ? ztrx::DecodeNewLayout64(reference.data(), sections_at, reference.size())
      : ztrx::DecodeNewLayout(reference.data(), sections_at, reference.size());
  const std::uint32_t control_size = *ztrx::DecodeVarUInt(reference.data(), sections_at, reference.size(), 0);
  const std::uint32_t diff_size = *ztrx::DecodeVarUInt(reference.data(), sections_at, reference.size(), 0);
  auto piece = [&](std::size_t from, std::size_t to) {
    return LzmaSize(Bytes(reference.begin() + static_cast<std::ptrdiff_t>(from), reference.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  std::printf("control_lzma=%zu differences_lzma=%zu literals_lzma=%zu literals=%zu ",
              piece(sections_at, sections_at + control_size),
              piece(sections_at + control_size, sections_at + control_size + diff_size),
              piece(sections_at + control_size + diff_size, reference.size()),
              reference.size() - sections_at - control_size - diff_size);
  std::printf("absolute=%zu relative=%zu in_copies=%zu unchanged=%zu predicted=%zu approx_lzma=%zu "
              "reference_lzma=%zu decode_mbps=%.0f approx_decode_ratio=%.2f decoder_memory=%zu copies=%zu\n",
              absolute, relative, in_copies, unchanged, predicted, LzmaSize(approximate), LzmaSize(reference),
              static_cast<double>(new_content.size()) / figures[1].median_seconds / 1e6, figures[1].median_ratio,
              predictor.memory() + copies.size() * sizeof(ztrx::CopyPlacement), copies.size());
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    if (found[kind] == 0) continue;
    std::printf("%s=%zu %s_in_copies=%zu %s_predicted=%zu %s_harmed=%zu\n", kind_names[kind], found[kind],
                kind_names[kind], kind_in_copies[kind], kind_names[kind], kind_predicted[kind], kind_names[kind],
                kind_harmed[kind]);
  }
  std::printf("find_mbps=%.0f\n", static_cast<double>(old_version.size()) / finding[1].median_seconds / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: reference_levers OLD NEW [--rounds N] [--tuning KNOB=VALUE]...\n";
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("%s", usage);
    return 0;
  }
  ztrx::packer::DeltaTuning tuning;
  int rounds = 5;
  bool usable = argc >= 3;
  for (int i = 3; usable && i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      usable = false;
    } else if (option == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
      usable = rounds > 0;
    } else if (option != "--tuning" || !ztrx::bench::SetKnob(tuning, argv[i + 1])) {
      usable = false;
    }
  }
  if (!usable) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  try {
    return Run(argv[1], argv[2], rounds, tuning);
  } catch (const ztrx::writer::WriterError& error) {
    std::fprintf(stderr, "reference_levers: %s\n", error.what());
    return 1;
  }
}
