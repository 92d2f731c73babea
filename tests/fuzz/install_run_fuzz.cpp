// Runs whole installs of arbitrary packages on an in-memory target folder, with
// answers and random file faults drawn from the input: whatever the package,
// the run must stay inside its buffers, end with its report, never leave a
// temporary file behind, and never list as updated a file that a Checked
// entry made unless it holds what the check says.
//
// Input: byte 0 answers the first eight questions (bit i: Yes), later ones are
// Yes; byte 1 picks the files present (bits 0-5), a content read forward with
// every file carried whole streamed (bit 6) and file faults (bit 7);
// the rest is the package from its CompressionMethod on.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "install/install_run.h"
#include "install/replace_file.h"
#include "package/package_format.h"
#include "platform/cp1251.h"
#include "platform/memory_file_system.h"
#include "platform/names.h"
#include "platform/windows_names.h"
#include "tests/install/faulty_file_system.h"

namespace {

constexpr std::string_view kTarget = "C:\\app\\";
constexpr std::uint64_t kDiskBytes = 64u << 20;
constexpr std::uint64_t kLargestFile = 16u << 20;

struct Present {
  const char* name;
  const char* content;
};
// Sizes 11, 11, 16, 4, 3 and 0: same-sized candidates and empty files.
constexpr Present kFiles[] = {{"a.txt", "hello world"}, {"a.txt.000.old", "HELLO WORLD"},
                              {"b.dat", "0123456789abcdef"}, {"sub\\c.bin", "\x01\x02\x03\x04"},
                              {"VERSION", "1.0"},          {"sub\\deep\\e", ""}};

class FuzzUser : public ztrx::UserInterface {
 public:
  explicit FuzzUser(std::uint8_t answers) : answers_(answers) {}
  void ShowMessage(const ztrx::Text&, ztrx::MessageOwner) override {}
  bool AskYesNo(const ztrx::Text&) override { return asked_ >= 8 || ((answers_ >> asked_++) & 1) != 0; }
  int Progress() const override { return progress_; }
  void SetProgress(int percent) override {
    if (percent < 0 || percent > 100) std::abort();
    progress_ = percent;
  }
  void DispatchWaitingMessages() override {}
  void PostQuit() override { ++quits; }
  int quits = 0;

 private:
  std::uint8_t answers_;
  unsigned asked_ = 0;
  int progress_ = 0;
};

// A name as the file system resolves it: components as Windows stores them, any letter case.
std::string FileKey(std::string_view name) {
  std::string key;
  ztrx::ForEachWindowsPathComponent(name, [&](std::string_view component) {
    key.append(ztrx::LowerCp1251(ztrx::TrimmedWindowsName(component))).push_back('\\');
  });
  return key;
}

// The checks of the files that exactly one entry of the package writes, that
// entry being a Checked one (a file written twice holds the last writer's).
std::map<std::string, ztrx::EntryHeader> SoleChecks(std::span<const std::uint8_t> package_bytes) {
  ztrx::Stream stream = ztrx::CreateMemoryStream(*ztrx::ByteBuffer::CopyOf(package_bytes));
  ztrx::LoadedPackage package = ztrx::LoadPackageContent(stream);
  std::map<std::string, ztrx::EntryHeader> checks;
  std::map<std::string, int> writers;
  ztrx::ContentReader reader(package.content.span());
  ztrx::EntryHeader header;
  while (reader.remaining() > 0 && ztrx::ReadEntryHeader(reader, header) == ztrx::HeaderOutcome::Ok) {
    reader.Seek(header.end());
    const std::string name = FileKey(header.name);
    ++writers[name];
    if (header.kind == ztrx::EntryKind::Checked) checks[name] = header;
  }
  for (const auto& [name, count] : writers) {
    if (count > 1) checks.erase(name);
  }
  return checks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t answers = data[0];
  const std::uint8_t layout = data[1];
  data += 2;
  size -= 2;
  // An UnpackedSize above 64 MiB only tests the allocator: method 1's
  // content, and method 2's ring, which is its dictionary up to that size.
  if (size >= 5 && (data[0] == 1 || data[0] == 2) && (data[4] != 0 || data[3] >= 4)) return 0;

  ztrx::MemoryFileSystem memory(kDiskBytes);
  memory.CreateDirectoryWithParents(kTarget);
  for (unsigned i = 0; i < 6; ++i) {
    if (((layout >> i) & 1) == 0) continue;
    std::string path = std::string(kTarget) + kFiles[i].name;
    memory.CreateDirectoryWithParents(ztrx::DirectoryPart(path));
    std::string_view content = kFiles[i].content;
    memory.CreateAndWrite(path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  }
  ztrx::testing::FaultyFileSystem files(memory, {.random_probability = (layout & 0x80) ? 0.1 : 0.0, .seed = layout});
  FuzzUser user(answers);
  ztrx::Stream package = ztrx::CreateMemoryStream(*ztrx::ByteBuffer::CopyOf({data, size}));
  ztrx::InstallLimits limits{.max_new_content = kLargestFile};
  if ((layout & 0x40) != 0) {  // the content read forward, every file carried whole streamed
    limits.source.whole_content = 0;
    limits.source.streamed_entry = 0;
  }
  ztrx::InstallRunResult result = ztrx::RunInstall(kTarget, package, files, user, limits);

  if (!result.method_refused && (user.quits != 1 || !result.reported)) std::abort();
  // A checked file listed as updated holds what its check says.
  const std::map<std::string, ztrx::EntryHeader> checks = SoleChecks({data, size});
  for (const std::string& updated : result.updated) {
    auto check = checks.find(FileKey(updated));
    if (check == checks.end()) continue;
    std::optional<ztrx::ByteBuffer> written = memory.ReadFile(std::string(kTarget) + updated);
    if (!written || !ztrx::MatchesCheck(check->second, written->span())) std::abort();
  }
  // No temporary file of the run's own is left behind (a package may name its files alike).
  for (const auto& [name, content] : memory.Snapshot(kTarget)) {
    std::string_view bare = ztrx::NamePart(name);
    if (!ztrx::IsTemporaryName(bare)) continue;
    bool written_by_the_package = false;
    for (const std::string& updated : result.updated) {
      written_by_the_package = written_by_the_package || ztrx::CompareNamesIgnoringCase(updated, name) == 0;
    }
    if (!written_by_the_package) std::abort();
  }
  return 0;
}
