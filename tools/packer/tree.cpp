/*
 * Scans a folder into a list of files, each with its relative name in code page 1251, its host
 * path and its size, and gathers empty folders and problems along the way. Walker goes depth-first
 * over each folder's sorted children. Each child's name is converted, checked against Windows
 * naming rules and the installer's path rule, and checked for a case-only clash before the child
 * is classified. A problem skips only that entry. The file list is then sorted ignoring case.
 */
#include "tools/packer/tree.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "install/replace_file.h"
#include "package/package_format.h"
#include "platform/cp1251.h"
#include "platform/names.h"
#include "platform/windows_names.h"
#include "tools/host/host_files.h"

namespace ztrx::packer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

std::string Quoted(const std::string& cp1251_name) { return "'" + Cp1251ToUtf8(cp1251_name) + "'"; }

// The reason Windows cannot create a file or folder of this bare name, or empty.
std::string ComponentProblem(std::string_view component) {
  if (component.empty()) return "an empty folder or file name";
  for (char c : component) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return "a control character";
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return std::string("the character ") + c + " that Windows does not allow in names";
    }
  }
  if (component.back() == '.' || component.back() == ' ') return "a trailing dot or space, which Windows drops";
  if (IsReservedDeviceName(component)) return "a device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
  if (IsTemporaryName(component)) return "the pattern of the installer's temporary files (~ztrxNNN.tmp)";
  return {};
}

struct Walker {
  TreeScan scan;
  // Keyed by the whole relative name, so equal names in different folders do not clash.
  std::map<std::string, std::string> seen_lower;  // lower-case relative name -> name

  void Problem(std::string text) { scan.problems.push_back(std::move(text)); }

  void Walk(const fs::path& directory, const std::string& relative) {
    std::error_code error;
    std::vector<fs::path> children;
    // An error ends the listing; the folder is reported and none of its children is visited, not
    // even those already listed.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
      children.push_back(it->path());
    }
    if (error) {
      Problem("cannot list the folder " + host::Utf8Of(directory) + ": " + error.message());
      return;
    }
    // Sorting by host path makes the walk, and so the order of problems and empty folders,
    // independent of the file system's listing order.
    std::sort(children.begin(), children.end());
    // The root is never reported as empty; the trailing backslash of `relative` is cut off.
    if (children.empty() && !relative.empty()) {
      scan.tree.empty_folders.push_back(relative.substr(0, relative.size() - 1));
    }
    for (const fs::path& child : children) Visit(child, relative);
  }

  void Visit(const fs::path& child, const std::string& relative) {
    std::string host_name = host::Utf8Of(child.filename());
    std::optional<std::string> component = Utf8ToCp1251(host_name);
    if (!component) {
      Problem("the name '" + relative_utf8(relative) + host_name + "' cannot be written in code page 1251");
      return;
    }
    std::string name = relative + *component;
    std::string reason = ComponentProblem(*component);
    // The path rule is checked only when the component passes, so each name reports one reason.
    if (reason.empty() && !CheckEntryPath(name)) reason = "\"..\", which the installer refuses";
    if (!reason.empty()) {
      Problem("the name " + Quoted(name) + " holds " + reason);
      return;
    }
    std::string lower = LowerCp1251(name);
    // On a clash the first name stays; the second is skipped, and with it everything below it if
    // it is a folder.
    auto [at, inserted] = seen_lower.emplace(lower, name);
    if (!inserted) {
      Problem("the names " + Quoted(at->second) + " and " + Quoted(name) + " differ only in letter case");
      return;
    }
    std::error_code error;
    fs::file_status status = fs::symlink_status(child, error);  // a link is not followed
    // Only regular files have their size asked; anything else takes 0 and is sorted out below.
    std::uint64_t size = fs::is_regular_file(status) ? fs::file_size(child, error) : 0;
    if (error) {
      Problem("cannot read " + host::Utf8Of(child));
    } else if (fs::is_directory(status)) {
      Walk(child, name + "\\");
    } else if (!fs::is_regular_file(status)) {
      Problem(Quoted(name) + " is neither a file nor a folder (a link or a device)");
    } else if (size >= kFourGiB) {
      Problem("the file " + Quoted(name) + " has 4 GiB or more, more than the installer can hold");
    } else {
      scan.tree.files.push_back({name, host::Utf8Of(child), size});
    }
  }

  static std::string relative_utf8(const std::string& relative) {
    std::string out = Cp1251ToUtf8(relative);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
  }
};

// Both trees are scanned alike; the caller decides whether a problem refuses
// the tree (new) or only leaves a file out (old).
TreeScan Scan(const std::string& root) {
  Walker walker;
  std::error_code error;
  if (!fs::is_directory(host::PathOf(root), error)) {
    walker.scan.root_missing = true;
    walker.Problem("the folder " + root + " does not exist");
    return std::move(walker.scan);
  }
  walker.Walk(host::PathOf(root), "");
  std::sort(walker.scan.tree.files.begin(), walker.scan.tree.files.end(),
            [](const TreeFile& a, const TreeFile& b) { return CompareNamesIgnoringCase(a.name, b.name) < 0; });
  return std::move(walker.scan);
}

}  // namespace

std::string EntryNameProblem(const std::string& name) {
  // Each backslash-separated component is then checked in turn and the first problem returned; on
  // the last one find gives npos, so substr takes the rest of the name.
  if (!CheckEntryPath(name)) return "it breaks the installer's path rule";
  std::size_t begin = 0;
  while (true) {
    std::size_t end = name.find('\\', begin);
    std::string reason = ComponentProblem(std::string_view(name).substr(begin, end - begin));
    if (!reason.empty()) return "it holds " + reason;
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}

TreeScan ScanNewTree(const std::string& root) { return Scan(root); }

TreeScan ScanOldTree(const std::string& root) { return Scan(root); }

}  // namespace ztrx::packer
