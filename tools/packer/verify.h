#pragma once
// Verification of a package: the headless install engine applies it to a
// scratch copy of the old tree, and the result is compared with the new tree.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/byte_buffer.h"

namespace ztrx::packer {

struct VerifyResult {
  bool matches = false;                  // every new file rebuilt byte for byte, no question, no message
  std::vector<std::string> differences;  // one line each (UTF-8): what differs, what the installer said
};

// Where verification stands, told now and then.
struct VerifyProgress {
  const char* stage = "";  // "installing" (bytes: of the package, as far as the run has read), "comparing"
  std::size_t tree = 0;    // the old tree worked on, of `trees`
  std::size_t trees = 1;
  std::uint64_t files_done = 0, files_total = 0;  // comparing: new files
  std::uint64_t bytes_done = 0, bytes_total = 0;
  std::string name;  // comparing: the new file (code page 1251)
};
using VerifyProgressHook = std::function<void(const VerifyProgress&)>;

// Copies `old_root` to a scratch folder, installs `package` (CompressionMethod
// onwards) there as the installer would, answering No to every question, and
// compares with `new_root`: a new file missing or different, a file that is in
// neither tree nor a backup copy, any question or message but the final report.
// The scratch folder is removed afterwards. A tree that cannot be copied gives
// a difference that says so.
// Files are compared and hashed in pieces, never held whole.
VerifyResult VerifyPackage(const std::string& old_root, const std::string& new_root, ByteSpan package,
                           const VerifyProgressHook& progress = {});

// VerifyPackage from each of `old_roots` in turn, each into a scratch copy of
// its own: matches when the package rebuilds the new tree from every one.
// With more than one old tree each difference starts with "from DIR: ".
VerifyResult VerifyPackageFromEach(const std::vector<std::string>& old_roots, const std::string& new_root,
                                   ByteSpan package, const VerifyProgressHook& progress = {});

// The package inside `file`: after the program image of an installer (a file
// that starts with "MZ") up to a certificate table that signing appended, or
// the whole file for a bare package. Empty span and
// `error` set when the installer's headers cannot be read or it has no package.
ByteSpan PackageOfFile(ByteSpan file, std::string& error);

}  // namespace ztrx::packer
