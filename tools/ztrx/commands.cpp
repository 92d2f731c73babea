/*
 * Dispatches the ztrx command line. Run handles top-level help and --version, then picks the
 * command named by the first argument. It shows that command's help when --help or -h comes before
 * any "--"; otherwise OptionParser fills a ParsedArguments, which goes to the command's run
 * function along with a CommandContext. The constant tables kCommands and the per-command option
 * arrays drive parsing, the usage line and the help text alike, so an option or command is added
 * once, in its table. Parse errors go through UsageError to the error stream with status kUsage,
 * and every help text ends with the shared exit status table.
 */
#include <ostream>
#include <string_view>

#include "tools/ztrx/command.h"

#ifndef ZTRX_VERSION
#error "ZTRX_VERSION comes from the project version in CMake"
#endif

namespace ztrx::cli {

// One empty string with static storage, so a reference to it stays valid after any call that
// returns it.
const std::string ParsedArguments::kEmpty;

// A repeated option returns its first value. The result may be a reference to `fallback` itself,
// so the caller's fallback must outlive the returned reference.
const std::string& ParsedArguments::Value(std::string_view option, const std::string& fallback) const {
  auto found = values_.find(std::string(option));
  return found == values_.end() ? fallback : found->second.front();
}

// Returns a copy of every value in the order given; an option never given yields an empty vector,
// and a flag without a value yields one empty string per occurrence.
std::vector<std::string> ParsedArguments::Values(std::string_view option) const {
  auto found = values_.find(std::string(option));
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

const char* ProgramVersion() { return ZTRX_VERSION; }

// The order of the entries is the order in which PrintExitStatuses prints them; the embedded
// newline plus five spaces keeps continuation lines under the text column.
std::span<const ExitStatusText> ExitStatusTable() {
  static constexpr ExitStatusText kTable[] = {
      {ExitStatus::kOk, "done"},
      {ExitStatus::kFindings,
       "faults found: damaged entries (list), differences (verify, and build before\n"
       "     writing), problems or an early stop (apply)"},
      {ExitStatus::kUsage, "usage error"},
      {ExitStatus::kRefused,
       "input refused: no readable package in the file (unknown method, broken\n"
       "     compressed data), or trees that cannot be packed (build)"},
      {ExitStatus::kFileError, "a file or folder could not be read or written"},
  };
  return kTable;
}

namespace {

// Each Option is name, value placeholder (nullptr for a flag that takes no value), help text and,
// optionally, whether it may be repeated. Newlines in the help text are re-indented by
// PrintCommandHelp.
constexpr Option kListOptions[] = {
    {"--json", nullptr,
     "one JSON object: {\"offset\", \"method\", \"unpacked_size\", \"entries\":\n"
     "[{\"kind\": \"whole\"|\"delta-other\"|\"delta-same\"|\n"
     "\"approx-other\"|\"approx-same\"|\"ref-other\"|\"ref-same\", \"name\",\n"
     "\"old_name\", \"old_size\", \"data_length\", \"checked\", \"new_size\",\n"
     "\"new_hash\", \"damage\"}], \"damage\"}; old_name is null but for\n"
     "delta-other, approx-other and ref-other,\n"
     "old_size null for whole files; an entry inside a Checked entry is\n"
     "listed as itself with checked true, NewSize as new_size and NewHash\n"
     "as new_hash (16 hexadecimal digits), else checked is false and both\n"
     "are null; damage null for a sound entry or package; for method 0\n"
     "unpacked_size is the content's size"},
};

// Only --old is marked repeatable here; giving any other option twice makes OptionParser report
// "given twice".
constexpr Option kBuildOptions[] = {
    {"--old", "DIR",
     "a tree users have now; repeated for several: a file that differs\n"
     "between them carries a delta from each of its old versions",
     true},
    {"--new", "DIR", "the tree the update makes"},
    {"-o", "OUT", "the file to write"},
    {"--version", "TAG", "a leading VERSION entry: TAG goes into the names of backup copies"},
    {"--stub", "EXE",
     "the installer's program image; without it an OUT ending in .exe gets the\n"
     "stub installed with ztrx (see below), any other OUT the bare package"},
    {"--level", "N", "UCL compression level 1..10 (default 10, the smallest)"},
    {"--method", "M", "2 LZMA (default), 1 NRV2E blocks (the classic packages), 0 stored"},
    {"--lzma", "SETTINGS",
     "method 2's encoder settings, KNOB=VALUE separated by commas: lc, lp, pb,\n"
     "dict (bytes, or with k or m), fb (nice length 5..273), mf (bt2, bt3, bt4,\n"
     "hc4), mc (match cycles), eos (1: end marker); the defaults are the tuned ones"},
    {"--jobs", "N",
     "threads that compute deltas and compress (default: one per hardware\n"
     "thread); the package is the same for every N"},
    {"--json", nullptr, "the summary as one JSON object"},
    {"--no-verify", nullptr, "skip applying the package to a copy of the old tree before writing"},
    {"--for-old-stubs", nullptr,
     "a package for installer stubs that predate the checked,\n"
     "approximate and reference-aware kinds: no entry inside a Checked\n"
     "entry (no check of the file it makes), and deltas only as copies\n"
     "and inserts (the kinds delta-same, delta-other)"},
    {"--exact-deltas", nullptr, "the earlier name of --for-old-stubs"},
};

constexpr Option kApplyOptions[] = {
    {"--yes", nullptr, "answer Yes to every question"},
    {"--no", nullptr, "answer No to every question"},
    {"--answers", "FILE", "one 'yes' or 'no' a line (any letter case), in order; No once the file runs out"},
    {"--log", "FILE",
     "JSON Lines, one object per box in the order shown:\n"
     "{\"box\": \"message\"|\"question\", \"text\": ..., \"answer\": \"yes\"|\"no\"}"},
};

constexpr Option kVerifyOptions[] = {
    {"--old", "DIR", "a tree users have now; repeated: the package must serve each", true},
    {"--new", "DIR", "the tree the package must make of it"},
};

// After the texts, each Command names its options, the least and most positional arguments, and
// its run function. So list and verify take exactly one positional argument, apply exactly two,
// and build none, since its OUT arrives through -o.
constexpr Command kCommands[] = {
    {"list", "[--json] FILE", "list the package of an installer or a bare package",
     "Lists the update package of FILE: an installer (the package starts at the\n"
     "PackageOffset computed from the file's own PE section table) or a bare package.\n"
     "Prints the package offset, the compression method, the unpacked size and, for\n"
     "each entry, its kind, Name, OldName, OldSize, data length and whether it\n"
     "carries a check (CHECK xxh64: it travels inside a Checked entry). Names are\n"
     "shown in UTF-8, decoded from code page 1251. Every entry that can be read is\n"
     "listed; a damaged one is marked with what is wrong (a name the installer\n"
     "refuses, a delta that copies from outside its old version or runs past its\n"
     "entry, a Checked entry without an inner entry or with one of another name,\n"
     "a file or delta that cannot match its check). Each alternative of a Checked\n"
     "entry with several inner entries is listed as an entry of its own.",
     kListOptions, 1, 1, ListCommand},
    {"build", "--old DIR [--old DIR ...] --new DIR [--version TAG] [--stub EXE] [--level N] [--method 0|1|2] [--lzma SETTINGS] [--jobs N] [--json] [--no-verify] [--for-old-stubs] -o OUT",
     "make the package or installer that turns the old tree into the new one",
     "Writes the update package that turns the tree --old into the tree --new, or an\n"
     "installer: the stub's program image followed by the package. Unchanged files\n"
     "get no entry; each changed or new file travels whole, as a delta against its\n"
     "own old version, or as a delta against another old file (renamed, moved,\n"
     "copied), whichever is smallest; a delta is made of exact copies and inserts\n"
     "or of approximate copies (old bytes plus small differences), whichever\n"
     "compresses smaller. Each entry travels inside a Checked entry that holds the\n"
     "new file's size and XXH64 hash: the installer writes nothing that does not\n"
     "match them, and passes over old versions of the right size that rebuild\n"
     "other bytes. Files only in the old tree stay on users'\n"
     "machines (the installer never deletes) and are listed. The package is applied\n"
     "to a scratch copy of the old tree and checked before anything is written.\n"
     "With --old given more than once, one package serves every old tree: a file\n"
     "that differs between them carries a delta from each of its old versions, and\n"
     "the installer takes the first whose old version it finds, without a question.\n"
     "Old versions of 64 MiB or more are matched by hashes of 32-byte blocks (memory\n"
     "about four times the largest file plus 256 MiB); only files below 64 MiB are\n"
     "weighed in the reference-aware form.\n\n"
     "Without --stub, an OUT ending in .exe gets the installer stub installed with\n"
     "ztrx: share/ztrx/installer.exe beside the program's bin/ folder (for\n"
     "/usr/bin/ztrx: /usr/share/ztrx/installer.exe), or installer.exe beside the\n"
     "program (the Windows zip).",
     kBuildOptions, 0, 0, BuildCommand},
    {"apply", "[--yes | --no | --answers FILE] [--log FILE] INSTALLER-OR-PACKAGE TARGET-DIR",
     "install a package into a directory headlessly, as the installer would",
     "Installs the package of an installer (found at the PackageOffset of its own PE\n"
     "section table) or a bare package into TARGET-DIR, exactly as the Windows installer\n"
     "would: same checks, old version search, backups, questions and report. Names are\n"
     "treated as Windows treats them (case-free lookup, backslash between folders).\n"
     "Messages and questions are shown in UTF-8. Without an answer option each question\n"
     "is asked on the terminal; end of input is No.",
     kApplyOptions, 2, 2, ApplyCommand},
    {"verify", "--old DIR [--old DIR ...] --new DIR PACKAGE-OR-INSTALLER", "check that a package rebuilds the new tree from the old one",
     "Installs the package (a bare package, or the one appended to an installer) into\n"
     "a scratch copy of DIR --old as the installer would, answering No to every\n"
     "question, and compares the result with DIR --new (with --old given more than\n"
     "once, from each old tree in turn). Every new file must be rebuilt\n"
     "byte for byte; besides them only the old files and the backup copies of replaced\n"
     "files may stand there. Each difference is named on its own line.",
     kVerifyOptions, 1, 1, VerifyCommand},
};

// Statuses are printed as their integer values, so the text matches what a shell sees as the exit
// code.
void PrintExitStatuses(std::ostream& out) {
  out << "Exit status (the same for every command):\n";
  for (const ExitStatusText& line : ExitStatusTable()) {
    out << "  " << static_cast<int>(line.status) << "  " << line.meaning << "\n";
  }
}

// The usage line and summary of each command come straight from kCommands, so the overview lists
// commands in table order.
void PrintUsage(std::ostream& out) {
  out << "usage: ztrx COMMAND [ARGS]\n       ztrx --version\n\ncommands:\n";
  for (const Command& command : kCommands) {
    out << "  " << command.name << " " << command.usage << "\n      " << command.summary << "\n";
  }
  out << "\nztrx COMMAND --help shows a command's options.\n\n";
  PrintExitStatuses(out);
}

// Each option's head (name plus placeholder) is padded to 16 columns after a two-space indent,
// putting help text at column 18. For example, "--old DIR" is 9 characters and gets 7 spaces. A
// head of 16 or more gets a single space.
void PrintCommandHelp(const Command& command, std::ostream& out) {
  out << "usage: ztrx " << command.name << " " << command.usage << "\n\n" << command.description << "\n\n";
  for (const Option& option : command.options) {
    std::string head = std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
    out << "  " << head << std::string(head.size() < 16 ? 16 - head.size() : 1, ' ');
    // Every newline in the help text is followed by 18 spaces, so continuation lines line up under
    // the first line of the help.
    for (char c : std::string_view(option.help)) {
      out << c;
      if (c == '\n') out << std::string(18, ' ');
    }
    out << "\n";
  }
  out << "  --help          this text\n\n";
  // The progress note is left out only for the command whose run function is ListCommand; every
  // other command gets it.
  if (command.run != ListCommand) {
    out << "On a terminal, work that lasts over two seconds shows one line of progress on\n"
           "standard error (stage, files and bytes done, time left); none when standard\n"
           "error is not a terminal (ZTRX_PROGRESS_DELAY=SECONDS changes the wait).\n\n";
  }
  PrintExitStatuses(out);
}

}  // namespace

// Prefixes the message with the command name and returns `status` unchanged, so callers can write
// return context.Fail(...).
ExitStatus CommandContext::Fail(ExitStatus status, std::string_view message) const {
  err << "ztrx " << name << ": " << message << "\n";
  return status;
}

// Looks up the command by name to append its usage line; the status is kUsage even when no command
// matches.
ExitStatus CommandContext::UsageError(std::string_view message) const {
  for (const Command& command : kCommands) {
    if (std::string_view(command.name) == name) {
      err << "ztrx " << name << ": " << message << "\nusage: ztrx " << name << " " << command.usage << "\n";
    }
  }
  return ExitStatus::kUsage;
}

// Options may stand anywhere among the positional arguments; "--" ends them.
class OptionParser {
 public:
  explicit OptionParser(const Command& command) : command_(command) {}

  // Fills `parsed`, or returns an error message.
  std::string Parse(const Arguments& args, ParsedArguments& parsed) const {
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        parsed.positional_.push_back(arg);
        continue;
      }
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      const Option* option = Find(arg);
      if (option == nullptr) return "unknown option '" + arg + "'";
      // Relies on values_ already holding the earlier occurrence, so the duplicate check must come
      // before the push_back below.
      if (parsed.Has(arg) && !option->repeatable) return "'" + arg + "' given twice";
      if (option->value != nullptr) {
        // An option that takes a value consumes the next argument whatever it looks like, so
        // "--old --new" gives --old the value "--new".
        if (i + 1 == args.size()) return "'" + arg + "' needs " + option->value;
        parsed.values_[arg].push_back(args[++i]);
      } else {
        // A flag is stored with one empty value so that Has and Values see it like any other
        // option.
        parsed.values_[arg].push_back("");
      }
    }
    std::size_t count = parsed.positional_.size();
    if (count < command_.min_positional) return "missing arguments";
    // Names the first surplus argument. With max_positional 1 and positional arguments a, b, c,
    // the message names b.
    if (count > command_.max_positional) return "unexpected argument '" + parsed.positional_[command_.max_positional] + "'";
    return "";
  }

 private:
  const Option* Find(std::string_view name) const {
    for (const Option& option : command_.options) {
      if (name == option.name) return &option;
    }
    return nullptr;
  }
  const Command& command_;
};

int Run(const Arguments& args, std::ostream& out, std::ostream& err) {
  // With no arguments at all, usage goes to the error stream with status kUsage; an explicit help
  // request prints to standard output and returns kOk.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintUsage(args.empty() ? err : out);
    return static_cast<int>(args.empty() ? ExitStatus::kUsage : ExitStatus::kOk);
  }
  if (args[0] == "--version") {
    out << "ztrx " << ProgramVersion() << "\n";
    return static_cast<int>(ExitStatus::kOk);
  }
  for (const Command& command : kCommands) {
    if (args[0] != command.name) continue;
    // The command name is dropped, so OptionParser and the command see only that command's own
    // arguments.
    Arguments rest(args.begin() + 1, args.end());
    // The help check runs before parsing, so "--help" shows the command's help even alongside
    // unknown options or missing arguments. An argument after "--" is not treated as a help
    // request.
    for (const std::string& arg : rest) {
      if (arg == "--") break;
      if (arg == "--help" || arg == "-h") {
        PrintCommandHelp(command, out);
        return static_cast<int>(ExitStatus::kOk);
      }
    }
    CommandContext context{command.name, out, err};
    ParsedArguments parsed;
    std::string error = OptionParser(command).Parse(rest, parsed);
    if (!error.empty()) return static_cast<int>(context.UsageError(error));
    // The command's own ExitStatus becomes the process exit code.
    return static_cast<int>(command.run(parsed, context));
  }
  // Reached only when no table entry matches the first argument.
  err << "ztrx: unknown command '" << args[0] << "'\n";
  PrintUsage(err);
  return static_cast<int>(ExitStatus::kUsage);
}

}  // namespace ztrx::cli
