#pragma once
// The ztrx tool's commands: one table of commands with their usage and options,
// one option parser, one set of exit statuses. Each command runs with its parsed
// arguments and writes to the given streams, so tests can run a command without
// a process.

#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_format.h"

namespace ztrx::cli {

using Arguments = std::vector<std::string>;

// What every command's exit status means; the same in every command.
enum class ExitStatus : int {
  kOk = 0,         // done, nothing to report
  kFindings = 1,   // ran to its end and found faults: damaged entries, differences, install problems
  kUsage = 2,      // the command line is wrong
  kRefused = 3,    // the input cannot be used: no readable package in the file, trees that cannot be packed
  kFileError = 4,  // a file or folder could not be read or written
};

// One line per status, in order, for every command's --help.
struct ExitStatusText {
  ExitStatus status;
  const char* meaning;
};
std::span<const ExitStatusText> ExitStatusTable();

// An option of a command: `--name VALUE` when `value` is set, a flag otherwise.
struct Option {
  const char* name;
  const char* value;  // the value's placeholder in the help ("DIR"), or nullptr for a flag
  const char* help;   // one or more lines, without the option's name
  bool repeatable = false;  // may be given more than once (options with a value only)
};

// The command line after the command's name, checked against its options.
class ParsedArguments {
 public:
  bool Has(std::string_view option) const { return values_.find(std::string(option)) != values_.end(); }
  // The value given to `option` (the first, for a repeatable one), or `fallback` when it was not given.
  const std::string& Value(std::string_view option, const std::string& fallback = kEmpty) const;
  // Every value given to `option`, in command-line order; empty when it was not given.
  std::vector<std::string> Values(std::string_view option) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  friend class OptionParser;
  static const std::string kEmpty;
  std::map<std::string, std::vector<std::string>> values_;  // a flag holds one empty string
  std::vector<std::string> positional_;
};

// The streams a command writes to, with its name for messages.
struct CommandContext {
  const char* name;
  std::ostream& out;
  std::ostream& err;

  // Writes "ztrx NAME: message" to `err` and returns `status`.
  ExitStatus Fail(ExitStatus status, std::string_view message) const;
  // A usage error: the message and the command's usage line; returns kUsage.
  ExitStatus UsageError(std::string_view message) const;
};

using CommandFunction = ExitStatus (*)(const ParsedArguments& args, const CommandContext& context);

struct Command {
  const char* name;
  const char* usage;        // one line: arguments after the command's name
  const char* summary;      // one line: what it does
  const char* description;  // the --help paragraph
  std::span<const Option> options;
  std::size_t min_positional, max_positional;
  CommandFunction run;
};

// The word for an entry kind in listings and JSON: whole, delta-same,
// delta-other, approx-same, approx-other, ref-same, ref-other.
const char* EntryKindWord(EntryKind kind);

// The program's version, as set in the build.
const char* ProgramVersion();

// Runs `args` (without the program name) against the command table; returns the exit status.
int Run(const Arguments& args, std::ostream& out, std::ostream& err);

// Commands, one file each (cmd_NAME.cpp), listed in commands.cpp with their usage and options.
ExitStatus ListCommand(const ParsedArguments& args, const CommandContext& context);
ExitStatus BuildCommand(const ParsedArguments& args, const CommandContext& context);
ExitStatus ApplyCommand(const ParsedArguments& args, const CommandContext& context);
ExitStatus VerifyCommand(const ParsedArguments& args, const CommandContext& context);

}  // namespace ztrx::cli
