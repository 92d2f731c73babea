#pragma once
// Crash points: an install run stopped dead after its k-th file operation, for
// every k, on the in-memory file system, once as an ended process (a write
// that was under way is left half done) and once as a power cut (what was
// written and not flushed is lost). At every cut no original file's bytes are
// lost and no name holds anything but its old or its new content; running the
// same install again from the cut leaves exactly what one whole run leaves.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/file_names.h"
#include "install/install_run.h"
#include "install/replace_file.h"
#include "platform/cp1251.h"
#include "platform/names.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"

namespace ztrx::testing {

// Passes the first `budget` changing operations (writes, moves, flushes,
// deletions, folder creations) to `inner` and then plays dead: every later
// change does nothing and fails. When `half_write` is set, the write that
// meets the dead end leaves its first half, as a process ended during the
// write does.
class CrashingFileSystem : public FileSystem {
 public:
  CrashingFileSystem(FileSystem& inner, std::uint64_t budget, bool half_write)
      : inner_(inner), budget_(budget), half_write_(half_write) {}

  bool FileExists(std::string_view path) override { return inner_.FileExists(path); }
  bool DirectoryExists(std::string_view path) override { return inner_.DirectoryExists(path); }
  std::uint64_t FileSize(std::string_view path) override { return inner_.FileSize(path); }
  Stream OpenForReading(std::string_view path) override { return inner_.OpenForReading(path); }
  bool CreateAndWrite(std::string_view path, ByteSpan content) override {
    if (Alive()) return inner_.CreateAndWrite(path, content);
    if (half_write_ && operations == budget_ + 1) inner_.CreateAndWrite(path, content.first(content.size() / 2));
    return false;
  }
  // The creation, each write and the end are one operation each; a write
  // that meets the dead end leaves its first half (when `half_write`).
  Stream CreateForWriting(std::string_view path) override {
    if (!Alive()) {
      if (half_write_ && operations == budget_ + 1) inner_.CreateForWriting(path);  // created, nothing written
      return {};
    }
    return HookedWritableStream(inner_.CreateForWriting(path),
                                {[this](std::int32_t count) -> std::int32_t {
                                   if (Alive()) return count;
                                   return half_write_ && operations == budget_ + 1 ? count / 2 : 0;
                                 },
                                 [this] { return Alive(); }});
  }
  bool MoveWithoutReplacing(std::string_view from, std::string_view to) override {
    return Alive() && inner_.MoveWithoutReplacing(from, to);
  }
  bool MoveReplacing(std::string_view from, std::string_view to) override {
    return Alive() && inner_.MoveReplacing(from, to);
  }
  bool FlushFiles(std::span<const std::string> paths) override { return Alive() && inner_.FlushFiles(paths); }
  bool NewFilesMayWait() const override { return inner_.NewFilesMayWait(); }
  bool DeleteOwnFile(std::string_view path) override { return Alive() && inner_.DeleteOwnFile(path); }
  bool CreateDirectoryWithParents(std::string_view path) override {
    return Alive() && inner_.CreateDirectoryWithParents(path);
  }
  std::vector<DirectoryEntry> ListDirectory(std::string_view directory) override {
    return inner_.ListDirectory(directory);
  }

  std::uint64_t operations = 0;  // changing operations asked for, also those after the end

 private:
  bool Alive() { return ++operations <= budget_; }

  FileSystem& inner_;
  std::uint64_t budget_;
  bool half_write_;
};

// A user who answers each question as in an earlier run (`otherwise` for a
// question that run did not ask): the same person starting the installer again.
class SameAnswersUser : public ScriptedUser {
 public:
  SameAnswersUser(const std::vector<Box>& earlier, bool otherwise) : ScriptedUser({}, otherwise), otherwise_(otherwise) {
    for (const Box& box : earlier) {
      if (box.is_question) answers_.emplace(box.text, box.answer);
    }
  }
  bool AskYesNo(const Text& text) override {
    auto found = answers_.find(std::string(text.bytes()));
    bool answer = found != answers_.end() ? found->second : otherwise_;
    boxes.push_back({true, std::string(text.bytes()), answer, MessageOwner::None, text});
    return answer;
  }

 private:
  std::map<std::string, bool> answers_;  // the first answer to each text
  bool otherwise_;
};

struct CrashCase {
  std::vector<FileFixture> before;  // the target folder before the run
  std::vector<std::uint8_t> package;
  FaultRules faults;  // faults that hold for every run (no random ones)
  std::vector<bool> answers;
  bool otherwise = true;
  bool new_files_wait = true;  // false: every file moves in at once, as on Windows
  bool streamed = false;       // the content read forward, every file carried whole written in pieces
};

using Tree = std::vector<std::pair<std::string, std::string>>;

inline const std::string* Find(const Tree& tree, std::string_view name) {
  for (const auto& [listed, content] : tree) {
    if (CompareNamesIgnoringCase(listed, name) == 0) return &content;
  }
  return nullptr;
}

inline bool IsBackupName(std::string_view listed, std::string_view original) {
  RelativeName file = SplitRelativeName(original);
  RelativeName candidate = SplitRelativeName(listed);
  return CompareNamesIgnoringCase(file.folder, candidate.folder) == 0 &&
         MatchesOldName(candidate.bare, std::string(file.bare) + ".", -1);
}

// The case's folder on disk: written and flushed.
inline void Prepare(MemoryFileSystem& memory, const CrashCase& c) {
  Populate(memory, c.before);
  std::vector<std::string> paths;
  for (const auto& [name, content] : memory.Snapshot(kTarget)) paths.push_back(std::string(kTarget) + name);
  memory.FlushFiles(paths);
}

inline InstallRunResult RunOnce(FileSystem& files, const CrashCase& c, ScriptedUser& user) {
  Stream stream = CreateMemoryStream(*ByteBuffer::CopyOf({c.package.data(), c.package.size()}));
  InstallLimits limits;
  limits.new_files_wait = c.new_files_wait;
  if (c.streamed) {
    limits.source.whole_content = 0;
    limits.source.streamed_entry = 0;
  }
  return RunInstall(kTarget, stream, files, user, limits);
}

// Runs the install of a case on a file system, with a user.
using InstallOnce = std::function<void(FileSystem& files, ScriptedUser& user)>;

// Checks every crash point of the case, each run made by `run` (the case's
// package is not used); returns the number of cuts tried.
inline int CheckEveryCrashPoint(const CrashCase& c, const InstallOnce& run);

// Checks every crash point of the case's package; returns the number of cuts tried.
inline int CheckEveryCrashPoint(const CrashCase& c) {
  return CheckEveryCrashPoint(c, [&c](FileSystem& files, ScriptedUser& user) { RunOnce(files, c, user); });
}

inline int CheckEveryCrashPoint(const CrashCase& c, const InstallOnce& run) {
  // One whole run: the result every interrupted one must come to.
  MemoryFileSystem whole;
  Prepare(whole, c);
  const Tree before = whole.Snapshot(kTarget);
  FaultyFileSystem whole_faults(whole, c.faults);
  CrashingFileSystem counter(whole_faults, UINT64_MAX, false);
  ScriptedUser whole_user(c.answers, c.otherwise);
  run(counter, whole_user);
  const Tree after = whole.Snapshot(kTarget);
  for (const auto& [name, content] : after) {
    EXPECT_FALSE(IsTemporaryName(NamePart(name))) << "a whole run leaves " << name;
  }
  // Originals the user let go: overwritten in place without a backup, or the leading VERSION file.
  std::set<std::string> let_go;
  for (const Box& box : whole_user.boxes) {
    std::string_view text = box.text;
    if (box.is_question && box.answer && text.starts_with(messages::kQuestionCannotBackUp)) {
      text.remove_prefix(messages::kQuestionCannotBackUp.size());
      text.remove_suffix(messages::kQuestionNoBackupSuffix.size());
      let_go.insert(LowerCp1251(text));
    }
  }
  let_go.insert("version");

  int cuts = 0;
  for (std::uint64_t k = 0; k < counter.operations; ++k) {
    for (bool power_cut : {false, true}) {
      SCOPED_TRACE((power_cut ? "power cut after operation " : "process ended after operation ") + std::to_string(k));
      MemoryFileSystem memory;
      Prepare(memory, c);
      {
        FaultyFileSystem faults(memory, c.faults);
        CrashingFileSystem crashing(faults, k, !power_cut);
        ScriptedUser user(c.answers, c.otherwise);
        run(crashing, user);
      }
      if (power_cut) memory.CutPower();
      ++cuts;
      const Tree cut = memory.Snapshot(kTarget);
      // Every original's bytes are at its name or in a backup of it.
      for (const auto& [name, content] : before) {
        if (let_go.count(LowerCp1251(name)) != 0) continue;
        bool kept = false;
        for (const auto& [listed, bytes] : cut) {
          kept = kept || (bytes == content && (CompareNamesIgnoringCase(listed, name) == 0 || IsBackupName(listed, name)));
        }
        EXPECT_TRUE(kept) << "lost " << name;
      }
      // Every name but a temporary one holds its old or its new content, never a part.
      for (const auto& [listed, bytes] : cut) {
        if (IsTemporaryName(NamePart(listed))) continue;
        const std::string* old_content = Find(before, listed);
        const std::string* new_content = Find(after, listed);
        EXPECT_TRUE((old_content != nullptr && *old_content == bytes) || (new_content != nullptr && *new_content == bytes))
            << listed << " holds '" << bytes << "'";
      }
      // The same install again, the same answers, finishes the work.
      FaultyFileSystem faults(memory, c.faults);
      SameAnswersUser user(whole_user.boxes, c.otherwise);
      run(faults, user);
      EXPECT_EQ(memory.Snapshot(kTarget), after);
      if (::testing::Test::HasFailure()) {  // the case, to follow it by hand
        for (const auto& [n, content] : before) std::printf("before %s = '%s'\n", n.c_str(), content.c_str());
        for (const auto& [n, content] : cut) std::printf("cut %s = '%s'\n", n.c_str(), content.c_str());
        for (const Box& box : whole_user.boxes) std::printf("whole run: %s\n", box.text.substr(0, 60).c_str());
        for (const Box& box : user.boxes) std::printf("run again: %s\n", box.text.substr(0, 60).c_str());
        return cuts;
      }
    }
  }
  return cuts;
}

}  // namespace ztrx::testing
