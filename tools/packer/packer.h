#pragma once
// The packer: turns two trees (old and new version of the application) into
// the update package that rebuilds the new tree from the old one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "tools/package_writer/package_writer.h"
#include "tools/packer/delta_engine.h"

namespace ztrx::packer {

struct BuildProgress {
  const char* stage = "";       // "reading", "delta", "compressing"
  std::string name;             // file being worked on (code page 1251), if any
  std::uint64_t done = 0;       // units of work finished
  std::uint64_t total = 0;      // units of work in all (bytes of the new tree, or of the content)
  std::uint64_t files_done = 0;   // files finished in this stage
  std::uint64_t files_total = 0;  // files the stage works on; 0 when it does not go by files
};

struct BuildOptions {
  // The trees users may have now, each a folder; one package serves them all.
  // A file that differs between them carries an alternative for each of its old versions.
  std::vector<std::string> old_roots;
  std::string new_root;
  std::optional<std::string> version_tag;  // UTF-8 as given; nullopt: no VERSION entry
  int level = 10;                          // UCL level, 1..10 (method 1, and the entries' size estimates)
  std::uint8_t method = kMethodLzma;       // 0 stored, 1 NRV2E blocks, 2 LZMA
  writer::LzmaOptions lzma;                // method 2's encoder settings
  DeltaTuning tuning;
  // Deltas may also take the approximate form (ApproxFromSame, ApproxFromOther)
  // and, between 32-bit x86 images, the reference-aware form (RefFromSame,
  // RefFromOther) where they compress smaller; false keeps to the copy/insert kinds.
  bool approximate = true;
  // Every entry travels inside a Checked entry (the new file's size and
  // ContentHash); false writes the entries bare, for installer stubs that
  // predate the Checked kind.
  bool checked = true;
  // Threads that compute deltas and compress at once; 0: one per hardware
  // thread. The package is the same whatever the count.
  unsigned jobs = 0;
  // Estimated working memory (bytes) that files planned at once may hold
  // together; a file needing more than this is planned alone.
  std::uint64_t parallel_memory = std::uint64_t{1} << 30;
  // May be empty. Called from the packer's threads, one call at a time.
  std::function<void(const BuildProgress&)> progress;
};

// One way an entry rebuilds its file: for the users of the old trees that
// hold its base (a delta), or for everyone (WholeFile).
struct PlannedAlternative {
  EntryKind kind = EntryKind::WholeFile;
  std::string base_name;                 // delta kinds: the file the delta reads (code page 1251)
  std::vector<std::size_t> old_trees;    // indexes into BuildOptions::old_roots whose install takes it
  std::uint64_t data_size = 0;           // bytes of its EntryData
};

struct PlannedEntry {
  std::string name;  // code page 1251
  EntryKind kind = EntryKind::WholeFile;  // the first alternative's
  std::string base_name;          // the first alternative's base (delta kinds, code page 1251)
  // Every alternative in the order the installer tries them; one for a file
  // whose old trees agree (or with a single old tree).
  std::vector<PlannedAlternative> alternatives;
  std::uint64_t new_size = 0;     // bytes of the new file
  std::uint64_t entry_size = 0;   // bytes of the whole entry in the content
  std::uint64_t estimated_compressed = 0;  // EntryData alone, compressed as the package will be
  bool base_unreliable = false;   // WholeFile because the installer would pick another old version
  bool checked = false;           // `kind` travels inside a Checked entry
};

enum class BuildOutcome {
  Built,    // `package` holds the package
  Refused,  // the trees or options cannot be packed; `problems` says why, nothing was made
  Failed,   // reading a file or memory failed; `problems` says what
};

struct BuildResult {
  BuildOutcome outcome = BuildOutcome::Failed;
  std::vector<std::string> problems;  // one line each (UTF-8)
  std::vector<std::string> notes;     // things the user should know (UTF-8), e.g. old files left out
  std::vector<PlannedEntry> entries;  // in package order
  std::vector<std::string> removed;   // old files missing from the new tree (code page 1251); they stay on disk
  std::vector<std::string> empty_folders;  // new folders holding nothing, which no entry can create
  std::size_t new_files = 0;
  std::size_t unchanged_files = 0;
  std::uint64_t new_tree_bytes = 0;
  std::uint64_t content_bytes = 0;  // PackageContent
  writer::Bytes package;            // CompressionMethod onwards
};

// Plans and writes the package. Deterministic: the same trees and options
// give the same bytes. Never throws.
BuildResult BuildPackage(const BuildOptions& options);

// The reason a version tag (code page 1251) cannot go into backup names, or empty.
std::string VersionTagProblem(std::string_view tag);

}  // namespace ztrx::packer
