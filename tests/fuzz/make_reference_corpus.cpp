// Writes the seed corpus of the reference_delta fuzz target: hand-built
// 32-bit x86 and 64-bit x86-64 images whose code moved, each with the packer's reference-aware
// EntryData, and damaged variants of them.
//
// Usage: make_reference_corpus FOLDER

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/packer/test_image.h"
#include "tools/package_writer/package_writer.h"
#include "tools/packer/delta_engine.h"

namespace w = ztrx::writer;
namespace image = ztrx::testimage;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_reference_corpus FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  std::vector<std::pair<std::string, w::Bytes>> seeds;
  // Each input is 4 bytes giving the old image's size, then the old image, then the entry.
  auto seed = [&](const std::string& name, const image::Bytes& old_image, const w::Bytes& entry) {
    w::Bytes input(4);
    image::Put32(input, 0, static_cast<std::uint32_t>(old_image.size()));
    input.insert(input.end(), old_image.begin(), old_image.end());
    input.insert(input.end(), entry.begin(), entry.end());
    seeds.emplace_back(name, std::move(input));
  };
  // Variants 0 and 2 keep relocations, 1 and 3 drop them, and 2 and 3 build 64-bit images.
  for (int variant = 0; variant < 4; ++variant) {
    const bool relocations = variant % 2 == 0;
    const bool x64 = variant >= 2;
    image::Program program = image::SampleProgram(relocations ? 1 : 2, 6, x64);
    program.relocations = relocations;
    const image::Bytes old_image = image::BuildImage(program);
    // Swapping two functions and dropping the first global moves code and data, so references
    // change between the images.
    std::swap(program.functions[1], program.functions[4]);
    program.globals.erase(program.globals.begin());
    const image::Bytes new_image = image::BuildImage(program);
    std::optional<w::Bytes> entry = ztrx::packer::ComputeReferenceAware(
        {old_image.data(), old_image.size()}, {new_image.data(), new_image.size()}, {});
    // Exits with 1 when no entry is computed, before any seed is written.
    if (!entry) return 1;
    const std::string name = std::string(x64 ? "x64_" : "") + (relocations ? "moved" : "moved_no_relocations");
    seed(name, old_image, *entry);
    w::Bytes cut = *entry;
    cut.resize(cut.size() / 2);
    seed(name + "_cut", old_image, cut);
    // Keeps only 5 bytes of the entry.
    seed(name + "_layout_cut", old_image, w::Bytes(entry->begin(), entry->begin() + 5));
    // The image's section table and relocation directory made to lie.
    image::Bytes lying = old_image;
    // 0x58 plus 96 or 112 reaches the data directories of a PE32 or PE32+ optional header, 16
    // directories later the section table; +4 of directory 5 (base relocations) or 3 (exceptions)
    // is its size, and offset 20 of a section header is PointerToRawData.
    const std::size_t directories = x64 ? 112 : 96, section_table = x64 ? 240 : 224;
    image::Put32(lying, 0x58 + directories + 5 * 8 + 4, 0x7FFFFFFF);
    if (x64) image::Put32(lying, 0x58 + directories + 3 * 8 + 4, 0x7FFFFFF0);
    image::Put32(lying, 0x58 + section_table + 20, 0xFFFFFF00);
    seed(name + "_lying_image", lying, *entry);
  }
  for (const auto& [name, bytes] : seeds) w::WriteFileBytes(folder + "/" + name, w::AsSpan(bytes));
  std::printf("wrote %zu seeds to %s\n", seeds.size(), folder.c_str());
  return 0;
}
