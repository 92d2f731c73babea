#pragma once
// Fixtures shared by the install tests: a target folder in memory with named
// files, and naming of the questions a run asks.

#include <string>
#include <string_view>
#include <vector>

#include "install/messages.h"
#include "platform/memory_file_system.h"
#include "tests/install/scripted_user.h"

namespace ztrx::testing {

inline constexpr std::string_view kTarget = "C:\\app\\";

inline ByteSpan SpanOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string TextOf(const ByteBuffer& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct FileFixture {
  std::string name;  // relative to kTarget; a trailing backslash makes a folder
  std::string content;
};

// Creates the target folder in memory with the given files and folders.
inline void Populate(MemoryFileSystem& files, const std::vector<FileFixture>& fixtures) {
  files.CreateDirectoryWithParents(kTarget);
  for (const FileFixture& fixture : fixtures) {
    std::string path = std::string(kTarget) + fixture.name;
    if (!path.empty() && path.back() == '\\') {
      files.CreateDirectoryWithParents(path);
      continue;
    }
    files.CreateDirectoryWithParents(path.substr(0, path.rfind('\\')));
    files.CreateAndWrite(path, SpanOf(fixture.content));
  }
}

// The content of a file below kTarget, or "<none>".
inline std::string ContentAt(MemoryFileSystem& files, std::string_view name) {
  std::optional<ByteBuffer> bytes = files.ReadFile(std::string(kTarget) + std::string(name));
  return bytes ? TextOf(*bytes) : "<none>";
}

// Short names of the questions asked, in order: Q-open, Q-read, Q-find, Q-backup, Q-write.
inline std::vector<std::string> QuestionKinds(const ScriptedUser& user) {
  std::vector<std::string> kinds;
  for (const std::string& text : user.Questions()) {
    std::string_view t = text;
    if (t.starts_with(messages::kQuestionCannotOpen)) kinds.push_back("open");
    else if (t.starts_with(messages::kQuestionCannotReadSource)) kinds.push_back("read");
    else if (t.starts_with(messages::kQuestionCannotFindSource)) kinds.push_back("find");
    else if (t.starts_with(messages::kQuestionCannotBackUp)) kinds.push_back("backup");
    else if (t.starts_with(messages::kQuestionCannotWriteNew)) kinds.push_back("write");
    else kinds.push_back("?");
  }
  return kinds;
}

}  // namespace ztrx::testing
