#pragma once
// Files for the command-line tests: a temporary folder with packages, trees and
// stubs made by the writer library.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/packer/packer_test_support.h"
#include "tests/ztrx/ztrx_process.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx::cli::testing {

using writer::Bytes;

class CliTest : public ::testing::Test {
 protected:
  // Writes `bytes` to `name` in the test's folder and returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::string path = dir / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writer::WriteFileBytes(path, writer::AsSpan(bytes));
    return path;
  }
  std::string WriteText(const std::string& name, const std::string& text) const {
    return Write(name, Bytes(text.begin(), text.end()));
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

  // A minimal installer image the tools accept as a stub.
  static Bytes Stub() { return writer::MinimalPeImage({{".text", 0, 0x400}}); }
  // Whether the file `name` starts with the bytes of Stub().
  bool StartsWithStub(const std::string& name) const {
    Bytes stub = Stub();
    return Read(name).substr(0, stub.size()) == std::string(stub.begin(), stub.end());
  }

  packer::testing::TempDir dir;
};

}  // namespace ztrx::cli::testing
