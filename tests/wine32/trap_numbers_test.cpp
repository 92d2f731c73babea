#include "tests/wine32/trap_numbers.h"

#include <gtest/gtest.h>

namespace {

// The numbers are the x86 exception vectors and Linux signal codes; Wine's
// fault handlers switch on the vector to choose the Windows exception.
struct FaultCase {
  const char* what;
  int signal;
  int si_code;
  int trap_number;
};

TEST(LoaderShimTrapNumbers, AreTheOnesAThirtyTwoBitKernelReports) {
  const FaultCase cases[] = {
      {"page not mapped", 11, 1, 14},
      {"page protected", 11, 2, 14},
      {"protection fault (privileged instruction)", 11, 0x80, 13},
      {"misaligned access", 7, 1, 17},
      {"bus error on a mapped file", 7, 2, 14},
      {"illegal instruction", 4, 1, 6},
      {"integer divide by zero", 8, 1, 0},
      {"integer overflow (into)", 8, 2, 4},
      {"floating-point fault", 8, 3, 16},
      {"not a fault (SIGTERM)", 15, 0, -1},
  };
  for (const FaultCase& c : cases) EXPECT_EQ(TrapNumberOfFault(c.signal, c.si_code), c.trap_number) << c.what;
}

TEST(LoaderShimTrapNumbers, PageFaultErrorCodeKeepsTheWriteBitAndMarksUserMode) {
  EXPECT_EQ(PageFaultErrorCode(0, 1), 4) << "read of a missing page";
  EXPECT_EQ(PageFaultErrorCode(2, 1), 6) << "write to a missing page";
  EXPECT_EQ(PageFaultErrorCode(2, 2), 7) << "write to a protected page";
}

}  // namespace
