// ztrx apply [--yes | --no | --answers FILE] [--log FILE] INSTALLER-OR-PACKAGE TARGET-DIR:
// runs the installer's own install run against a directory on Linux.
//
// A refused package (unknown method, content that cannot be produced) is kRefused;
// a run that stops early or lists problems kFindings.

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
#include "tools/host/host_files.h"
#include "tools/ztrx/command.h"
#include "tools/ztrx/json.h"
#include "tools/ztrx/progress_printer.h"

namespace ztrx::cli {
namespace {

constexpr std::size_t kHeaderBytes = 0x10000;  // enough for any section table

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
  // `package_bytes`: the package's size, of which the run's percentage is read.
  TerminalUser(std::ostream& out, ProgressPrinter& printer, std::uint64_t package_bytes, AnswerMode mode,
               std::vector<bool> script, std::ostream* log)
      : out_(out), printer_(printer), package_bytes_(package_bytes), mode_(mode), script_(std::move(script)), log_(log) {}

  // Every part is code page 1251 here: the target folder's path and the names alike.
  void ShowMessage(const Text& text, MessageOwner) override {
    ClearProgress();
    out_ << ForTerminal(text.bytes()) << "\n";
    if (log_) *log_ << "{\"box\": \"message\", \"text\": " << JsonStringFromCp1251(text.bytes()) << "}\n";
  }

  bool AskYesNo(const Text& text) override {
    ClearProgress();
    out_ << ForTerminal(text.bytes()) << " [yes/no] ";
    bool answer = Answer();
    if (mode_ != AnswerMode::Ask) out_ << (answer ? "yes" : "no") << "\n";
    if (log_) {
      *log_ << "{\"box\": \"question\", \"text\": " << JsonStringFromCp1251(text.bytes()) << ", \"answer\": \""
            << (answer ? "yes" : "no") << "\"}\n";
    }
    return answer;
  }

  int Progress() const override { return progress_; }
  void SetProgress(int percent) override {
    progress_ = percent;
    const std::uint64_t done = package_bytes_ * static_cast<std::uint64_t>(std::clamp(percent, 0, 100)) / 100;
    printer_.Show({"installing", 0, 0, done, package_bytes_, {}});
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
  void ClearProgress() { printer_.Clear(); }

  std::ostream& out_;
  ProgressPrinter& printer_;
  std::uint64_t package_bytes_;
  AnswerMode mode_;
  std::vector<bool> script_;
  std::size_t next_ = 0;
  std::ostream* log_;
  int progress_ = 0;
};

// Reads an answers file: one "yes" or "no" a line in any letter case (blank lines
// ignored). kFileError when it cannot be read, kUsage for any other line.
ExitStatus ReadAnswers(const std::string& path, std::vector<bool>& answers, std::string& error) {
  std::ifstream in(host::PathOf(path));
  if (!in) {
    error = "cannot read the answers file " + path;
    return ExitStatus::kFileError;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.empty()) continue;
    std::string word = line;
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    if (word != "yes" && word != "no") {
      error = path + ":" + std::to_string(number) + ": expected 'yes' or 'no', found '" + line + "'";
      return ExitStatus::kUsage;
    }
    answers.push_back(word == "yes");
  }
  return ExitStatus::kOk;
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

ExitStatus ApplyCommand(const ParsedArguments& args, const CommandContext& context) {
  std::ostream& out = context.out;
  std::ostream& err = context.err;
  int answer_options = args.Has("--yes") + args.Has("--no") + args.Has("--answers");
  if (answer_options > 1) return context.UsageError("choose one of --yes, --no and --answers");
  AnswerMode mode = args.Has("--yes") ? AnswerMode::Yes
                    : args.Has("--no") ? AnswerMode::No
                    : args.Has("--answers") ? AnswerMode::Script
                                            : AnswerMode::Ask;
  const std::string& answers_path = args.Value("--answers");
  const std::string& log_path = args.Value("--log");
  const std::vector<std::string>& positional = args.positional();

  std::vector<bool> script;
  std::string error;
  if (mode == AnswerMode::Script) {
    ExitStatus read = ReadAnswers(answers_path, script, error);
    if (read != ExitStatus::kOk) return context.Fail(read, error);
  }
  std::optional<std::string> target = host::InstallerPathOfDirectory(positional[1]);
  if (!target) {
    return context.Fail(ExitStatus::kFileError,
                        positional[1] + " is not a directory the installer can name (a path in code page 1251)");
  }
  Stream input = host::OpenFileForReading(positional[0]);
  if (!input.is_open()) {
    return context.Fail(ExitStatus::kFileError, "cannot open " + positional[0]);
  }
  std::optional<PackageLocation> location = PackageLocationOf(input, error);
  if (!location) {
    return context.Fail(error == "cannot read the input" ? ExitStatus::kFileError : ExitStatus::kRefused,
                        positional[0] + ": " + error);
  }
  input = OpenPackageStream(std::move(input), *location);

  std::ofstream log;
  if (!log_path.empty()) {
    log.open(host::PathOf(log_path), std::ios::binary | std::ios::trunc);
    if (!log) {
      return context.Fail(ExitStatus::kFileError, "cannot write " + log_path);
    }
  }
  ProgressPrinter printer(err, ProgressWanted(err));
  TerminalUser user(out, printer, location->end - location->offset, mode, std::move(script),
                    log_path.empty() ? nullptr : &log);
  std::unique_ptr<FileSystem> files = host::MakeFileSystem();
  InstallRunResult result = RunInstall(*target, input, *files, user);
  printer.Clear();
  log.flush();
  if (result.method_refused || result.load_failed) return ExitStatus::kRefused;
  if (result.stopped_early || !result.problems.empty()) return ExitStatus::kFindings;
  return ExitStatus::kOk;
}

}  // namespace ztrx::cli
