/*
 * Prepares scratch folders and file trees on disk for the packer's tests, and makes seeded bytes
 * shaped like machine code along with a "recompiled" copy of them. TempDir makes a unique folder
 * when it is built and deletes it, with everything inside, when it is destroyed. WriteTree and
 * ReadTree convert between a FileMap and files under a root. ProgramLike writes 32-bit addresses
 * in exactly the byte pattern that Recompiled later finds and shifts, so the two are used as a
 * pair.
 */
#include "tests/packer/packer_test_support.h"

#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>

namespace ztrx::packer::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "ztrx-packer-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX of the buffer in place. On failure path_ stays empty, and
  // the destructor then has nothing to remove.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload reports failures through `error` instead of throwing, so a leftover
  // file cannot make the destructor throw.
  if (!path_.empty()) fs::remove_all(path_, error);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

void WriteTree(const std::string& root, const FileMap& files) {
  fs::create_directories(root);
  for (const auto& [name, content] : files) {
    fs::path path = fs::path(root) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
}

FileMap ReadTree(const std::string& root) {
  FileMap files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // Keys are paths relative to `root`, the same form of name that WriteTree takes, so a tree
    // written and read back compares equal to its map.
    files[fs::relative(entry.path(), root).string()] = content.str();
  }
  return files;
}

std::string ProgramLike(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    // An opcode or two, then sometimes a little-endian address of a table entry.
    out += static_cast<char>(0x80 + random() % 16);
    out += static_cast<char>(random() % 8);
    if (random() % 8 == 0) {
      // The addresses run from 0x00401000 to 0x00410FF0 in steps of 16, so the top byte is 0x00
      // and the next byte is 0x40 or 0x41. This is the pattern Recompiled looks for; opcode bytes
      // (0x80–0x8F) and operand bytes (0–7) never fit it.
      std::uint32_t address = 0x00401000 + (random() % 4096) * 16;
      for (int i = 0; i < 4; ++i) out += static_cast<char>(address >> (8 * i));
    }
  }
  // The last address can run past `size` by up to 5 bytes, so the result is cut back to exactly
  // `size`.
  out.resize(size);
  return out;
}

std::string Recompiled(const std::string& program, std::uint32_t shift, std::size_t inserted, std::uint32_t seed) {
  std::string out = program;
  // Addresses start with 0x?? 0x?? 0x4? 0x00: move each by `shift`.
  for (std::size_t i = 0; i + 4 <= out.size(); ++i) {
    if (static_cast<unsigned char>(out[i + 3]) == 0x00 && (static_cast<unsigned char>(out[i + 2]) & 0xF0) == 0x40) {
      std::uint32_t address = 0;
      for (int b = 0; b < 4; ++b) address |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[i + b])) << (8 * b);
      address += shift;
      for (int b = 0; b < 4; ++b) out[i + b] = static_cast<char>(address >> (8 * b));
      // Jumps past the rewritten address, so that none of its bytes can begin a second match.
      i += 3;
    }
  }
  // The new code goes at the midpoint. Example: a 10-byte program with 4 inserted bytes becomes
  // shifted bytes 0–4, the new 4 bytes, then shifted bytes 5–9.
  return out.substr(0, out.size() / 2) + ProgramLike(seed, inserted) + out.substr(out.size() / 2);
}

}  // namespace ztrx::packer::testing
