// ztrx list: installers and bare packages in text and JSON, and damaged
// packages: every readable entry listed, each damaged one marked with why.

#include <gtest/gtest.h>

#include "tests/ztrx/cli_test_support.h"

namespace ztrx::cli::testing {
namespace {

using writer::ContentBuilder;
using writer::Instruction;

// Three entries, one of each non-approximate kind. The third name has a backslash, bytes above
// 0x7F, a space and quotes, so list's text and JSON escaping are both exercised.
Bytes SampleContent() {
  Bytes old(100, 'o');
  return ContentBuilder()
      .AddWholeFile("VERSION", writer::AsSpan("2.0"))
      .AddDeltaFromSame("app.exe", writer::AsSpan(old), {Instruction::CopyForward(100, 0)})
      .AddDeltaFromOther("sub\\\xCD\xEE\xE2\xFB\xE9 \"q\".dll", "app.exe", writer::AsSpan(old), {Instruction::Insert("new")})
      .Take();
}

// An entry of an approximate kind over `old` with `stream` as its EntryData.
Bytes ApproxEntry(EntryKind kind, std::string name, std::string old_name, const Bytes& old, Bytes stream) {
  // The fields in the order EncodeEntry takes them. The old size is narrowed to 32 bits, and
  // old_name is "" for the kinds whose old file has the entry's own name.
  writer::EntryFields fields{kind, std::move(name), std::move(old_name), static_cast<std::uint32_t>(old.size()),
                             writer::OldVersionChecksum(writer::AsSpan(old)), std::move(stream)};
  return writer::EncodeEntry(fields);
}

// Adds nothing to CliTest.
class ListTest : public CliTest {};

TEST_F(ListTest, InstallerAsJson) {
  // An image with two sections in front of the package. list must report the package at offset
  // image.size().
  Bytes image = writer::MinimalPeImage({{".text", 0, 0x600}, {".data", 0, 0x200}});
  Bytes content = SampleContent();
  std::string path =
      Write("setup.exe", writer::AppendPackage(writer::AsSpan(image), writer::AsSpan(writer::CompressedPackage(writer::AsSpan(content)))));
  Ran ran = RunZtrx({"list", "--json", path});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Method 1 comes from CompressedPackage, and unpacked_size is the content size before
  // compression. Data lengths are 3 for "2.0", 3 for the copy instruction and 4 for the insert of
  // "new". Unchecked entries show null new_size and new_hash.
  EXPECT_EQ(ran.out,
            "{\"offset\": " + std::to_string(image.size()) + ", \"method\": 1, \"unpacked_size\": " +
                std::to_string(content.size()) +
                ", \"entries\": ["
                "{\"kind\": \"whole\", \"name\": \"VERSION\", \"old_name\": null, \"old_size\": null, "
                "\"data_length\": 3, \"checked\": false, \"new_size\": null, \"new_hash\": null, \"damage\": null}, "
                "{\"kind\": \"delta-same\", \"name\": \"app.exe\", \"old_name\": null, \"old_size\": 100, "
                "\"data_length\": 3, \"checked\": false, \"new_size\": null, \"new_hash\": null, \"damage\": null}, "
                "{\"kind\": \"delta-other\", \"name\": \"sub\\\\Новый \\\"q\\\".dll\", \"old_name\": \"app.exe\", "
                "\"old_size\": 100, \"data_length\": 4, \"checked\": false, \"new_size\": null, \"new_hash\": null, "
                "\"damage\": null}], \"damage\": null}\n");
  // A sound package writes nothing to stderr.
  EXPECT_EQ(ran.err, "");
}

TEST_F(ListTest, BarePackageAsText) {
  Bytes content = SampleContent();
  // The same content, stored and LZMA-compressed. The text listing must match except for the
  // method line.
  const struct {
    Bytes package;
    const char* method;
  } cases[] = {{writer::StoredPackage(writer::AsSpan(content)), "0 (stored)"},
               {writer::LzmaPackage(writer::AsSpan(content)), "2 (LZMA)"}};
  for (const auto& c : cases) {
  // Each case overwrites update.pkg, so the run lists only that case's package.
  Ran ran = RunZtrx({"list", Write("update.pkg", c.package)});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Absent values print as "-". A delta-other entry adds "<- " and the name of its old file after
  // its own name.
  EXPECT_EQ(ran.out,
            "offset         0\n"
            "method         " + std::string(c.method) + "\n"
            "unpacked size  " +
                std::to_string(content.size()) +
                "\n"
                "entries        3\n"
                "\n"
                "KIND                DATA    OLD-SIZE  CHECK  NAME\n"
                "whole                  3           -      -  VERSION\n"
                "delta-same             3         100      -  app.exe\n"
                "delta-other            4         100      -  sub\\Новый \"q\".dll  <- app.exe\n");
  }
}

TEST_F(ListTest, ApproximateKindsAreListedWithTheirBase) {
  // The old version is 10 bytes, which becomes the OLD-SIZE column. The 6-byte stream gives DATA
  // 6.
  Bytes old(10, 'o');
  // Seek 0, exact copy of all 10 bytes, insert "!".
  Bytes content = ContentBuilder()
                      .Add(writer::AsSpan(ApproxEntry(EntryKind::ApproxFromSame, "a.exe", "", old, Bytes{3, 0, 0, 0x15, 1, '!'})))
                      .Add(writer::AsSpan(ApproxEntry(EntryKind::ApproxFromOther, "b.dll", "a.exe", old, Bytes{3, 0, 0, 0x15, 1, '!'})))
                      .Take();
  Ran ran = RunZtrx({"list", Write("approx.pkg", writer::StoredPackage(writer::AsSpan(content)))});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("approx-same            6          10      -  a.exe\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("approx-other           6          10      -  b.dll  <- a.exe\n"), std::string::npos) << ran.out;
}

// Checked entries are listed as the entry inside them, with the check beside.
TEST_F(ListTest, CheckedEntriesShowTheirCheck) {
  Bytes old(100, 'o');
  // The delta copies all 100 'o' and appends "!". The result equals `rebuilt`, 101 bytes, which is
  // what the check on the entry states.
  Bytes delta = writer::DeltaFromSameEntry("app.exe", writer::AsSpan(old),
                                           writer::AsSpan(writer::EncodeDelta({Instruction::CopyForward(100, 0), Instruction::Insert("!")})));
  Bytes rebuilt(100, 'o');
  rebuilt.push_back('!');
  // A checked whole file, a checked delta and a plain whole file. Only the first two show "xxh64"
  // in the CHECK column.
  Bytes content = ContentBuilder()
                      .Add(writer::AsSpan(writer::CheckedEntry("VERSION", writer::AsSpan("2.0"), {writer::WholeFileEntry("VERSION", writer::AsSpan("2.0"))})))
                      .Add(writer::AsSpan(writer::CheckedEntry("app.exe", writer::AsSpan(rebuilt), {delta})))
                      .AddWholeFile("plain.txt", writer::AsSpan("p"))
                      .Take();
  std::string path = Write("checked.pkg", writer::StoredPackage(writer::AsSpan(content)));
  Ran text = RunZtrx({"list", path});
  ASSERT_EQ(text.status, 0) << text.out << text.err;
  // Each checked entry is listed with the kind and data length of its inner entry. For example,
  // delta-same shows data 5 and old size 100.
  EXPECT_NE(text.out.find("KIND                DATA    OLD-SIZE  CHECK  NAME\n"
                          "whole                  3           -  xxh64  VERSION\n"
                          "delta-same             5         100  xxh64  app.exe\n"
                          "whole                  1           -      -  plain.txt\n"),
            std::string::npos)
      << text.out;
  Ran json = RunZtrx({"list", "--json", path});
  ASSERT_EQ(json.status, 0) << json.err;
  // XXH64 (seed 0) of "2.0" and of 100 'o' and '!', as xxhsum -H1 gives them.
  EXPECT_NE(json.out.find("{\"kind\": \"whole\", \"name\": \"VERSION\", \"old_name\": null, \"old_size\": null, "
                          "\"data_length\": 3, \"checked\": true, \"new_size\": 3, \"new_hash\": \"6ab3f79840bbc2dc\", "
                          "\"damage\": null}"),
            std::string::npos)
      << json.out;
  // new_size 101 is the 100 copied bytes plus the inserted "!".
  EXPECT_NE(json.out.find("\"old_size\": 100, \"data_length\": 5, \"checked\": true, \"new_size\": 101, "
                          "\"new_hash\": \"fdd27d41d3c5e4b0\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"name\": \"plain.txt\", \"old_name\": null, \"old_size\": null, \"data_length\": 1, \"checked\": false, "
                          "\"new_size\": null, \"new_hash\": null"),
            std::string::npos)
      << json.out;
}

// A Checked entry with several inner entries lists each alternative as an
// entry of its own, saying which of how many; a damaged one is marked alone.
TEST_F(ListTest, AlternativesAreListedOneByOne) {
  Bytes old(100, 'o');
  Bytes rebuilt(100, 'o');
  rebuilt.push_back('!');
  Bytes delta = writer::DeltaFromSameEntry("app.exe", writer::AsSpan(old),
                                           writer::AsSpan(writer::EncodeDelta({Instruction::CopyForward(100, 0), Instruction::Insert("!")})));
  // In the damaged round the whole-file alternative holds "other", 5 bytes, instead of the 101
  // bytes of `rebuilt`. Its DATA column changes to 5, it alone is marked, and the status becomes
  // 1.
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    Bytes whole = writer::WholeFileEntry("app.exe", damaged ? writer::AsSpan("other") : writer::AsSpan(rebuilt));
    Bytes content = ContentBuilder().Add(writer::AsSpan(writer::CheckedEntry("app.exe", writer::AsSpan(rebuilt), {delta, whole}))).Take();
    std::string path = Write("alternatives.pkg", writer::StoredPackage(writer::AsSpan(content)));
    Ran text = RunZtrx({"list", path});
    EXPECT_EQ(text.status, damaged ? 1 : 0) << text.out << text.err;
    // Two alternatives inside one Checked entry count as two entries.
    EXPECT_NE(text.out.find("entries        2\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("delta-same             5         100  xxh64  app.exe  (alternative 1 of 2)\n"
                            "whole                " + std::string(damaged ? "  5" : "101") +
                                "           -  xxh64  app.exe  (alternative 2 of 2)\n" +
                                (damaged ? "    DAMAGED: the file's bytes do not match" : "")),
              std::string::npos)
        << text.out;
    Ran json = RunZtrx({"list", "--json", path});
    EXPECT_NE(json.out.find("\"alternative\": 1, \"alternatives\": 2, \"damage\": null}"), std::string::npos) << json.out;
    // In the damaged round the second alternative's damage is a string, so only the opening quote
    // after "damage" is matched.
    EXPECT_NE(json.out.find("\"alternative\": 2, \"alternatives\": 2, \"damage\": " + std::string(damaged ? "\"" : "null}")),
              std::string::npos)
        << json.out;
  }
}

TEST_F(ListTest, ReferenceAwareKindsAreListedWithTheirBase) {
  Bytes old(10, 'o');
  // An empty layout, then seek 0, exact copy of all 10 bytes, insert "!".
  Bytes stream = writer::EncodeNewLayout(ImageLayout{});
  stream.insert(stream.end(), {3, 0, 0, 0x15, 1, '!'});
  Bytes content = ContentBuilder()
                      .Add(writer::AsSpan(ApproxEntry(EntryKind::RefFromSame, "a.exe", "", old, stream)))
                      .Add(writer::AsSpan(ApproxEntry(EntryKind::RefFromOther, "b.dll", "a.exe", old, stream)))
                      .Take();
  Ran ran = RunZtrx({"list", Write("ref.pkg", writer::StoredPackage(writer::AsSpan(content)))});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("ref-same              15          10      -  a.exe\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("ref-other             15          10      -  b.dll  <- a.exe\n"), std::string::npos) << ran.out;
}

// With an x64 layout the expected DATA is 20, so this layout takes 14 bytes before the same 6-byte
// tail.
TEST_F(ListTest, SixtyFourBitReferenceAwareKindsAreListedAndTheirLayoutChecked) {
  Bytes old(10, 'o');
  ImageLayout layout;
  layout.architecture = ImageArchitecture::X64;
  layout.image_base = 0x140000000ull;
  Bytes stream = writer::EncodeNewLayout(layout);
  stream.insert(stream.end(), {3, 0, 0, 0x15, 1, '!'});
  // An unknown Tables bit (0x04) is a damaged layout.
  Bytes unknown_table = stream;
  // The altered copy goes only into the third entry, so a.exe and b.dll still list normally while
  // the run ends with status 1.
  unknown_table[12] = 0x04;
  Bytes content = ContentBuilder()
                      .Add(writer::AsSpan(ApproxEntry(EntryKind::Ref64FromSame, "a.exe", "", old, stream)))
                      .Add(writer::AsSpan(ApproxEntry(EntryKind::Ref64FromOther, "b.dll", "a.exe", old, stream)))
                      .Add(writer::AsSpan(ApproxEntry(EntryKind::Ref64FromSame, "c.exe", "", old, unknown_table)))
                      .Take();
  Ran ran = RunZtrx({"list", Write("ref64.pkg", writer::StoredPackage(writer::AsSpan(content)))});
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("ref64-same            20          10      -  a.exe\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("ref64-other           20          10      -  b.dll  <- a.exe\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.err.find("an unknown table"), std::string::npos) << ran.err;
}

TEST_F(ListTest, EmptyPackages) {
  // A zero-byte file lists as a stored package at offset 0 with no entries and status 0.
  Ran stored = RunZtrx({"list", "--json", Write("empty.pkg", {})});
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, "{\"offset\": 0, \"method\": 0, \"unpacked_size\": 0, \"entries\": [], \"damage\": null}\n");
  // An empty compressed package and an empty LZMA package list the same way, differing only in the
  // method number.
  Ran compressed = RunZtrx({"list", "--json", Write("empty1.pkg", writer::CompressedPackage({}))});
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  EXPECT_EQ(compressed.out, "{\"offset\": 0, \"method\": 1, \"unpacked_size\": 0, \"entries\": [], \"damage\": null}\n");
  Ran lzma = RunZtrx({"list", "--json", Write("empty2.pkg", writer::LzmaPackage({}))});
  ASSERT_EQ(lzma.status, 0) << lzma.err;
  EXPECT_EQ(lzma.out, "{\"offset\": 0, \"method\": 2, \"unpacked_size\": 0, \"entries\": [], \"damage\": null}\n");
}

// A sound entry before and after each damaged one: all three are listed, the
// damaged one marked in text, in JSON and on stderr, and the status is 1.
TEST_F(ListTest, MarksEachDamagedEntryAndListsTheRest) {
  Bytes old(10, 'o');
  // Each case gives a trace label, the damaged entry's bytes and the damage text expected in the
  // text listing, in JSON and on stderr.
  const struct {
    const char* what;
    Bytes entry;
    const char* damage;
  } cases[] = {
      {"copy past the old version's end",
       writer::DeltaFromSameEntry("d.bin", writer::AsSpan(old), writer::AsSpan(writer::EncodeDelta({Instruction::CopyForward(11, 0)}))),
       "a copy reaches outside the old version (OldSize)"},
      {"copy forward beyond the cursor's reach",
       writer::DeltaFromSameEntry("d.bin", writer::AsSpan(old),
                                  writer::AsSpan(writer::EncodeDelta({Instruction::CopyForward(4, 0), Instruction::CopyForward(4, 3)}))),
       "a copy reaches outside the old version (OldSize)"},
      {"copy backward before the start",
       writer::DeltaFromOtherEntry("d.bin", "o.bin", writer::AsSpan(old),
                                   writer::AsSpan(writer::EncodeDelta({Instruction::Insert("x"), Instruction::CopyBackward(2, 0)}))),
       "a copy reaches outside the old version (OldSize)"},
      {"insert longer than its entry", writer::DeltaFromSameEntry("d.bin", writer::AsSpan(old), writer::AsSpan(Bytes{0x85, 'a'})),
       "an instruction runs past the end of its entry"},
      {"length cut off", writer::DeltaFromSameEntry("d.bin", writer::AsSpan(old), writer::AsSpan(Bytes{0xC0, 0x80})),
       "a length or distance is cut off"},
      // The approximate form, checked by its own decoder: a step (seek 0, exact copy of 11) and one
      // (insert 1) whose literals leave one byte over.
      {"approximate copy past the old version's end",
       ApproxEntry(EntryKind::ApproxFromSame, "d.bin", "", old, Bytes{3, 0, 0, 0x17, 0}),
       "a copy reaches outside the old version (OldSize)"},
      {"approximate literals left over", ApproxEntry(EntryKind::ApproxFromOther, "d.bin", "o.bin", old, Bytes{3, 0, 0, 0, 1, 'a', 'b'}),
       "left over after the last step"},
      {"reference-aware layout cut off", ApproxEntry(EntryKind::RefFromSame, "d.bin", "", old, Bytes{0, 0, 0x40, 0, 0}),
       "layout is cut off"},
      {"name the installer refuses", writer::WholeFileEntry("..\\evil.exe", writer::AsSpan("x")), "path rule"},
      // Checked entries: one inner entry of another kind and the same name, making NewSize bytes of NewHash.
      {"checked entry without an inner entry", writer::CheckedEntry("d.bin", writer::AsSpan("new"), {}),
       "holds no inner entry"},
      {"checked entry whose second alternative has another name",
       writer::CheckedEntry("d.bin", writer::AsSpan("new"),
                            {writer::WholeFileEntry("d.bin", writer::AsSpan("new")), writer::WholeFileEntry("e.bin", writer::AsSpan("new"))}),
       "inner entry has another name"},
      {"checked entry inside a checked entry",
       writer::CheckedEntry("d.bin", writer::AsSpan("new"),
                            {writer::CheckedEntry("d.bin", writer::AsSpan("new"), {writer::WholeFileEntry("d.bin", writer::AsSpan("new"))})}),
       "holds another Checked entry"},
      {"checked entry whose inner entry has another name",
       writer::CheckedEntry("d.bin", writer::AsSpan("new"), {writer::WholeFileEntry("D.bin", writer::AsSpan("new"))}),
       "inner entry has another name"},
      {"checked entry whose inner entry runs past it",
       writer::CheckedEntry("d.bin", writer::AsSpan("new"), {Bytes{20, 0, 0, 0, '!', 'd', '.', 'b', 'i', 'n', 0, 'n', 'e', 'w'}}),
       "inner entry does not lie inside it"},
      {"checked entry whose inner entry is of unknown kind",
       writer::CheckedEntry("d.bin", writer::AsSpan("new"), {Bytes{9, 0, 0, 0, '?', 'd', '.', 'b', 0}}),
       "inner entry is of unknown kind"},
      {"checked whole file with other bytes",
       writer::CheckedEntry("d.bin", writer::AsSpan("new"), {writer::WholeFileEntry("d.bin", writer::AsSpan("now"))}),
       "do not match NewSize and NewHash"},
      {"checked delta that makes another size",
       writer::CheckedEntry("d.bin", writer::AsSpan("new"),
                            {writer::DeltaFromSameEntry("d.bin", writer::AsSpan(old),
                                                        writer::AsSpan(writer::EncodeDelta({Instruction::Insert("news")})))}),
       "the delta makes 4 bytes, NewSize is 3"},
      {"checked delta whose instructions are damaged",
       writer::CheckedEntry("d.bin", writer::AsSpan("new"),
                            {writer::DeltaFromSameEntry("d.bin", writer::AsSpan(old),
                                                        writer::AsSpan(writer::EncodeDelta({Instruction::CopyForward(11, 0)})))}),
       "a copy reaches outside the old version (OldSize)"},
      {"unknown kind", Bytes{7, 0, 0, 0, '?', 'a', 0}, "unknown entry kind"},
  };
  // Each damaged entry sits between first.txt and last.txt, so it is entry 2 and both of its
  // neighbours must still be listed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes content = ContentBuilder()
                        .AddWholeFile("first.txt", writer::AsSpan("1"))
                        .Add(writer::AsSpan(c.entry))
                        .AddWholeFile("last.txt", writer::AsSpan("3"))
                        .Take();
    // Compressed with method 1, so each damage is found after the content is unpacked.
    std::string path = Write("damaged.pkg", writer::CompressedPackage(writer::AsSpan(content)));
    Ran text = RunZtrx({"list", path});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("entries        3\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("first.txt"), std::string::npos);
    EXPECT_NE(text.out.find("last.txt"), std::string::npos);
    EXPECT_NE(text.out.find("    DAMAGED: "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(c.damage), std::string::npos) << text.out;
    // stderr names the damaged entry by its position in the content.
    EXPECT_NE(text.err.find("entry 2"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find(c.damage), std::string::npos) << text.err;

    Ran json = RunZtrx({"list", "--json", path});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"name\": \"first.txt\", \"old_name\": null, \"old_size\": null, \"data_length\": 1, "
                            "\"checked\": false, \"new_size\": null, \"new_hash\": null, \"damage\": null}"),
              std::string::npos)
        << json.out;
    // Position of the first "}, {", where the second entry's object begins. The following finds
    // start there so they cannot match text in first.txt's object.
    std::size_t second = json.out.find("}, {");
    EXPECT_NE(json.out.find(", \"damage\": \"", second), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(c.damage, second), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"name\": \"last.txt\""), std::string::npos) << json.out;
    // The last entry is sound and the package-level damage is null, so one damaged entry does not
    // mark the whole content.
    EXPECT_NE(json.out.find("\"damage\": null}], \"damage\": null}\n"), std::string::npos) << json.out;
  }
}

TEST_F(ListTest, DamagedContentListsWhatComesBeforeIt) {
  Bytes content = SampleContent();
  // Dropping the last content byte leaves the third entry running past the end. That entry is
  // reported with status 1, while app.exe before it is still listed.
  Bytes cut = content;
  cut.pop_back();
  Bytes compressed = writer::CompressedPackage(writer::AsSpan(content));
  Bytes lzma = writer::LzmaPackage(writer::AsSpan(content));
  const struct {
    const char* what;
    Bytes file;
    int status;
    const char* error;
  } cases[] = {
      {"entry past the content's end", writer::StoredPackage(writer::AsSpan(cut)), 1,
       "entry 3 at content offset"},
      {"unknown method", Bytes{3, 0, 0, 0}, 3, "unknown compression method 3"},
      {"truncated block", Bytes(compressed.begin(), compressed.end() - 1), 3, "cannot be produced"},
      {"truncated LZMA stream", Bytes(lzma.begin(), lzma.end() - 1), 3, "ends before UnpackedSize"},
      {"MZ without PE headers", Bytes{'M', 'Z', 0, 0}, 3, "PE headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Write("damaged.bin", c.file);
    Ran text = RunZtrx({"list", path});
    EXPECT_EQ(text.status, c.status);
    EXPECT_NE(text.err.find(c.error), std::string::npos) << text.err;
    Ran json = RunZtrx({"list", "--json", path});
    EXPECT_EQ(json.status, c.status);
    // Only status 1 gives a JSON listing, with the content-level damage after the entry list. With
    // status 3, stdout is empty.
    if (c.status == 1) {
      EXPECT_NE(json.out.find("\"name\": \"app.exe\""), std::string::npos) << json.out;
      EXPECT_NE(json.out.find("], \"damage\": \"" + std::string(c.error)), std::string::npos) << json.out;
    } else {
      EXPECT_EQ(json.out, "");
    }
  }
}

}  // namespace
}  // namespace ztrx::cli::testing
