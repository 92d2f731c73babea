#pragma once
// The tools' access to the machine they run on. Every path the user gives
// (trees, packages, output, answers and log files) is carried as UTF-8 and
// reaches the system through these functions: on Windows by the wide API, so
// any Unicode name works whatever the ANSI code page.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/stream.h"

namespace ztrx::host {

// The system path of a UTF-8 path.
std::filesystem::path PathOf(std::string_view utf8);
// The UTF-8 text of a system path.
std::string Utf8Of(const std::filesystem::path& path);

// The installer's file operations on this machine: on Linux Windows-like names
// over a POSIX directory, on Windows the real Windows file system.
std::unique_ptr<FileSystem> MakeFileSystem();

// The path (code page 1251, ending with a backslash) by which MakeFileSystem()'s
// file system reaches an existing directory given by its UTF-8 path; nullopt when
// it is not a directory or code page 1251 cannot write its absolute path (on
// Windows, nor its short name).
std::optional<std::string> InstallerPathOfDirectory(const std::string& utf8);

// A read-only stream over a file given by its UTF-8 path; "no stream" when it
// cannot be opened or is a directory.
Stream OpenFileForReading(const std::string& utf8);

// A new empty folder of a fresh name in the system's temporary folder (UTF-8
// path): mode 0700 on Linux; on Windows it inherits the access of the user's
// temporary folder. Empty when none could be made.
std::string MakeScratchFolder();

// Whether the error stream is a terminal (progress is drawn only there).
bool ErrorStreamIsTerminal();

}  // namespace ztrx::host
