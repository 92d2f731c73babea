#pragma once
// The install run: applies one update package to the target directory, entry
// by entry in package order, and ends with the result report.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/delta.h"
#include "package/entry_source.h"
#include "package/package_source.h"
#include "platform/file_system.h"
#include "platform/stream.h"
#include "platform/user_interface.h"

namespace ztrx {

// What a run did, for tools and tests; the Windows installer ignores it (its
// effects are the files written, the message boxes and the quit request).
struct InstallRunResult {
  bool source_resolved = false;  // false: the installer's file or folder was missing (quit already posted)
  bool method_refused = false;   // the compression method was refused: no report, no quit request
  bool load_failed = false;      // the package content could not be produced ("invalid update file", or
                                 // "not enough memory"): nothing written
  bool stopped_early = false;    // a refused entry or a No answer stopped the run (entries after it unread)
  bool reported = false;         // the result report was shown and the quit request posted
  std::vector<std::string> updated;   // names added or updated, in entry order (code page 1251)
  std::vector<std::string> problems;  // names that could not be installed, in entry order
};

// Bounds a run keeps to; fuzzing lowers them so that no input can exhaust memory.
struct InstallLimits {
  std::uint64_t max_new_content = kMaxNewContentSize;  // a longer rebuilt file is an invalid update file
  // New files wait for one flush of many before their moves (see PendingMoves)
  // where the file system says they gain from it (FileSystem::NewFilesMayWait);
  // false moves each new file in at once everywhere.
  bool new_files_wait = true;
  // Which contents are loaded whole and which entries are streamed; tests
  // lower them to run the streamed paths on small packages.
  EntrySourceLimits source;
};

// The whole percentage `position` is of `size`, rounded down, as the progress
// bar shows it; 0 for an empty size. `position` is at most `size`.
int WholePercent(std::uint64_t position, std::uint64_t size);

// Resolves the package source (the installer's own file, read from the
// package's offset to its end; its folder is the target directory) and runs the
// whole install. A missing file or folder shows its message, posts the quit
// request and returns with source_resolved false.
InstallRunResult InstallRun(std::string_view installer_path, const PackageLocation& package, FileSystem& files,
                            UserInterface& user);

// The same run for an already opened package stream (positioned at the
// package) and a target directory that ends with a backslash, on an
// IndexedFileSystem over `files`: each folder is listed once, so a run costs
// time in proportion to its entries however full the folders. InstallRun, the
// headless tool and the tests run this way.
InstallRunResult RunInstall(std::string_view target_directory, Stream& package_file, FileSystem& files,
                            UserInterface& user, const InstallLimits& limits = {});

// RunInstall asking `files` every question, without the index: the tests
// compare both.
InstallRunResult RunInstallWithFreshListings(std::string_view target_directory, Stream& package_file,
                                             FileSystem& files, UserInterface& user, const InstallLimits& limits = {});

}  // namespace ztrx
