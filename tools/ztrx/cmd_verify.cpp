// ztrx verify: applies a package with the headless installer to a scratch copy
// of the old tree and compares the result with the new tree byte for byte.

#include <algorithm>
#include <ostream>
#include <string>

#include "tools/package_writer/package_writer.h"
#include "tools/packer/verify.h"
#include "tools/ztrx/command.h"
#include "tools/ztrx/progress_printer.h"

namespace ztrx::cli {
// Returns kUsage when --old or --new is missing or empty, kFileError when the file cannot be read,
// kRefused when it holds no package, kFindings when the rebuild reports differences, and kOk
// otherwise.
ExitStatus VerifyCommand(const ParsedArguments& args, const CommandContext& context) {
  const std::vector<std::string> old_roots = args.Values("--old");
  const std::string& new_root = args.Value("--new");
  const std::string& file = args.positional()[0];
  // An empty --old value is refused like a missing one, so "--old a --old ''" is a usage error.
  if (old_roots.empty() || std::count(old_roots.begin(), old_roots.end(), "") != 0 || new_root.empty()) {
    return context.UsageError("--old and --new are required");
  }
  writer::Bytes bytes;
  try {
    bytes = writer::ReadFileBytes(file);
  } catch (const writer::WriterError& failure) {
    return context.Fail(ExitStatus::kFileError, failure.what());
  }
  std::string error;
  // A non-empty error is what marks failure; the span is used only when the error stays empty.
  ByteSpan package = packer::PackageOfFile(writer::AsSpan(bytes), error);
  if (!error.empty()) return context.Fail(ExitStatus::kRefused, file + " " + error);
  ProgressPrinter printer(context.err, ProgressWanted(context.err));
  packer::VerifyResult result = packer::VerifyPackageFromEach(old_roots, new_root, package, VerifyProgressTo(printer));
  // Clears the progress line before any result is written to err or out.
  printer.Clear();
  if (!result.matches) {
    context.err << "ztrx verify: " << result.differences.size() << " difference(s):\n";
    for (const std::string& difference : result.differences) context.err << "  " << difference << "\n";
    return ExitStatus::kFindings;
  }
  context.out << "ok: " << file << " rebuilds " << new_root << " from ";
  // Joins the roots into one sentence: a, b, c prints "from a, from b and from c".
  for (std::size_t i = 0; i < old_roots.size(); ++i) {
    context.out << (i == 0 ? "" : i + 1 == old_roots.size() ? " and from " : ", from ") << old_roots[i];
  }
  context.out << "\n";
  return ExitStatus::kOk;
}

}  // namespace ztrx::cli
