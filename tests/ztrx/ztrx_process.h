#pragma once
// The command-line tests' one harness: runs the ztrx program as a process, the
// way release scripts run it. The program is the one built here, or
// ZTRX_TEST_PROGRAM (ztrx.exe, say) started through ZTRX_TEST_RUNNER (a 64-bit
// Wine) when those are set.

#include <string>
#include <vector>

namespace ztrx::cli::testing {

struct Ran {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the program under test with `args`, stdin empty, and collects its output.
Ran RunZtrx(const std::vector<std::string>& args);

// The program under test and the runner in front of it ("" for none).
std::string ProgramUnderTest();
std::string RunnerUnderTest();

// True when the program under test is a Windows build (run through a runner).
inline bool TestingWindowsProgram() { return !RunnerUnderTest().empty(); }

}  // namespace ztrx::cli::testing
