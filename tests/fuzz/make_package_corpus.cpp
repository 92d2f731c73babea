// Writes the seed corpus of the package_load fuzz target: small packages of
// both methods and every entry kind, and damaged ones of each kind the reader
// refuses. Usage: make_package_corpus FOLDER

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/package_writer/package_writer.h"

namespace {

using ztrx::writer::AsSpan;
using ztrx::writer::Bytes;
using ztrx::writer::Instruction;

Bytes Pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>("zentorix update \n"[(i * 7 + i / 97) % 17]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_package_corpus FOLDER\n");
    return 2;
  }
  namespace w = ztrx::writer;
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<std::pair<std::string, Bytes>> seeds;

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
  seeds.emplace_back("stored_all_kinds", w::StoredPackage(AsSpan(content)));
  seeds.emplace_back("compressed_all_kinds", w::CompressedPackage(AsSpan(content)));
  seeds.emplace_back("empty_file", Bytes{});
  seeds.emplace_back("stored_empty", w::StoredPackage({}));
  seeds.emplace_back("compressed_empty", w::CompressedPackage({}));

  // Two blocks, 65,536 + 5,645 bytes, in one WholeFile entry.
  Bytes big = w::WholeFileEntry("big.bin", AsSpan(Pattern(65536 + 5645 - 15)));
  Bytes two_blocks = w::CompressedPackage(AsSpan(big));
  seeds.emplace_back("compressed_two_blocks", two_blocks);
  Bytes trailing = two_blocks;
  trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF});
  seeds.emplace_back("compressed_trailing_bytes", trailing);
  seeds.emplace_back("compressed_truncated", Bytes(two_blocks.begin(), two_blocks.end() - 7));
  Bytes corrupted = two_blocks;
  for (std::size_t i = 20; i < 40; ++i) corrupted[i] ^= 0x5A;
  seeds.emplace_back("compressed_corrupted", corrupted);
  seeds.emplace_back("compressed_block_length_zero", Bytes{1, 16, 0, 0, 0, 0, 0, 0, 0});
  seeds.emplace_back("compressed_block_length_too_big", Bytes{1, 16, 0, 0, 0, 0x01, 0x21, 0x01, 0x00, 0x00});
  seeds.emplace_back("unknown_method", Bytes{3, 'a', 'b'});

  // Method 2: sound streams, with and without an end marker, and damaged ones.
  seeds.emplace_back("lzma_all_kinds", w::LzmaPackage(AsSpan(content)));
  seeds.emplace_back("lzma_empty", w::LzmaPackage({}));
  Bytes lzma_big = w::LzmaPackage(AsSpan(big));
  seeds.emplace_back("lzma_big", lzma_big);
  w::LzmaOptions marked;
  marked.end_marker = true;
  marked.lc = 0;
  marked.lp = 2;
  marked.pb = 0;
  seeds.emplace_back("lzma_end_marker", w::LzmaPackage(AsSpan(content), marked));
  seeds.emplace_back("lzma_truncated", Bytes(lzma_big.begin(), lzma_big.end() - 7));
  Bytes lzma_corrupted = lzma_big;
  for (std::size_t i = 30; i < 34; ++i) lzma_corrupted[i] ^= 0x5A;
  seeds.emplace_back("lzma_corrupted", lzma_corrupted);
  Bytes bad_properties = lzma_big;
  bad_properties[5] = 225;
  seeds.emplace_back("lzma_bad_properties", bad_properties);
  Bytes longer = w::LzmaPackage(AsSpan(content), marked);
  longer[1] = static_cast<std::uint8_t>(longer[1] + 1);  // UnpackedSize one above the stream's
  seeds.emplace_back("lzma_unpacked_size_above_the_stream", longer);

  Bytes cut = content;
  cut.pop_back();
  seeds.emplace_back("entry_past_the_end", w::StoredPackage(AsSpan(cut)));
  seeds.emplace_back("entry_length_zero", w::StoredPackage(AsSpan(Bytes{0, 0, 0, 0, 0x21, 'a', 0})));
  seeds.emplace_back("unknown_kind", w::StoredPackage(AsSpan(Bytes{7, 0, 0, 0, 0x22, 'a', 0})));
  seeds.emplace_back("name_without_terminator", w::StoredPackage(AsSpan(Bytes{7, 0, 0, 0, 0x21, 'a', 'b', 0})));
  seeds.emplace_back("overlong_varuint",
                     w::StoredPackage(AsSpan(Bytes{17, 0, 0, 0, 0x3D, 'a', 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 1, 2,
                                                   3, 4})));
  seeds.emplace_back("bad_paths", w::StoredPackage(AsSpan(w::ContentBuilder()
                                                              .AddWholeFile("..\\x", AsSpan("1"))
                                                              .AddWholeFile("C:x", AsSpan("2"))
                                                              .AddWholeFile("sub\\nul.txt", AsSpan("3"))
                                                              .Take())));

  for (const auto& [name, bytes] : seeds) {
    w::WriteFileBytes(folder + "/" + name, AsSpan(bytes));
  }
  std::printf("wrote %zu seeds to %s\n", seeds.size(), folder.c_str());
  return 0;
}
