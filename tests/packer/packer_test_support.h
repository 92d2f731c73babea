#pragma once
// Temporary trees on disk for the packer's tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/packer/packer.h"
#include "tools/packer/verify.h"

namespace ztrx::packer::testing {

// A package a test built, and what verifying it found (when it was built).
struct Built {
  BuildResult result;
  VerifyResult verified;
};

using FileMap = std::map<std::string, std::string>;  // relative name with '/' (UTF-8) -> content

// A temporary folder, removed with its content when the owner goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The lines, each followed by a line break, for failure messages.
std::string Joined(const std::vector<std::string>& lines);

// Creates every file of `files` below `root` (folders as needed).
void WriteTree(const std::string& root, const FileMap& files);

// Every file below `root` with its content.
FileMap ReadTree(const std::string& root);

// Bytes that look like machine code: runs of opcodes with 32-bit addresses
// into a table, seeded.
std::string ProgramLike(std::uint32_t seed, std::size_t size);

// `program` recompiled: every address moved by `shift`, and `inserted` bytes
// of new code in the middle.
std::string Recompiled(const std::string& program, std::uint32_t shift, std::size_t inserted, std::uint32_t seed);

}  // namespace ztrx::packer::testing
