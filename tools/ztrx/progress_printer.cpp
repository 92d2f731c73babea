/*
 * Draws a single rewritten line of progress on the error stream. Show updates the current stage,
 * stays silent until the quiet period since construction has passed, and throttles redraws to
 * kRedrawSeconds except when the stage changes. Format builds the text from a ProgressState, Clear
 * erases the line before other output, and the destructor clears it too. VerifyProgressTo adapts
 * verification's progress reports into Show calls.
 */
#include "tools/ztrx/progress_printer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/cp1251.h"
#include "tools/host/host_files.h"

namespace ztrx::cli {
namespace {

constexpr std::size_t kNameWidth = 40;

std::string Mebibytes(std::uint64_t bytes) {
  char text[32];
  // Example: 1572864 bytes prints as "1.5".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string Duration(double seconds) {
  // Rounds to the nearest second. For example, 125 s prints "2 min 5 s" and 3725 s prints "1 h 2
  // min", dropping the seconds from an hour up.
  const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Compares stream identity, so a string stream handed in by a test never gets progress, even on a
// terminal.
bool ProgressWanted(const std::ostream& err) { return &err == &std::cerr && host::ErrorStreamIsTerminal(); }

double ProgressPrinter::QuietSecondsFromEnvironment() {
  const char* text = std::getenv("ZTRX_PROGRESS_DELAY");
  if (text == nullptr || *text == '\0') return kQuietSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  // The whole text must be a number of zero or more seconds; "1.5" gives 1.5, while "2s", "-1" or
  // an empty value fall back to kQuietSeconds.
  return *end == '\0' && seconds >= 0 ? seconds : kQuietSeconds;
}

ProgressPrinter::ProgressPrinter(std::ostream& out, bool enabled, SecondsClock clock, double quiet_seconds)
    : out_(out), enabled_(enabled), clock_(std::move(clock)), quiet_seconds_(quiet_seconds) {
  // The clock is read only for an enabled printer; a disabled one never calls it.
  if (enabled_) started_ = stage_started_ = clock_();
}

ProgressPrinter::~ProgressPrinter() { Clear(); }

std::string ProgressPrinter::Format(const ProgressState& state, double stage_seconds) {
  std::string line(state.stage);
  std::string parts;
  if (state.files_total > 0) {
    parts += std::to_string(state.files_done) + "/" + std::to_string(state.files_total) + " files";
  }
  if (state.bytes_total > 0) {
    // Clamping keeps the percentage at or below 100 when a stage reports more bytes than it
    // announced.
    const std::uint64_t done = std::min(state.bytes_done, state.bytes_total);
    parts += (parts.empty() ? "" : ", ") + Mebibytes(done) + "/" + Mebibytes(state.bytes_total) + " MiB (" +
             std::to_string(done * 100 / state.bytes_total) + "%)";
    // The rest at the stage's pace so far; none before the pace is known.
    if (done > 0 && done < state.bytes_total && stage_seconds >= 1.0) {
      // Linear extrapolation from the stage's pace. For example, 25 of 100 bytes done after 10 s
      // gives 10 * 75 / 25 = 30 s left.
      const double left = stage_seconds * static_cast<double>(state.bytes_total - done) / static_cast<double>(done);
      parts += ", about " + Duration(left) + " left";
    }
  }
  if (!parts.empty()) line += ": " + parts;
  if (!state.name.empty()) {
    std::string name(state.name);
    // Keeps the last 37 characters after "...", so the shown name is exactly 40 characters and the
    // file's own name at the end stays visible.
    if (name.size() > kNameWidth) name = "..." + name.substr(name.size() - (kNameWidth - 3));
    line += "  " + name;
  }
  return line;
}

void ProgressPrinter::Show(const ProgressState& state) {
  if (!enabled_) return;
  const double now = clock_();
  // The stage is tracked even during the quiet period, so the estimate of time left measures from
  // the stage's real start.
  const bool new_stage = state.stage != stage_;
  if (new_stage) {
    stage_ = state.stage;
    stage_started_ = now;
  }
  // The quiet period counts from construction, not from the stage, so a run of short stages still
  // shows once two seconds have passed overall.
  if (now - started_ < quiet_seconds_) return;
  if (!new_stage && drawn_ && now - drawn_at_ < kRedrawSeconds) return;
  // The carriage return and the erase-to-end-of-line sequence overwrite the previous line in
  // place, without scrolling.
  out_ << "\r\033[K" << Format(state, now - stage_started_) << std::flush;
  drawn_ = true;
  drawn_at_ = now;
}

void ProgressPrinter::Clear() {
  if (!drawn_) return;
  out_ << "\r\033[K" << std::flush;
  drawn_ = false;
}

packer::VerifyProgressHook VerifyProgressTo(ProgressPrinter& printer) {
  return [&printer](const packer::VerifyProgress& progress) {
    std::string stage = progress.stage;
    // The tree index is shown from 1, for example "(old tree 2/3)" for tree 1 of 3; with a single
    // old tree nothing is added.
    if (progress.trees > 1) stage += " (old tree " + std::to_string(progress.tree + 1) + "/" + std::to_string(progress.trees) + ")";
    std::string name = Cp1251ToUtf8(progress.name);
    // Package names use backslashes between folders; they are shown with forward slashes.
    std::replace(name.begin(), name.end(), '\\', '/');
    printer.Show({stage, progress.files_done, progress.files_total, progress.bytes_done, progress.bytes_total, name});
  };
}

}  // namespace ztrx::cli
