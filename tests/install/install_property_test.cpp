// Seeded random packages against random folders, with random faults and
// random answers. Whatever happens, no original file's bytes are lost (each
// stays at its name or in a backup, unless the user agreed to write without a
// backup), nothing half-written is left behind, and the lists and the report
// tell what happened.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "install/file_names.h"
#include "install/install_run.h"
#include "tools/package_writer/package_writer.h"
#include "tests/install/crash_points.h"
#include "tests/install/faulty_file_system.h"
#include "tests/install/install_test_support.h"

namespace ztrx {
namespace {

using writer::Bytes;
using writer::Instruction;
using Tree = std::map<std::string, std::string>;  // relative name -> content

const std::vector<std::string> kPool = {"a.txt", "B.dat", "sub\\c.bin", "sub\\deep\\d.txt", "e"};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  // Few sizes, so that same-sized candidates are common.
  std::string Content() {
    static const std::size_t kSizes[] = {0, 4, 7, 8, 16};
    std::string text(kSizes[Below(5)], '\0');
    for (char& c : text) c = static_cast<char>('a' + Below(4));
    return text;
  }

  // A valid instruction list over `old_version`.
  std::vector<Instruction> Delta(const std::string& old_version) {
    std::vector<Instruction> instructions;
    const std::size_t size = old_version.size();
    std::size_t cursor = 0;
    bool last_insert = false;
    for (std::size_t steps = Below(6); steps > 0; --steps) {
      std::size_t choice = Below(3);
      if (choice == 0 && !last_insert) {
        instructions.push_back(Instruction::Insert(Content() + "!"));
        last_insert = true;
      } else if (choice == 1 && cursor < size) {
        std::size_t start = cursor + Below(size - cursor);
        std::size_t length = 1 + Below(size - start);
        instructions.push_back(Instruction::CopyForward(static_cast<std::uint32_t>(length),
                                                        static_cast<std::uint32_t>(start - cursor)));
        cursor = start + length;
        last_insert = false;
      } else if (choice == 2 && cursor >= 2 && !instructions.empty()) {
        std::size_t length = 1 + Below(cursor - 1);
        std::size_t start = Below(cursor - length);
        instructions.push_back(Instruction::CopyBackward(static_cast<std::uint32_t>(length),
                                                         static_cast<std::uint32_t>(cursor - 1 - length - start)));
        cursor = start + length;
        last_insert = false;
      }
    }
    return instructions;
  }

  // The same copies and inserts in the approximate form, some copies with
  // random differences; `rebuilt` gets the content it makes.
  Bytes Approximate(const std::string& old_version, const std::vector<Instruction>& instructions,
                    std::string& rebuilt) {
    writer::ApproxDeltaBuilder stream;
    std::int64_t cursor = 0;
    rebuilt.clear();
    for (const Instruction& instruction : instructions) {
      if (instruction.kind == writer::InstructionKind::Insert) {
        stream.Add(0, 0, true, {}, writer::AsSpan(instruction.literal));
        rebuilt.append(instruction.literal.begin(), instruction.literal.end());
        continue;
      }
      const std::int64_t start = instruction.kind == writer::InstructionKind::CopyForward
                                     ? cursor + instruction.distance
                                     : cursor - 1 - instruction.distance - instruction.length;
      std::string run = old_version.substr(static_cast<std::size_t>(start), instruction.length);
      const bool exact = Chance(0.5);
      Bytes differences;
      if (!exact) {
        differences.resize(run.size());
        for (std::size_t k = 0; k < run.size(); ++k) {
          differences[k] = Chance(0.2) ? static_cast<std::uint8_t>(Below(256)) : 0;
          run[k] = static_cast<char>(run[k] + differences[k]);
        }
      }
      stream.Add(start - cursor, instruction.length, exact, writer::AsSpan(differences), {});
      rebuilt += run;
      cursor = start + instruction.length;
    }
    return stream.Finish();
  }

 private:
  std::mt19937 random_;
};

struct PlannedEntry {
  std::string name;
  std::string expected;  // the new content the entry carries or rebuilds
  bool whole = false;    // carried whole: no old version can make it come out differently
  bool checked = false;  // inside a Checked entry of `expected`: nothing else may be written
};

using testing::IsBackupName;

std::string Value(const Tree& tree, const std::string& name) {
  for (const auto& [listed, content] : tree) {
    if (CompareNamesIgnoringCase(listed, name) == 0) return content;
  }
  return "<none>";
}

// A random folder and a random package of distinct names for it.
struct RandomInstall {
  Tree original;
  writer::ContentBuilder builder;
  std::vector<PlannedEntry> planned;
  bool leading_version = false;
};

RandomInstall MakeRandomInstall(Generator& gen, unsigned seed, const std::vector<std::string>& pool = kPool) {
  RandomInstall install;
  Tree& original = install.original;
  for (const std::string& name : pool) {
    if (gen.Chance(0.7)) original[name] = gen.Content();
    if (gen.Chance(0.2)) original[name + ".000.old"] = gen.Content();
  }
  if (gen.Chance(0.3)) original["VERSION"] = "1.0";

  std::vector<PlannedEntry>& planned = install.planned;
  // Half the entries travel inside a Checked entry of their planned content,
  // drawn apart from `gen` so that the rest of each seed's case stays as it was.
  std::mt19937 checks(seed * 7919u + 1);
  auto add = [&](const Bytes& entry, PlannedEntry plan) {
    plan.checked = std::bernoulli_distribution(0.5)(checks);
    install.builder.Add(writer::AsSpan(plan.checked ? writer::CheckedEntry(plan.name, testing::SpanOf(plan.expected), {entry})
                                                    : entry));
    planned.push_back(std::move(plan));
  };
  const bool leading_version = install.leading_version = gen.Chance(0.3);
  if (leading_version) {
    static const char* kTags[] = {"1.0", "2", "x\r\n", "a\\b"};
    std::string tag = kTags[gen.Below(4)];
    add(writer::WholeFileEntry("VERSION", testing::SpanOf(tag)), {"VERSION", tag, true});
  }
  std::vector<std::string> names = pool;
  std::vector<std::string> replaced_before;  // names of earlier entries that exist before the run
  std::shuffle(names.begin(), names.end(), std::mt19937(seed));
  names.resize(1 + gen.Below(names.size()));
  for (const std::string& name : names) {
    // Whole file, delta from the same file, from another; 3 and 4 the same two deltas in the approximate form.
    std::size_t kind = gen.Below(3);
    if (kind != 0 && gen.Chance(0.3)) kind += 2;
    const bool from_other = kind == 2 || kind == 4;
    std::string base = !from_other ? name : pool[gen.Below(pool.size())];
    const bool base_present = original.count(base) != 0;
    // An old version that is not there has a size no file of the run can have.
    std::string old_version = base_present && gen.Chance(0.8) ? original[base] : std::string(1001, 'z');
    // With the stem pool, now and then a delta from the stem of a file an
    // earlier entry replaced, made against that file's old content: only the
    // backup the earlier entry makes holds it.
    std::string stem_base;
    if (&pool != &kPool && from_other && !replaced_before.empty() && gen.Chance(0.6)) {
      const std::string& earlier = replaced_before[gen.Below(replaced_before.size())];
      const std::size_t bare = earlier.rfind('\\') == std::string::npos ? 0 : earlier.rfind('\\') + 1;
      stem_base = earlier.substr(0, earlier.find('.', bare));
      old_version = original[earlier];
    }
    if (original.count(name) != 0) replaced_before.push_back(name);
    if (!stem_base.empty()) base = stem_base;
    std::vector<Instruction> instructions = gen.Delta(old_version);
    Bytes rebuilt = writer::RunDelta(testing::SpanOf(old_version), instructions);
    const Bytes stream = writer::EncodeDelta(instructions);
    switch (kind) {
      case 0: {
        std::string content = gen.Content();
        add(writer::WholeFileEntry(name, testing::SpanOf(content)), {name, content, true});
        break;
      }
      case 1:
        add(writer::DeltaFromSameEntry(name, testing::SpanOf(old_version), writer::AsSpan(stream)),
            {name, std::string(rebuilt.begin(), rebuilt.end())});
        break;
      case 2:
        add(writer::DeltaFromOtherEntry(name, base, testing::SpanOf(old_version), writer::AsSpan(stream)),
            {name, std::string(rebuilt.begin(), rebuilt.end())});
        break;
      default: {
        // The approximate kinds, from the same file or another.
        writer::EntryFields fields;
        fields.kind = kind == 3 ? EntryKind::ApproxFromSame : EntryKind::ApproxFromOther;
        fields.name = name;
        fields.old_name = kind == 3 ? "" : base;
        fields.old_size = static_cast<std::uint32_t>(old_version.size());
        fields.old_checksum = writer::OldVersionChecksum(testing::SpanOf(old_version));
        std::string approximate;
        fields.data = gen.Approximate(old_version, instructions, approximate);
        add(writer::EncodeEntry(fields), {name, approximate});
        break;
      }
    }
  }

  return install;
}

// Limits that read every content forward and stream every file carried whole.
InstallLimits StreamEverything() {
  InstallLimits limits;
  limits.source.whole_content = 0;
  limits.source.streamed_entry = 0;
  return limits;
}

// The package of `content` in method `method` (0 stored, 1 NRV2E, 2 LZMA).
Bytes PackageOf(const writer::ContentBuilder& content, int method) {
  ByteSpan bytes = writer::AsSpan(content.bytes());
  if (method == 1) return writer::CompressedPackage(bytes);
  if (method == 2) return writer::LzmaPackage(bytes);
  return writer::StoredPackage(bytes);
}

void RunSeed(unsigned seed, const InstallLimits& limits = {}, int method = 0) {
  SCOPED_TRACE("seed " + std::to_string(seed) + ", method " + std::to_string(method));
  Generator gen(seed);
  RandomInstall install = MakeRandomInstall(gen, seed);
  const Tree& original = install.original;
  const std::vector<PlannedEntry>& planned = install.planned;
  const bool leading_version = install.leading_version;
  writer::ContentBuilder& builder = install.builder;
  MemoryFileSystem memory;
  memory.CreateDirectoryWithParents(testing::kTarget);
  for (const auto& [name, content] : original) {
    std::string path = std::string(testing::kTarget) + name;
    memory.CreateDirectoryWithParents(DirectoryPart(path));
    ASSERT_TRUE(memory.CreateAndWrite(path, testing::SpanOf(content)));
  }

  const bool faulty = gen.Chance(0.5);
  testing::FaultyFileSystem files(memory, {.random_probability = faulty ? 0.15 : 0.0, .seed = seed});
  std::vector<bool> answers;
  for (int i = 0; i < 16; ++i) answers.push_back(gen.Chance(0.7));
  testing::ScriptedUser user(answers, true);
  Stream package = CreateMemoryStream(*ByteBuffer::CopyOf(writer::AsSpan(PackageOf(builder, method))));
  InstallRunResult result = RunInstall(testing::kTarget, package, files, user, limits);

  Tree after;
  for (auto& [name, content] : memory.Snapshot(testing::kTarget)) after[name] = content;

  // Names the user agreed to overwrite without a backup.
  std::set<std::string> consented;
  for (const testing::Box& box : user.boxes) {
    std::string_view text = box.text;
    if (box.is_question && box.answer && text.starts_with(messages::kQuestionCannotBackUp)) {
      text.remove_prefix(messages::kQuestionCannotBackUp.size());
      text.remove_suffix(messages::kQuestionNoBackupSuffix.size());
      consented.insert(std::string(text));
    }
  }

  // 1. Every original file's bytes survive at its name or in a backup of it.
  for (const auto& [name, content] : original) {
    if (consented.count(name) != 0 || (leading_version && name == "VERSION")) continue;
    bool kept = false;
    for (const auto& [listed, bytes] : after) {
      kept = kept || (bytes == content && (CompareNamesIgnoringCase(listed, name) == 0 || IsBackupName(listed, name)));
    }
    EXPECT_TRUE(kept) << "lost " << name;
  }
  // 2. Nothing half-written, nothing unexpected.
  for (const auto& [listed, bytes] : after) {
    EXPECT_EQ(listed.find("~ztrx"), std::string::npos) << listed;
    bool known = original.count(listed) != 0;
    for (const PlannedEntry& entry : planned) {
      known = known || CompareNamesIgnoringCase(listed, entry.name) == 0 || IsBackupName(listed, entry.name);
    }
    EXPECT_TRUE(known) << "unexpected " << listed;
  }
  // 3. The lists tell what happened to each name.
  std::set<std::string> listed_names;
  for (const std::string& name : result.updated) EXPECT_TRUE(listed_names.insert(name).second) << name;
  for (const std::string& name : result.problems) EXPECT_TRUE(listed_names.insert(name).second) << name;
  for (const PlannedEntry& entry : planned) {
    const bool updated = std::count(result.updated.begin(), result.updated.end(), entry.name) != 0;
    const bool problem = std::count(result.problems.begin(), result.problems.end(), entry.name) != 0;
    const std::string now = Value(after, entry.name);
    const std::string before = Value(original, entry.name);
    if (updated) {
      // Under faults an unchecked delta may be rebuilt from another candidate
      // of the same size, as designed; a checked one never.
      if (entry.whole || entry.checked || !faulty) EXPECT_EQ(now, entry.expected) << entry.name;
      EXPECT_NE(now, "<none>") << entry.name;
    } else if (problem) {
      EXPECT_TRUE(now == before || now == "<none>") << entry.name << " holds " << now;
    } else {
      EXPECT_EQ(now, before) << entry.name;
    }
  }
  // 4. The report shows the lists; the run always ends with the quit request.
  std::string problem_list, updated_list;
  for (const std::string& name : result.problems) problem_list += "\r\n" + name;
  for (const std::string& name : result.updated) updated_list += "\r\n" + name;
  std::vector<std::string> report;
  if (!problem_list.empty()) report.push_back(std::string(messages::kReportProblems) + problem_list);
  if (!updated_list.empty()) report.push_back(std::string(messages::kReportUpdated) + updated_list);
  if (report.empty()) report.push_back(std::string(messages::kReportNothingUpdated));
  std::vector<std::string> shown = user.Messages();
  ASSERT_GE(shown.size(), report.size());
  EXPECT_EQ(std::vector<std::string>(shown.end() - static_cast<std::ptrdiff_t>(report.size()), shown.end()), report);
  EXPECT_EQ(user.quit_requests, 1);
  if (::testing::Test::HasFailure()) {  // the case, to reproduce it by hand
    for (const auto& [n, c] : original) std::printf("before %s = '%s'\n", n.c_str(), c.c_str());
    for (const PlannedEntry& e : planned) {
      std::printf("entry %s%s -> '%s'\n", e.name.c_str(), e.checked ? " (checked)" : "", e.expected.c_str());
    }
    for (const testing::Box& b : user.boxes) std::printf("box %d %s\n", b.is_question, b.text.substr(0, 40).c_str());
    for (const auto& [n, c] : after) std::printf("after %s = '%s'\n", n.c_str(), c.c_str());
  }
}

TEST(InstallProperty, NoOriginalIsLostAndTheListsTellTheTruth) {
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    RunSeed(seed);
    if (::testing::Test::HasFailure()) break;
  }
}

// The same rules hold when the content is read forward and every file
// carried whole goes to disk in pieces, in every method.
TEST(InstallProperty, StreamedContentKeepsEveryRule) {
  for (unsigned seed = 1; seed <= 600; ++seed) {
    RunSeed(seed, StreamEverything(), static_cast<int>(seed % 3));
    if (::testing::Test::HasFailure()) break;
  }
}

// Without faults, a content read forward and one loaded whole give the same
// boxes, answers and folder: one engine, one behaviour.
TEST(InstallProperty, StreamedAndLoadedRunsAreAlike) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    RandomInstall install = MakeRandomInstall(gen, seed);
    std::vector<bool> answers;
    for (int i = 0; i < 16; ++i) answers.push_back(gen.Chance(0.7));
    const Bytes package_bytes = PackageOf(install.builder, static_cast<int>(seed % 3));
    struct Outcome {
      std::vector<std::string> boxes;
      std::map<std::string, std::string> files;
    };
    const auto run = [&](const InstallLimits& limits) {
      MemoryFileSystem memory;
      memory.CreateDirectoryWithParents(testing::kTarget);
      for (const auto& [name, content] : install.original) {
        std::string path = std::string(testing::kTarget) + name;
        memory.CreateDirectoryWithParents(DirectoryPart(path));
        memory.CreateAndWrite(path, testing::SpanOf(content));
      }
      testing::ScriptedUser user(answers, true);
      Stream package = CreateMemoryStream(*ByteBuffer::CopyOf(writer::AsSpan(package_bytes)));
      RunInstall(testing::kTarget, package, memory, user, limits);
      Outcome outcome;
      for (const testing::Box& box : user.boxes) outcome.boxes.push_back(box.text + (box.answer ? " +" : " -"));
      for (auto& [name, content] : memory.Snapshot(testing::kTarget)) outcome.files[name] = content;
      return outcome;
    };
    const Outcome loaded = run({});
    const Outcome streamed = run(StreamEverything());
    EXPECT_EQ(streamed.boxes, loaded.boxes);
    EXPECT_EQ(streamed.files, loaded.files);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace ztrx

namespace ztrx {
namespace {

// Random packages stopped dead after every file operation, then run again.
TEST(InstallProperty, EveryCrashPointOfRandomPackagesFinishesOnTheNextRun) {
  for (unsigned seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    RandomInstall install = MakeRandomInstall(gen, seed);
    testing::CrashCase c;
    for (const auto& [name, content] : install.original) c.before.push_back({name, content});
    c.package = writer::StoredPackage(writer::AsSpan(install.builder.bytes()));
    for (int i = 0; i < 8; ++i) c.answers.push_back(gen.Chance(0.7));
    c.new_files_wait = seed % 2 == 1;  // even seeds move every file in at once, as on Windows
    c.streamed = seed % 4 >= 2;
    testing::CheckEveryCrashPoint(c);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace ztrx

namespace ztrx {
namespace {

// Names that are stems, old copies and backups of one another, so that a
// waiting file can be an old version candidate, a backup or the backup number
// source of a later entry.
const std::vector<std::string> kStemPool = {"a",     "a.txt",      "A.TXT.1.old", "a.txt.2.0001.old",
                                            "sub\\c", "sub\\c.bin", "sub\\C.BIN.x.old", "e"};

// Waiting for one flush changes nothing a user or the folder can tell: the
// same questions and messages in the same order, the same lists and the same
// files as moving every file in at once.
TEST(InstallProperty, WaitingMovesGiveTheResultsOfMovesAtOnce) {
  for (unsigned seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    RandomInstall install = MakeRandomInstall(gen, seed, seed % 2 == 0 ? kStemPool : kPool);
    testing::CrashCase c;
    for (const auto& [name, content] : install.original) c.before.push_back({name, content});
    c.package = writer::StoredPackage(writer::AsSpan(install.builder.bytes()));
    for (int i = 0; i < 8; ++i) c.answers.push_back(gen.Chance(0.8));
    struct Outcome {
      testing::Tree tree;
      std::vector<std::string> boxes;
      InstallRunResult result;
    };
    auto run = [&](bool wait) {
      c.new_files_wait = wait;
      MemoryFileSystem memory;
      testing::Prepare(memory, c);
      testing::ScriptedUser user(c.answers, c.otherwise);
      Outcome outcome;
      outcome.result = testing::RunOnce(memory, c, user);
      outcome.tree = memory.Snapshot(testing::kTarget);
      for (const testing::Box& box : user.boxes) outcome.boxes.push_back(box.text + (box.answer ? " / yes" : ""));
      return outcome;
    };
    Outcome waiting = run(true);
    Outcome at_once = run(false);
    EXPECT_EQ(waiting.tree, at_once.tree);
    EXPECT_EQ(waiting.boxes, at_once.boxes);
    EXPECT_EQ(waiting.result.updated, at_once.result.updated);
    EXPECT_EQ(waiting.result.problems, at_once.result.problems);
    EXPECT_EQ(waiting.result.stopped_early, at_once.result.stopped_early);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace ztrx
