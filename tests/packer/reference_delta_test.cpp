// The reference-aware delta form: references found in hand-built images, the
// packer's form rebuilt by the installer's decoder with the references of
// moved code predicted (no differences left for them), mispredictions
// corrected, broken layouts refused, and round trips over random moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "package/delta.h"
#include "package/pe_references.h"
#include "tests/install/delta_stream_fixture.h"
#include "tests/packer/test_image.h"
#include "tools/package_writer/package_writer.h"
#include "tools/packer/delta_engine.h"

namespace ztrx::packer {
namespace {

using testimage::BuildImage;
using testimage::Function;
using testimage::Item;
using testimage::Program;

// The span borrows the vector's storage, so the vector must outlive every use of the span.
ByteSpan Span(const testimage::Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// Parses the image for the given width, then collects its references. If the layout does not
// parse, the test fails and an empty list is returned.
std::vector<ImageReference> ReferencesOf(const testimage::Bytes& image,
                                         ImageArchitecture architecture = ImageArchitecture::X86) {
  std::optional<ImageLayout> layout = ParseImageLayout(Span(image), architecture);
  EXPECT_TRUE(layout);
  FallibleArray<ImageReference> found;
  // FindReferences runs only when a layout was found, so `found` stays empty for anything that is
  // not an image.
  if (layout) EXPECT_TRUE(FindReferences(Span(image), *layout, found));
  // Copies the references out of the FallibleArray into a vector, so callers can index the list
  // and compare its size with an expected list.
  return {found.begin(), found.end()};
}

// New-content offsets of the copied bytes that the differences change (items
// adding something), for either form (the reference-aware one after its layout).
std::vector<std::uint64_t> ChangedPositions(DeltaForm form, const writer::Bytes& data) {
  // `at` is a cursor that every Decode call advances, so the decodes below must keep their order.
  std::size_t at = 0;
  // The reference-aware forms begin with a layout header that must be skipped before the steps.
  // The approximate form has no header, so `at` stays 0 for it.
  if (form == DeltaForm::ReferenceAware) EXPECT_TRUE(DecodeNewLayout(data.data(), at, data.size()));
  if (form == DeltaForm::ReferenceAware64) EXPECT_TRUE(DecodeNewLayout64(data.data(), at, data.size()));
  // The byte lengths of the two regions that follow: first the steps (`control`), then the
  // difference bytes (`differences`). The loops below use them as the end of each region.
  const std::uint32_t control = *DecodeVarUInt(data.data(), at, data.size(), 0);
  const std::uint32_t differences = *DecodeVarUInt(data.data(), at, data.size(), 0);
  // The new offsets of the bytes the differences run over, copy after copy.
  std::vector<std::uint64_t> covered;
  std::uint64_t produced = 0;
  // Each step holds three numbers: one that is skipped here, a copy number, and a count of
  // inserted bytes. The copy number's low bit chooses exact (1) or approximate (0), and the rest
  // of it is the length. For example, 12 copies 6 bytes that take differences, while 13 copies 6
  // bytes exactly.
  for (std::size_t k = at; k < at + control;) {
    DecodeWideNumber(data.data(), k, at + control);
    const std::uint64_t copy = *DecodeWideNumber(data.data(), k, at + control);
    const std::uint32_t inserted = *DecodeVarUInt(data.data(), k, at + control, 0);
    if ((copy & 1) == 0) {
      // Only bytes of approximate copies are recorded. The n-th difference therefore lands on
      // covered[n], the n-th byte that differences can touch.
      for (std::uint64_t i = 0; i < copy >> 1; ++i) covered.push_back(produced + i);
    }
    // Inserted literals move the output offset forward but are not added to `covered`. Example:
    // copy 8 (4 approximate bytes) then 3 inserted bytes gives covered = {0,1,2,3} and produced =
    // 7.
    produced += (copy >> 1) + inserted;
  }
  std::vector<std::uint64_t> changed;
  std::size_t next = 0;
  // Each entry is a skip count followed by one byte. Example: skip 2 with byte 5 marks covered[2],
  // and `next` becomes 3. A following skip of 0 with byte 0 then moves to 4 without marking
  // anything.
  for (std::size_t k = at + control; k < at + control + differences;) {
    next += *DecodeVarUInt(data.data(), k, at + control + differences, 0);
    // A zero byte leaves the copied byte as it is, so it is not counted as a change. The bound
    // check keeps a malformed stream from indexing past `covered`.
    if (data[k++] != 0 && next < covered.size()) changed.push_back(covered[next]);
    // Moves one past the byte just read, so the next skip counts from the byte after it.
    ++next;
  }
  return changed;
}

// How many of the changed bytes lie in the new image's first (executable) section.
std::size_t ChangedCode(DeltaForm form, const writer::Bytes& data, const testimage::Bytes& new_image) {
  // Only ReferenceAware64 parses the image as X64; every other form parses it as X86.
  const ImageArchitecture architecture =
      form == DeltaForm::ReferenceAware64 ? ImageArchitecture::X64 : ImageArchitecture::X86;
  // The images built for these tests put .text first, so section 0 is taken as the code.
  const ImageSection text = ParseImageLayout(Span(new_image), architecture)->sections[0];
  std::size_t count = 0;
  // A change counts when it falls in the section's file bytes [raw_offset, raw_offset + raw_size).
  // The comparison yields 0 or 1 and is summed.
  for (std::uint64_t at : ChangedPositions(form, data)) count += at >= text.raw_offset && at < text.raw_offset + text.raw_size;
  return count;
}

// Rebuilds with the installer's decoder and checks the checker agrees, and
// that the rebuild from an open file through pages into a sink gives the same bytes.
testimage::Bytes Rebuild(DeltaForm form, const testimage::Bytes& old_version, const writer::Bytes& data) {
  ContentReader reader(writer::AsSpan(data));
  ByteBuffer rebuilt;
  // First rebuild: the old version is held whole in memory and the output goes into a buffer.
  EXPECT_EQ(ApplyDelta(form, Span(old_version), reader, data.size(), rebuilt), DeltaOutcome::Ok);
  // Second rebuild: a copy of the old version is read through a memory stream via PagedOldVersion,
  // and the output goes through a sink. This exercises the other ApplyDelta overload on the same
  // data.
  Stream file = CreateMemoryStream(*ByteBuffer::CopyOf(Span(old_version)));
  PagedOldVersion pages(file, old_version.size(), 4096, 2);
  ByteBuffer streamed;
  ByteBufferSink sink(streamed);
  // Each application gets its own reader, because reading moves the reader's position.
  ContentReader streamed_reader(writer::AsSpan(data));
  EXPECT_EQ(ApplyDelta(form, pages, streamed_reader, data.size(), sink), DeltaOutcome::Ok);
  // The sizes are compared first, so std::equal never reads past the end of `streamed`.
  EXPECT_TRUE(streamed.span().size() == rebuilt.size() &&
              std::equal(rebuilt.data(), rebuilt.data() + rebuilt.size(), streamed.data()));
  ContentReader checker(writer::AsSpan(data));
  // CheckDelta sees only the old version's size, not its bytes. It must still find no fault and
  // report the same new size that the rebuild produced.
  const DeltaCheck check = CheckDelta(form, old_version.size(), checker, data.size());
  EXPECT_EQ(check.fault, DeltaFault::None) << DeltaFaultText(check.fault);
  EXPECT_EQ(check.new_size, rebuilt.size());
  return {rebuilt.data(), rebuilt.data() + rebuilt.size()};
}

DeltaForms Forms(const testimage::Bytes& old_version, const testimage::Bytes& new_content) {
  // The test fails unless a reference-aware form was produced. The forms are moved out of the
  // optional for the caller.
  std::optional<DeltaForms> forms = ComputeDeltaForms(Span(old_version), Span(new_content));
  EXPECT_TRUE(forms && forms->reference_aware);
  return std::move(*forms);
}

TEST(ImageReferencesTest, FindsEveryBranchAndRelocatedAddressAndNothingElse) {
  // Runs twice: once with a relocation table, where absolute references to globals are expected,
  // and once without, where only the relative ones are.
  for (bool relocations : {true, false}) {
    Program program = testimage::SampleProgram(11, 8);
    program.relocations = relocations;
    testimage::Placed placed;
    const testimage::Bytes image = BuildImage(program, &placed);
    // The expected list, walking the program as the image lays it out.
    std::vector<ImageReference> expected;
    // Walks the program in the order BuildImage lays it out, counting file offsets from where
    // .text begins.
    std::uint32_t offset = 0x400;  // .text's file offset
    for (const Function& function : program.functions) {
      for (const Item& item : function.items) {
        // Filler holds no reference; it only moves the offset forward.
        if (item.kind == Item::Filler) {
          offset += static_cast<std::uint32_t>(item.filler.size());
          continue;
        }
        // A branch has two bytes before its 4-byte field and is 6 bytes long. Calls, jumps and
        // globals have one byte before the field and are 5 bytes long.
        const std::uint32_t field = offset + (item.kind == Item::Branch ? 2 : 1);
        // Calls, jumps and branches are expected as relative references. Globals are expected as
        // absolute references, and only when the image carries relocations.
        if (item.kind != Item::Global) {
          expected.push_back({field, placed.rva.at(item.target), ReferenceKind::Relative});
        } else if (relocations) {
          expected.push_back({field, placed.rva.at(item.target), ReferenceKind::Absolute});
        }
        offset += item.kind == Item::Branch ? 6 : 5;
      }
    }
    const std::vector<ImageReference> found = ReferencesOf(image);
    // Asserting the size first keeps the loop below from indexing past either list.
    ASSERT_EQ(found.size(), expected.size()) << "relocations " << relocations;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].offset, expected[i].offset) << i;
      EXPECT_EQ(found[i].target, expected[i].target) << i;
      EXPECT_EQ(found[i].kind, expected[i].kind) << i;
    }
  }
}

TEST(ImageReferencesTest, NoImageNoReferences) {
  // Each entry damages one header field of a good image, and each must make ParseImageLayout
  // refuse. With the PE header at 0x40, 0x44 is Machine, 0x46 NumberOfSections and 0x58 the
  // optional header's magic.
  testimage::Bytes image = BuildImage(testimage::SampleProgram(3, 4));
  const std::vector<std::pair<const char*, std::function<void(testimage::Bytes&)>>> breaks = {
      {"no MZ", [](testimage::Bytes& b) { b[0] = 'X'; }},
      {"e_lfanew past the end", [](testimage::Bytes& b) { testimage::Put32(b, 0x3C, 0xFFFFFFF0u); }},
      {"64-bit machine", [](testimage::Bytes& b) { testimage::Put16(b, 0x44, 0x8664); }},
      {"PE32+ magic", [](testimage::Bytes& b) { testimage::Put16(b, 0x58, 0x20B); }},
      {"section table past the end", [](testimage::Bytes& b) { testimage::Put16(b, 0x46, 96); b.resize(0x300); }},
      {"97 sections", [](testimage::Bytes& b) { testimage::Put16(b, 0x46, 97); }},
      {"cut inside the headers", [](testimage::Bytes& b) { b.resize(0x50); }},
  };
  for (const auto& [what, damage] : breaks) {
    testimage::Bytes broken = image;
    damage(broken);
    EXPECT_FALSE(ParseImageLayout(Span(broken))) << what;
  }
  // Relocation blocks whose sizes lie: read as far as they fit, never further.
  testimage::Bytes lying = image;
  // The layout is parsed before the damage, so it still names the relocation table whose block
  // size is then overwritten.
  std::optional<ImageLayout> layout = ParseImageLayout(Span(lying));
  ASSERT_TRUE(layout);
  const std::uint32_t block = *layout->OffsetOfRva(layout->relocations_rva);
  // A base-relocation block begins with its page RVA and then its size, so block + 4 is the size
  // field that is made to lie.
  testimage::Put32(lying, block + 4, 0xFFFFFFF0u);
  FallibleArray<ImageReference> found;
  // Finding still succeeds and stays inside the data. No absolute reference comes from the lying
  // block, while the branches are still found.
  EXPECT_TRUE(FindReferences(Span(lying), *layout, found));
  for (const ImageReference& r : found) EXPECT_EQ(r.kind, ReferenceKind::Relative);
}

// One hand-built change of a program, and what the reference-aware form must leave as differences.
struct MoveCase {
  const char* what;
  // Applied to the program after the old image is built; the new image is built from the changed
  // program.
  std::function<void(Program&)> change;
  bool relocations;
  std::size_t most_changed;   // differences the reference-aware form may keep
  std::size_t least_changed;  // and at least
};

// gtest prints the case's description in test names and failures instead of the raw struct.
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.what; }

class ReferenceDeltaTable : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ReferenceDeltaTable, PredictsMovedReferencesAndCorrectsTheRest) {
  const MoveCase& c = GetParam();
  // Both images come from the same sample program, so every difference between them comes from
  // `change`.
  Program program = testimage::SampleProgram(5, 10);
  program.relocations = c.relocations;
  const testimage::Bytes old_image = BuildImage(program);
  c.change(program);
  const testimage::Bytes new_image = BuildImage(program);
  // Guards against a change that leaves the bytes as they were, which would make the bounds below
  // meaningless.
  ASSERT_NE(old_image, new_image);
  const DeltaForms forms = Forms(old_image, new_image);
  // The rebuild must match exactly before any difference counts are checked.
  EXPECT_EQ(Rebuild(DeltaForm::ReferenceAware, old_image, *forms.reference_aware), new_image);
  // In the code; the relocation table's own bytes change with the code's places.
  const std::size_t changed = ChangedCode(DeltaForm::ReferenceAware, *forms.reference_aware, new_image);
  EXPECT_LE(changed, c.most_changed);
  EXPECT_GE(changed, c.least_changed);
  // Without predictions, the same moves leave differences.
  EXPECT_GT(ChangedCode(DeltaForm::Approximate, forms.approximate, new_image), changed + 8);
}

// Cases where every reference can be predicted allow no changed code bytes. The mispredicted call
// allows 1 to 4, because only its one 4-byte field can differ.
INSTANTIATE_TEST_SUITE_P(
    Moves, ReferenceDeltaTable,
    ::testing::Values(
        MoveCase{"a moved function: every call to it and from it re-pointed",
                 [](Program& p) { std::rotate(p.functions.begin() + 2, p.functions.begin() + 3, p.functions.end()); },
                 true, 0, 0},
        MoveCase{"a function inserted in the middle: calls across it re-pointed",
                 [](Program& p) {
                   std::mt19937 random(99);
                   // A function made only of 300 bytes of filler, inserted at position 5, shifts
                   // every function after it by 300 bytes.
                   p.functions.insert(p.functions.begin() + 5, Function{"new", {{Item::Filler, "", testimage::Filler(random, 300)}}});
                 },
                 true, 0, 0},
        MoveCase{"a moved relocation target: globals behind a new one",
                 [](Program& p) {
                   std::mt19937 random(98);
                   // Putting a global first moves every other global. The swap also moves
                   // functions, so both the relocated and the relative targets change place.
                   p.globals.insert(p.globals.begin(), {"new", testimage::Filler(random, 40)});
                   std::swap(p.functions[1], p.functions[6]);
                 },
                 true, 0, 0},
        MoveCase{"a mispredicted reference: a call that now goes elsewhere",
                 [](Program& p) {
                   std::rotate(p.functions.begin() + 2, p.functions.begin() + 3, p.functions.end());
                   // Retargets the first call, jump or branch in function 0 to a different
                   // function. Since this is not a move, prediction cannot know it, and a
                   // difference has to correct it.
                   for (Item& item : p.functions[0].items) {
                     if (item.kind == Item::Call || item.kind == Item::Jump || item.kind == Item::Branch) {
                       item.target = item.target == "f9" ? "f8" : "f9";
                       break;
                     }
                   }
                 },
                 true, 4, 1},
        MoveCase{"an image with no relocations: branches predicted alone",
                 [](Program& p) { std::rotate(p.functions.begin() + 1, p.functions.begin() + 4, p.functions.end()); },
                 false, 0, 0}));

// A moved function whose first bytes changed: its old start lies in no copy,
// yet the calls to it are predicted, by the copy that ends where it began.
TEST(ReferenceDeltaTest, ATargetNoCopyHoldsMovesWithTheNearestCopy) {
  testimage::Program program = testimage::SampleProgram(5, 10);
  const testimage::Bytes old_image = BuildImage(program);
  // After the rotate, the old function 3 moves to the end, one step later than its original
  // neighbours.
  std::rotate(program.functions.begin() + 2, program.functions.begin() + 3, program.functions.end());
  std::mt19937 random(77);
  // The first filler of the function now at index 6 is replaced, so the bytes at its old start
  // appear in no copy.
  program.functions[6].items[0].filler = testimage::Filler(random, 100);
  testimage::Placed placed;
  const testimage::Bytes new_image = BuildImage(program, &placed);
  const DeltaForms forms = Forms(old_image, new_image);
  ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware, old_image, *forms.reference_aware), new_image);
  const std::vector<std::uint64_t> changed = ChangedPositions(DeltaForm::ReferenceAware, *forms.reference_aware);
  std::size_t calls = 0;
  for (const ImageReference& reference : ReferencesOf(new_image)) {
    // Only references that point at that function are checked.
    if (reference.target != placed.rva.at(program.functions[6].name)) continue;
    ++calls;
    // Each reference field is 4 bytes wide. None of those bytes may be among the changed
    // positions, meaning each call was predicted rather than corrected.
    for (std::uint64_t at = reference.offset; at < reference.offset + 4ull; ++at) {
      EXPECT_EQ(std::count(changed.begin(), changed.end(), at), 0) << "a reference at " << reference.offset;
    }
  }
  // Makes sure at least one call to the function existed, so the loop above actually checked
  // something.
  EXPECT_GT(calls, 0u);
}

// The new offsets the reference-aware form's literals fill, step after step.
std::vector<std::uint64_t> InsertedPositions(const writer::Bytes& data, bool x64 = false) {
  std::size_t at = 0;
  EXPECT_TRUE(x64 ? DecodeNewLayout64(data.data(), at, data.size()) : DecodeNewLayout(data.data(), at, data.size()));
  const std::uint32_t control = *DecodeVarUInt(data.data(), at, data.size(), 0);
  // The length of the difference region is not needed here; it is read only to move `at` to the
  // start of the steps.
  DecodeVarUInt(data.data(), at, data.size(), 0);
  std::vector<std::uint64_t> inserted_at;
  std::uint64_t produced = 0;
  for (std::size_t k = at; k < at + control;) {
    DecodeWideNumber(data.data(), k, at + control);
    // Within a step the copy comes first and its literals follow, so the copy's length is added
    // before the inserted positions are recorded.
    produced += *DecodeWideNumber(data.data(), k, at + control) >> 1;
    const std::uint32_t inserted = *DecodeVarUInt(data.data(), k, at + control, 0);
    for (std::uint32_t i = 0; i < inserted; ++i) inserted_at.push_back(produced++);
  }
  return inserted_at;
}

// Code moved and a global added: the new base-relocation table is copied
// from the one the installer predicts, with nothing left to send; copied from
// the old table's bytes, much of it changes.
TEST(ReferenceDeltaTest, TheRelocationTableFollowsMovedCode) {
  // 80 functions make the relocation table large enough for the count below to matter; the size is
  // asserted to exceed 64 bytes.
  testimage::Program program = testimage::SampleProgram(5, 80);
  const testimage::Bytes old_image = BuildImage(program);
  // Moves function 40 to position 2, so almost every function after position 2 changes place.
  std::rotate(program.functions.begin() + 2, program.functions.begin() + 40, program.functions.end());
  std::mt19937 random(78);
  program.globals.insert(program.globals.begin(), {"new", testimage::Filler(random, 40)});
  const testimage::Bytes new_image = BuildImage(program);
  const ImageLayout layout = *ParseImageLayout(Span(new_image));
  // The new table's file offset. Bytes sent within [table, table + relocations_size) were not
  // predicted.
  const std::uint64_t table = *layout.OffsetOfRva(layout.relocations_rva);
  ASSERT_GT(layout.relocations_size, 64u);
  // Counts every byte that the delta does not take from a copy as it is, whether a difference or a
  // literal, inside the new relocation table.
  auto unpredicted = [&](const writer::Bytes& data) {
    std::vector<std::uint64_t> sent = ChangedPositions(DeltaForm::ReferenceAware, data);
    const std::vector<std::uint64_t> inserted = InsertedPositions(data);
    sent.insert(sent.end(), inserted.begin(), inserted.end());
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](std::uint64_t at) {
      return at >= table && at < table + layout.relocations_size;
    }));
  };
  // With prediction on, the header announces a predicted table of the new table's size and nothing
  // inside it is sent. With prediction off, the announced size is 0 and more than a quarter of the
  // table is sent.
  for (bool predict : {true, false}) {
    DeltaTuning tuning;
    tuning.predict_relocations = predict;
    std::optional<DeltaForms> forms = ComputeDeltaForms(Span(old_image), Span(new_image), tuning);
    ASSERT_TRUE(forms && forms->reference_aware);
    ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware, old_image, *forms->reference_aware), new_image);
    std::size_t at = 0;
    // The layout header at the start of the form carries the predicted table's size.
    const std::optional<ImageLayout> sent_layout = DecodeNewLayout(forms->reference_aware->data(), at, forms->reference_aware->size());
    ASSERT_TRUE(sent_layout);
    if (predict) {
      EXPECT_EQ(sent_layout->predicted_relocations_size, layout.relocations_size);
      EXPECT_EQ(unpredicted(*forms->reference_aware), 0u);
    } else {
      EXPECT_EQ(sent_layout->predicted_relocations_size, 0u);
      EXPECT_GT(unpredicted(*forms->reference_aware), layout.relocations_size / 4);
    }
  }
}

// Hand-built reference-aware streams over an old version that is no image:
// the layout is read and bounds-checked; the approximate form follows.
struct LayoutCase {
  const char* what;
  // Hex digits, with spaces allowed between groups as in the cases below.
  std::string stream;  // hex
  // DeltaFault::None means the stream must decode to `new_content`.
  DeltaFault fault;
  std::string new_content;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what; }

class ReferenceLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

void CheckLayoutCase(DeltaForm form, const LayoutCase& c) {
  // Six bytes that are not an image, so no reference is found, and after its layout header the
  // form behaves like the approximate form.
  const std::string old_version = "abcdef";
  const ByteSpan old_span{reinterpret_cast<const std::uint8_t*>(old_version.data()), old_version.size()};
  // The stream is placed inside an entry and followed by further bytes. Decoding must stop exactly
  // at `entry_end`.
  const fixtures::StreamInEntry entry(c.stream, "FF FF FF FF");
  ContentReader reader({entry.content.data(), entry.content.size()});
  ASSERT_TRUE(reader.Seek(entry.stream_start));
  ByteBuffer out;
  const DeltaOutcome outcome = ApplyDelta(form, old_span, reader, entry.entry_end, out);
  // ApplyDelta has no fault detail: every expected fault must come out as Malformed, and only a
  // clean stream as Ok.
  EXPECT_EQ(outcome, c.fault == DeltaFault::None ? DeltaOutcome::Ok : DeltaOutcome::Malformed);
  if (outcome == DeltaOutcome::Ok) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), c.new_content);
    // A clean stream has to be consumed exactly to the end of the entry.
    EXPECT_EQ(reader.position(), entry.entry_end);
  }
  ContentReader checker({entry.content.data(), entry.content.size()});
  ASSERT_TRUE(checker.Seek(entry.stream_start));
  // CheckDelta, given only the old size, must name the exact fault expected, and for a clean
  // stream the size that would be produced.
  const DeltaCheck check = CheckDelta(form, old_version.size(), checker, entry.entry_end);
  EXPECT_EQ(check.fault, c.fault) << DeltaFaultText(check.fault);
  if (c.fault == DeltaFault::None) EXPECT_EQ(check.new_size, c.new_content.size());
}

TEST_P(ReferenceLayoutTable, ReadsTheLayoutThenTheSteps) { CheckLayoutCase(DeltaForm::ReferenceAware, GetParam()); }

// NewLayout: ImageBase, SizeOfHeaders, SectionCount, 16 bytes per section.
#define NO_SECTIONS "00004000 00040000 00 "
#define ONE_SECTION "00004000 00040000 01 00100000 00020000 00040000 00020000 "

// 96 sections are accepted and 97 are refused, so 96 is the limit. Each section takes 16 bytes,
// written as 32 hex digits, hence 97 * 32 zeros. Copies may read past the old version's six bytes
// into a predicted table, which reads as zeros because "abcdef" is no image. A table larger than
// the old version is refused.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReferenceLayoutTable,
    ::testing::Values(
        LayoutCase{"no sections, one exact copy", NO_SECTIONS "03 00  00 0D 00", DeltaFault::None, "abcdef"},
        LayoutCase{"one section, copy plus differences", ONE_SECTION "03 04  00 06 00  01 01 00 00", DeltaFault::None,
                   "acc"},
        LayoutCase{"layout cut before SectionCount", "00004000 00040000", DeltaFault::BadLayout, ""},
        LayoutCase{"layout cut inside a section", "00004000 00040000 01 00100000 0002", DeltaFault::BadLayout, ""},
        LayoutCase{"97 sections, all there", "00004000 00040000 61 " + std::string(97 * 32, '0') + " 03 00  00 0D 00",
                   DeltaFault::BadLayout, ""},
        LayoutCase{"96 sections, all there", "00004000 00040000 60 " + std::string(96 * 32, '0') + " 03 00  00 0D 00",
                   DeltaFault::None, "abcdef"},
        LayoutCase{"a predicted relocation table follows the old version (none predicted: zeros)",
                   "00004000 00040000 80 04000000  03 00  08 09 00", DeltaFault::None, std::string("ef\0\0", 4)},
        LayoutCase{"a copy past the predicted relocation table", "00004000 00040000 80 02000000  03 00  08 0B 00",
                   DeltaFault::CopyOutsideOldVersion, ""},
        LayoutCase{"a predicted relocation table larger than the old version",
                   "00004000 00040000 80 07000000  03 00  00 0D 00", DeltaFault::BadLayout, ""},
        LayoutCase{"layout cut inside PredictedRelocationsSize", "00004000 00040000 80 0400", DeltaFault::BadLayout, ""},
        LayoutCase{"97 sections and a predicted relocation table", "00004000 00040000 E1 " + std::string(97 * 32, '0') + " 00000000 03 00  00 0D 00",
                   DeltaFault::BadLayout, ""},
        LayoutCase{"nothing after the layout is an empty stream", NO_SECTIONS, DeltaFault::BadNumber, ""},
        LayoutCase{"a copy outside the old version after the layout", NO_SECTIONS "03 00  00 0F 00",
                   DeltaFault::CopyOutsideOldVersion, ""}));

// Where one absolute reference's target goes in a hand-made new layout. The
// old image: headers to 0x400, .text at RVA 0x1000 (file 0x400) whose field at
// 0x422 reads 0x400000 + `target`, .data at RVA 0x2000 (file 0x600–0x800,
// 0x20 bytes of memory), .reloc. The delta copies the old image whole to the
// same offsets; the new ImageBase is 0x500000.
struct TargetCase {
  const char* what;
  std::uint32_t target;                    // old RVA
  std::vector<ImageSection> new_sections;  // the new layout's
  std::uint32_t field;                     // the new value at 0x422
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.what; }

class ReferenceTargetTable : public ::testing::TestWithParam<TargetCase> {};

// The only item after 0x21 bytes of filler is a global, so its opcode is at 0x421 and its field at
// 0x422.
TEST_P(ReferenceTargetTable, MapsTheTargetOrKeepsTheOldBytes) {
  const TargetCase& c = GetParam();
  Program program;
  std::mt19937 random(5);
  program.globals = {{"g0", testimage::Filler(random, 16)}, {"g1", testimage::Filler(random, 16)}};
  program.functions = {Function{"f0", {{Item::Filler, "", testimage::Filler(random, 0x21)}, {Item::Global, "g1", {}}}}};
  testimage::Bytes old_image = BuildImage(program);
  // Points the field at the case's old RVA, using the old ImageBase 0x400000.
  testimage::Put32(old_image, 0x422, 0x400000 + c.target);
  // Confirms the hand-edited image still has exactly that one absolute reference, at 0x422.
  ASSERT_EQ(ReferencesOf(old_image).size(), 1u);
  ASSERT_EQ(ReferencesOf(old_image)[0].offset, 0x422u);

  // Only the base, header size and sections are set; the tables stay unpredicted.
  ImageLayout layout;
  layout.image_base = 0x500000;
  layout.headers_size = 0x400;
  layout.section_count = c.new_sections.size();
  std::copy(c.new_sections.begin(), c.new_sections.end(), layout.sections);
  writer::ApproxDeltaBuilder steps;
  // One step copies the whole old image to the same offsets, so only reference prediction can
  // change the field.
  steps.Add(0, old_image.size(), true, {}, {});
  // The layout header has to come before the steps, as the reference-aware form reads it first.
  writer::Bytes data = writer::EncodeNewLayout(layout);
  const writer::Bytes approximate = steps.Finish();
  data.insert(data.end(), approximate.begin(), approximate.end());

  const testimage::Bytes rebuilt = Rebuild(DeltaForm::ReferenceAware, old_image, data);
  ASSERT_EQ(rebuilt.size(), old_image.size());
  // Reads the 32-bit field back in little-endian order.
  const std::uint32_t field = static_cast<std::uint32_t>(rebuilt[0x422] | rebuilt[0x423] << 8 | rebuilt[0x424] << 16 |
                                                         std::uint32_t{rebuilt[0x425]} << 24);
  EXPECT_EQ(field, c.field) << std::hex << field;
}

// New .text as the old one; .data, index 1, at RVA 0x4000, in the file at 0x600 or 0x800.
constexpr ImageSection kNewText{0x1000, 0x200, 0x400, 0x200};
constexpr ImageSection kNewDataAt600{0x4000, 0x200, 0x600, 0x200};
constexpr ImageSection kNewDataAt800{0x4000, 0x200, 0x800, 0x200};

// Example: 0x2010 is in old .data at file 0x610. With the new .data at file 0x600 and RVA 0x4000,
// it becomes 0x4010 + 0x500000 = 0x504010. With the new .data at 0x800, offset 0x610 is in no
// section, so 0x402010 stays. 0x2100 lies past the file bytes and maps by section index to
// 0x504100, unless index 1 is absent.
INSTANTIATE_TEST_SUITE_P(
    Targets, ReferenceTargetTable,
    ::testing::Values(
        TargetCase{"through the copy into a new section", 0x2010, {kNewText, kNewDataAt600}, 0x504010},
        TargetCase{"the copy holding it lands outside every new section: the old bytes stay", 0x2010,
                   {kNewText, kNewDataAt800}, 0x402010},
        TargetCase{"uninitialised data moves with its section", 0x2100, {kNewText, kNewDataAt800}, 0x504100},
        TargetCase{"uninitialised data without a new section of its index: the old bytes stay", 0x2100, {kNewText},
                   0x402100}));

// Random moves of a program: functions reordered, added, removed and edited,
// globals added; the form always rebuilds the new image, with fewer changed
// bytes than the approximate form.
TEST(ReferenceDeltaProperty, RandomMovesRoundTrip) {
  // A fixed seed makes every round repeatable.
  std::mt19937 random(2024);
  for (int round = 0; round < 25; ++round) {
    Program program = testimage::SampleProgram(static_cast<unsigned>(round), 12 + round % 5);
    // Every third round builds an image without relocations, so prediction must work from branches
    // alone.
    program.relocations = round % 3 != 0;
    const testimage::Bytes old_image = BuildImage(program);
    // Between one and four random edits per round.
    for (int move = 0; move < 1 + round % 4; ++move) {
      auto& functions = program.functions;
      switch (random() % 4) {
        case 0:
          std::swap(functions[random() % functions.size()], functions[random() % functions.size()]);
          break;
        case 1:
          // The new function ends with a call to the first function, which adds a new reference
          // that no prediction covers.
          functions.insert(functions.begin() + random() % functions.size(),
                           Function{"n" + std::to_string(move), {{Item::Filler, "", testimage::Filler(random, 50 + random() % 200)},
                                                                 {Item::Call, functions[0].name, {}}}});
          break;
        case 2:
          functions.erase(functions.begin() + random() % functions.size());
          break;
        case 3:
          program.globals.insert(program.globals.begin(), {"x" + std::to_string(move), testimage::Filler(random, 8 + random() % 64)});
          break;
      }
    }
    const testimage::Bytes new_image = BuildImage(program);
    const DeltaForms forms = Forms(old_image, new_image);
    ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware, old_image, *forms.reference_aware), new_image) << "round " << round;
    // The plain variant must also be present and must rebuild the same image.
    ASSERT_TRUE(forms.reference_aware_plain);
    ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware, old_image, *forms.reference_aware_plain), new_image) << "round " << round;
    // The reference-aware form may tie with the approximate form but must not change more bytes.
    EXPECT_LE(ChangedPositions(DeltaForm::ReferenceAware, *forms.reference_aware).size(),
              ChangedPositions(DeltaForm::Approximate, forms.approximate).size())
        << "round " << round;
  }
}

// Real images, when the corpus is at hand (ZTRX_CORPUS_IMAGE names one):
// blocks cut out and put elsewhere, bytes changed; every result rebuilds.
TEST(ReferenceDeltaProperty, RealImageWithRandomMovesRoundTrips) {
  const char* path = std::getenv("ZTRX_CORPUS_IMAGE");
  // Skips rather than fails when no image path is given.
  if (path == nullptr) GTEST_SKIP() << "ZTRX_CORPUS_IMAGE names no 32-bit image";
  std::ifstream file(path, std::ios::binary);
  const testimage::Bytes old_image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(ParseImageLayout(Span(old_image)));
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    testimage::Bytes new_image = old_image;
    for (int move = 0; move < 20; ++move) {
      const std::size_t length = 1 + random() % 4096;
      // Positions start at 0x1000 so the headers stay as they are, and `from` leaves room for the
      // whole block inside the image.
      const std::size_t from = 0x1000 + random() % (new_image.size() - length - 0x1000);
      const std::size_t to = 0x1000 + random() % (new_image.size() - length - 0x1000);
      testimage::Bytes block(new_image.begin() + from, new_image.begin() + from + length);
      new_image.erase(new_image.begin() + from, new_image.begin() + from + length);
      // After the block is cut out the image is `length` bytes shorter, so `to` is clamped to the
      // new end.
      new_image.insert(new_image.begin() + std::min(to, new_image.size()), block.begin(), block.end());
      // Also flips one byte, so some change is not a move that prediction could follow.
      new_image[0x1000 + random() % (new_image.size() - 0x1000)] ^= 0x5A;
    }
    const DeltaForms forms = Forms(old_image, new_image);
    ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware, old_image, *forms.reference_aware), new_image) << "round " << round;
  }
}

// ---- x86-64 images ----

DeltaForms Forms64(const testimage::Bytes& old_version, const testimage::Bytes& new_content, const DeltaTuning& tuning = {}) {
  // Besides requiring a reference-aware form, checks that the images were recognised as x86-64.
  std::optional<DeltaForms> forms = ComputeDeltaForms(Span(old_version), Span(new_content), tuning);
  EXPECT_TRUE(forms && forms->reference_aware);
  EXPECT_EQ(forms->reference_architecture, ImageArchitecture::X64);
  return std::move(*forms);
}

// Instruction lengths and where the operand the sweep takes lies.
struct InstructionCase {
  const char* what;
  std::string bytes;  // hex
  // An expected length of 0 means the bytes must be refused.
  unsigned length;    // 0: does not decode
  // The offset of the 4-byte operand the sweep takes; 0 when there is none.
  unsigned field;
  // Whether that operand is a branch's rel32 rather than a RIP-relative memory operand.
  bool branch;
};

void PrintTo(const InstructionCase& c, std::ostream* out) { *out << c.what; }

class InstructionLengthTable : public ::testing::TestWithParam<InstructionCase> {};

TEST_P(InstructionLengthTable, DecodesLengthAndOperand) {
  const InstructionCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = fixtures::Hex(c.bytes);
  const DecodedInstruction decoded = DecodeInstruction64(bytes.data(), bytes.size());
  EXPECT_EQ(decoded.length, c.length);
  // Field and branch mean nothing for bytes that fail to decode, so they are checked only when
  // decoding succeeds.
  if (c.length != 0) {
    EXPECT_EQ(decoded.field, c.field);
    EXPECT_EQ(decoded.branch, c.branch);
  }
}

// Example: 66 48 C7 05, then a 4-byte displacement, then a 4-byte immediate, is 12 bytes, because
// REX.W overrides 0x66 and keeps the immediate at 4 bytes. Displacements without RIP (SIB,
// register base) report field 0, and 16 bytes exceed the 15-byte limit.
INSTANTIATE_TEST_SUITE_P(
    Encodings, InstructionLengthTable,
    ::testing::Values(
        InstructionCase{"mov rax, [rip+d]", "48 8B 05 10 20 30 40", 7, 3, false},
        InstructionCase{"lea rcx, [rip+d]", "48 8D 0D 10 20 30 40", 7, 3, false},
        InstructionCase{"call [rip+d]", "FF 15 10 20 30 40", 6, 2, false},
        InstructionCase{"mov dword [rip+d], imm32: an immediate after the operand", "C7 05 10 20 30 40 01 02 03 04", 10, 2, false},
        InstructionCase{"mov word [rip+d], imm16 (0x66)", "66 C7 05 10 20 30 40 01 02", 9, 3, false},
        InstructionCase{"mov qword [rip+d], imm32 (REX.W keeps 4)", "66 48 C7 05 10 20 30 40 01 02 03 04", 12, 4, false},
        InstructionCase{"cmp byte [rip+d], imm8", "80 3D 10 20 30 40 01", 7, 2, false},
        InstructionCase{"test dword [rip+d], imm32", "F7 05 10 20 30 40 01 02 03 04", 10, 2, false},
        InstructionCase{"not dword [rip+d]: no immediate for /2", "F7 15 10 20 30 40", 6, 2, false},
        InstructionCase{"movups xmm0, [rip+d]", "0F 10 05 10 20 30 40", 7, 3, false},
        InstructionCase{"pshufb xmm0, [rip+d] (0F 38)", "66 0F 38 00 05 10 20 30 40", 9, 5, false},
        InstructionCase{"palignr xmm0, [rip+d], 8 (0F 3A)", "66 0F 3A 0F 05 10 20 30 40 08", 10, 5, false},
        InstructionCase{"vmovups xmm0, [rip+d] (VEX 2)", "C5 F8 10 05 10 20 30 40", 8, 4, false},
        InstructionCase{"vpalignr (VEX 3, map 3)", "C4 E3 79 0F 05 10 20 30 40 08", 10, 5, false},
        InstructionCase{"vmovups zmm0, [rip+d] (EVEX)", "62 F1 7C 48 10 05 10 20 30 40", 10, 6, false},
        InstructionCase{"vzeroupper", "C5 F8 77", 3, 0, false},
        InstructionCase{"call rel32", "E8 10 20 30 40", 5, 1, true},
        InstructionCase{"jmp rel32", "E9 10 20 30 40", 5, 1, true},
        InstructionCase{"je rel32", "0F 84 10 20 30 40", 6, 2, true},
        InstructionCase{"bnd jmp rel32 (prefix)", "F2 E9 10 20 30 40", 6, 2, true},
        InstructionCase{"mov rax, imm64", "48 B8 01 02 03 04 05 06 07 08", 10, 0, false},
        InstructionCase{"mov eax, imm32", "B8 01 02 03 04", 5, 0, false},
        InstructionCase{"mov eax, [disp32] (SIB, no base): not RIP-relative", "8B 04 25 10 20 30 40", 7, 0, false},
        InstructionCase{"mov eax, [rsp+8]", "8B 44 24 08", 4, 0, false},
        InstructionCase{"mov eax, [rax+disp32]", "8B 80 10 20 30 40", 6, 0, false},
        InstructionCase{"mov al, moffs64", "A0 01 02 03 04 05 06 07 08", 9, 0, false},
        InstructionCase{"mov al, moffs32 (0x67)", "67 A0 01 02 03 04", 6, 0, false},
        InstructionCase{"push imm16 (0x66)", "66 68 01 02", 4, 0, false},
        InstructionCase{"enter", "C8 01 02 03", 4, 0, false},
        InstructionCase{"imul eax, eax, imm32", "69 C0 01 02 03 04", 6, 0, false},
        InstructionCase{"ud2", "0F 0B", 2, 0, false},
        InstructionCase{"invalid in 64-bit mode", "06", 0, 0, false},
        InstructionCase{"invalid two-byte opcode", "0F 04", 0, 0, false},
        InstructionCase{"VEX with map 0", "C4 E0 79 0F C0", 0, 0, false},
        InstructionCase{"cut inside the operand", "E8 10 20", 0, 0, false},
        InstructionCase{"cut inside the ModRM's displacement", "48 8B 05 10 20", 0, 0, false},
        InstructionCase{"more than 15 bytes", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 0, 0, false}));

TEST(ImageReferences64Test, FindsEveryReferenceOfEachKindAndNothingElse) {
  for (bool relocations : {true, false}) {
    // The same sample program as in the 32-bit test, built for x86-64.
    Program program = testimage::SampleProgram(11, 8, true);
    program.relocations = relocations;
    testimage::Placed placed;
    const testimage::Bytes image = BuildImage(program, &placed);
    std::vector<ImageReference> expected;
    std::uint32_t offset = 0x400;  // .text's file offset
    // RVAs are tracked together with file offsets so each function's end can be recorded for its
    // exception record.
    std::uint32_t rva = 0x1000;
    std::vector<std::uint32_t> ends;
    for (const Function& function : program.functions) {
      for (const Item& item : function.items) {
        std::uint32_t size = 0;
        switch (item.kind) {
          case Item::Filler: size = static_cast<std::uint32_t>(item.filler.size()); break;
          case Item::Call: case Item::Jump:
            expected.push_back({offset + 1, placed.rva.at(item.target), ReferenceKind::Relative});
            size = 5;
            break;
          case Item::Branch:
            expected.push_back({offset + 2, placed.rva.at(item.target), ReferenceKind::Relative});
            size = 6;
            break;
          // Same shape as the Store case, except that no bytes follow the field, so tail is 0.
          case Item::Global:
            expected.push_back({offset + 3, placed.rva.at(item.target), ReferenceKind::RipRelative, 0});
            size = 7;
            break;
          // A 4-byte immediate follows the field, so tail 4 tells the finder where the instruction
          // ends, which is where a RIP-relative target is counted from.
          case Item::Store:
            expected.push_back({offset + 2, placed.rva.at(item.target), ReferenceKind::RipRelative, 4});
            size = 10;
            break;
          // A 64-bit absolute address at +2 in a 10-byte instruction, expected only when the image
          // carries relocations.
          case Item::Address:
            if (relocations) expected.push_back({offset + 2, placed.rva.at(item.target), ReferenceKind::Absolute64});
            size = 10;
            break;
        }
        offset += size;
        rva += size;
      }
      // Each function's end RVA, used as the end value of its exception record.
      ends.push_back(rva);
    }
    // The exception table, in .pdata, after .text and .data in the file.
    const ImageLayout layout = *ParseImageLayout(Span(image), ImageArchitecture::X64);
    // One 12-byte exception record per function.
    ASSERT_EQ(layout.exceptions_size, 12 * program.functions.size());
    const std::uint32_t table = *layout.OffsetOfRva(layout.exceptions_rva);
    for (std::size_t f = 0; f < program.functions.size(); ++f) {
      // Each record holds the function's start, its end, and an RVA that points at g0 in these
      // images. The middle value is an RvaEnd because it points one past the function.
      const std::uint32_t values[3] = {placed.rva.at(program.functions[f].name), ends[f], placed.rva.at("g0")};
      for (std::uint32_t k = 0; k < 3; ++k) {
        expected.push_back({table + static_cast<std::uint32_t>(12 * f) + 4 * k, values[k],
                            k == 1 ? ReferenceKind::RvaEnd : ReferenceKind::Rva});
      }
    }
    const std::vector<ImageReference> found = ReferencesOf(image, ImageArchitecture::X64);
    ASSERT_EQ(found.size(), expected.size()) << "relocations " << relocations;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].offset, expected[i].offset) << i;
      EXPECT_EQ(found[i].target, expected[i].target) << i;
      EXPECT_EQ(found[i].kind, expected[i].kind) << i;
      EXPECT_EQ(found[i].tail, expected[i].tail) << i;
    }
    // Neither width takes the other's images.
    EXPECT_FALSE(ParseImageLayout(Span(image)));
    EXPECT_FALSE(ParseImageLayout(Span(BuildImage(testimage::SampleProgram(11, 8))), ImageArchitecture::X64));
  }
}

TEST(ImageReferences64Test, BrokenLayoutsAreNoImageAndLyingTablesStayInside) {
  // Each damage below must make a 64-bit parse refuse. 0x54 is SizeOfOptionalHeader when the PE
  // header is at 0x40.
  const testimage::Bytes image = BuildImage(testimage::SampleProgram(3, 4, true));
  const std::vector<std::pair<const char*, std::function<void(testimage::Bytes&)>>> breaks = {
      {"32-bit machine", [](testimage::Bytes& b) { testimage::Put16(b, 0x44, 0x14C); }},
      {"PE32 magic", [](testimage::Bytes& b) { testimage::Put16(b, 0x58, 0x10B); }},
      {"optional header too short for PE32+", [](testimage::Bytes& b) { testimage::Put16(b, 0x54, 108); }},
      {"97 sections", [](testimage::Bytes& b) { testimage::Put16(b, 0x46, 97); }},
      {"cut inside the optional header", [](testimage::Bytes& b) { b.resize(0xA0); }},
  };
  for (const auto& [what, damage] : breaks) {
    testimage::Bytes broken = image;
    damage(broken);
    EXPECT_FALSE(ParseImageLayout(Span(broken), ImageArchitecture::X64)) << what;
  }
  // Directories that claim more than the file holds: read as far as they fit.
  const ImageLayout layout = *ParseImageLayout(Span(image), ImageArchitecture::X64);
  // Two oversized lengths: one near the 32-bit limit, where an added offset could wrap, and one
  // just below the sign bit.
  for (std::uint32_t size : {0xFFFFFFF0u, 0x7FFFFFFFu}) {
    ImageLayout lying = layout;
    lying.exceptions_size = size;
    lying.relocations_size = size;
    // Points the exception table at the code, so arbitrary bytes are read as records.
    lying.exceptions_rva = layout.sections[0].virtual_address;  // code read as records
    FallibleArray<ImageReference> found;
    EXPECT_TRUE(FindReferences(Span(image), lying, found));
    // Every field found must lie wholly inside the file, however large the directories claim to
    // be.
    for (const ImageReference& r : found) EXPECT_LE(std::uint64_t{r.offset} + FieldWidth(r.kind), image.size());
  }
}

// Hand-built x86-64 changes: what the 64-bit form must leave as differences in
// the code and in the exception table.
struct MoveCase64 {
  const char* what;
  std::function<void(Program&)> change;
  bool relocations;
  std::size_t most_changed;
  std::size_t most_exceptions_sent;  // bytes of the new exception table sent
};

void PrintTo(const MoveCase64& c, std::ostream* out) { *out << c.what; }

class ReferenceDelta64Table : public ::testing::TestWithParam<MoveCase64> {};

// Changed or inserted bytes inside the new image's section `index`.
std::size_t SentIn(const writer::Bytes& data, const testimage::Bytes& new_image, std::size_t index) {
  const ImageSection section = ParseImageLayout(Span(new_image), ImageArchitecture::X64)->sections[index];
  std::vector<std::uint64_t> sent = ChangedPositions(DeltaForm::ReferenceAware64, data);
  const std::vector<std::uint64_t> inserted = InsertedPositions(data, true);
  sent.insert(sent.end(), inserted.begin(), inserted.end());
  return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](std::uint64_t at) {
    return at >= section.raw_offset && at < std::uint64_t{section.raw_offset} + section.virtual_size;
  }));
}

TEST_P(ReferenceDelta64Table, PredictsMovedReferencesAndCorrectsTheRest) {
  const MoveCase64& c = GetParam();
  // 40 functions give an exception table big enough for the limits in the cases below.
  Program program = testimage::SampleProgram(5, 40, true);
  program.relocations = c.relocations;
  const testimage::Bytes old_image = BuildImage(program);
  c.change(program);
  const testimage::Bytes new_image = BuildImage(program);
  ASSERT_NE(old_image, new_image);
  const DeltaForms forms = Forms64(old_image, new_image);
  EXPECT_EQ(Rebuild(DeltaForm::ReferenceAware64, old_image, *forms.reference_aware), new_image);
  const std::size_t changed = ChangedCode(DeltaForm::ReferenceAware64, *forms.reference_aware, new_image);
  EXPECT_LE(changed, c.most_changed);
  // The approximate form is counted over the same code bytes and must exceed the reference-aware
  // count by more than 8.
  EXPECT_GT(ChangedCode(DeltaForm::Approximate, forms.approximate, new_image), changed + 8);
  // The exception table (section 2) comes from the predicted one.
  EXPECT_LE(SentIn(*forms.reference_aware, new_image, 2), c.most_exceptions_sent);
}

// Only the inserted function adds something the prediction cannot know: its own 12-byte exception
// record.
INSTANTIATE_TEST_SUITE_P(
    Moves, ReferenceDelta64Table,
    ::testing::Values(
        MoveCase64{"a moved function: rel32 and RIP-relative operands re-pointed",
                   [](Program& p) { std::rotate(p.functions.begin() + 2, p.functions.begin() + 3, p.functions.end()); },
                   true, 0, 0},
        MoveCase64{"a function inserted in the middle",
                   [](Program& p) {
                     std::mt19937 random(99);
                     // Filler64 is used for inserted x86-64 code, in contrast with the Filler used
                     // for globals.
                     p.functions.insert(p.functions.begin() + 5, Function{"new", {{Item::Filler, "", testimage::Filler64(random, 300)}}});
                   },
                   true, 0, 12},  // the new function's own record
        MoveCase64{"a moved data item: RIP-relative and DIR64 targets behind a new global",
                   [](Program& p) {
                     std::mt19937 random(98);
                     p.globals.insert(p.globals.begin(), {"new", testimage::Filler(random, 40)});
                     std::swap(p.functions[1], p.functions[6]);
                   },
                   true, 0, 0},
        MoveCase64{"an image with no relocations",
                   [](Program& p) { std::rotate(p.functions.begin() + 1, p.functions.begin() + 4, p.functions.end()); },
                   false, 0, 0}));

// Code moved and a global added: the new DIR64 relocation table and the new
// exception table are copied from the predicted ones with nothing left to
// send; without the predictions much of each is sent.
TEST(ReferenceDelta64Test, TheRelocationAndExceptionTablesFollowMovedCode) {
  testimage::Program program = testimage::SampleProgram(5, 120, true);
  const testimage::Bytes old_image = BuildImage(program);
  std::rotate(program.functions.begin() + 2, program.functions.begin() + 60, program.functions.end());
  std::mt19937 random(78);
  program.globals.insert(program.globals.begin(), {"new", testimage::Filler(random, 40)});
  const testimage::Bytes new_image = BuildImage(program);
  const ImageLayout layout = *ParseImageLayout(Span(new_image), ImageArchitecture::X64);
  // The checks below rely on section 2 being .pdata and section 3 being .reloc.
  ASSERT_EQ(layout.section_count, 4u);  // .text, .data, .pdata, .reloc
  for (bool predict : {true, false}) {
    DeltaTuning tuning;
    tuning.predict_relocations = predict;
    // Both predictions are switched together, so one run compares "both predicted" against
    // "neither".
    tuning.predict_exceptions = predict;
    const DeltaForms forms = Forms64(old_image, new_image, tuning);
    ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware64, old_image, *forms.reference_aware), new_image);
    std::size_t at = 0;
    const std::optional<ImageLayout> sent = DecodeNewLayout64(forms.reference_aware->data(), at, forms.reference_aware->size());
    ASSERT_TRUE(sent);
    if (predict) {
      EXPECT_EQ(sent->predicted_relocations_size, layout.relocations_size);
      EXPECT_EQ(sent->predicted_exceptions_size, layout.exceptions_size);
      // With prediction, nothing in either table is sent; without it, more than an eighth of each
      // is.
      EXPECT_EQ(SentIn(*forms.reference_aware, new_image, 2), 0u);
      EXPECT_EQ(SentIn(*forms.reference_aware, new_image, 3), 0u);
    } else {
      EXPECT_EQ(sent->predicted_relocations_size + sent->predicted_exceptions_size, 0u);
      EXPECT_GT(SentIn(*forms.reference_aware, new_image, 2), layout.exceptions_size / 8);
      EXPECT_GT(SentIn(*forms.reference_aware, new_image, 3), layout.relocations_size / 8);
    }
  }
}

class ReferenceLayout64Table : public ::testing::TestWithParam<LayoutCase> {};

// The same LayoutCase checks as the 32-bit table, run through the 64-bit header.
TEST_P(ReferenceLayout64Table, ReadsTheLayoutThenTheSteps) { CheckLayoutCase(DeltaForm::ReferenceAware64, GetParam()); }

// NewLayout64: ImageBase (u64), SizeOfHeaders, Tables, SectionCount, 16 bytes per section.
#define NO_SECTIONS_64 "00000040 01000000 00040000 00 00 "

// The header carries a Tables field. An unknown bit in it is refused. Any predicted table sizes
// follow SectionCount and its sections in a fixed order, and a predicted table larger than the old
// version is refused.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReferenceLayout64Table,
    ::testing::Values(
        LayoutCase{"no sections, one exact copy", NO_SECTIONS_64 "03 00  00 0D 00", DeltaFault::None, "abcdef"},
        LayoutCase{"one section, copy plus differences",
                   "00000040 01000000 00040000 00 01 00100000 00020000 00040000 00020000 03 04  00 06 00  01 01 00 00",
                   DeltaFault::None, "acc"},
        LayoutCase{"layout cut before SectionCount", "00000040 01000000 00040000 00", DeltaFault::BadLayout, ""},
        LayoutCase{"an unknown Tables bit", "00000040 01000000 00040000 04 00 03 00  00 0D 00", DeltaFault::BadLayout, ""},
        LayoutCase{"97 sections", "00000040 01000000 00040000 00 61 " + std::string(97 * 32, '0') + " 03 00  00 0D 00",
                   DeltaFault::BadLayout, ""},
        LayoutCase{"both predicted tables follow the old version, in order (none predicted: zeros)",
                   "00000040 01000000 00040000 03 00 02000000 03000000  03 00  08 0F 00", DeltaFault::None,
                   std::string("ef\0\0\0\0\0", 7)},
        LayoutCase{"a copy past the predicted tables", "00000040 01000000 00040000 03 00 02000000 03000000  03 00  08 11 00",
                   DeltaFault::CopyOutsideOldVersion, ""},
        LayoutCase{"a predicted exception table larger than the old version",
                   "00000040 01000000 00040000 02 00 07000000  03 00  00 0D 00", DeltaFault::BadLayout, ""},
        LayoutCase{"layout cut inside PredictedExceptionsSize", "00000040 01000000 00040000 03 00 02000000 0300",
                   DeltaFault::BadLayout, ""}));

// Random moves of x86-64 programs: the 64-bit form always rebuilds the new
// image, with fewer changed bytes than the approximate form.
TEST(ReferenceDelta64Property, RandomMovesRoundTrip) {
  std::mt19937 random(2025);
  for (int round = 0; round < 20; ++round) {
    Program program = testimage::SampleProgram(static_cast<unsigned>(round), 12 + round % 5, true);
    program.relocations = round % 3 != 0;
    const testimage::Bytes old_image = BuildImage(program);
    for (int move = 0; move < 1 + round % 4; ++move) {
      auto& functions = program.functions;
      switch (random() % 4) {
        case 0:
          std::swap(functions[random() % functions.size()], functions[random() % functions.size()]);
          break;
        case 1:
          functions.insert(functions.begin() + random() % functions.size(),
                           Function{"n" + std::to_string(move), {{Item::Filler, "", testimage::Filler64(random, 50 + random() % 200)},
                                                                 {Item::Store, "g1", {}}, {Item::Call, functions[0].name, {}}}});
          break;
        case 2:
          functions.erase(functions.begin() + random() % functions.size());
          break;
        case 3:
          program.globals.insert(program.globals.begin(), {"x" + std::to_string(move), testimage::Filler(random, 8 + random() % 64)});
          break;
      }
    }
    const testimage::Bytes new_image = BuildImage(program);
    const DeltaForms forms = Forms64(old_image, new_image);
    ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware64, old_image, *forms.reference_aware), new_image) << "round " << round;
    ASSERT_TRUE(forms.reference_aware_plain);
    ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware64, old_image, *forms.reference_aware_plain), new_image) << "round " << round;
    EXPECT_LE(ChangedPositions(DeltaForm::ReferenceAware64, *forms.reference_aware).size(),
              ChangedPositions(DeltaForm::Approximate, forms.approximate).size())
        << "round " << round;
  }
}

// A real x86-64 image, when at hand (ZTRX_CORPUS_IMAGE64 names one): blocks
// cut out and put elsewhere, bytes changed; every result rebuilds.
TEST(ReferenceDelta64Property, RealImageWithRandomMovesRoundTrips) {
  const char* path = std::getenv("ZTRX_CORPUS_IMAGE64");
  // Skips when no 64-bit image path is given.
  if (path == nullptr) GTEST_SKIP() << "ZTRX_CORPUS_IMAGE64 names no 64-bit image";
  std::ifstream file(path, std::ios::binary);
  const testimage::Bytes old_image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(ParseImageLayout(Span(old_image), ImageArchitecture::X64));
  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    testimage::Bytes new_image = old_image;
    for (int move = 0; move < 20; ++move) {
      const std::size_t length = 1 + random() % 4096;
      // As in the 32-bit test, the first 0x1000 bytes stay in place and every block fits inside
      // the image.
      const std::size_t from = 0x1000 + random() % (new_image.size() - length - 0x1000);
      const std::size_t to = 0x1000 + random() % (new_image.size() - length - 0x1000);
      testimage::Bytes block(new_image.begin() + from, new_image.begin() + from + length);
      new_image.erase(new_image.begin() + from, new_image.begin() + from + length);
      new_image.insert(new_image.begin() + std::min(to, new_image.size()), block.begin(), block.end());
      new_image[0x1000 + random() % (new_image.size() - 0x1000)] ^= 0x5A;
    }
    const DeltaForms forms = Forms64(old_image, new_image);
    ASSERT_EQ(Rebuild(DeltaForm::ReferenceAware64, old_image, *forms.reference_aware), new_image) << "round " << round;
  }
}

}  // namespace
}  // namespace ztrx::packer
