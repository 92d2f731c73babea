// The size of method 2's LZMA payload of a file (a package content, or a bare
// instruction stream from delta_ceiling --stream) under several encoder
// settings, for the corpus benchmark's table of LZMA levers.
//
//   lzma_levers FILE [SETTINGS]...   one line per SETTINGS (ztrx build --lzma's
//                                    syntax; "" or "default": the defaults):
//                                    "SETTINGS BYTES CPU-SECONDS"

#include <cstdio>
#include <ctime>
#include <string>

#include "tools/package_writer/package_writer.h"

namespace {

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::printf("usage: lzma_levers FILE [SETTINGS]...\n");
    return argc < 2 ? 2 : 0;
  }
  try {
    const ztrx::writer::Bytes content = ztrx::writer::ReadFileBytes(argv[1]);
    for (int i = 2; i < argc || i == 2; ++i) {
      const std::string settings = i < argc ? argv[i] : "";
      ztrx::writer::LzmaOptions options;
      options.verify = false;
      if (settings != "default") {
        const std::string problem = ztrx::writer::ParseLzmaSettings(settings, options);
        if (!problem.empty()) {
          std::fprintf(stderr, "lzma_levers: %s\n", problem.c_str());
          return 2;
        }
      }
      const double start = ThreadSeconds();
      const std::size_t size = ztrx::writer::LzmaPayload(ztrx::writer::AsSpan(content), options).size();
      std::printf("%s %zu %.2f\n", settings.empty() ? "default" : settings.c_str(), size, ThreadSeconds() - start);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lzma_levers: %s\n", error.what());
    return 1;
  }
  return 0;
}
