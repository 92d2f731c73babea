// signing_stub OUTPUT: writes a program image that signing tools accept (a
// minimal PE image with its 16 data directories declared) for the signed
// installer test, so that the test needs no Windows build.
#include <cstdio>
#include <exception>

#include "tools/package_writer/package_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: signing_stub OUTPUT\n");
    return 2;
  }
  try {
    ztrx::writer::Bytes image = ztrx::writer::MinimalPeImage({{".text", 0, 0x400}, {".data", 0, 0x200}});
    constexpr std::size_t kDirectoryCount = 0x80 + 4 + 20 + 92;  // NumberOfRvaAndSizes of the PE32 optional header
    image[kDirectoryCount] = 16;
    ztrx::writer::WriteFileBytes(argv[1], ztrx::writer::AsSpan(image));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "signing_stub: %s\n", error.what());
    return 1;
  }
  return 0;
}
