// ztrx verify: applies a package with the headless installer to a scratch copy
// of the old tree and compares the result with the new tree byte for byte.

#include <ostream>
#include <string>

#include "tools/package_writer/package_writer.h"
#include "tools/packer/verify.h"
#include "tools/ztrx/command.h"

namespace ztrx::cli {
ExitStatus VerifyCommand(const ParsedArguments& args, const CommandContext& context) {
  const std::string& old_root = args.Value("--old");
  const std::string& new_root = args.Value("--new");
  const std::string& file = args.positional()[0];
  if (old_root.empty() || new_root.empty()) return context.UsageError("--old and --new are required");
  writer::Bytes bytes;
  try {
    bytes = writer::ReadFileBytes(file);
  } catch (const writer::WriterError& failure) {
    return context.Fail(ExitStatus::kFileError, failure.what());
  }
  std::string error;
  ByteSpan package = packer::PackageOfFile(writer::AsSpan(bytes), error);
  if (!error.empty()) return context.Fail(ExitStatus::kRefused, file + " " + error);
  packer::VerifyResult result = packer::VerifyPackage(old_root, new_root, package);
  if (!result.matches) {
    context.err << "ztrx verify: " << result.differences.size() << " difference(s):\n";
    for (const std::string& difference : result.differences) context.err << "  " << difference << "\n";
    return ExitStatus::kFindings;
  }
  context.out << "ok: " << file << " rebuilds " << new_root << " from " << old_root << "\n";
  return ExitStatus::kOk;
}

}  // namespace ztrx::cli
