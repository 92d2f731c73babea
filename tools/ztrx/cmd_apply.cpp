// ztrx apply [--yes | --no | --answers FILE] [--log FILE] INSTALLER-OR-PACKAGE TARGET-DIR:
// runs the installer's own install run against a directory on Linux.
//
// Exit status: 0 every entry was handled and none is a problem; 1 the run
// stopped early or listed problems; 2 usage error; 3 the package was refused
// (unknown compression method, or its content could not be produced);
// 4 the input or the target directory cannot be used.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "install/install_run.h"
#include "package/package_source.h"
#include "platform/cp1251.h"
#include "platform/posix/posix_file_system.h"
#include "tools/ztrx/command.h"
#include "tools/ztrx/json.h"

namespace ztrx::cli {
namespace {

constexpr std::size_t kHeaderBytes = 0x10000;  // enough for any section table

void PrintApplyHelp(std::ostream& out) {
  out << "usage: ztrx apply [--yes | --no | --answers FILE] [--log FILE] INSTALLER-OR-PACKAGE TARGET-DIR\n\n"
      << "Installs the package of an installer (found at the PackageOffset of its own PE\n"
      << "section table) or a bare package into TARGET-DIR, exactly as the Windows installer\n"
      << "would: same checks, old version search, backups, questions and report. Names are\n"
      << "treated as Windows treats them (case-free lookup, backslash between folders) and\n"
      << "stored as UTF-8. Messages and questions are shown in UTF-8.\n\n"
      << "  --yes           answer Yes to every question\n"
      << "  --no            answer No to every question\n"
      << "  --answers FILE  one 'yes' or 'no' a line, in order; No once the file runs out\n"
      << "  --log FILE      JSON Lines, one object per box in the order shown:\n"
      << "                  {\"box\": \"message\"|\"question\", \"text\": ..., \"answer\": \"yes\"|\"no\"}\n"
      << "  (without an answer option each question is asked on the terminal; end of input is No)\n\n"
      << "Exit status: 0 installed without problems; 1 stopped early or problems listed;\n"
      << "2 usage error; 3 package refused; 4 input or target directory unusable.\n";
}

// Terminal lines end in LF.
std::string ForTerminal(std::string_view cp1251) {
  std::string utf8 = Cp1251ToUtf8(cp1251);
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += utf8[i];
  }
  return out;
}

enum class AnswerMode { Ask, Yes, No, Script };

// The user's side on a terminal: boxes are printed, questions answered by the
// chosen mode, progress drawn on the error stream when it is a terminal.
class TerminalUser : public UserInterface {
 public:
  TerminalUser(std::ostream& out, std::ostream& err, AnswerMode mode, std::vector<bool> script, std::ostream* log,
               bool draw_progress)
      : out_(out), err_(err), mode_(mode), script_(std::move(script)), log_(log), draw_progress_(draw_progress) {}

  void ShowMessage(std::string_view text, MessageOwner) override {
    ClearProgress();
    out_ << ForTerminal(text) << "\n";
    if (log_) *log_ << "{\"box\": \"message\", \"text\": " << JsonStringFromCp1251(text) << "}\n";
  }

  bool AskYesNo(std::string_view text) override {
    ClearProgress();
    out_ << ForTerminal(text) << " [yes/no] ";
    bool answer = Answer();
    if (mode_ != AnswerMode::Ask) out_ << (answer ? "yes" : "no") << "\n";
    if (log_) {
      *log_ << "{\"box\": \"question\", \"text\": " << JsonStringFromCp1251(text) << ", \"answer\": \""
            << (answer ? "yes" : "no") << "\"}\n";
    }
    return answer;
  }

  int Progress() const override { return progress_; }
  void SetProgress(int percent) override {
    progress_ = percent;
    if (draw_progress_) {
      err_ << "\r" << percent << "% " << std::flush;
      progress_shown_ = true;
    }
  }
  void DispatchWaitingMessages() override {}
  void PostQuit() override { ClearProgress(); }

 private:
  bool Answer() {
    switch (mode_) {
      case AnswerMode::Yes:
        return true;
      case AnswerMode::No:
        return false;
      case AnswerMode::Script:
        if (next_ < script_.size()) return script_[next_++];
        return false;
      case AnswerMode::Ask:
        break;
    }
    out_ << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
      out_ << "\n";
      return false;
    }
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    return line == "y" || line == "yes";
  }
  void ClearProgress() {
    if (progress_shown_) err_ << "\r      \r" << std::flush;
    progress_shown_ = false;
  }

  std::ostream& out_;
  std::ostream& err_;
  AnswerMode mode_;
  std::vector<bool> script_;
  std::size_t next_ = 0;
  std::ostream* log_;
  bool draw_progress_;
  bool progress_shown_ = false;
  int progress_ = 0;
};

// Reads an answers file: one "yes" or "no" a line (blank lines ignored).
bool ReadAnswers(const std::string& path, std::vector<bool>& answers, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the answers file " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.empty()) continue;
    if (line != "yes" && line != "no") {
      error = path + ":" + std::to_string(number) + ": expected 'yes' or 'no', found '" + line + "'";
      return false;
    }
    answers.push_back(line == "yes");
  }
  return true;
}

// Where the package lies in the input (FindPackageInFile), from its first bytes.
std::optional<PackageLocation> PackageLocationOf(Stream& input, std::string& error) {
  std::optional<ByteBuffer> head = ByteBuffer::Allocate(kHeaderBytes);
  if (!head) return std::nullopt;
  std::int64_t got = ReadFully(input, head->data(), kHeaderBytes);
  if (got < 0) {
    error = "cannot read the input";
    return std::nullopt;
  }
  head->Resize(static_cast<std::size_t>(got));
  return FindPackageInFile(head->span(), input.GetSize(), error);
}

}  // namespace

int ApplyCommand(const Arguments& args, std::ostream& out, std::ostream& err) {
  AnswerMode mode = AnswerMode::Ask;
  std::string answers_path;
  std::string log_path;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      PrintApplyHelp(out);
      return 0;
    }
    if (arg == "--yes" || arg == "--no" || arg == "--answers") {
      if (mode != AnswerMode::Ask) {
        err << "ztrx apply: choose one of --yes, --no and --answers\n";
        return 2;
      }
      mode = arg == "--yes" ? AnswerMode::Yes : arg == "--no" ? AnswerMode::No : AnswerMode::Script;
      if (mode == AnswerMode::Script) {
        if (++i == args.size()) {
          err << "ztrx apply: --answers needs a file\n";
          return 2;
        }
        answers_path = args[i];
      }
    } else if (arg == "--log") {
      if (++i == args.size()) {
        err << "ztrx apply: --log needs a file\n";
        return 2;
      }
      log_path = args[i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      err << "ztrx apply: unknown option " << arg << "\n";
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    PrintApplyHelp(err);
    return 2;
  }

  std::vector<bool> script;
  std::string error;
  if (mode == AnswerMode::Script && !ReadAnswers(answers_path, script, error)) {
    err << "ztrx apply: " << error << "\n";
    return 2;
  }
  std::optional<std::string> target = WindowsPathOfHostDirectory(positional[1]);
  if (!target) {
    err << "ztrx apply: " << positional[1]
        << " is not a directory whose path code page 1251 can write (without backslashes)\n";
    return 4;
  }
  Stream input = OpenHostFileForReading(positional[0]);
  if (!input.is_open()) {
    err << "ztrx apply: cannot open " << positional[0] << "\n";
    return 4;
  }
  std::optional<PackageLocation> location = PackageLocationOf(input, error);
  if (!location) {
    err << "ztrx apply: " << positional[0] << ": " << error << "\n";
    return 4;
  }
  input = OpenPackageStream(std::move(input), *location);

  std::ofstream log;
  if (!log_path.empty()) {
    log.open(log_path, std::ios::binary | std::ios::trunc);
    if (!log) {
      err << "ztrx apply: cannot write " << log_path << "\n";
      return 4;
    }
  }
  TerminalUser user(out, err, mode, std::move(script), log_path.empty() ? nullptr : &log,
                    ::isatty(STDERR_FILENO) == 1 && &err == &std::cerr);
  PosixFileSystem files;
  InstallRunResult result = RunInstall(*target, input, files, user);
  log.flush();
  if (result.method_refused || result.load_failed) return 3;
  if (result.stopped_early || !result.problems.empty()) return 1;
  return 0;
}

}  // namespace ztrx::cli
