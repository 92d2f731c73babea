// ztrx verify: applies a package with the headless installer to a scratch copy
// of the old tree and compares the result with the new tree byte for byte.

#include <ostream>
#include <string>

#include "tools/package_writer/package_writer.h"
#include "tools/packer/verify.h"
#include "tools/ztrx/command.h"

namespace ztrx::cli {
namespace {

constexpr const char* kVerifyUsage = "--old DIR --new DIR PACKAGE-OR-INSTALLER";

void PrintVerifyHelp(std::ostream& out) {
  out << "usage: ztrx verify " << kVerifyUsage << "\n\n"
      << "Installs the package (a bare package, or the one appended to an installer) into\n"
      << "a scratch copy of DIR --old as the installer would, answering No to every\n"
      << "question, and compares the result with DIR --new. Every new file must be rebuilt\n"
      << "byte for byte; besides them only the old files and the backup copies of replaced\n"
      << "files may stand there. Each difference is named on its own line.\n\n"
      << "Exit status: 0 the package rebuilds the new tree; 1 differences, or the file\n"
      << "cannot be read; 2 usage error.\n";
}

}  // namespace

int VerifyCommand(const Arguments& args, std::ostream& out, std::ostream& err) {
  std::string old_root, new_root, file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      PrintVerifyHelp(out);
      return 0;
    }
    if ((arg == "--old" || arg == "--new") && i + 1 < args.size()) {
      (arg == "--old" ? old_root : new_root) = args[++i];
    } else if (file.empty() && !arg.starts_with("-")) {
      file = arg;
    } else {
      err << "ztrx verify: bad or incomplete argument '" << arg << "'\nusage: ztrx verify " << kVerifyUsage << "\n";
      return 2;
    }
  }
  if (old_root.empty() || new_root.empty() || file.empty()) {
    err << "ztrx verify: --old, --new and a package are required\nusage: ztrx verify " << kVerifyUsage << "\n";
    return 2;
  }
  writer::Bytes bytes;
  try {
    bytes = writer::ReadFileBytes(file);
  } catch (const writer::WriterError& failure) {
    err << "ztrx verify: " << failure.what() << "\n";
    return 1;
  }
  std::string error;
  ByteSpan package = packer::PackageOfFile(writer::AsSpan(bytes), error);
  if (!error.empty()) {
    err << "ztrx verify: " << file << " " << error << "\n";
    return 1;
  }
  packer::VerifyResult result = packer::VerifyPackage(old_root, new_root, package);
  if (!result.matches) {
    err << "ztrx verify: " << result.differences.size() << " difference(s):\n";
    for (const std::string& difference : result.differences) err << "  " << difference << "\n";
    return 1;
  }
  out << "ok: " << file << " rebuilds " << new_root << " from " << old_root << "\n";
  return 0;
}

}  // namespace ztrx::cli
