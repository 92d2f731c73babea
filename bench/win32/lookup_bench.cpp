// What one file-system call of the installer costs in a folder of many files,
// under Wine or Windows: the calls the installer makes per entry, timed one by
// one over files of the folder (and names missing from it).
//
//   lookup_bench.exe FOLDER COUNT
//
// FOLDER holds file000000.dat ... (COUNT files, made beforehand). Prints the
// mean microseconds per call for each kind of call.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kCalls = 200;

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

std::string Name(const std::string& folder, int number, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, "\\file%06d%s", number, suffix);
  return folder + name;
}

// Calls `call` for kCalls names spread over the folder; the mean time per call.
template <typename Call>
double Mean(int count, Call call) {
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kCalls; ++i) call(static_cast<int>(static_cast<long long>(i) * count / kCalls));
  QueryPerformanceCounter(&end);
  return Microseconds(start, end) / kCalls;
}

bool Found(const std::string& pattern) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lookup_bench.exe FOLDER COUNT\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int count = std::atoi(argv[2]);
  if (count < kCalls || !Found(Name(folder, 0, ".dat"))) {
    std::fprintf(stderr, "lookup_bench: %s must hold at least %d files file000000.dat ...\n", folder.c_str(), kCalls);
    return 2;
  }
  int misses = 0;
  const double exact = Mean(count, [&](int n) { misses += !Found(Name(folder, n, ".dat")); });
  const double masked = Mean(count, [&](int n) { misses += Found(Name(folder, n, ".dat.*.old")); });
  const double present = Mean(count, [&](int n) {
    misses += GetFileAttributesA(Name(folder, n, ".dat").c_str()) == INVALID_FILE_ATTRIBUTES;
  });
  const double missing = Mean(count, [&](int n) {
    misses += GetFileAttributesA(Name(folder, n, ".new").c_str()) != INVALID_FILE_ATTRIBUTES;
  });
  const double create = Mean(count, [&](int n) {
    HANDLE file = CreateFileA(Name(folder, n, ".tmp").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    misses += file == INVALID_HANDLE_VALUE;
    CloseHandle(file);
  });
  const double move = Mean(count, [&](int n) {
    misses += !MoveFileA(Name(folder, n, ".tmp").c_str(), Name(folder, n, ".moved").c_str());
  });
  Mean(count, [&](int n) { DeleteFileA(Name(folder, n, ".moved").c_str()); });
  std::printf("%6d files: FindFirstFile(name) %7.0f us, FindFirstFile(name.*.old) %7.0f us, "
              "GetFileAttributes present %6.0f us, missing %7.0f us, CreateFile(new) %7.0f us, MoveFile(to new) %7.0f us\n",
              count, exact, masked, present, missing, create, move);
  if (misses != 0) {
    std::fprintf(stderr, "lookup_bench: %d calls did not give the expected answer\n", misses);
    return 1;
  }
  return 0;
}
