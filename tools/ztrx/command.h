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

}  // namespace ztrx::cli
