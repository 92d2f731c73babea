// Writes the seed corpus of the package_load fuzz target: small packages of
// every method and entry kind, Checked ones included, and damaged ones of each
// kind the reader refuses; with a second folder, seeds of the install_run
// target whose approximate deltas and checks fit the files it puts in place.
// Usage: make_package_corpus FOLDER [INSTALL_RUN_FOLDER]

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/package_writer/package_writer.h"

namespace {

using ztrx::writer::AsSpan;
using ztrx::writer::Bytes;
using ztrx::writer::Instruction;

// Fills size bytes from a 17-character text, stepping 7 characters per byte (7 and 17 share no
// factor, so each run of 17 bytes uses every character) and moving one more place every 97 bytes
// so the data never settles into a plain 17-byte cycle: i = 1 picks index 7, and i = 97 picks (679
// + 1) % 17 = 0 rather than 16.
Bytes Pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>("zentorix update \n"[(i * 7 + i / 97) % 17]);
  return out;
}

}  // namespace

// Returns 2 on a wrong argument count; with one folder only the package_load seeds are written,
// and with two the install_run seeds follow.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_package_corpus FOLDER [INSTALL_RUN_FOLDER]\n");
    return 2;
  }
  namespace w = ztrx::writer;
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<std::pair<std::string, Bytes>> seeds;

  // The 40-byte old version the deltas and approximate entries below are made against;
  // approx_entry writes its size and checksum into each entry it builds.
  Bytes old(40, 'o');
  Bytes content = w::ContentBuilder()
                      .AddWholeFile("VERSION", AsSpan("1.2"))
                      .AddWholeFile("a.txt", AsSpan("abc"))
                      .AddWholeFile("sub\\empty.bin", {})
                      .AddDeltaFromSame("app.exe", AsSpan(old),
                                        {Instruction::CopyForward(10, 0), Instruction::Insert("xy"),
                                         Instruction::CopyBackward(4, 1), Instruction::CopyForward(30, 0)})
                      .AddDeltaFromOther("new.dll", "app.exe", AsSpan(old), {Instruction::Insert("new file")})
                      .Add(AsSpan(w::DeltaFromOtherEntry("plain.txt", "", AsSpan(old), AsSpan("as is"))))
                      .Take();
  // One content holding every whole-file and delta kind, wrapped both stored and compressed, so
  // the two methods carry identical entries.
  seeds.emplace_back("stored_all_kinds", w::StoredPackage(AsSpan(content)));
  seeds.emplace_back("compressed_all_kinds", w::CompressedPackage(AsSpan(content)));
  // A zero-byte file has not even a method byte, unlike the empty stored and compressed packages
  // after it.
  seeds.emplace_back("empty_file", Bytes{});
  seeds.emplace_back("stored_empty", w::StoredPackage({}));
  seeds.emplace_back("compressed_empty", w::CompressedPackage({}));

  // Two blocks, 65,536 + 5,645 bytes, in one WholeFile entry.
  Bytes big = w::WholeFileEntry("big.bin", AsSpan(Pattern(65536 + 5645 - 15)));
  // The pattern is 15 bytes short of the two blocks' 71,181 bytes; the rest is the entry's own
  // header around big.bin.
  Bytes two_blocks = w::CompressedPackage(AsSpan(big));
  seeds.emplace_back("compressed_two_blocks", two_blocks);
  Bytes trailing = two_blocks;
  // Three bytes after a sound package, so the loader meets data past the package's end.
  trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF});
  seeds.emplace_back("compressed_trailing_bytes", trailing);
  // Dropping the last 7 bytes cuts into the final block.
  seeds.emplace_back("compressed_truncated", Bytes(two_blocks.begin(), two_blocks.end() - 7));
  Bytes corrupted = two_blocks;
  // Flips bytes 20 to 39 with 0x5A and keeps the package's length.
  for (std::size_t i = 20; i < 40; ++i) corrupted[i] ^= 0x5A;
  seeds.emplace_back("compressed_corrupted", corrupted);
  // Hand-built method 1 packages: byte 0 is the method and bytes 1 to 4 the UnpackedSize (16
  // here), as the fuzz targets' size filters read them; what follows carries the fault in the
  // seed's name.
  seeds.emplace_back("compressed_block_length_zero", Bytes{1, 16, 0, 0, 0, 0, 0, 0, 0});
  seeds.emplace_back("compressed_block_length_too_big", Bytes{1, 16, 0, 0, 0, 0x01, 0x21, 0x01, 0x00, 0x00});
  // A method byte of 3 followed by two bytes of anything.
  seeds.emplace_back("unknown_method", Bytes{3, 'a', 'b'});

  // Method 2: sound streams, with and without an end marker, and damaged ones.
  seeds.emplace_back("lzma_all_kinds", w::LzmaPackage(AsSpan(content)));
  // lzma_big holds the 71-KiB big.bin entry, so the truncated and corrupted variants damage a long
  // stream rather than a short one.
  seeds.emplace_back("lzma_empty", w::LzmaPackage({}));
  Bytes lzma_big = w::LzmaPackage(AsSpan(big));
  seeds.emplace_back("lzma_big", lzma_big);
  // lc 0, lp 2 and pb 0 differ from LZMA's usual 3, 0 and 2, so the decoder's literal and position
  // contexts run with other widths, and this stream ends with an end marker.
  w::LzmaOptions marked;
  marked.end_marker = true;
  marked.lc = 0;
  marked.lp = 2;
  marked.pb = 0;
  seeds.emplace_back("lzma_end_marker", w::LzmaPackage(AsSpan(content), marked));
  // Cuts 7 bytes off the stream's end.
  seeds.emplace_back("lzma_truncated", Bytes(lzma_big.begin(), lzma_big.end() - 7));
  Bytes lzma_corrupted = lzma_big;
  // Flips four bytes from offset 30, well past the 5-byte method and UnpackedSize.
  for (std::size_t i = 30; i < 34; ++i) lzma_corrupted[i] ^= 0x5A;
  seeds.emplace_back("lzma_corrupted", lzma_corrupted);
  Bytes bad_properties = lzma_big;
  // Byte 5 follows the method and the 4-byte UnpackedSize; 225 is one above 224, the largest
  // properties byte LZMA accepts ((pb * 5 + lp) * 9 + lc with pb 4, lp 4, lc 8).
  bad_properties[5] = 225;
  seeds.emplace_back("lzma_bad_properties", bad_properties);
  Bytes longer = w::LzmaPackage(AsSpan(content), marked);
  // Built on the marked stream, which stops at its marker, so the header promises one byte more
  // than the decoder finds.
  longer[1] = static_cast<std::uint8_t>(longer[1] + 1);  // UnpackedSize one above the stream's
  seeds.emplace_back("lzma_unpacked_size_above_the_stream", longer);

  // Without its last byte the content's final entry claims a length that runs past the content's
  // end.
  Bytes cut = content;
  cut.pop_back();
  seeds.emplace_back("entry_past_the_end", w::StoredPackage(AsSpan(cut)));
  // Hand-built entries: the first four bytes give the entry's length counting those four, then a
  // kind byte and a name ended by 0, as the 7-byte and 17-byte seeds here add up.
  seeds.emplace_back("entry_length_zero", w::StoredPackage(AsSpan(Bytes{0, 0, 0, 0, 0x21, 'a', 0})));
  seeds.emplace_back("unknown_kind", w::StoredPackage(AsSpan(Bytes{7, 0, 0, 0, 0x22, 'a', 0})));
  // The length 7 ends the entry at 'b', so the name's 0 falls outside it.
  seeds.emplace_back("name_without_terminator", w::StoredPackage(AsSpan(Bytes{7, 0, 0, 0, 0x21, 'a', 'b', 0})));
  // Five bytes with the high bit set before the closing 0 make a varuint longer than the reader
  // takes.
  seeds.emplace_back("overlong_varuint",
                     w::StoredPackage(AsSpan(Bytes{17, 0, 0, 0, 0x3D, 'a', 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 1, 2,
                                                   3, 4})));
  // Paths that climb out of the folder, name a drive, or use a reserved Windows device name, each
  // in its own WholeFile entry.
  seeds.emplace_back("bad_paths", w::StoredPackage(AsSpan(w::ContentBuilder()
                                                              .AddWholeFile("..\\x", AsSpan("1"))
                                                              .AddWholeFile("C:x", AsSpan("2"))
                                                              .AddWholeFile("sub\\nul.txt", AsSpan("3"))
                                                              .Take())));

  // The approximate kinds: sound, and damaged in each way their checks refuse.
  auto approx_entry = [](ztrx::EntryKind kind, std::string_view name, std::string_view old_name,
                         ztrx::ByteSpan old_version, const Bytes& stream) {
    // The old version's size and checksum are written beside the stream, tying each entry to the
    // one old version passed in.
    w::EntryFields fields;
    fields.kind = kind;
    fields.name = std::string(name);
    fields.old_name = std::string(old_name);
    fields.old_size = static_cast<std::uint32_t>(old_version.size());
    fields.old_checksum = w::OldVersionChecksum(old_version);
    fields.data = stream;
    return w::EncodeEntry(fields);
  };
  // With old_size 40: 20 difference bytes (all 0 but the last), then 40 - 20 + 2 = 22, then 3
  // after a step of -40; old_size 11 gives 5 and 8, and old_size 16 gives 8 and 10.
  auto approx_stream = [](std::size_t old_size) {
    w::ApproxDeltaBuilder builder;
    Bytes differences(old_size / 2, 0);
    // For an old_size of 0 or 1 the differences are empty, and back() on an empty vector is
    // undefined, hence the check.
    if (!differences.empty()) differences.back() = 1;
    builder.Add(0, differences.size(), false, AsSpan(differences), AsSpan("++"));
    builder.Add(-2, old_size - differences.size() + 2, true, {}, {});
    builder.Add(-static_cast<std::int64_t>(old_size), 3, true, {}, AsSpan("tail"));
    return builder.Finish();
  };
  // copy.exe rebuilds from app.exe's bytes, and plain.txt pairs ApproxFromOther with no old name
  // and a 2-byte stream.
  Bytes approx_content =
      w::ContentBuilder()
          .Add(AsSpan(approx_entry(ztrx::EntryKind::ApproxFromSame, "app.exe", "", AsSpan(old), approx_stream(40))))
          .Add(AsSpan(approx_entry(ztrx::EntryKind::ApproxFromOther, "copy.exe", "app.exe", AsSpan(old),
                                   approx_stream(40))))
          .Add(AsSpan(approx_entry(ztrx::EntryKind::ApproxFromOther, "plain.txt", "", AsSpan(old), Bytes{'a', 's'})))
          .Take();
  seeds.emplace_back("stored_approx_kinds", w::StoredPackage(AsSpan(approx_content)));
  seeds.emplace_back("compressed_approx_kinds", w::CompressedPackage(AsSpan(approx_content)));
  // The reference-aware kinds: a layout of one section, then the same steps.
  ztrx::ImageLayout layout;
  layout.image_base = 0x400000;
  layout.headers_size = 0x400;
  layout.section_count = 1;
  layout.sections[0] = {0x1000, 0x200, 0x400, 0x200, true};
  // The layout is encoded ahead of the same approx_stream(40) steps, so these entries differ from
  // the approximate ones only by that prefix.
  Bytes ref_stream = w::EncodeNewLayout(layout);
  const Bytes steps = approx_stream(40);
  ref_stream.insert(ref_stream.end(), steps.begin(), steps.end());
  // The same with a predicted relocation table after the old version.
  layout.predicted_relocations_size = 16;
  Bytes table_stream = w::EncodeNewLayout(layout);
  table_stream.insert(table_stream.end(), steps.begin(), steps.end());
  Bytes ref_content =
      w::ContentBuilder()
          .Add(AsSpan(approx_entry(ztrx::EntryKind::RefFromSame, "app.exe", "", AsSpan(old), ref_stream)))
          .Add(AsSpan(approx_entry(ztrx::EntryKind::RefFromOther, "copy.exe", "app.exe", AsSpan(old), ref_stream)))
          .Add(AsSpan(approx_entry(ztrx::EntryKind::RefFromSame, "cut.exe", "", AsSpan(old), Bytes{0, 0, 0x40, 0, 0, 4})))
          .Add(AsSpan(approx_entry(ztrx::EntryKind::RefFromSame, "table.exe", "", AsSpan(old), table_stream)))
          .Take();
  // cut.exe holds 6 bytes, and the 64-bit cut.exe below 9, where a whole layout and steps belong.
  seeds.emplace_back("stored_ref_kinds", w::StoredPackage(AsSpan(ref_content)));
  // The 64-bit kinds: a 64-bit layout with both predicted tables, then the same steps.
  layout.architecture = ztrx::ImageArchitecture::X64;
  layout.image_base = 0x140000000ull;
  layout.predicted_exceptions_size = 24;
  Bytes ref64_stream = w::EncodeNewLayout(layout);
  ref64_stream.insert(ref64_stream.end(), steps.begin(), steps.end());
  Bytes ref64_content =
      w::ContentBuilder()
          .Add(AsSpan(approx_entry(ztrx::EntryKind::Ref64FromSame, "app.exe", "", AsSpan(old), ref64_stream)))
          .Add(AsSpan(approx_entry(ztrx::EntryKind::Ref64FromOther, "copy.exe", "app.exe", AsSpan(old), ref64_stream)))
          .Add(AsSpan(approx_entry(ztrx::EntryKind::Ref64FromSame, "cut.exe", "", AsSpan(old), Bytes{0, 0, 0, 0x40, 1, 0, 0, 0, 0})))
          .Take();
  seeds.emplace_back("stored_ref64_kinds", w::StoredPackage(AsSpan(ref64_content)));
  // Each damaged stream goes into one ApproxFromSame entry over old, alone in a stored package, so
  // each seed carries a single fault.
  const std::pair<const char*, Bytes> damaged_streams[] = {
      {"approx_copy_outside", {3, 0, 0, 0x53, 0}},
      {"approx_seek_before_start", {3, 0, 1, 0, 0}},
      {"approx_control_past_end", {9, 0, 0, 3, 0}},
      {"approx_diffs_short", {3, 2, 0, 6, 0, 1, 2}},
      {"approx_literals_left", {3, 0, 0, 0, 1, 'a', 'b'}},
      {"approx_wide_number_too_wide", {7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0}},
      {"approx_number_cut", {2, 0, 0, 0x80, 0}},
  };
  for (const auto& [name, stream] : damaged_streams) {
    seeds.emplace_back(name, w::StoredPackage(AsSpan(approx_entry(ztrx::EntryKind::ApproxFromSame, "app.exe", "",
                                                                  AsSpan(old), stream))));
  }

  // Checked entries around every kind, and each way one can break its form or its check.
  auto checked = [](std::string_view name, ztrx::ByteSpan new_content, std::vector<Bytes> inner) {
    // The inner entries come as a vector, so the seeds can hold none, one, two, or a nested
    // Checked entry.
    return w::CheckedEntry(name, new_content, inner);
  };
  // What app_delta rebuilds from old: 10 bytes, "xy", 4 bytes from offset 4, then 31 from offset
  // 8, 47 in all, so the Checked entry's size and hash match its inner delta.
  Bytes rebuilt_app(old.begin(), old.begin() + 10);
  rebuilt_app.insert(rebuilt_app.end(), {'x', 'y'});
  rebuilt_app.insert(rebuilt_app.end(), old.begin() + 4, old.begin() + 8);    // back to 4..8
  rebuilt_app.insert(rebuilt_app.end(), old.begin() + 8, old.begin() + 39);  // on from the cursor
  // The last copy takes 31 bytes, one more than the app.exe delta in content, ending at offset 39.
  Bytes app_delta = w::DeltaFromSameEntry(
      "app.exe", AsSpan(old),
      AsSpan(w::EncodeDelta({Instruction::CopyForward(10, 0), Instruction::Insert("xy"), Instruction::CopyBackward(4, 1),
                             Instruction::CopyForward(31, 0)})));
  // Checked entries around a whole file, deltas from the same and from another file, an
  // approximate entry and a delta with no old name; copy.exe's check is given empty content.
  Bytes checked_content =
      w::ContentBuilder()
          .Add(AsSpan(checked("VERSION", AsSpan("1.3"), {w::WholeFileEntry("VERSION", AsSpan("1.3"))})))
          .Add(AsSpan(checked("app.exe", AsSpan(rebuilt_app), {app_delta})))
          .Add(AsSpan(checked("new.dll", AsSpan("new file"),
                              {w::DeltaFromOtherEntry("new.dll", "app.exe", AsSpan(old),
                                                      AsSpan(w::EncodeDelta({Instruction::Insert("new file")})))})))
          .Add(AsSpan(checked("copy.exe", {}, {approx_entry(ztrx::EntryKind::ApproxFromOther, "copy.exe", "app.exe",
                                                              AsSpan(old), approx_stream(40))})))
          .Add(AsSpan(checked("plain.txt", AsSpan("as is"),
                              {w::DeltaFromOtherEntry("plain.txt", "", AsSpan(old), AsSpan("as is"))})))
          .Take();
  // The same checked content stored and through LZMA.
  seeds.emplace_back("stored_checked_kinds", w::StoredPackage(AsSpan(checked_content)));
  seeds.emplace_back("lzma_checked_kinds", w::LzmaPackage(AsSpan(checked_content)));
  Bytes whole_abc = w::WholeFileEntry("a.txt", AsSpan("abc"));
  // Each breaks one rule: checked_wrong_hash keeps the size 3 and changes one byte,
  // checked_wrong_size states 5 bytes where app_delta makes 47, and checked_hash_cut ends after 7
  // bytes where the hash goes.
  const std::pair<const char*, Bytes> damaged_checks[] = {
      {"checked_without_inner", checked("a.txt", AsSpan("abc"), {})},
      {"checked_two_inner", checked("a.txt", AsSpan("abc"), {whole_abc, whole_abc})},
      {"checked_nested", checked("a.txt", AsSpan("abc"), {checked("a.txt", AsSpan("abc"), {whole_abc})})},
      {"checked_other_name", checked("a.txt", AsSpan("abc"), {w::WholeFileEntry("b.txt", AsSpan("abc"))})},
      {"checked_wrong_hash", checked("a.txt", AsSpan("abd"), {whole_abc})},
      {"checked_wrong_size", checked("app.exe", AsSpan("short"), {app_delta})},
      {"checked_inner_past_end", checked("a.txt", AsSpan("abc"), {Bytes(whole_abc.begin(), whole_abc.end() - 1)})},
      {"checked_hash_cut", Bytes{18, 0, 0, 0, 0x23, 'a', 0, 3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}},
  };
  // Each damaged Checked entry is stored alone.
  for (const auto& [name, entry] : damaged_checks) seeds.emplace_back(name, w::StoredPackage(AsSpan(entry)));

  // Entries of some KiB, and an LZMA dictionary (4 KiB) smaller than the
  // content: a reader that decodes through a dictionary ring wraps it.
  const Bytes large_file = Pattern(9000);
  // A 9000-byte whole file and a Checked copy of it, both larger than the 4096-byte dictionary
  // below.
  Bytes large_entries = w::ContentBuilder()
                            .AddWholeFile("VERSION", AsSpan("2.0"))
                            .AddWholeFile("data\\large.bin", AsSpan(large_file))
                            .Add(AsSpan(w::CheckedEntry("checked.bin", AsSpan(large_file),
                                                        {w::WholeFileEntry("checked.bin", AsSpan(large_file))})))
                            .Take();
  w::LzmaOptions small_dictionary;
  small_dictionary.dictionary = 4096;
  seeds.emplace_back("large_entries_lzma_small_dictionary", w::LzmaPackage(AsSpan(large_entries), small_dictionary));
  seeds.emplace_back("large_entries_stored_padded", w::StoredPackage(AsSpan(large_entries)));
  // Appends three zero bytes to the stored package just pushed, after its content.
  seeds.back().second.insert(seeds.back().second.end(), 3, 0);

  // Each seed is written under its name inside folder.
  for (const auto& [name, bytes] : seeds) {
    w::WriteFileBytes(folder + "/" + name, AsSpan(bytes));
  }
  std::printf("wrote %zu seeds to %s\n", seeds.size(), folder.c_str());

  if (argc == 3) {
    // install_run input: answers (all Yes), the files present (a.txt, its backup, b.dat, ...), the package.
    const std::string install_folder = argv[2];
    std::filesystem::create_directories(install_folder);
    // The same contents as a.txt and b.dat among the install_run target's files, so these entries'
    // old sizes and checksums fit files put in place; b.dat gets the approx_copy_outside stream.
    const std::string_view hello = "hello world";
    const std::string_view digits = "0123456789abcdef";
    Bytes install_content =
        w::ContentBuilder()
            .Add(AsSpan(approx_entry(ztrx::EntryKind::ApproxFromSame, "a.txt", "", AsSpan(hello), approx_stream(11))))
            .Add(AsSpan(approx_entry(ztrx::EntryKind::ApproxFromOther, "sub\\new.bin", "b.dat", AsSpan(digits),
                                     approx_stream(16))))
            .Add(AsSpan(approx_entry(ztrx::EntryKind::ApproxFromSame, "b.dat", "", AsSpan(digits),
                                     damaged_streams[0].second)))
            .Take();
    // Checked entries over the files put in place: a.txt and its backup have one
    // size and other bytes, so a delta made against the backup must pass over a.txt.
    const std::string_view backup = "HELLO WORLD";
    // From "HELLO WORLD": copy all 11 bytes, then add "!", giving the 12 bytes the Checked entry
    // below expects; a.txt ("hello world") has the same size but other bytes.
    Bytes from_backup = w::DeltaFromSameEntry(
        "a.txt", AsSpan(backup), AsSpan(w::EncodeDelta({Instruction::CopyForward(11, 0), Instruction::Insert("!")})));
    Bytes checked_install =
        w::ContentBuilder()
            .Add(AsSpan(w::CheckedEntry("VERSION", AsSpan("1.0"), {w::WholeFileEntry("VERSION", AsSpan("1.0"))})))
            .Add(AsSpan(w::CheckedEntry("a.txt", AsSpan("HELLO WORLD!"), {from_backup})))
            .Add(AsSpan(w::CheckedEntry("sub\new.bin", AsSpan("fresh"), {w::WholeFileEntry("sub\new.bin", AsSpan("fresh"))})))
            .Take();
    // Neither check fits what its inner entry makes: from_backup yields the upper-case "HELLO
    // WORLD!", and b.dat's whole file is "0124" against a check of "0123".
    Bytes checked_wrong =
        w::ContentBuilder()
            .Add(AsSpan(w::CheckedEntry("a.txt", AsSpan("hello world!"), {from_backup})))
            .Add(AsSpan(w::CheckedEntry("b.dat", AsSpan("0123"), {w::WholeFileEntry("b.dat", AsSpan("0124"))})))
            .Take();
    // a.txt with three alternatives: from its backup's bytes (the same size,
    // another checksum), from its own, and the whole file.
    const std::string_view greeting = "hello there";
    // Every alternative yields the 11 bytes "hello there": inserted outright over the backup,
    // "hello " copied from a.txt with "there" added, or the whole file.
    Bytes alternatives = w::ContentBuilder()
                             .Add(AsSpan(w::CheckedEntry(
                                 "a.txt", AsSpan(greeting),
                                 {w::DeltaFromSameEntry("a.txt", AsSpan(backup), AsSpan(w::EncodeDelta({Instruction::Insert(greeting)}))),
                                  w::DeltaFromSameEntry("a.txt", AsSpan(hello),
                                                        AsSpan(w::EncodeDelta({Instruction::CopyForward(6, 0), Instruction::Insert("there")}))),
                                  w::WholeFileEntry("a.txt", AsSpan(greeting))})))
                             .Take();
    const std::pair<const char*, Bytes> packages[] = {
        {"approx_kinds_stored", w::StoredPackage(AsSpan(install_content))},
        {"approx_kinds_compressed", w::CompressedPackage(AsSpan(install_content))},
        {"checked_stored", w::StoredPackage(AsSpan(checked_install))},
        {"checked_lzma", w::LzmaPackage(AsSpan(checked_install))},
        {"checked_nothing_matches", w::StoredPackage(AsSpan(checked_wrong))},
        {"alternatives_stored", w::StoredPackage(AsSpan(alternatives))},
    };
    for (const auto& [name, package] : packages) {
      // Byte 0 0xFF answers Yes to the first eight questions; byte 1 0x3F sets bits 0 to 5, so all
      // six files are present, and leaves bits 6 and 7 clear: content loaded whole, no file
      // faults.
      Bytes input = {0xFF, 0x3F};
      input.insert(input.end(), package.begin(), package.end());
      w::WriteFileBytes(install_folder + "/" + name, AsSpan(input));
    }
    std::printf("wrote %zu seeds to %s\n", std::size(packages), install_folder.c_str());
  }
  return 0;
}
