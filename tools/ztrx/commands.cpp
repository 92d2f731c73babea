#include <ostream>
#include <string_view>

#include "tools/ztrx/command.h"

namespace ztrx::cli {
namespace {

constexpr Command kCommands[] = {
    // {name, usage, summary, function}: one line per command.
    {"list", "[--json] FILE", "list the package of an installer or a bare package", ListCommand},
    {"build", "--old DIR --new DIR [--version TAG] [--stub EXE] [--level N] [--method 0|1] [--json] [--no-verify] -o OUT", "make the package or installer that turns the old tree into the new one", BuildCommand},
    {"apply", "[--yes | --no | --answers FILE] [--log FILE] INSTALLER-OR-PACKAGE TARGET-DIR", "install a package into a directory headlessly, as the installer would", ApplyCommand},
    {"verify", "--old DIR --new DIR PACKAGE-OR-INSTALLER", "check that a package rebuilds the new tree from the old one", VerifyCommand},
};

void PrintUsage(std::ostream& out) {
  out << "usage: ztrx COMMAND [ARGS]\n\ncommands:\n";
  for (const Command& command : kCommands) {
    out << "  " << command.name << " " << command.usage << "\n      " << command.summary << "\n";
  }
  out << "\nztrx COMMAND --help shows a command's options.\n";
}

}  // namespace

int Run(const Arguments& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(args.empty() ? err : out);
    return args.empty() ? 2 : 0;
  }
  for (const Command& command : kCommands) {
    if (args[0] == command.name) return command.run(Arguments(args.begin() + 1, args.end()), out, err);
  }
  err << "ztrx: unknown command '" << args[0] << "'\n";
  PrintUsage(err);
  return 2;
}

}  // namespace ztrx::cli
