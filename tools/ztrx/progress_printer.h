#pragma once
// One line of progress on the error stream for work that lasts: the stage,
// files and bytes done, and an estimate of the time left. Used by build,
// apply and verify; drawn only when the error stream is a terminal.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/packer/verify.h"

namespace ztrx::cli {

struct ProgressState {
  std::string_view stage;  // "planning", "compressing", "installing", ...
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;  // 0: the stage does not count files
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;  // 0: the stage does not count bytes
  std::string_view name;          // the file worked on (UTF-8), if any
};

// Seconds from any fixed point; the printer's clock (tests give their own).
using SecondsClock = std::function<double()>;
double MonotonicSeconds();

class ProgressPrinter {
 public:
  // Nothing is drawn for work shorter than this (the environment variable
  // ZTRX_PROGRESS_DELAY, in seconds, changes it: QuietSecondsFromEnvironment).
  static constexpr double kQuietSeconds = 2.0;
  // The line is redrawn at most this often (a new stage is drawn at once).
  static constexpr double kRedrawSeconds = 0.25;

  // `enabled`: whether `out` is a terminal that may show progress; a
  // disabled printer writes nothing at all.
  ProgressPrinter(std::ostream& out, bool enabled, SecondsClock clock = MonotonicSeconds,
                  double quiet_seconds = QuietSecondsFromEnvironment());
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;
  ~ProgressPrinter();

  void Show(const ProgressState& state);
  // Erases the line, if one is drawn, before other output.
  void Clear();

  // The line for `state` after `stage_seconds` in its stage (no control characters).
  static std::string Format(const ProgressState& state, double stage_seconds);

  // ZTRX_PROGRESS_DELAY when it holds a number of seconds from 0, else kQuietSeconds.
  static double QuietSecondsFromEnvironment();

 private:
  std::ostream& out_;
  bool enabled_;
  SecondsClock clock_;
  double quiet_seconds_;
  double started_ = 0;
  double stage_started_ = 0;
  double drawn_at_ = -1;
  std::string stage_;
  bool drawn_ = false;
};

// Verification's progress drawn by `printer` (which must outlive the hook).
packer::VerifyProgressHook VerifyProgressTo(ProgressPrinter& printer);

// The printer for a command's error stream: enabled when it is the process's
// standard error and that is a terminal.
bool ProgressWanted(const std::ostream& err);

}  // namespace ztrx::cli
