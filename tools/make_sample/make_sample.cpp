// make_sample: writes a small sample installer with the package writer, and
// optionally the old application folder it updates. A stand-in until the
// packer's `ztrx build` makes installers from real release folders.
//
//   make_sample [--image INSTALLER.exe] [--stored] [--old-dir DIR] OUTPUT
//
// Without --image the program image is a minimal PE image (headers and two
// empty sections: it cannot run, but its PackageOffset is read as a real one).

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/package_writer/package_writer.h"

namespace {

using ztrx::writer::AsSpan;
using ztrx::writer::Bytes;
using ztrx::writer::Instruction;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The old version of the sample application's files.
const Bytes& OldConfig() {
  static const Bytes config = Text("[zentorix]\nversion=1.0\ntheme=light\nautosave=5\n");
  return config;
}
const Bytes& OldProgram() {
  static const Bytes program = [] {
    Bytes bytes = Text("MZ sample program 1.0 ");
    for (int i = 0; i < 4000; ++i) bytes.push_back(static_cast<std::uint8_t>((i * 31) ^ (i >> 3)));
    return bytes;
  }();
  return program;
}

Bytes SampleContent() {
  const Bytes& config = OldConfig();
  // config 1.0 -> 1.1: "[zentorix]\nversion=1." + "1" + "\ntheme=light\nautosave=5\n" + "language=ru\n".
  std::string_view old_text(reinterpret_cast<const char*>(config.data()), config.size());
  auto head = static_cast<std::uint32_t>(old_text.find("1.0") + 2);
  auto tail = static_cast<std::uint32_t>(config.size() - head - 1);
  std::vector<Instruction> config_delta = {Instruction::CopyForward(head, 0), Instruction::Insert("1"),
                                           Instruction::CopyForward(tail, 1), Instruction::Insert("language=ru\n")};
  // A new plug-in travels as a DeltaFromOther of a single Insert against the program.
  std::vector<Instruction> plugin_delta = {Instruction::Insert("sample plug-in 1.1\n")};
  // The program keeps its body and gets a new header.
  const Bytes& program = OldProgram();
  std::vector<Instruction> program_delta = {Instruction::Insert("MZ sample program 1.1 "),
                                            Instruction::CopyForward(static_cast<std::uint32_t>(program.size() - 22), 22)};
  return ztrx::writer::ContentBuilder()
      .AddWholeFile("VERSION", AsSpan("1.1"))
      .AddWholeFile("readme.txt", AsSpan("Zentorix 1.1: sample update.\r\n"))
      .AddWholeFile("docs\\\xD1\xEF\xF0\xE0\xE2\xEA\xE0.txt", AsSpan("\xD1\xEF\xF0\xE0\xE2\xEA\xE0\r\n"))  // docs\Справка.txt
      .AddDeltaFromSame("zentorix.cfg", AsSpan(config), config_delta)
      .AddDeltaFromSame("zentorix.exe", AsSpan(program), program_delta)
      .AddDeltaFromOther("plugins\\sample.dll", "zentorix.exe", AsSpan(program), plugin_delta)
      .Take();
}

int Usage() {
  std::fprintf(stderr, "usage: make_sample [--image INSTALLER.exe] [--stored] [--old-dir DIR] OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string image_path, old_dir, output;
  bool stored = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--image" && i + 1 < argc) {
      image_path = argv[++i];
    } else if (arg == "--old-dir" && i + 1 < argc) {
      old_dir = argv[++i];
    } else if (arg == "--stored") {
      stored = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (output.empty()) return Usage();
  try {
    Bytes image = image_path.empty()
                      ? ztrx::writer::MinimalPeImage({{".text", 0, 0x400}, {".data", 0, 0x200}})
                      : ztrx::writer::ReadFileBytes(image_path);
    Bytes content = SampleContent();
    Bytes package = stored ? ztrx::writer::StoredPackage(AsSpan(content))
                           : ztrx::writer::CompressedPackage(AsSpan(content));
    ztrx::writer::WriteFileBytes(output, AsSpan(ztrx::writer::AppendPackage(AsSpan(image), AsSpan(package))));
    std::printf("wrote %s: %zu-byte program image + %zu-byte package (%zu bytes of content)\n", output.c_str(),
                image.size(), package.size(), content.size());
    if (!old_dir.empty()) {
      std::filesystem::create_directories(old_dir);
      ztrx::writer::WriteFileBytes(old_dir + "/zentorix.cfg", AsSpan(OldConfig()));
      ztrx::writer::WriteFileBytes(old_dir + "/zentorix.exe", AsSpan(OldProgram()));
      ztrx::writer::WriteFileBytes(old_dir + "/VERSION", AsSpan("1.0"));
      std::printf("wrote the old version 1.0 to %s\n", old_dir.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_sample: %s\n", error.what());
    return 1;
  }
  return 0;
}
