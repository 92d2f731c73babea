#pragma once
// The ztrx tool's commands: each runs with its own arguments and writes to the
// given streams, so tests can run a command without a process.

#include <iosfwd>
#include <string>
#include <vector>

namespace ztrx::cli {

using Arguments = std::vector<std::string>;

// Exit status: 0 success; each command documents its other values.
using CommandFunction = int (*)(const Arguments& args, std::ostream& out, std::ostream& err);

struct Command {
  const char* name;
  const char* usage;    // one line: arguments after the command's name
  const char* summary;  // one line: what it does
  CommandFunction run;
};

// Runs `args` (without the program name) against the command table.
int Run(const Arguments& args, std::ostream& out, std::ostream& err);

// Commands, one file each (cmd_NAME.cpp), declared here and listed in commands.cpp.

// ztrx list [--json] FILE (cmd_list.cpp): 0 listed, 1 unreadable or damaged, 2 usage.
int ListCommand(const Arguments& args, std::ostream& out, std::ostream& err);

// ztrx build (cmd_build.cpp): 0 written, 1 cannot pack, 2 usage, 3 verification failed, 4 read/write failure.
int BuildCommand(const Arguments& args, std::ostream& out, std::ostream& err);

// ztrx apply (cmd_apply.cpp): 0 installed without problems, 1 stopped early or problems listed, 2 usage,
// 3 package refused, 4 input or target directory unusable.
int ApplyCommand(const Arguments& args, std::ostream& out, std::ostream& err);

// ztrx verify (cmd_verify.cpp): 0 the package rebuilds the new tree, 1 differences or unreadable, 2 usage.
int VerifyCommand(const Arguments& args, std::ostream& out, std::ostream& err);

}  // namespace ztrx::cli
