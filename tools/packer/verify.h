#pragma once
// Verification of a package: the headless install engine applies it to a
// scratch copy of the old tree, and the result is compared with the new tree.

#include <string>
#include <vector>

#include "platform/byte_buffer.h"

namespace ztrx::packer {

struct VerifyResult {
  bool matches = false;                  // every new file rebuilt byte for byte, no question, no message
  std::vector<std::string> differences;  // one line each (UTF-8): what differs, what the installer said
};

// Copies `old_root` to a scratch folder, installs `package` (CompressionMethod
// onwards) there as the installer would, answering No to every question, and
// compares with `new_root`: a new file missing or different, a file that is in
// neither tree nor a backup copy, any question or message but the final report.
// The scratch folder is removed afterwards. A tree that cannot be copied gives
// a difference that says so.
VerifyResult VerifyPackage(const std::string& old_root, const std::string& new_root, ByteSpan package);

// VerifyPackage from each of `old_roots` in turn, each into a scratch copy of
// its own: matches when the package rebuilds the new tree from every one.
// With more than one old tree each difference starts with "from DIR: ".
VerifyResult VerifyPackageFromEach(const std::vector<std::string>& old_roots, const std::string& new_root,
                                   ByteSpan package);

// The package inside `file`: after the program image of an installer (a file
// that starts with "MZ") up to a certificate table that signing appended, or
// the whole file for a bare package. Empty span and
// `error` set when the installer's headers cannot be read or it has no package.
ByteSpan PackageOfFile(ByteSpan file, std::string& error);

}  // namespace ztrx::packer
