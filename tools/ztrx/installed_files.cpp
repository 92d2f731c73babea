/*
 * Locates the installer stub installed beside the running program. ProgramFile asks the system for
 * the program's own path, and StubCandidates derives the two places from it in a fixed order.
 * FindInstalledStub returns the first of those that is a regular file, and InstalledStubPlaces
 * joins both places into one message.
 */
#include "tools/ztrx/installed_files.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/host/host_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ztrx::cli {
namespace {

namespace fs = std::filesystem;

// The running program's own file, or an empty path when the system does not say.
fs::path ProgramFile() {
#ifdef _WIN32
  // 32768 wide characters covers the longest extended-length path; a result that fills the buffer
  // is taken as truncated and yields an empty path.
  std::wstring buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return fs::path(buffer);
#else
  std::error_code error;
  // On Linux, /proc/self/exe is a symbolic link to the running program; any failure to read it
  // yields an empty path.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self;
#endif
}

std::vector<fs::path> StubCandidates() {
  fs::path program = ProgramFile();
  if (program.empty()) return {};
  fs::path folder = program.parent_path();
  // The order is the search order. For /usr/bin/ztrx, the candidates are
  // /usr/share/ztrx/installer.exe, then /usr/bin/installer.exe.
  return {folder.parent_path() / "share" / "ztrx" / "installer.exe", folder / "installer.exe"};
}

}  // namespace

std::optional<std::string> FindInstalledStub() {
  for (const fs::path& candidate : StubCandidates()) {
    std::error_code error;
    // The error_code overload makes an unreadable or missing candidate count as absent instead of
    // throwing.
    if (fs::is_regular_file(candidate, error)) return host::Utf8Of(candidate);
  }
  return std::nullopt;
}

std::string InstalledStubPlaces() {
  std::string places;
  for (const fs::path& candidate : StubCandidates()) {
    // Normalizing turns "bin/../share" into plain "share" for display.
    places += (places.empty() ? "" : " and ") + host::Utf8Of(candidate.lexically_normal());
  }
  return places.empty() ? "nowhere: the program's own path is unknown" : places;
}

}  // namespace ztrx::cli
