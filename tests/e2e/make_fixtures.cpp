// Makes the end-to-end fixtures with the package writer: for every case a
// folder with package.bin (appended to the installer by run.sh), before/ (the
// target directory as the installer finds it) and expected/ (as it must be left).
//
//   e2e_make_fixtures OUTPUT_DIR

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "tests/packer/test_image.h"
#include "tools/package_writer/package_writer.h"
#include "tools/packer/delta_engine.h"

namespace {

namespace fs = std::filesystem;
using ztrx::writer::AsSpan;
using ztrx::writer::Bytes;
using ztrx::writer::ContentBuilder;
using ztrx::writer::Instruction;

// A tree of files: relative path (with '/') -> content.
using Tree = std::map<std::string, Bytes>;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Deterministic bytes that do not compress away.
Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

void WriteTree(const fs::path& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [name, content] : tree) {
    fs::path path = root / name;
    fs::create_directories(path.parent_path());
    ztrx::writer::WriteFileBytes(path.string(), AsSpan(content));
  }
}

void WriteCase(const fs::path& output, const std::string& name, const Bytes& package, const Tree& before,
               const Tree& expected) {
  fs::path folder = output / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  ztrx::writer::WriteFileBytes((folder / "package.bin").string(), AsSpan(package));
  WriteTree(folder / "before", before);
  WriteTree(folder / "expected", expected);
}

// A full install: a VERSION entry, deltas of both kinds (one against a backup
// made moments before by the same run), a whole file replacing an older one, a
// new file in a new subfolder, and a file that is already up to date.
void FullInstall(const fs::path& output) {
  Bytes app_old = Noise(40000, 1);
  Bytes app_new = Slice(app_old, 0, 15000);
  Bytes patch = Noise(3000, 2);
  app_new.insert(app_new.end(), patch.begin(), patch.end());
  Bytes tail = Slice(app_old, 20000, 20000);
  app_new.insert(app_new.end(), tail.begin(), tail.end());
  // app.exe: 15000 old bytes, 3000 new ones, then the old bytes from 20000 on.
  std::vector<Instruction> app_delta = {Instruction::CopyForward(15000, 0), Instruction::Insert(patch),
                                        Instruction::CopyForward(20000, 5000)};
  // lib.dll is built from the old app.exe, which by then is app.exe.2.0-000.old.
  Bytes lib_new = Slice(app_old, 30000, 10000);
  Bytes lib_head = Text("LIB:");
  lib_new.insert(lib_new.begin(), lib_head.begin(), lib_head.end());
  std::vector<Instruction> lib_delta = {Instruction::Insert(lib_head), Instruction::CopyForward(10000, 30000)};
  Bytes readme_old = Text("Zentorix 1.0\r\n");
  Bytes readme_new = Text("Zentorix 2.0\r\nNew: faster start.\r\n");
  Bytes same = Text("unchanged settings\r\n");
  Bytes sub_new = Text("a file in a new folder\r\n");

  ContentBuilder content;
  content.AddWholeFile("VERSION", AsSpan(Text("2.0")))
      .AddDeltaFromSame("app.exe", AsSpan(app_old), app_delta)
      .AddWholeFile("readme.txt", AsSpan(readme_new))
      .AddDeltaFromOther("lib.dll", "app.exe", AsSpan(app_old), lib_delta)
      .AddWholeFile("sub\\new.txt", AsSpan(sub_new))
      .AddWholeFile("same.txt", AsSpan(same));
  Tree before = {{"app.exe", app_old}, {"readme.txt", readme_old}, {"same.txt", same}};
  Tree expected = {{"VERSION", Text("2.0")},
                   {"app.exe", app_new},
                   {"app.exe.2.0-000.old", app_old},
                   {"readme.txt", readme_new},
                   {"readme.txt.2.0-000.old", readme_old},
                   {"lib.dll", lib_new},
                   {"sub/new.txt", sub_new},
                   {"same.txt", same}};
  WriteCase(output, "full", ztrx::writer::CompressedPackage(AsSpan(content.bytes())), before, expected);
  // The same install from an LZMA package (method 2), and that package cut
  // short: the content cannot be produced, nothing is written.
  Bytes lzma = ztrx::writer::LzmaPackage(AsSpan(content.bytes()));
  WriteCase(output, "full_lzma", lzma, before, expected);
  lzma.resize(lzma.size() / 2);
  WriteCase(output, "lzma_cut", lzma, before, before);
}

// The approximate kinds: app.exe rebuilt from its old version with every 64th
// byte moved by a small amount (as addresses of recompiled code move), some
// new bytes and an exact tail; tool.dll, new, from the old app.exe (by then
// its backup) the same way.
void ApproximateInstall(const fs::path& output) {
  Bytes app_old = Noise(50000, 7);
  auto moved = [&](std::size_t from, std::size_t count, Bytes& differences) {
    Bytes run = Slice(app_old, from, count);
    differences.assign(count, 0);
    for (std::size_t i = 0; i < count; i += 64) {
      differences[i] = static_cast<std::uint8_t>(1 + i % 7);
      run[i] = static_cast<std::uint8_t>(run[i] + differences[i]);
    }
    return run;
  };
  Bytes app_differences, tool_differences;
  Bytes app_new = moved(0, 30000, app_differences);
  Bytes inserted = Noise(700, 8);
  app_new.insert(app_new.end(), inserted.begin(), inserted.end());
  Bytes tail = Slice(app_old, 31000, 19000);
  app_new.insert(app_new.end(), tail.begin(), tail.end());
  ztrx::writer::ApproxDeltaBuilder app_delta;
  app_delta.Add(0, 30000, false, AsSpan(app_differences), AsSpan(inserted));
  app_delta.Add(1000, 19000, true, {}, {});

  Bytes tool_new = Text("TOOL");
  Bytes tool_body = moved(40000, 10000, tool_differences);
  tool_new.insert(tool_new.end(), tool_body.begin(), tool_body.end());
  ztrx::writer::ApproxDeltaBuilder tool_delta;
  tool_delta.Add(0, 0, true, {}, AsSpan(Text("TOOL")));
  tool_delta.Add(40000, 10000, false, AsSpan(tool_differences), {});

  auto entry = [&](ztrx::EntryKind kind, std::string_view name, std::string_view old_name, const Bytes& stream) {
    ztrx::writer::EntryFields fields;
    fields.kind = kind;
    fields.name = std::string(name);
    fields.old_name = std::string(old_name);
    fields.old_size = static_cast<std::uint32_t>(app_old.size());
    fields.old_checksum = ztrx::writer::OldVersionChecksum(AsSpan(app_old));
    fields.data = stream;
    return ztrx::writer::EncodeEntry(fields);
  };
  ContentBuilder content;
  content.Add(AsSpan(entry(ztrx::EntryKind::ApproxFromSame, "app.exe", "", app_delta.Finish())))
      .Add(AsSpan(entry(ztrx::EntryKind::ApproxFromOther, "tool.dll", "app.exe", tool_delta.Finish())));
  Tree before = {{"app.exe", app_old}};
  Tree expected = {{"app.exe", app_new}, {"app.exe.000.old", app_old}, {"tool.dll", tool_new}};
  WriteCase(output, "approximate", ztrx::writer::CompressedPackage(AsSpan(content.bytes())), before, expected);
}

// A 32-bit x86 program (an x86-64 one with `x64`) whose functions moved, as a
// reference-aware delta from the packer, and a library made from it by
// another such delta; the 32-bit installer rebuilds both.
void ReferenceAwareInstall(const fs::path& output, bool x64) {
  ztrx::testimage::Program program = ztrx::testimage::SampleProgram(7, 40, x64);
  const Bytes app_old = ztrx::testimage::BuildImage(program);
  std::rotate(program.functions.begin() + 3, program.functions.begin() + 9, program.functions.end());
  const Bytes app_new = ztrx::testimage::BuildImage(program);
  program.functions.erase(program.functions.begin() + 20, program.functions.end());
  const Bytes tool_new = ztrx::testimage::BuildImage(program);
  auto entry = [&](ztrx::EntryKind kind, std::string_view name, std::string_view old_name, const Bytes& new_image) {
    std::optional<Bytes> data = ztrx::packer::ComputeReferenceAware(AsSpan(app_old), AsSpan(new_image), {});
    if (!data) throw std::runtime_error("the reference-aware form needs two images");
    ztrx::writer::EntryFields fields;
    fields.kind = kind;
    fields.name = std::string(name);
    fields.old_name = std::string(old_name);
    fields.old_size = static_cast<std::uint32_t>(app_old.size());
    fields.old_checksum = ztrx::writer::OldVersionChecksum(AsSpan(app_old));
    fields.data = std::move(*data);
    return ztrx::writer::EncodeEntry(fields);
  };
  ContentBuilder content;
  content.Add(AsSpan(entry(x64 ? ztrx::EntryKind::Ref64FromSame : ztrx::EntryKind::RefFromSame, "app.exe", "", app_new)))
      .Add(AsSpan(entry(x64 ? ztrx::EntryKind::Ref64FromOther : ztrx::EntryKind::RefFromOther, "tool.dll", "app.exe",
                        tool_new)));
  Tree before = {{"app.exe", app_old}};
  Tree expected = {{"app.exe", app_new}, {"app.exe.000.old", app_old}, {"tool.dll", tool_new}};
  WriteCase(output, x64 ? "reference_aware_64" : "reference_aware", ztrx::writer::LzmaPackage(AsSpan(content.bytes())),
            before, expected);
}

// One installer for two old versions of app.exe of the same size and the same
// OldVersionChecksum (two bits 128 bytes apart flipped, which the checksum's
// rotation cancels): one Checked entry with a delta from each. A folder with
// the second version makes the installer rebuild from it with the first
// delta, see the wrong hash and take the second, without a question.
void Alternatives(const fs::path& output) {
  Bytes first = Noise(40000, 21);
  Bytes second = first;
  second[400] ^= 0x01;
  second[528] ^= 0x01;
  if (ztrx::writer::OldVersionChecksum(AsSpan(first)) != ztrx::writer::OldVersionChecksum(AsSpan(second))) {
    throw std::runtime_error("the two old versions of the alternatives case must share their checksum");
  }
  Bytes patch = Noise(3000, 22);
  Bytes app_new = Slice(first, 0, 15000);
  app_new.insert(app_new.end(), patch.begin(), patch.end());
  Bytes tail = Slice(first, 20000, 20000);
  app_new.insert(app_new.end(), tail.begin(), tail.end());
  // From either version: its first 15000 bytes, the patch, its bytes from
  // 20000 on; the second version's two flipped bits are put back.
  auto delta_from = [&](const Bytes& old_version) {
    ztrx::writer::ApproxDeltaBuilder delta;
    Bytes head_differences(15000, 0), tail_differences(20000, 0);
    for (std::size_t at : {400u, 528u}) head_differences[at] = static_cast<std::uint8_t>(first[at] - old_version[at]);
    delta.Add(0, 15000, false, AsSpan(head_differences), AsSpan(patch));
    delta.Add(5000, 20000, false, AsSpan(tail_differences), {});
    ztrx::writer::EntryFields fields;
    fields.kind = ztrx::EntryKind::ApproxFromSame;
    fields.name = "app.exe";
    fields.old_size = static_cast<std::uint32_t>(old_version.size());
    fields.old_checksum = ztrx::writer::OldVersionChecksum(AsSpan(old_version));
    fields.data = delta.Finish();
    return ztrx::writer::EncodeEntry(fields);
  };
  ContentBuilder content;
  content.Add(AsSpan(ztrx::writer::CheckedEntry("app.exe", AsSpan(app_new), {delta_from(first), delta_from(second)})));
  Bytes package = ztrx::writer::LzmaPackage(AsSpan(content.bytes()));
  WriteCase(output, "alternatives_first", package, {{"app.exe", first}},
            {{"app.exe", app_new}, {"app.exe.000.old", first}});
  WriteCase(output, "alternatives_second", package, {{"app.exe", second}},
            {{"app.exe", app_new}, {"app.exe.000.old", second}});
}

// One whole file over an older one: used by the coordination and instance cases.
void Simple(const fs::path& output) {
  Bytes old_notes = Text("old notes\r\n");
  Bytes new_notes = Text("new notes\r\n");
  ContentBuilder content;
  content.AddWholeFile("notes.txt", AsSpan(new_notes));
  Tree before = {{"notes.txt", old_notes}};
  Tree expected = {{"notes.txt", new_notes}, {"notes.txt.000.old", old_notes}};
  WriteCase(output, "simple", ztrx::writer::StoredPackage(AsSpan(content.bytes())), before, expected);
}

// The second entry's old version is missing: answered No, the run stops there.
void AnswerNo(const fs::path& output) {
  Bytes one_old = Text("one, old\r\n");
  Bytes one_new = Text("one, new\r\n");
  ContentBuilder content;
  content.AddWholeFile("one.txt", AsSpan(one_new))
      .AddDeltaFromSame("two.dat", AsSpan(Text("never there")), {Instruction::Insert("two")})
      .AddWholeFile("three.txt", AsSpan(Text("three\r\n")));
  Tree before = {{"one.txt", one_old}};
  Tree expected = {{"one.txt", one_new}, {"one.txt.000.old", one_old}};
  WriteCase(output, "answer_no", ztrx::writer::StoredPackage(AsSpan(content.bytes())), before, expected);
}

// A question early in a long run, during which the window is closed: the run
// goes on through a large file and a delta of many instructions to its report.
void CloseDuringRun(const fs::path& output) {
  Bytes base = Noise(4096, 3);
  Bytes big = Noise(3 << 20, 4);
  std::vector<Instruction> many;
  Bytes many_new;
  std::uint32_t cursor = 0;  // where the previous copy left the cursor
  for (int i = 0; i < 200000; ++i) {
    // Runs of 3 bytes 7 apart: forward copies, and a backward one at each wrap.
    std::uint32_t start = static_cast<std::uint32_t>(i * 7 % 4000);
    if (start >= cursor) {
      many.push_back(Instruction::CopyForward(3, start - cursor));
    } else {
      many.push_back(Instruction::CopyBackward(3, cursor - 1 - start - 3));
    }
    many_new.insert(many_new.end(), base.begin() + start, base.begin() + start + 3);
    cursor = start + 3;
    Bytes literal = {static_cast<std::uint8_t>(i)};
    many.push_back(Instruction::Insert(literal));
    many_new.push_back(static_cast<std::uint8_t>(i));
  }
  ContentBuilder content;
  content.AddDeltaFromSame("missing.dat", AsSpan(Text("gone")), {Instruction::Insert("x")})
      .AddWholeFile("big.bin", AsSpan(big))
      .AddDeltaFromOther("many.bin", "base.bin", AsSpan(base), many);
  Tree before = {{"base.bin", base}};
  Tree expected = {{"base.bin", base}, {"big.bin", big}, {"many.bin", many_new}};
  WriteCase(output, "close_during_run", ztrx::writer::CompressedPackage(AsSpan(content.bytes())), before, expected);
}

// A run long enough to be closed while it dispatches on its own, with no box
// open: many small files, each replacing an older one (a backup, a new version).
void LongRun(const fs::path& output) {
  ContentBuilder content;
  Tree before, expected;
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    Bytes old_content = Text("old " + std::to_string(i) + "\r\n");
    Bytes new_content = Text("new " + std::to_string(i) + "\r\n");
    content.AddWholeFile(name, AsSpan(new_content));
    before[name] = old_content;
    expected[name] = new_content;
    expected[std::string(name) + ".000.old"] = old_content;
  }
  WriteCase(output, "long_run", ztrx::writer::CompressedPackage(AsSpan(content.bytes())), before, expected);
}

// The file to replace is held open by another process without sharing. Its new
// content equals the old one, so only a skipped unchanged check leads to the
// backup attempt (the backup question) and the failed write (the write question).
void LockedFile(const fs::path& output) {
  Bytes same = Text("held open\r\n");
  ContentBuilder content;
  content.AddWholeFile("locked.txt", AsSpan(same));
  Tree before = {{"locked.txt", same}};
  WriteCase(output, "locked", ztrx::writer::StoredPackage(AsSpan(content.bytes())), before, before);
}

// For an installer in a folder whose name no ANSI code page writes: Russian
// names (code page 1251 in the package, UTF-8 on the Linux side), a base that
// the driver holds open (its question names the folder), a replaced file.
void UnicodeFolder(const fs::path& output) {
  const std::string new_name = "Новый файл.txt", base_name = "база.dat";
  Bytes base = Text("base, held open\r\n");
  ContentBuilder content;
  content.AddWholeFile(*ztrx::Utf8ToCp1251(new_name), AsSpan(Text("new\r\n")))
      .AddDeltaFromSame(*ztrx::Utf8ToCp1251(base_name), AsSpan(base), {Instruction::Insert("never")})
      .AddWholeFile("notes.txt", AsSpan(Text("new notes\r\n")));
  Tree before = {{base_name, base}, {"notes.txt", Text("old notes\r\n")}};
  Tree expected = {{base_name, base},
                   {new_name, Text("new\r\n")},
                   {"notes.txt", Text("new notes\r\n")},
                   {"notes.txt.000.old", Text("old notes\r\n")}};
  WriteCase(output, "unicode_folder", ztrx::writer::CompressedPackage(AsSpan(content.bytes())), before, expected);
}

void NoPackage(const fs::path& output) {
  Tree before = {{"notes.txt", Text("old notes\r\n")}};
  WriteCase(output, "no_package", Bytes{}, before, before);
}

// A package whose content is empty: the report says no file was updated.
void EmptyContent(const fs::path& output) {
  Tree before = {{"notes.txt", Text("old notes\r\n")}};
  WriteCase(output, "empty_content", ztrx::writer::StoredPackage({}), before, before);
}

// The second entry's name leaves the target directory: refused, the run stops.
void BadPath(const fs::path& output) {
  ContentBuilder content;
  content.AddWholeFile("first.txt", AsSpan(Text("first\r\n")))
      .AddWholeFile("..\\outside.txt", AsSpan(Text("must not be written\r\n")))
      .AddWholeFile("third.txt", AsSpan(Text("never read\r\n")));
  Tree before = {{"notes.txt", Text("old notes\r\n")}};
  Tree expected = {{"notes.txt", Text("old notes\r\n")}, {"first.txt", Text("first\r\n")}};
  WriteCase(output, "bad_path", ztrx::writer::StoredPackage(AsSpan(content.bytes())), before, expected);
}

void UnknownMethod(const fs::path& output) {
  Tree before = {{"notes.txt", Text("old notes\r\n")}};
  WriteCase(output, "unknown_method", Bytes{0x03, 0x10, 0x00, 0x00, 0x00, 0xAA}, before, before);
}

// Checked entries, as ztrx build writes them: the same package over two
// folders whose app.dll has the package's old size, the right old version in
// one, another release in the other. The right one is updated; the other gets
// the "cannot find" question and stays as it is.
void CheckedInstall(const fs::path& output) {
  Bytes right_old = Noise(30720, 11);
  Bytes other_old = right_old;
  Bytes other_part = Noise(2048, 12);
  std::copy(other_part.begin(), other_part.end(), other_old.begin() + 8192);  // another build of the same size
  Bytes patch = Noise(1000, 13);
  Bytes app_new = Slice(right_old, 0, 20000);
  app_new.insert(app_new.end(), patch.begin(), patch.end());
  Bytes tail = Slice(right_old, 20000, 10720);
  app_new.insert(app_new.end(), tail.begin(), tail.end());
  Bytes delta = ztrx::writer::DeltaFromSameEntry(
      "app.dll", AsSpan(right_old),
      AsSpan(ztrx::writer::EncodeDelta(
          {Instruction::CopyForward(20000, 0), Instruction::Insert(patch), Instruction::CopyForward(10720, 0)})));
  Bytes readme = Text("checked\r\n");
  ContentBuilder content;
  content.Add(AsSpan(ztrx::writer::CheckedEntry("app.dll", AsSpan(app_new), {delta})))
      .Add(AsSpan(ztrx::writer::CheckedEntry("readme.txt", AsSpan(readme),
                                             {ztrx::writer::WholeFileEntry("readme.txt", AsSpan(readme))})));
  Bytes package = ztrx::writer::LzmaPackage(AsSpan(content.bytes()));
  WriteCase(output, "checked_right_version", package, {{"app.dll", right_old}},
            {{"app.dll", app_new}, {"app.dll.000.old", right_old}, {"readme.txt", readme}});
  WriteCase(output, "checked_wrong_version", package, {{"app.dll", other_old}},
            {{"app.dll", other_old}, {"readme.txt", readme}});
}

// A package content larger than the installer loads whole, so that it is read
// as a stream: a checked whole file of 72 MiB handed out in chunks (decoded
// through an LZMA dictionary of 8 MiB, which it wraps many times), then a
// checked delta whose 12 MiB old version is read through pages (two halves
// swapped, a new block between them).
void StreamedLarge(const fs::path& output) {
  constexpr std::size_t kBlock = 0x10000;
  const Bytes block = Noise(kBlock, 21);
  Bytes media;
  media.reserve(72u << 20);
  for (std::uint32_t i = 0; media.size() < (72u << 20); ++i) {
    media.insert(media.end(), block.begin(), block.end());
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&i), 4, media.end() - kBlock);  // each block differs
  }
  const std::size_t half = 6u << 20;
  Bytes data_old = Noise(2 * half, 22);
  Bytes patch = Noise(4096, 23);
  Bytes data_new = Slice(data_old, half, half);
  data_new.insert(data_new.end(), patch.begin(), patch.end());
  Bytes front = Slice(data_old, 0, half);
  data_new.insert(data_new.end(), front.begin(), front.end());
  Bytes delta = ztrx::writer::DeltaFromSameEntry(
      "data.bin", AsSpan(data_old),
      AsSpan(ztrx::writer::EncodeDelta({Instruction::CopyForward(half, half), Instruction::Insert(patch),
                                        Instruction::CopyBackward(half, half - 1)})));
  ContentBuilder content;
  content.Add(AsSpan(ztrx::writer::CheckedEntry("media.bin", AsSpan(media),
                                                {ztrx::writer::WholeFileEntry("media.bin", AsSpan(media))})))
      .Add(AsSpan(ztrx::writer::CheckedEntry("data.bin", AsSpan(data_new), {delta})));
  ztrx::writer::LzmaOptions options;
  options.dictionary = 8u << 20;
  WriteCase(output, "streamed_large", ztrx::writer::LzmaPackage(AsSpan(content.bytes()), options),
            {{"data.bin", data_old}},
            {{"media.bin", media}, {"data.bin", data_new}, {"data.bin.000.old", data_old}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: e2e_make_fixtures OUTPUT_DIR\n");
    return 2;
  }
  try {
    fs::path output = argv[1];
    FullInstall(output);
    ApproximateInstall(output);
    ReferenceAwareInstall(output, false);
    ReferenceAwareInstall(output, true);
    Alternatives(output);
    Simple(output);
    AnswerNo(output);
    CloseDuringRun(output);
    LongRun(output);
    LockedFile(output);
    UnicodeFolder(output);
    NoPackage(output);
    UnknownMethod(output);
    EmptyContent(output);
    BadPath(output);
    CheckedInstall(output);
    StreamedLarge(output);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "e2e_make_fixtures: %s\n", error.what());
    return 1;
  }
  return 0;
}
