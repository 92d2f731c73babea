/*
 * Checks the package writer against the package reader: variable-length integers, the delta
 * instruction stream, the delta interpreter, the old-version checksum, entry layout, stored and
 * compressed containers, and appending a package to a program image. A local Decode reads the
 * instruction encoding independently, so hand-written byte examples and random streams can be
 * round-tripped. Containers are read back through LoadPackageContent and entries through
 * ReadEntryHeader, tying most of the writer's output to what the reader accepts.
 */
#include "tools/package_writer/package_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "package/package_format.h"
#include "package/package_source.h"
#include "tests/package/test_support.h"

namespace ztrx {
namespace {

using fixtures::Bytes;
using fixtures::Span;
using fixtures::StreamOf;
using fixtures::ToBytes;
using writer::Instruction;
using writer::InstructionKind;

// An independent decoder of the instruction stream, for round trips:
// the instructions, or an empty list with `ok` false.
std::vector<Instruction> Decode(const Bytes& stream, bool& ok) {
  std::vector<Instruction> out;
  ContentReader reader(Span(stream));
  // A command byte's meaning depends on the kind of instruction before it. The pointer into out is
  // taken after each push_back and read before the next one.
  const InstructionKind* previous = nullptr;
  ok = false;
  while (reader.remaining() > 0) {
    std::uint8_t command = *reader.ReadU8();
    InstructionKind kind;
    unsigned bits = 6;
    // For the first instruction, bit 7 selects Insert and otherwise CopyForward; a backward copy
    // cannot come first.
    if (previous == nullptr) {
      kind = command & 0x80 ? InstructionKind::Insert : InstructionKind::CopyForward;
    } else if (*previous == InstructionKind::Insert) {
      kind = command & 0x80 ? InstructionKind::CopyBackward : InstructionKind::CopyForward;
    } else if (command & 0x80) {
      kind = InstructionKind::Insert;
    } else {
      kind = command & 0x40 ? InstructionKind::CopyBackward : InstructionKind::CopyForward;
      bits = 5;
    }
    // The low bits hold length - 1, and the next bit up flags that ReadVarUInt supplies the higher
    // bits from that position. For example, Insert 100 is 0xE3 0x01: low six bits 35, continuation
    // bit set, and 0x01 read from bit 6 adds 64, so 99 + 1 = 100.
    std::uint32_t n = command & ((1u << bits) - 1);
    if (command & (1u << bits)) {
      std::optional<std::uint32_t> more = reader.ReadVarUInt(bits);
      // A truncated varint, literal or distance makes the whole decode fail with an empty list.
      if (!more) return {};
      n |= *more;
    }
    std::uint32_t length = n + 1;
    // An Insert carries its literal bytes inline, while a copy is followed by a distance varint
    // starting at bit 0.
    if (kind == InstructionKind::Insert) {
      std::optional<ByteSpan> bytes = reader.ReadBytes(length);
      if (!bytes) return {};
      out.push_back(Instruction::Insert(Bytes(bytes->begin(), bytes->end())));
    } else {
      std::optional<std::uint32_t> distance = reader.ReadVarUInt(0);
      if (!distance) return {};
      out.push_back({kind, length, *distance, {}});
    }
    previous = &out.back().kind;
  }
  ok = true;
  return out;
}

// Distances are compared only for copies, while kind, length and literal are compared for every
// instruction.
bool SameInstructions(const std::vector<Instruction>& a, const std::vector<Instruction>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].length != b[i].length || a[i].literal != b[i].literal) return false;
    if (a[i].kind != InstructionKind::Insert && a[i].distance != b[i].distance) return false;
  }
  return true;
}

TEST(VarUIntTest, WritesWhatTheReaderReads) {
  Bytes out;
  writer::AppendVarUInt(out, 300);
  // 300 is 0x12C: its low seven bits 0x2C plus the continuation bit make 0xAC, and then 300 >> 7 =
  // 2.
  EXPECT_EQ((Bytes{0xAC, 0x02}), out);
  const std::uint32_t values[] = {0, 1, 127, 128, 300, 16383, 16384, 0x0FFFFFFF, 0x10000000, 0x7FFFFFFF, 0xFFFFFFFF};
  for (unsigned first_bit = 0; first_bit <= 6; ++first_bit) {
    for (std::uint32_t value : values) {
      // With first_bit, AppendVarUInt encodes only the bits from that position up, so the lower
      // bits are cleared first. No 32-bit value may take more than five bytes.
      std::uint32_t aligned = value & ~((1u << first_bit) - 1);
      Bytes bytes;
      writer::AppendVarUInt(bytes, aligned, first_bit);
      EXPECT_LE(bytes.size(), 5u);
      ContentReader reader(Span(bytes));
      EXPECT_EQ(aligned, reader.ReadVarUInt(first_bit)) << first_bit << " " << value;
      EXPECT_EQ(bytes.size(), reader.position());
    }
  }
  // Set bits below first_bit, and a first_bit above 6, are both refused.
  EXPECT_THROW(writer::AppendVarUInt(out, 1, 1), writer::WriterError);
  EXPECT_THROW(writer::AppendVarUInt(out, 0, 7), writer::WriterError);
}

struct EncodingCase {
  const char* what;
  std::vector<Instruction> instructions;
  Bytes bytes;
};

TEST(EncodeDeltaTest, WorkedExamplesAndContinuations) {
  Bytes hundred(100, 'z');
  Bytes hundred_stream = {0xE3, 0x01};
  hundred_stream.insert(hundred_stream.end(), hundred.begin(), hundred.end());
  // For example, 0x27 after a copy has bit 6 clear (forward), continuation bit 5 set and low bits
  // 7; the varint 0x01 read from bit 5 adds 32, making length 40. Length 64 still fits without
  // continuation as 0x3F, and the longest run needs 0x7E plus four varint bytes to carry
  // 0xFFFFFFFE.
  const EncodingCase cases[] = {
      {"hello, world!",
       {Instruction::CopyForward(5, 0), Instruction::Insert(","), Instruction::CopyForward(6, 0),
        Instruction::Insert("!")},
       {0x04, 0x00, 0x80, 0x2C, 0x05, 0x00, 0x80, 0x21}},
      {"abcdef to defabc",
       {Instruction::CopyForward(3, 3), Instruction::CopyBackward(3, 2)},
       {0x02, 0x03, 0x42, 0x02}},
      {"first Insert of 100 bytes", {Instruction::Insert(hundred)}, hundred_stream},
      {"CopyForward of 40 after a copy",
       {Instruction::CopyForward(1, 0), Instruction::CopyForward(40, 0)},
       {0x00, 0x00, 0x27, 0x01, 0x00}},
      {"CopyBackward of 40 after a copy",
       {Instruction::CopyForward(1, 0), Instruction::CopyBackward(40, 0)},
       {0x00, 0x00, 0x67, 0x01, 0x00}},
      {"first CopyForward of 34", {Instruction::CopyForward(34, 0)}, {0x21, 0x00}},
      {"first CopyForward of 64 and 65", {Instruction::CopyForward(64, 0), Instruction::CopyForward(65, 1)},
       {0x3F, 0x00, 0x20, 0x02, 0x01}},
      {"CopyBackward after an Insert",
       {Instruction::Insert("a"), Instruction::CopyBackward(2, 300)},
       {0x80, 'a', 0x81, 0xAC, 0x02}},
      {"longest run", {Instruction::CopyForward(0xFFFFFFFF, 0)}, {0x7E, 0xFF, 0xFF, 0xFF, 0x1F, 0x00}},
      {"nothing", {}, {}},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes encoded = writer::EncodeDelta(c.instructions);
    EXPECT_EQ(c.bytes, encoded);
    bool ok = false;
    EXPECT_TRUE(SameInstructions(c.instructions, Decode(encoded, ok)));
    EXPECT_TRUE(ok);
  }
}

// None of these sequences can be encoded. A backward copy needs an instruction before it, Insert
// cannot follow Insert, lengths are stored minus one so zero cannot be written, and a literal must
// match its stated length.
TEST(EncodeDeltaTest, RefusesImpossibleSequences) {
  const struct {
    const char* what;
    std::vector<Instruction> instructions;
  } cases[] = {
      {"first CopyBackward", {Instruction::CopyBackward(1, 0)}},
      {"Insert after Insert", {Instruction::Insert("a"), Instruction::Insert("b")}},
      {"copy of length 0", {Instruction::CopyForward(0, 0)}},
      {"empty Insert", {Instruction::Insert("")}},
      {"Insert length differs", {Instruction{InstructionKind::Insert, 3, 0, {'a'}}}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(writer::EncodeDelta(c.instructions), writer::WriterError) << c.what;
  }
}

TEST(EncodeDeltaTest, RandomStreamsRoundTrip) {
  // The fixed seed makes the 300 rounds the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<Instruction> instructions;
    int count = static_cast<int>(random() % 20);
    for (int i = 0; i < count; ++i) {
      // Generation follows the same sequence rules, so every stream must encode: no Insert after
      // an Insert and no CopyBackward first.
      bool after_insert = !instructions.empty() && instructions.back().kind == InstructionKind::Insert;
      // Each length is either a full 32-bit value, forced odd so it is never zero, or a short one
      // from 1 to 200.
      std::uint32_t length = random() % 3 == 0 ? static_cast<std::uint32_t>(random()) | 1u : 1 + random() % 200;
      std::uint32_t distance = random() % 2 ? static_cast<std::uint32_t>(random()) : random() % 100;
      unsigned pick = random() % 3;
      if (pick == 0 && !after_insert) {
        Bytes literal(1 + random() % 150);
        for (auto& byte : literal) byte = static_cast<std::uint8_t>(random());
        instructions.push_back(Instruction::Insert(literal));
      } else if (pick == 1 && !instructions.empty()) {
        instructions.push_back(Instruction::CopyBackward(length, distance));
      } else {
        instructions.push_back(Instruction::CopyForward(length, distance));
      }
    }
    bool ok = false;
    std::vector<Instruction> decoded = Decode(writer::EncodeDelta(instructions), ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(SameInstructions(instructions, decoded)) << "round " << round;
  }
}

TEST(RunDeltaTest, FollowsTheCursorRules) {
  Bytes old = {'a', 'b', 'c', 'd', 'e', 'f'};
  // The forward copy at distance 3 yields def, and the backward copy then yields abc from behind
  // the cursor.
  Bytes rebuilt = writer::RunDelta(Span(old), {Instruction::CopyForward(3, 3), Instruction::CopyBackward(3, 2)});
  EXPECT_EQ((Bytes{'d', 'e', 'f', 'a', 'b', 'c'}), rebuilt);
  Bytes hello_world = writer::RunDelta(writer::AsSpan("hello world"),
                                       {Instruction::CopyForward(5, 0), Instruction::Insert(","),
                                        Instruction::CopyForward(6, 0), Instruction::Insert("!")});
  EXPECT_EQ("hello, world!", std::string(hello_world.begin(), hello_world.end()));
  // Copies that the old data cannot satisfy raise WriterError instead of producing output.
  EXPECT_THROW(writer::RunDelta(Span(old), {Instruction::CopyForward(7, 0)}), writer::WriterError);
  EXPECT_THROW(writer::RunDelta(Span(old), {Instruction::CopyForward(1, 0), Instruction::CopyBackward(1, 0)}),
               writer::WriterError);
}

TEST(OldVersionChecksumTest, RotatesAndPadsWithZeros) {
  // Empty input gives zero. Input is read as little-endian 32-bit words, with a short last word
  // padded with zeros.
  EXPECT_EQ(0u, writer::OldVersionChecksum({}));
  EXPECT_EQ(0x6F3BB90Du, writer::OldVersionChecksum(writer::AsSpan("hello world")));  // the hand-built delta example's checksum
  EXPECT_EQ(0x04030201u, writer::OldVersionChecksum(Span({1, 2, 3, 4})));
  EXPECT_EQ(0x000000FFu, writer::OldVersionChecksum(Span({0xFF})));
  // rotl(0x80000000) = 1, XOR 1 = 0.
  EXPECT_EQ(0u, writer::OldVersionChecksum(Span({0, 0, 0, 0x80, 1, 0, 0, 0})));
}

TEST(EntryWriterTest, WorkedExamplesByteForByte) {
  Bytes whole = writer::WholeFileEntry("a.txt", writer::AsSpan("abc"));
  // The entry holds a 4-byte little-endian total length (14, counting itself), the kind byte 0x21,
  // the NUL-terminated name, and then the data.
  EXPECT_EQ((Bytes{0x0E, 0x00, 0x00, 0x00, 0x21, 'a', '.', 't', 'x', 't', 0x00, 'a', 'b', 'c'}), whole);

  Bytes delta = writer::EncodeDelta({Instruction::CopyForward(5, 0), Instruction::Insert(","),
                                     Instruction::CopyForward(6, 0), Instruction::Insert("!")});
  Bytes same = writer::DeltaFromSameEntry("a.txt", writer::AsSpan("hello world"), Span(delta));
  // A same-name delta adds, after the name, the old size as a varint (11), the old checksum in
  // little-endian order, and the encoded delta, for 24 bytes in all.
  EXPECT_EQ((Bytes{0x18, 0x00, 0x00, 0x00, 0x3D, 'a', '.', 't', 'x', 't', 0x00, 0x0B, 0x0D, 0xB9, 0x3B, 0x6F, 0x04,
                   0x00, 0x80, 0x2C, 0x05, 0x00, 0x80, 0x21}),
            same);
}

TEST(EntryWriterTest, EntriesRoundTripThroughTheReader) {
  Bytes old(1000, 'o');
  Bytes delta = writer::EncodeDelta({Instruction::Insert("new")});
  writer::ContentBuilder builder;
  // Covers an empty file with a non-ASCII name in a subfolder, both delta kinds, and a raw entry
  // added through Add.
  builder.AddWholeFile("VERSION", writer::AsSpan("7.1"))
      .AddWholeFile("sub\\\xCF\xF0\xE8\xEC\xE5\xF0.txt", {})
      .AddDeltaFromOther("new.dll", "app.exe", Span(old), {Instruction::Insert("new")})
      .AddDeltaFromSame("app.exe", Span(old), {Instruction::CopyForward(1000, 0)})
      .Add(Span(writer::DeltaFromOtherEntry("x", "", Span(old), Span(delta))));
  Bytes content = builder.Take();

  ContentReader reader(Span(content));
  std::vector<EntryHeader> headers;
  // Entries are walked by their own end offsets; each must parse, and each seek must land inside
  // the content.
  while (reader.remaining() > 0) {
    EntryHeader header;
    ASSERT_EQ(HeaderOutcome::Ok, ReadEntryHeader(reader, header));
    headers.push_back(header);
    ASSERT_TRUE(reader.Seek(header.end()));
  }
  ASSERT_EQ(5u, headers.size());
  EXPECT_EQ("VERSION", headers[0].name);
  EXPECT_EQ(3u, headers[0].end() - headers[0].data_start);
  EXPECT_EQ("sub\\\xCF\xF0\xE8\xEC\xE5\xF0.txt", headers[1].name);
  EXPECT_EQ(headers[1].end(), headers[1].data_start);
  EXPECT_EQ(EntryKind::DeltaFromOther, headers[2].kind);
  EXPECT_EQ("app.exe", headers[2].old_name);
  EXPECT_EQ(1000u, headers[2].old_size);
  EXPECT_EQ(writer::OldVersionChecksum(Span(old)), headers[2].old_checksum);
  EXPECT_EQ(delta.size(), headers[2].end() - headers[2].data_start);
  EXPECT_EQ(EntryKind::DeltaFromSame, headers[3].kind);
  // For DeltaFromSame the base is the entry's own name, and for the raw DeltaFromOther entry with
  // an empty old name it is empty.
  EXPECT_EQ("app.exe", headers[3].base_name());
  EXPECT_EQ("", headers[4].base_name());
}

TEST(EntryWriterTest, EveryFieldCanBeGiven) {
  writer::EntryFields fields;
  fields.kind = EntryKind::DeltaFromSame;
  fields.name = "a";
  fields.old_name = "ignored for DeltaFromSame";
  fields.old_size = 0xFFFFFFFF;
  fields.old_checksum = 0x12345678;
  fields.data = {9, 9};
  Bytes entry = writer::EncodeEntry(fields);
  // No old name is written for DeltaFromSame. 0xFFFFFFFF takes the five varint bytes FF FF FF FF
  // 0F, for a total of 18.
  EXPECT_EQ((Bytes{0x12, 0, 0, 0, 0x3D, 'a', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x78, 0x56, 0x34, 0x12, 9, 9}), entry);
  // A name containing NUL cannot be terminated, so encoding refuses it.
  fields.name = std::string("a\0b", 3);
  EXPECT_THROW(writer::EncodeEntry(fields), writer::WriterError);
}

TEST(ContainerWriterTest, StoredAndCompressedPackagesRoundTrip) {
  for (std::size_t size : {0u, 1u, 1000u, 65536u, 65537u, 200000u}) {
    Bytes content = fixtures::SampleContent(size, static_cast<unsigned>(size));
    Bytes stored = writer::StoredPackage(Span(content));
    // A stored package is the content plus one leading method byte.
    ASSERT_EQ(size + 1, stored.size());
    Stream stored_stream = StreamOf(stored);
    LoadedPackage from_stored = LoadPackageContent(stored_stream);
    ASSERT_EQ(LoadOutcome::Loaded, from_stored.outcome);
    EXPECT_EQ(content, ToBytes(from_stored.content));
    for (int level : {1, 5, 10}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, level " << level);
      writer::CompressionOptions options;
      options.level = level;
      Bytes compressed = writer::CompressedPackage(Span(content), options);
      Stream stream = StreamOf(compressed);
      LoadedPackage loaded = LoadPackageContent(stream);
      ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
      // A compressed package reports method 1 and the original size.
      EXPECT_EQ(1, loaded.method);
      EXPECT_EQ(size, loaded.unpacked_size);
      EXPECT_EQ(content, ToBytes(loaded.content));
    }
  }
}

TEST(ContainerWriterTest, BlocksAreSlicesOfTheBlockSize) {
  Bytes content = fixtures::SampleContent(2500);
  writer::CompressionOptions options;
  options.block_size = 1000;
  Bytes blocks = writer::CompressBlocks(Span(content), options);
  std::size_t count = 0;
  // Each block is a 4-byte little-endian length followed by that many bytes. 2500 bytes at a block
  // size of 1000 must give three blocks.
  for (std::size_t at = 0; at < blocks.size(); ++count) {
    std::uint32_t length = blocks[at] | blocks[at + 1] << 8 | blocks[at + 2] << 16 |
                           static_cast<std::uint32_t>(blocks[at + 3]) << 24;
    at += 4 + length;
    // A length running past the buffer would mean a malformed block list.
    ASSERT_LE(at, blocks.size());
  }
  EXPECT_EQ(3u, count);
  EXPECT_TRUE(writer::CompressBlocks({}, options).empty());
  // Levels outside 1..10 and a zero block size are all refused.
  options.level = 0;
  EXPECT_THROW(writer::CompressBlocks(Span(content), options), writer::WriterError);
  options.level = 11;
  EXPECT_THROW(writer::CompressBlocks(Span(content), options), writer::WriterError);
  options.level = 10;
  options.block_size = 0;
  EXPECT_THROW(writer::CompressBlocks(Span(content), options), writer::WriterError);
}

TEST(InstallerWriterTest, AppendsAfterTheProgramImage) {
  // Zero pointers place the sections one after another, and .bss has no raw data, so the image
  // ends exactly at the last section's raw data.
  Bytes image = writer::MinimalPeImage({{".text", 0, 0x1200}, {".data", 0, 0x200}, {".bss", 0, 0}});
  std::optional<std::uint32_t> offset = ComputePackageOffset(Span(image));
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(image.size(), *offset);
  EXPECT_FALSE(IsPackagePresent(image.size(), *offset));

  Bytes content = writer::ContentBuilder().AddWholeFile("a.txt", writer::AsSpan("abc")).Take();
  Bytes installer = writer::AppendPackage(Span(image), Span(writer::CompressedPackage(Span(content))));
  EXPECT_TRUE(IsPackagePresent(installer.size(), *offset));
  // Appending leaves the section table untouched, so the offset is unchanged.
  EXPECT_EQ(offset, ComputePackageOffset(Span(installer)));
  Stream stream = StreamOf(installer);
  // The stream is positioned at the offset before loading, since LoadPackageContent reads from the
  // current position.
  ASSERT_EQ(static_cast<std::int32_t>(*offset), stream.Seek(static_cast<std::int32_t>(*offset), SeekOrigin::Begin));
  LoadedPackage loaded = LoadPackageContent(stream);
  ASSERT_EQ(LoadOutcome::Loaded, loaded.outcome);
  EXPECT_EQ(content, ToBytes(loaded.content));

  // An image with bytes after its sections (an unstripped symbol table, a package) is refused.
  Bytes unstripped = image;
  unstripped.push_back(0);
  EXPECT_THROW(writer::AppendPackage(Span(unstripped), Span(content)), writer::WriterError);
  // Two bytes of MZ with no headers are refused as well.
  EXPECT_THROW(writer::AppendPackage(Span(Bytes{'M', 'Z'}), Span(content)), writer::WriterError);
}

}  // namespace
}  // namespace ztrx
