/*
 * Gives the host functions their POSIX forms. The file system, the installer's directory path and
 * the read stream come from the POSIX platform layer. The scratch folder comes from mkdtemp, and
 * the terminal check is isatty on standard error.
 */
#include <stdlib.h>
#include <unistd.h>

#include "platform/posix/posix_file_system.h"
#include "tools/host/host_files.h"

namespace ztrx::host {

std::unique_ptr<FileSystem> MakeFileSystem() { return std::make_unique<PosixFileSystem>(); }

std::optional<std::string> InstallerPathOfDirectory(const std::string& utf8) {
  return WindowsPathOfHostDirectory(utf8);
}

Stream OpenFileForReading(const std::string& utf8) { return OpenHostFileForReading(utf8); }

std::string MakeScratchFolder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  // /tmp is used when the temporary folder cannot be found. mkdtemp replaces the trailing XXXXXX
  // in the buffer itself and creates the folder with mode 0700, so `pattern` then holds the new
  // folder's path.
  std::string pattern = (error ? std::filesystem::path("/tmp") : base).string() + "/ztrx-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

bool ErrorStreamIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace ztrx::host
