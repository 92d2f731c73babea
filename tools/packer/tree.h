#pragma once
// The two trees a package is made from: every file with the name the
// installer will know it by (relative, code page 1251, backslash-separated).

#include <cstdint>
#include <string>
#include <vector>

namespace ztrx::packer {

struct TreeFile {
  std::string name;       // relative name, code page 1251, folders separated by '\'
  std::string host_path;  // where the file is on this machine (UTF-8)
  std::uint64_t size = 0;
};

struct Tree {
  std::vector<TreeFile> files;           // sorted by name, ignoring letter case
  std::vector<std::string> empty_folders;  // relative names of folders holding nothing
};

struct TreeScan {
  Tree tree;
  // New tree: every reason the tree cannot be packed, one line each (UTF-8);
  // the tree is unusable when there is any. Old tree: files left out because no
  // Windows name reaches them.
  std::vector<std::string> problems;
  bool root_missing = false;
};

// Scans the tree of the new version: refuses names the installer would refuse
// (the path rule, device names such as NUL or com1.txt), names Windows cannot
// create, names code page 1251 cannot write, two names of one folder that
// differ only in letter case, files of 4 GiB or more, and anything that is
// neither a file nor a folder (symbolic links included).
TreeScan ScanNewTree(const std::string& root);

// Scans the tree of the old version as the installer's target directory holds
// it: files whose names Windows cannot reach are left out with a note, later
// duplicates by letter case too.
TreeScan ScanOldTree(const std::string& root);

// The reason a relative name (code page 1251) cannot travel as an entry's
// name, or an empty string when it can.
std::string EntryNameProblem(const std::string& name);

}  // namespace ztrx::packer
