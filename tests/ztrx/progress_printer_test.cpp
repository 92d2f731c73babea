// The progress line: drawn only on a terminal, only for work past the quiet
// time, at most a few times a second, and erased before other output.

#include "tools/ztrx/progress_printer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ztrx::cli {
namespace {

// Clock() captures `this`, so the FakeClock must outlive the printer it is given to. Each read
// returns the current `now`, so the tests move time just by adding to it.
struct FakeClock {
  double now = 100.0;
  SecondsClock Clock() {
    return [this] { return now; };
  }
};

// A planning state out of 10 files and 100 MiB (100u << 20 bytes) with a fixed file name; only
// files and bytes done vary.
ProgressState Planning(std::uint64_t files_done, std::uint64_t bytes_done) {
  return {"planning", files_done, 10, bytes_done, 100u << 20, "folder/big.bin"};
}

TEST(ProgressPrinter, DrawsNothingDuringTheQuietTimeNorWhenDisabled) {
  for (bool enabled : {true, false}) {
    FakeClock clock;
    std::ostringstream out;
    {
      // The last argument is the quiet time in seconds. The Show at 1.9 s writes nothing, and the
      // one at 2.1 s draws only when the printer is enabled.
      ProgressPrinter printer(out, enabled, clock.Clock(), 2.0);
      printer.Show(Planning(0, 0));
      clock.now += 1.9;
      printer.Show(Planning(1, 10u << 20));
      EXPECT_EQ(out.str(), "") << "enabled " << enabled;
      clock.now += 0.2;
      printer.Show(Planning(2, 20u << 20));
      printer.Clear();
    }
    if (enabled) {
      EXPECT_NE(out.str(), "");
    } else {
      EXPECT_EQ(out.str(), "");
    }
  }
}

TEST(ProgressPrinter, ShowsFilesBytesAndTheTimeLeftAtTheStagePace) {
  FakeClock clock;
  std::ostringstream out;
  ProgressPrinter printer(out, true, clock.Clock(), 2.0);
  printer.Show(Planning(0, 0));
  clock.now += 4.0;  // a quarter of the bytes in 4 s: 12 s left
  printer.Show(Planning(3, 25u << 20));
  // The drawn line opens with a carriage return and erase-to-end-of-line. It shows the files, then
  // MiB to one decimal, the percent of bytes, the time left, and the file name after two spaces.
  EXPECT_EQ(out.str(), "\r\033[Kplanning: 3/10 files, 25.0/100.0 MiB (25%), about 12 s left  folder/big.bin");
}

TEST(ProgressPrinter, RedrawsAtMostFourTimesASecondButANewStageAtOnce) {
  FakeClock clock;
  std::ostringstream out;
  // With a quiet time of 0 the first Show draws at once, and a second Show in the same stage 0.1 s
  // later is dropped. A stage change still draws immediately, and 0.3 s after that draw a redraw
  // is allowed.
  ProgressPrinter printer(out, true, clock.Clock(), 0.0);
  printer.Show(Planning(1, 1));
  const std::string first = out.str();
  clock.now += 0.1;
  printer.Show(Planning(2, 2));
  EXPECT_EQ(out.str(), first);
  printer.Show({"compressing", 0, 0, 5, 10, ""});
  // With 0 files in total, the files part is left out, and 5 of 10 bytes shows as 0.0/0.0 MiB but
  // 50%.
  EXPECT_EQ(out.str(), first + "\r\033[Kcompressing: 0.0/0.0 MiB (50%)");
  clock.now += 0.3;
  printer.Show({"compressing", 0, 0, 6, 10, ""});
  EXPECT_NE(out.str().find("(60%)"), std::string::npos);
}

TEST(ProgressPrinter, ClearErasesOnlyALineItDrew) {
  FakeClock clock;
  std::ostringstream out;
  ProgressPrinter printer(out, true, clock.Clock(), 2.0);
  // Clear writes nothing before any draw, nor after a Show still inside the quiet time.
  printer.Clear();
  printer.Show(Planning(0, 0));
  printer.Clear();
  EXPECT_EQ(out.str(), "");
  clock.now += 3;
  printer.Show(Planning(1, 1));
  printer.Clear();
  printer.Clear();
  EXPECT_TRUE(out.str().ends_with("big.bin\r\033[K"));
  // Searching from position 1 skips the opening erase, so the only other one is the final 4 bytes:
  // the second Clear added nothing.
  EXPECT_EQ(out.str().find("\r\033[K", 1), out.str().size() - 4);
}

TEST(ProgressPrinter, FormatsEachKindOfStage) {
  struct Case {
    ProgressState state;
    double seconds;
    const char* line;
  };
  const std::string long_name(60, 'n');
  // No time left is shown at 0 bytes or when done. At 1 of 3 MiB in 90 s, the 2 MiB left take 180
  // s, shown as 3 min 0 s. At 1 of 2 bytes in 4000 s, 4000 s are left, shown as 1 h 6 min.
  const Case cases[] = {
      {{"installing", 0, 0, 0, 3u << 20, ""}, 5.0, "installing: 0.0/3.0 MiB (0%)"},
      {{"installing", 0, 0, 1u << 20, 3u << 20, ""}, 0.5, "installing: 1.0/3.0 MiB (33%)"},
      {{"installing", 0, 0, 1u << 20, 3u << 20, ""}, 90.0, "installing: 1.0/3.0 MiB (33%), about 3 min 0 s left"},
      {{"comparing", 4, 4, 3u << 20, 3u << 20, ""}, 9.0, "comparing: 4/4 files, 3.0/3.0 MiB (100%)"},
      {{"planning", 0, 0, 1, 2, ""}, 4000.0, "planning: 0.0/0.0 MiB (50%), about 1 h 6 min left"},
      {{"reading", 1, 2, 0, 0, long_name}, 1.0, nullptr},
  };
  for (const Case& c : cases) {
    const std::string line = ProgressPrinter::Format(c.state, c.seconds);
    if (c.line != nullptr) {
      EXPECT_EQ(line, c.line);
    } else {
      // The 60-character name keeps its last 37 characters after "...", so the whole line is 18 +
      // 2 + 3 + 37 = 60 characters.
      EXPECT_EQ(line, "reading: 1/2 files  ..." + long_name.substr(23));
    }
  }
}

}  // namespace
}  // namespace ztrx::cli
