#include "tools/packer/packer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "platform/cp1251.h"
#include "platform/names.h"
#include "tools/packer/installer_model.h"
#include "tools/packer/parallel_tasks.h"
#include "tools/packer/tree.h"

namespace ztrx::packer {
namespace {

using writer::Bytes;

// The whole-file cost of a large file is first estimated from slices spread over it.
constexpr std::uint64_t kSampleSlice = 64 * 1024;
constexpr std::uint64_t kSampleSlices = 4;
// The dictionary of the quick LZMA estimates: the encoder needs several times it.
constexpr std::uint64_t kQuickDictionary = 16u << 20;
// Content compressed between two progress reports: a whole number of blocks.
constexpr std::size_t kCompressRun = 16 * kPackageBlockSize;

std::string Utf8(std::string_view cp1251) { return Cp1251ToUtf8(cp1251); }

std::string Extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.rfind('\\');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return LowerCp1251(name.substr(dot));
}

std::string BareLower(std::string_view name) {
  std::size_t slash = name.rfind('\\');
  return LowerCp1251(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// One way to carry a new file.
struct Candidate {
  EntryKind kind = EntryKind::WholeFile;
  std::size_t base = 0;  // index into the old tree (delta kinds)
  Bytes data;            // EntryData
  std::uint64_t cost = 0;
};

// Why work on another thread failed, carried back as a value.
struct TaskFailure {
  std::string problem;  // empty while nothing failed
  bool out_of_memory = false;
  bool failed() const { return out_of_memory || !problem.empty(); }
};

// Runs `work` (which returns false after saying its problem in `failure`),
// turning the packer's exceptions into `failure`. False when anything failed.
template <typename Work>
bool CaptureFailure(TaskFailure& failure, Work&& work) {
  try {
    if (work()) return true;
  } catch (const std::bad_alloc&) {
    failure.out_of_memory = true;
  } catch (const writer::WriterError& error) {
    failure.problem = error.what();
  }
  return false;
}

// An entry decided and waiting for its place in the package.
struct Work {
  PlannedEntry planned;
  std::string host_path;  // the new file
  ContentKey new_key;
  std::size_t base = 0;
  Bytes data;
};

class Planner {
 public:
  Planner(const BuildOptions& options, BuildResult& result) : options_(options), result_(result) {}

  void Run() {
    if (options_.level < 1 || options_.level > 10) return Refuse("the level must be 1 to 10");
    if (options_.method > kMethodLzma) return Refuse("the method must be 0, 1 or 2");
    TreeScan new_scan = ScanNewTree(options_.new_root);
    TreeScan old_scan = ScanOldTree(options_.old_root);
    if (old_scan.root_missing) return Refuse(old_scan.problems.front());
    if (!new_scan.problems.empty()) {
      for (std::string& problem : new_scan.problems) result_.problems.push_back(std::move(problem));
      result_.outcome = BuildOutcome::Refused;
      return;
    }
    for (std::string& note : old_scan.problems) result_.notes.push_back("old tree: " + note + "; left out");
    old_ = std::move(old_scan.tree);
    new_ = std::move(new_scan.tree);
    result_.new_files = new_.files.size();
    if (!CheckVersionTag() || !CheckShapes()) return;
    if (!ReadOldTree()) return;
    if (!PlanEntries()) return;
    if (!Simulate()) return;
    Assemble();
  }

 private:
  void Refuse(std::string problem) {
    result_.problems.push_back(std::move(problem));
    result_.outcome = BuildOutcome::Refused;
  }
  void Fail(std::string problem) {
    result_.problems.push_back(std::move(problem));
    result_.outcome = BuildOutcome::Failed;
  }

  void Progress(const char* stage, std::string_view name, std::uint64_t done, std::uint64_t total) const {
    if (options_.progress) options_.progress({stage, std::string(name), done, total});
  }

  // The file's bytes; nullopt (with `problem` said) when it cannot be read.
  static std::optional<Bytes> ReadFile(const std::string& host_path, std::string& problem) {
    try {
      return writer::ReadFileBytes(host_path);
    } catch (const writer::WriterError& error) {
      problem = error.what();
      return std::nullopt;
    }
  }

  std::optional<Bytes> Read(const std::string& host_path) {
    std::string problem;
    std::optional<Bytes> bytes = ReadFile(host_path, problem);
    if (!bytes) Fail(std::move(problem));
    return bytes;
  }

  // The tag from --version, or the content of a changed top-level VERSION file.
  bool CheckVersionTag() {
    const TreeFile* version_file = nullptr;
    for (const TreeFile& file : new_.files) {
      if (CompareNamesIgnoringCase(file.name, kVersionEntryName) == 0) version_file = &file;
    }
    if (options_.version_tag) {
      std::optional<std::string> tag = Utf8ToCp1251(*options_.version_tag);
      if (!tag) {
        Refuse("the version tag '" + *options_.version_tag + "' cannot be written in code page 1251");
        return false;
      }
      tag_ = *tag;
      if (version_file != nullptr) {
        std::optional<Bytes> content = Read(version_file->host_path);
        if (!content) return false;
        if (std::string(content->begin(), content->end()) != tag_) {
          Refuse("the new tree's file " + Utf8(version_file->name) +
                 " differs from --version: the leading VERSION entry would overwrite it");
          return false;
        }
        version_file_ = version_file->name;
      }
    } else if (version_file != nullptr && version_file->name == kVersionEntryName) {
      std::optional<Bytes> content = Read(version_file->host_path);
      if (!content) return false;
      std::optional<Bytes> old_content;
      for (const TreeFile& file : old_.files) {
        if (CompareNamesIgnoringCase(file.name, kVersionEntryName) == 0) old_content = Read(file.host_path);
      }
      if (old_content && *old_content == *content) return true;
      // A changed VERSION file leads the package, so its content becomes the tag.
      tag_ = std::string(content->begin(), content->end());
      version_file_ = version_file->name;
    }
    if (tag_) {
      std::string problem = VersionTagProblem(*tag_);
      if (!problem.empty()) {
        Refuse(options_.version_tag
                   ? "the version tag holds " + problem
                   : "the new tree's VERSION file leads the package and its content becomes the version tag, "
                     "which goes into backup names, but it holds " + problem + " (a line break, for example)");
        return false;
      }
    }
    return true;
  }

  // A file cannot replace a folder, nor a folder a file: the installer never deletes.
  bool CheckShapes() {
    std::set<std::string> old_files, old_folders;
    auto add_folders = [](std::set<std::string>& folders, std::string_view name) {
      for (std::size_t slash = name.find('\\'); slash != std::string_view::npos; slash = name.find('\\', slash + 1)) {
        folders.insert(LowerCp1251(name.substr(0, slash)));
      }
    };
    for (const TreeFile& file : old_.files) {
      old_files.insert(LowerCp1251(file.name));
      add_folders(old_folders, file.name);
    }
    for (const std::string& folder : old_.empty_folders) {
      old_folders.insert(LowerCp1251(folder));
      add_folders(old_folders, folder);
    }
    std::set<std::string> new_folders;
    for (const TreeFile& file : new_.files) {
      if (old_folders.count(LowerCp1251(file.name)) != 0) {
        Refuse("the new file " + Utf8(file.name) + " stands where the old tree has a folder");
      }
      add_folders(new_folders, file.name);
    }
    for (const std::string& folder : new_folders) {
      if (old_files.count(folder) != 0) Refuse("the new tree has a folder where the old tree has the file " + Utf8(folder));
    }
    for (const std::string& folder : new_.empty_folders) {
      if (old_folders.count(LowerCp1251(folder)) == 0) result_.empty_folders.push_back(folder);
    }
    return result_.outcome != BuildOutcome::Refused;
  }

  bool ReadOldTree() {
    std::uint64_t total = 0, done = 0;
    for (const TreeFile& file : old_.files) total += file.size;
    std::set<std::string> new_names;
    for (const TreeFile& file : new_.files) new_names.insert(LowerCp1251(file.name));
    for (std::size_t i = 0; i < old_.files.size(); ++i) {
      const TreeFile& file = old_.files[i];
      Progress("reading", file.name, done, total);
      std::optional<Bytes> content = Read(file.host_path);
      if (!content) return false;
      ContentKey key = KeyOf(writer::AsSpan(*content));
      old_keys_.push_back(key);
      model_.AddFile(file.name, key);
      old_by_name_[LowerCp1251(file.name)] = i;
      old_by_content_.emplace(std::make_pair(key.size, key.hash), i);
      old_by_bare_[BareLower(file.name)].push_back(i);
      if (key.size > 0) old_by_extension_[Extension(file.name)].push_back(i);
      if (new_names.count(LowerCp1251(file.name)) == 0) result_.removed.push_back(file.name);
      done += file.size;
    }
    for (auto& [extension, files] : old_by_extension_) {
      std::sort(files.begin(), files.end(), [&](std::size_t a, std::size_t b) {
        return std::make_pair(old_keys_[a].size, a) < std::make_pair(old_keys_[b].size, b);
      });
    }
    return true;
  }

  // What `data` costs under the package's coder, for choosing between a file's
  // entries and forms: NRV2E blocks at the package's level; for LZMA the
  // package's literal settings with a quick match finder (the package's own
  // search takes several times as long and ranks the choices alike).
  std::uint64_t CompressedSize(ByteSpan data) const {
    if (options_.method == kMethodStored) return data.size();
    if (options_.method == kMethodLzma) {
      writer::LzmaOptions quick;
      quick.lc = options_.lzma.lc;
      quick.lp = options_.lzma.lp;
      quick.pb = options_.lzma.pb;
      quick.binary_tree = false;
      quick.nice_length = 32;
      quick.dictionary = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(data.size(), 1u << 12, kQuickDictionary));
      quick.verify = false;
      return writer::LzmaPayload(data, quick).size();
    }
    writer::CompressionOptions compression;
    compression.level = options_.level;
    compression.verify = false;
    return writer::CompressBlocks(data, compression).size();
  }

  // Old files worth a DeltaFromOther for this new file: one of identical
  // content, and one of the same bare name in another folder (moved).
  std::vector<std::size_t> OtherBases(const TreeFile& file, const ContentKey& key, std::optional<std::size_t> same) {
    std::vector<std::size_t> bases;
    auto add = [&](std::size_t i) {
      if (i != same && old_keys_[i].size > 0 && std::find(bases.begin(), bases.end(), i) == bases.end()) {
        bases.push_back(i);
      }
    };
    auto identical = old_by_content_.find({key.size, key.hash});
    if (identical != old_by_content_.end()) add(identical->second);
    auto moved = old_by_bare_.find(BareLower(file.name));
    if (moved != old_by_bare_.end() && !moved->second.empty()) add(moved->second.front());
    return bases;
  }

  // A renamed file's likely old version: the old file of the same extension
  // closest in size (within half the larger size; the first in tree order of
  // equally close ones), other than those in `tried`. The files of each
  // extension are kept sorted by size, so the search does not grow with them.
  std::optional<std::size_t> KinBase(const TreeFile& file, const std::vector<std::size_t>& tried) {
    auto kin = old_by_extension_.find(Extension(file.name));
    if (kin == old_by_extension_.end()) return std::nullopt;
    const std::vector<std::size_t>& by_size = kin->second;
    auto size_of = [&](std::size_t i) { return old_keys_[i].size; };
    auto usable = [&](std::size_t i) { return std::find(tried.begin(), tried.end(), i) == tried.end(); };
    auto distance = [&](std::size_t i) {
      std::uint64_t a = size_of(i), b = file.size;
      return a > b ? a - b : b - a;
    };
    auto first_at_least = std::lower_bound(by_size.begin(), by_size.end(), file.size,
                                           [&](std::size_t i, std::uint64_t size) { return size_of(i) < size; });
    std::optional<std::size_t> closest;
    auto offer = [&](std::size_t i) {
      if (!closest || distance(i) < distance(*closest) || (distance(i) == distance(*closest) && i < *closest)) closest = i;
    };
    // The nearest usable size at or above, the first of its run in tree order.
    for (auto at = first_at_least; at != by_size.end(); ++at) {
      if (!usable(*at)) continue;
      offer(*at);
      break;
    }
    // The nearest usable size below, the first of its run in tree order: runs
    // are found by binary search, since one size may be shared by many files.
    for (auto run_end = first_at_least; run_end != by_size.begin();) {
      std::uint64_t size = size_of(*(run_end - 1));
      auto run_begin = std::lower_bound(by_size.begin(), run_end, size,
                                        [&](std::size_t i, std::uint64_t bound) { return size_of(i) < bound; });
      auto first_usable = std::find_if(run_begin, run_end, usable);
      if (first_usable != run_end) {
        offer(*first_usable);
        break;
      }
      run_end = run_begin;
    }
    if (!closest || distance(*closest) > std::max(size_of(*closest), file.size) / 2) return std::nullopt;
    return closest;
  }

  // The WholeFile cost; for a large file whose best delta is far smaller, an
  // estimate from slices spread over it.
  std::uint64_t WholeCost(ByteSpan bytes, std::optional<std::uint64_t> best_delta) const {
    if (!best_delta || bytes.size() <= 4 * kSampleSlice * kSampleSlices || options_.method == kMethodStored) {
      return CompressedSize(bytes);
    }
    std::uint64_t sampled = 0;
    for (std::uint64_t i = 0; i < kSampleSlices; ++i) {
      sampled += CompressedSize(bytes.subspan(bytes.size() / kSampleSlices * i, kSampleSlice));
    }
    std::uint64_t estimate = sampled * bytes.size() / (kSampleSlice * kSampleSlices);
    return *best_delta * 4 > estimate * 3 ? CompressedSize(bytes) : estimate;
  }

  // A delta of `new_content` against the old file `base`; nullopt (with
  // `problem` said) when the old file cannot be read. Throws std::bad_alloc
  // when memory is short, WriterError when compression fails.
  std::optional<Candidate> DeltaCandidate(EntryKind kind, std::size_t base, std::size_t file_index,
                                          ByteSpan new_content, std::string& problem) {
    std::optional<Bytes> old_content = ReadFile(old_.files[base].host_path, problem);
    if (!old_content) return std::nullopt;
    DeltaProgress progress;
    if (options_.progress) {
      progress = [&](std::uint64_t matched) { ReportPlanning("delta", file_index, matched); };
    }
    std::optional<DeltaForms> forms =
        ComputeDeltaForms(writer::AsSpan(*old_content), new_content, options_.tuning, progress);
    if (!forms) throw std::bad_alloc();
    old_content.reset();
    // The form that is smaller under the package's coder.
    const std::uint64_t header = 5 + (HasOldName(kind) ? old_.files[base].name.size() + 1 : 0);
    Candidate candidate{kind, base, std::move(forms->copy_insert), 0};
    candidate.cost = CompressedSize(writer::AsSpan(candidate.data)) + header;
    if (options_.approximate) {
      const std::uint64_t approximate_cost = CompressedSize(writer::AsSpan(forms->approximate)) + header;
      if (approximate_cost < candidate.cost) {
        candidate.kind = kind == EntryKind::DeltaFromSame ? EntryKind::ApproxFromSame : EntryKind::ApproxFromOther;
        candidate.data = std::move(forms->approximate);
        candidate.cost = approximate_cost;
      }
      for (std::optional<Bytes>* reference : {&forms->reference_aware, &forms->reference_aware_plain}) {
        if (!*reference) continue;
        const std::uint64_t reference_cost = CompressedSize(writer::AsSpan(**reference)) + header;
        if (reference_cost < candidate.cost) {
          candidate.kind = kind == EntryKind::DeltaFromSame ? EntryKind::RefFromSame : EntryKind::RefFromOther;
          candidate.data = std::move(**reference);
          candidate.cost = reference_cost;
        }
      }
    }
    return candidate;
  }

  // What planning one new file gave (each is filled by one thread only).
  struct FilePlan {
    bool unchanged = false;
    std::optional<Work> work;  // the file's entry, when it needs one
    TaskFailure failure;
  };

  // On the caller's thread: the failure of another thread becomes the build's.
  void TakeFailure(TaskFailure& failure) {
    if (failure.out_of_memory) throw std::bad_alloc();  // the build's own answer to short memory
    Fail(std::move(failure.problem));
  }

  // Plans the new file `file_index` from the old tree alone, so that files can
  // be planned in any order and on any thread. False when it failed.
  bool PlanFile(std::size_t file_index, FilePlan& plan) {
    return CaptureFailure(plan.failure, [&] { return ChooseEntry(file_index, plan); });
  }

  bool ChooseEntry(std::size_t file_index, FilePlan& plan) {
    const TreeFile& file = new_.files[file_index];
    ReportPlanning("delta", file_index, 0);
    std::optional<Bytes> content = ReadFile(file.host_path, plan.failure.problem);
    if (!content) return false;
    ByteSpan bytes = writer::AsSpan(*content);
    ContentKey key = KeyOf(bytes);
    std::optional<std::size_t> same = SameNamed(file);
    bool is_version = version_file_ && file.name == *version_file_;
    if (is_version) return true;  // carried by the leading VERSION entry
    if (same && old_keys_[*same] == key) {
      plan.unchanged = true;
      return true;
    }
    std::optional<Candidate> best;
    auto consider = [&](std::optional<Candidate> candidate) {
      if (candidate && (!best || candidate->cost < best->cost)) best = std::move(candidate);
    };
    if (same && old_keys_[*same].size > 0) {
      std::optional<Candidate> candidate = DeltaCandidate(EntryKind::DeltaFromSame, *same, file_index, bytes, plan.failure.problem);
      if (!candidate) return false;
      consider(std::move(candidate));
    }
    std::vector<std::size_t> tried = OtherBases(file, key, same);
    for (std::size_t base : tried) {
      std::optional<Candidate> candidate = DeltaCandidate(EntryKind::DeltaFromOther, base, file_index, bytes, plan.failure.problem);
      if (!candidate) return false;
      consider(std::move(candidate));
    }
    ReportPlanning("estimating", file_index, 0);
    std::uint64_t whole_cost = WholeCost(bytes, best ? std::optional(best->cost) : std::nullopt);
    // No delta so far saves half: perhaps the file was renamed from another.
    if (!best || best->cost * 2 > whole_cost) {
      if (same) tried.push_back(*same);
      if (std::optional<std::size_t> kin = KinBase(file, tried)) {
        std::optional<Candidate> candidate = DeltaCandidate(EntryKind::DeltaFromOther, *kin, file_index, bytes, plan.failure.problem);
        if (!candidate) return false;
        consider(std::move(candidate));
      }
    }
    if (!best || whole_cost <= best->cost) {
      best = Candidate{EntryKind::WholeFile, 0, std::move(*content), whole_cost};
    }
    Work& work = plan.work.emplace();
    work.planned.name = file.name;
    work.planned.kind = best->kind;
    work.planned.new_size = file.size;
    work.planned.estimated_compressed = best->cost;
    if (best->kind != EntryKind::WholeFile) work.planned.base_name = old_.files[best->base].name;
    work.host_path = file.host_path;
    work.new_key = key;
    work.base = best->base;
    work.data = std::move(best->data);
    return true;
  }

  std::optional<std::size_t> SameNamed(const TreeFile& file) const {
    auto it = old_by_name_.find(LowerCp1251(file.name));
    if (it == old_by_name_.end()) return std::nullopt;
    return it->second;
  }

  // The memory planning a file may hold at once, roughly: the new file, its
  // largest likely old version (same name, or moved; a renamed file's is at
  // most twice its size and rarely far from it) with that version's suffix
  // array, the delta and the compressed estimates.
  std::uint64_t PlanningWeight(const TreeFile& file) const {
    std::uint64_t old_size = file.size;
    if (std::optional<std::size_t> same = SameNamed(file)) old_size = std::max(old_size, old_.files[*same].size);
    if (auto moved = old_by_bare_.find(BareLower(file.name)); moved != old_by_bare_.end() && !moved->second.empty()) {
      old_size = std::max(old_size, old_.files[moved->second.front()].size);
    }
    std::uint64_t suffix_width = old_size >= (std::uint64_t{1} << 31) ? 8 : 4;
    return 3 * file.size + (1 + suffix_width) * old_size;
  }

  // Progress of the planning threads: a file's bytes count as done as far as
  // its furthest report, so the sum only grows.
  void ReportPlanning(const char* stage, std::size_t file_index, std::uint64_t done_in_file) {
    if (!options_.progress) return;
    std::lock_guard lock(progress_mutex_);
    const TreeFile& file = new_.files[file_index];
    std::uint64_t& reached = planned_bytes_[file_index];
    std::uint64_t now = std::min(done_in_file, file.size);
    if (now > reached) {
      planning_done_ += now - reached;
      reached = now;
    }
    Progress(stage, file.name, planning_done_, planning_total_);
  }

  void FinishPlanning(std::size_t file_index) {
    if (options_.progress) {
      std::lock_guard lock(progress_mutex_);
      planning_done_ += new_.files[file_index].size - planned_bytes_[file_index];
      planned_bytes_[file_index] = new_.files[file_index].size;
    }
  }

  // Plans every new file, on up to options_.jobs threads; the plans are then
  // taken in tree order, so the package does not depend on the thread count.
  bool PlanEntries() {
    const std::size_t count = new_.files.size();
    planning_total_ = 0;
    for (const TreeFile& file : new_.files) planning_total_ += file.size;
    if (options_.progress) planned_bytes_.assign(count, 0);
    std::vector<std::uint64_t> weights;
    weights.reserve(count);
    std::uint64_t heaviest = 0;
    for (const TreeFile& file : new_.files) {
      weights.push_back(PlanningWeight(file));
      heaviest = std::max(heaviest, weights.back());
    }
    std::vector<FilePlan> plans(count);
    TaskLimits limits;
    limits.threads = ThreadCount(options_.jobs);
    // Two threads never hold more than the heaviest file alone, or the budget.
    limits.weight_budget = std::max(options_.parallel_memory, heaviest);
    RunTasksInOrder(
        count, limits, [&](std::size_t i) { return weights[i]; },
        [&](std::size_t i) {
          bool planned = PlanFile(i, plans[i]);
          FinishPlanning(i);
          return planned;
        });
    for (std::size_t i = 0; i < count; ++i) {
      FilePlan& plan = plans[i];
      if (plan.failure.failed()) {
        TakeFailure(plan.failure);
        return false;
      }
      result_.new_tree_bytes += new_.files[i].size;
      if (plan.unchanged) ++result_.unchanged_files;
      if (plan.work) work_.push_back(std::move(*plan.work));
    }
    Progress("delta", "", planning_total_, planning_total_);
    return true;
  }

  // Puts the entries in package order and runs them through the installer's
  // choices: a delta whose old version the installer would not pick becomes a
  // WholeFile entry.
  bool Simulate() {
    std::stable_partition(work_.begin(), work_.end(),
                          [](const Work& w) { return w.planned.kind == EntryKind::DeltaFromOther; });
    if (tag_) {
      Work version;
      version.planned.name = std::string(kVersionEntryName);
      version.planned.new_size = tag_->size();
      version.data.assign(tag_->begin(), tag_->end());
      version.new_key = KeyOf(writer::AsSpan(version.data));
      version.planned.estimated_compressed = version.data.size();
      work_.insert(work_.begin(), std::move(version));
    }
    for (std::size_t i = 0; i < work_.size(); ++i) {
      Work& work = work_[i];
      if (work.planned.kind != EntryKind::WholeFile) {
        const ContentKey& base = old_keys_[work.base];
        std::optional<ContentKey> chosen = model_.ChooseOldVersion(work.planned.base_name, base.size, base.checksum);
        if (!chosen || !(*chosen == base)) {
          std::optional<Bytes> content = Read(work.host_path);
          if (!content) return false;
          work.data = std::move(*content);
          work.planned.kind = EntryKind::WholeFile;
          work.planned.base_name.clear();
          work.planned.base_unreliable = true;
          work.planned.estimated_compressed = CompressedSize(writer::AsSpan(work.data));
          result_.notes.push_back("the installer would not find the old version of " + Utf8(work.planned.name) +
                                  " that its delta needs; it travels whole");
        }
      }
      bool leading_version = tag_ && i == 0;
      if (!model_.Write(work.planned.name, work.new_key, leading_version, tag_.value_or(""))) {
        Fail("no backup name is left for " + Utf8(work.planned.name) + " (backups up to 999 exist)");
        return false;
      }
    }
    return true;
  }

  void Assemble() {
    writer::ContentBuilder content;
    for (Work& work : work_) {
      writer::EntryFields fields;
      fields.kind = work.planned.kind;
      fields.name = work.planned.name;
      if (work.planned.kind != EntryKind::WholeFile) {
        const ContentKey& base = old_keys_[work.base];
        fields.old_name = work.planned.base_name;
        fields.old_size = static_cast<std::uint32_t>(base.size);
        fields.old_checksum = base.checksum;
      }
      fields.data = std::move(work.data);
      Bytes entry = writer::EncodeEntry(fields);
      work.planned.entry_size = entry.size();
      content.Add(writer::AsSpan(entry));
      result_.entries.push_back(std::move(work.planned));
    }
    const Bytes& bytes = content.bytes();
    result_.content_bytes = bytes.size();
    if (bytes.size() > kMaxContentSize) return Refuse("the package content would pass 2 GiB, more than the installer reads");
    if (options_.method == kMethodStored) {
      result_.package = writer::StoredPackage(writer::AsSpan(bytes));
    } else if (options_.method == kMethodLzma) {
      // One stream over the whole content, on one thread; the writer decodes
      // it again with the installer's reader before it is taken.
      writer::LzmaOptions lzma = options_.lzma;
      if (options_.progress) {
        lzma.progress = [&](std::uint64_t done) { Progress("compressing", "", done, bytes.size()); };
      }
      result_.package = writer::LzmaPackage(writer::AsSpan(bytes), lzma);
    } else {
      // Blocks are independent, so runs of them compressed apart, on several
      // threads, and joined in order give the same bytes as one call.
      writer::CompressionOptions compression;
      compression.level = options_.level;
      const std::size_t runs = (bytes.size() + kCompressRun - 1) / kCompressRun;
      std::vector<Bytes> compressed(runs);
      std::vector<TaskFailure> failures(runs);
      std::size_t runs_done = 0;
      TaskLimits limits;
      limits.threads = ThreadCount(options_.jobs);
      RunTasksInOrder(
          runs, limits, [](std::size_t) { return std::uint64_t{0}; },
          [&](std::size_t run) {
            std::size_t at = run * kCompressRun;
            bool done = CaptureFailure(failures[run], [&] {
              compressed[run] = writer::CompressBlocks(
                  writer::AsSpan(bytes).subspan(at, std::min(kCompressRun, bytes.size() - at)), compression);
              return true;
            });
            if (options_.progress) {
              std::lock_guard lock(progress_mutex_);
              Progress("compressing", "", std::min(++runs_done * kCompressRun, bytes.size()), bytes.size());
            }
            return done;
          });
      for (TaskFailure& failure : failures) {
        if (failure.failed()) return TakeFailure(failure);
      }
      Bytes& package = result_.package;
      package.push_back(kMethodUcl);
      writer::AppendU32(package, static_cast<std::uint32_t>(bytes.size()));
      for (std::size_t run = 0; run < runs; ++run) {
        package.insert(package.end(), compressed[run].begin(), compressed[run].end());
        Bytes().swap(compressed[run]);
      }
    }
    result_.outcome = BuildOutcome::Built;
  }

  const BuildOptions& options_;
  BuildResult& result_;
  Tree old_, new_;
  std::optional<std::string> tag_;           // code page 1251
  std::optional<std::string> version_file_;  // the new tree's VERSION file, carried by the VERSION entry
  std::vector<ContentKey> old_keys_;
  std::map<std::string, std::size_t> old_by_name_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> old_by_content_;
  std::map<std::string, std::vector<std::size_t>> old_by_bare_;
  std::map<std::string, std::vector<std::size_t>> old_by_extension_;
  InstallerModel model_;
  std::vector<Work> work_;
  std::mutex progress_mutex_;                // planning threads report one at a time
  std::vector<std::uint64_t> planned_bytes_;  // by new file: bytes reported done
  std::uint64_t planning_done_ = 0, planning_total_ = 0;
};

}  // namespace

std::string VersionTagProblem(std::string_view tag) {
  for (char c : tag) {
    if (static_cast<unsigned char>(c) < 0x20) return "a control character";
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      return std::string("the character ") + c + ", which file names cannot hold";
    }
  }
  if (tag.find("..") != std::string_view::npos) return "\"..\", which file names of the installer cannot hold";
  return {};
}

BuildResult BuildPackage(const BuildOptions& options) {
  BuildResult result;
  try {
    Planner(options, result).Run();
  } catch (const std::bad_alloc&) {
    result = {};
    result.outcome = BuildOutcome::Failed;
    result.problems.push_back("not enough memory");
  } catch (const writer::WriterError& error) {
    result.package.clear();
    result.outcome = BuildOutcome::Failed;
    result.problems.push_back(error.what());
  }
  return result;
}

}  // namespace ztrx::packer
