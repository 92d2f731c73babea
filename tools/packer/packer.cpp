#include "tools/packer/packer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "platform/cp1251.h"
#include "platform/names.h"
#include "tools/packer/block_matcher.h"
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
  std::size_t tree = 0;  // index into the old trees (delta kinds)
  std::size_t base = 0;  // index into that tree's files (delta kinds)
  Bytes data;            // EntryData
  std::uint64_t cost = 0;
};

// An old tree with the indexes the planner looks its files up by, and the
// installer's model of a folder that holds it.
struct OldTree {
  std::string root;
  Tree tree;
  std::vector<ContentKey> keys;  // by file
  std::map<std::string, std::size_t> by_name;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> by_content;
  std::map<std::string, std::vector<std::size_t>> by_bare;
  std::map<std::string, std::vector<std::size_t>> by_extension;
  InstallerModel model;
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

// An entry decided and waiting for its place in the package: one or more
// alternatives (Candidate without its cost), in the order they are tried.
struct Work {
  PlannedEntry planned;
  std::string host_path;  // the new file
  ContentKey new_key;
  std::vector<Candidate> alternatives;
};

class Planner {
 public:
  Planner(const BuildOptions& options, BuildResult& result) : options_(options), result_(result) {}

  void Run() {
    if (options_.level < 1 || options_.level > 10) return Refuse("the level must be 1 to 10");
    if (options_.method > kMethodLzma) return Refuse("the method must be 0, 1 or 2");
    if (options_.old_roots.empty()) return Refuse("no old tree given");
    // A file that differs between old trees needs the check to choose among its alternatives.
    if (!options_.checked && options_.old_roots.size() > 1) {
      return Refuse("packages for several old trees carry checked entries, which stubs that predate them cannot read");
    }
    TreeScan new_scan = ScanNewTree(options_.new_root);
    std::vector<TreeScan> old_scans;
    for (const std::string& root : options_.old_roots) {
      old_scans.push_back(ScanOldTree(root));
      if (old_scans.back().root_missing) return Refuse(old_scans.back().problems.front());
    }
    if (!new_scan.problems.empty()) {
      for (std::string& problem : new_scan.problems) result_.problems.push_back(std::move(problem));
      result_.outcome = BuildOutcome::Refused;
      return;
    }
    olds_.resize(old_scans.size());
    for (std::size_t t = 0; t < old_scans.size(); ++t) {
      // With one old tree the notes say "old tree" as they always did.
      const std::string which = olds_.size() == 1 ? "old tree" : "old tree " + options_.old_roots[t];
      for (std::string& note : old_scans[t].problems) result_.notes.push_back(which + ": " + note + "; left out");
      olds_[t].root = options_.old_roots[t];
      olds_[t].tree = std::move(old_scans[t].tree);
    }
    new_ = std::move(new_scan.tree);
    result_.new_files = new_.files.size();
    if (!CheckVersionTag() || !CheckShapes()) return;
    if (!ReadOldTrees()) return;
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

  void Progress(const char* stage, std::string_view name, std::uint64_t done, std::uint64_t total,
                std::uint64_t files_done = 0, std::uint64_t files_total = 0) const {
    if (options_.progress) options_.progress({stage, std::string(name), done, total, files_done, files_total});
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
      // The tag is needed unless every old tree holds the same VERSION file.
      bool everywhere_equal = true;
      for (const OldTree& old : olds_) {
        std::optional<Bytes> old_content;
        for (const TreeFile& file : old.tree.files) {
          if (CompareNamesIgnoringCase(file.name, kVersionEntryName) != 0) continue;
          old_content = Read(file.host_path);
          if (!old_content) return false;
        }
        if (!old_content || *old_content != *content) everywhere_equal = false;
      }
      if (everywhere_equal) return true;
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
    for (const OldTree& old : olds_) {
      for (const TreeFile& file : old.tree.files) {
        old_files.insert(LowerCp1251(file.name));
        add_folders(old_folders, file.name);
      }
      for (const std::string& folder : old.tree.empty_folders) {
        old_folders.insert(LowerCp1251(folder));
        add_folders(old_folders, folder);
      }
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

  // Reads every old tree's files for their keys and indexes them. Files of
  // any old tree missing from the new tree are listed once as removed.
  bool ReadOldTrees() {
    std::uint64_t total = 0, done = 0, files_total = 0, files_done = 0;
    for (const OldTree& old : olds_) {
      for (const TreeFile& file : old.tree.files) total += file.size;
      files_total += old.tree.files.size();
    }
    std::set<std::string> new_names, removed;
    for (const TreeFile& file : new_.files) new_names.insert(LowerCp1251(file.name));
    for (OldTree& old : olds_) {
      for (std::size_t i = 0; i < old.tree.files.size(); ++i) {
        const TreeFile& file = old.tree.files[i];
        Progress("reading", file.name, done, total, files_done++, files_total);
        std::optional<Bytes> content = Read(file.host_path);
        if (!content) return false;
        ContentKey key = KeyOf(writer::AsSpan(*content));
        old.keys.push_back(key);
        old.model.AddFile(file.name, key);
        old.by_name[LowerCp1251(file.name)] = i;
        old.by_content.emplace(std::make_pair(key.size, key.hash), i);
        old.by_bare[BareLower(file.name)].push_back(i);
        if (key.size > 0) old.by_extension[Extension(file.name)].push_back(i);
        std::string lower = LowerCp1251(file.name);
        if (new_names.count(lower) == 0 && removed.insert(lower).second) result_.removed.push_back(file.name);
        done += file.size;
      }
      for (auto& [extension, files] : old.by_extension) {
        std::sort(files.begin(), files.end(), [&](std::size_t a, std::size_t b) {
          return std::make_pair(old.keys[a].size, a) < std::make_pair(old.keys[b].size, b);
        });
      }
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
      return writer::LzmaPayloadSize(data, quick);
    }
    writer::CompressionOptions compression;
    compression.level = options_.level;
    compression.verify = false;
    return writer::CompressBlocks(data, compression).size();
  }

  // Old files worth a DeltaFromOther for this new file: one of identical
  // content, and one of the same bare name in another folder (moved).
  std::vector<std::size_t> OtherBases(const OldTree& old, const TreeFile& file, const ContentKey& key,
                                      std::optional<std::size_t> same) {
    std::vector<std::size_t> bases;
    auto add = [&](std::size_t i) {
      if (i != same && old.keys[i].size > 0 && std::find(bases.begin(), bases.end(), i) == bases.end()) {
        bases.push_back(i);
      }
    };
    auto identical = old.by_content.find({key.size, key.hash});
    if (identical != old.by_content.end()) add(identical->second);
    auto moved = old.by_bare.find(BareLower(file.name));
    if (moved != old.by_bare.end() && !moved->second.empty()) add(moved->second.front());
    return bases;
  }

  // A renamed file's likely old version: the old file of the same extension
  // closest in size (within half the larger size; the first in tree order of
  // equally close ones), other than those in `tried`. The files of each
  // extension are kept sorted by size, so the search does not grow with them.
  std::optional<std::size_t> KinBase(const OldTree& old, const TreeFile& file, const std::vector<std::size_t>& tried) {
    auto kin = old.by_extension.find(Extension(file.name));
    if (kin == old.by_extension.end()) return std::nullopt;
    const std::vector<std::size_t>& by_size = kin->second;
    auto size_of = [&](std::size_t i) { return old.keys[i].size; };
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
  // estimate from slices spread over it. `exact` keeps the full figure once
  // it is computed, for the file's other old trees.
  std::uint64_t WholeCost(ByteSpan bytes, std::optional<std::uint64_t> best_delta,
                          std::optional<std::uint64_t>& exact) const {
    auto full = [&] {
      if (!exact) exact = CompressedSize(bytes);
      return *exact;
    };
    if (!best_delta || bytes.size() <= 4 * kSampleSlice * kSampleSlices || options_.method == kMethodStored) {
      return full();
    }
    std::uint64_t sampled = 0;
    for (std::uint64_t i = 0; i < kSampleSlices; ++i) {
      sampled += CompressedSize(bytes.subspan(bytes.size() / kSampleSlices * i, kSampleSlice));
    }
    std::uint64_t estimate = sampled * bytes.size() / (kSampleSlice * kSampleSlices);
    return *best_delta * 4 > estimate * 3 ? full() : estimate;
  }

  // The bytes of a delta entry's header after EntryLength: kind, Name's
  // zero, OldName, OldSize and OldVersionChecksum, roughly.
  std::uint64_t DeltaHeaderCost(const Candidate& candidate) const {
    return 5 + (HasOldName(candidate.kind) ? olds_[candidate.tree].tree.files[candidate.base].name.size() + 1 : 0);
  }

  // A delta of `new_content` against the file `base` of old tree `tree`;
  // nullopt (with `problem` said) when the old file cannot be read. Throws
  // std::bad_alloc when memory is short, WriterError when compression fails.
  std::optional<Candidate> DeltaCandidate(EntryKind kind, std::size_t tree, std::size_t base, std::size_t file_index,
                                          ByteSpan new_content, std::string& problem) {
    std::optional<Bytes> old_content = ReadFile(olds_[tree].tree.files[base].host_path, problem);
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
    Candidate candidate{kind, tree, base, std::move(forms->copy_insert), 0};
    const std::uint64_t header = DeltaHeaderCost(candidate);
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
          const bool x64 = forms->reference_architecture == ImageArchitecture::X64;
          candidate.kind = kind == EntryKind::DeltaFromSame ? (x64 ? EntryKind::Ref64FromSame : EntryKind::RefFromSame)
                                                            : (x64 ? EntryKind::Ref64FromOther : EntryKind::RefFromOther);
          candidate.data = std::move(**reference);
          candidate.cost = reference_cost;
        }
      }
    }
    return candidate;
  }

  // Whether two delta candidates make the same entry: the same kind, base
  // name and base content (the delta itself then is the same too).
  bool SameEntry(const Candidate& a, const Candidate& b) const {
    const TreeFile& a_base = olds_[a.tree].tree.files[a.base];
    const TreeFile& b_base = olds_[b.tree].tree.files[b.base];
    return a.kind == b.kind && a_base.name == b_base.name && olds_[a.tree].keys[a.base] == olds_[b.tree].keys[b.base];
  }

  // What planning one new file keeps while it weighs its old trees: the
  // deltas made so far (a tree whose base is another's makes no delta again)
  // and the WholeFile cost once it is known.
  struct FileCosts {
    std::vector<Candidate> deltas;
    std::optional<std::uint64_t> whole;
  };

  // DeltaCandidate, or the delta already made from an equal base of another old tree.
  std::optional<Candidate> CachedDelta(EntryKind kind, std::size_t tree, std::size_t base, std::size_t file_index,
                                       ByteSpan new_content, FileCosts& costs, std::string& problem) {
    const OldTree& old = olds_[tree];
    for (const Candidate& made : costs.deltas) {
      const OldTree& made_old = olds_[made.tree];
      if (HasOldName(made.kind) == HasOldName(kind) && made_old.keys[made.base] == old.keys[base] &&
          made_old.tree.files[made.base].name == old.tree.files[base].name) {
        Candidate copy = made;
        copy.tree = tree;
        copy.base = base;
        return copy;
      }
    }
    std::optional<Candidate> candidate = DeltaCandidate(kind, tree, base, file_index, new_content, problem);
    if (candidate) costs.deltas.push_back(*candidate);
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

  // Plans the new file `file_index` from the old trees alone, so that files can
  // be planned in any order and on any thread. False when it failed.
  bool PlanFile(std::size_t file_index, FilePlan& plan) {
    return CaptureFailure(plan.failure, [&] { return ChooseEntry(file_index, plan); });
  }

  // The entry a package from old tree `tree` alone would carry for the new
  // file: the smallest of its deltas (same name, identical or moved file,
  // for a poor one also a renamed file) and WholeFile (then `data` is left
  // empty). `chosen` stays empty when the file is unchanged in that tree.
  // False (with `problem` said) when a file cannot be read.
  bool ChooseForTree(std::size_t tree, std::size_t file_index, ByteSpan bytes, const ContentKey& key,
                     FileCosts& costs, std::optional<Candidate>& chosen, std::string& problem) {
    const OldTree& old = olds_[tree];
    const TreeFile& file = new_.files[file_index];
    std::optional<std::size_t> same = SameNamed(old, file);
    if (same && old.keys[*same] == key) return true;
    std::optional<Candidate> best;
    auto consider = [&](EntryKind kind, std::size_t base) {
      std::optional<Candidate> candidate = CachedDelta(kind, tree, base, file_index, bytes, costs, problem);
      if (!candidate) return false;
      if (!best || candidate->cost < best->cost) best = std::move(candidate);
      return true;
    };
    if (same && old.keys[*same].size > 0 && !consider(EntryKind::DeltaFromSame, *same)) return false;
    std::vector<std::size_t> tried = OtherBases(old, file, key, same);
    for (std::size_t base : tried) {
      if (!consider(EntryKind::DeltaFromOther, base)) return false;
    }
    ReportPlanning("estimating", file_index, 0);
    std::uint64_t whole_cost = WholeCost(bytes, best ? std::optional(best->cost) : std::nullopt, costs.whole);
    // No delta so far saves half: perhaps the file was renamed from another.
    if (!best || best->cost * 2 > whole_cost) {
      if (same) tried.push_back(*same);
      if (std::optional<std::size_t> kin = KinBase(old, file, tried)) {
        if (!consider(EntryKind::DeltaFromOther, *kin)) return false;
      }
    }
    if (!best || whole_cost <= best->cost) best = Candidate{EntryKind::WholeFile, tree, 0, {}, whole_cost};
    chosen = std::move(best);
    return true;
  }

  // The file's entry: for each old tree where it changed, the entry a package
  // from that tree alone would carry; equal ones are one alternative. A
  // WholeFile entry serves every tree, so when one tree needs it (or the
  // deltas together cost no less) it travels alone.
  bool ChooseEntry(std::size_t file_index, FilePlan& plan) {
    const TreeFile& file = new_.files[file_index];
    ReportPlanning("delta", file_index, 0);
    std::optional<Bytes> content = ReadFile(file.host_path, plan.failure.problem);
    if (!content) return false;
    ByteSpan bytes = writer::AsSpan(*content);
    ContentKey key = KeyOf(bytes);
    bool is_version = version_file_ && file.name == *version_file_;
    if (is_version) return true;  // carried by the leading VERSION entry
    FileCosts costs;
    std::vector<Candidate> deltas;  // distinct, in the order of the old trees
    std::optional<Candidate> whole;
    for (std::size_t tree = 0; tree < olds_.size(); ++tree) {
      std::optional<Candidate> chosen;
      if (!ChooseForTree(tree, file_index, bytes, key, costs, chosen, plan.failure.problem)) return false;
      if (!chosen) continue;
      if (chosen->kind == EntryKind::WholeFile) {
        if (!whole) whole = std::move(chosen);
      } else if (std::none_of(deltas.begin(), deltas.end(), [&](const Candidate& d) { return SameEntry(d, *chosen); })) {
        deltas.push_back(std::move(*chosen));
      }
    }
    if (!whole && deltas.empty()) {
      plan.unchanged = true;
      return true;
    }
    std::uint64_t cost = 0;
    for (const Candidate& delta : deltas) cost += delta.cost;
    if (!whole && deltas.size() > 1) {
      // Alternatives share the new code they insert; the coder sees them side by side.
      if (cost >= WholeCost(bytes, cost, costs.whole)) {
        cost = JointCost(deltas);
        const std::uint64_t whole_cost = WholeCost(bytes, std::nullopt, costs.whole);
        if (cost >= whole_cost) whole = Candidate{EntryKind::WholeFile, 0, 0, {}, whole_cost};
      }
    }
    // The largest delta first: it inserts the most new code, which the coder
    // then finds again in the smaller ones (measured: 0.3-1 % smaller than
    // other orders).
    std::stable_sort(deltas.begin(), deltas.end(), [](const Candidate& a, const Candidate& b) { return a.cost > b.cost; });
    if (whole) {
      whole->data = std::move(*content);
      deltas.assign(1, std::move(*whole));
      cost = deltas.front().cost;
    }
    Work& work = plan.work.emplace();
    work.planned.name = file.name;
    work.planned.kind = deltas.front().kind;
    work.planned.new_size = file.size;
    work.planned.estimated_compressed = cost;
    if (deltas.front().kind != EntryKind::WholeFile) work.planned.base_name = BaseName(deltas.front());
    work.host_path = file.host_path;
    work.new_key = key;
    work.alternatives = std::move(deltas);
    return true;
  }

  // What several deltas of one file cost together, side by side in the package.
  std::uint64_t JointCost(const std::vector<Candidate>& deltas) const {
    Bytes joined;
    std::uint64_t headers = 0;
    for (const Candidate& delta : deltas) {
      joined.insert(joined.end(), delta.data.begin(), delta.data.end());
      headers += DeltaHeaderCost(delta);
    }
    return CompressedSize(writer::AsSpan(joined)) + headers;
  }

  const std::string& BaseName(const Candidate& delta) const { return olds_[delta.tree].tree.files[delta.base].name; }

  std::optional<std::size_t> SameNamed(const OldTree& old, const TreeFile& file) const {
    auto it = old.by_name.find(LowerCp1251(file.name));
    if (it == old.by_name.end()) return std::nullopt;
    return it->second;
  }

  // The memory planning a file may hold at once, roughly: the new file, its
  // largest likely old version (same name, or moved; a renamed file's is at
  // most twice its size and rarely far from it) with that version's suffix
  // array (or, from tuning.block_matching_from on, its block table), the
  // delta and the compressed estimates. The old trees are weighed
  // one after another, so the largest of them counts.
  std::uint64_t PlanningWeight(const TreeFile& file) const {
    std::uint64_t old_size = file.size;
    for (const OldTree& old : olds_) {
      if (std::optional<std::size_t> same = SameNamed(old, file)) old_size = std::max(old_size, old.tree.files[*same].size);
      if (auto moved = old.by_bare.find(BareLower(file.name)); moved != old.by_bare.end() && !moved->second.empty()) {
        old_size = std::max(old_size, old.tree.files[moved->second.front()].size);
      }
    }
    if (old_size >= options_.tuning.block_matching_from) return 3 * file.size + old_size + BlockTableBytes(old_size);
    return 3 * file.size + 5 * old_size;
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
    Progress(stage, file.name, planning_done_, planning_total_, planned_files_, new_.files.size());
  }

  void FinishPlanning(std::size_t file_index) {
    if (options_.progress) {
      std::lock_guard lock(progress_mutex_);
      planning_done_ += new_.files[file_index].size - planned_bytes_[file_index];
      planned_bytes_[file_index] = new_.files[file_index].size;
      ++planned_files_;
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
    // Two threads never hold more than the heaviest file alone, or the budget,
    // which stays within 4 x the largest file + 256 MiB (the build's memory bound).
    std::uint64_t largest = 0;
    for (const TreeFile& file : new_.files) largest = std::max(largest, file.size);
    limits.weight_budget = std::max(std::min(options_.parallel_memory, 4 * largest + (std::uint64_t{256} << 20)), heaviest);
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
    Progress("delta", "", planning_total_, planning_total_, count, count);
    return true;
  }

  // Puts the entries in package order and runs them through the installer's
  // choices in a folder of each old tree: an entry none of whose alternatives
  // the installer would rebuild there becomes a WholeFile entry; an
  // alternative no tree takes is left out.
  bool Simulate() {
    std::stable_partition(work_.begin(), work_.end(), [](const Work& w) {
      return std::any_of(w.alternatives.begin(), w.alternatives.end(),
                         [](const Candidate& a) { return a.kind == EntryKind::DeltaFromOther; });
    });
    if (tag_) {
      Work version;
      version.planned.name = std::string(kVersionEntryName);
      version.planned.new_size = tag_->size();
      Candidate& whole = version.alternatives.emplace_back();
      whole.data.assign(tag_->begin(), tag_->end());
      version.new_key = KeyOf(writer::AsSpan(whole.data));
      version.planned.estimated_compressed = whole.data.size();
      work_.insert(work_.begin(), std::move(version));
    }
    for (std::size_t i = 0; i < work_.size(); ++i) {
      Work& work = work_[i];
      bool leading_version = tag_ && i == 0;
      std::vector<std::vector<std::size_t>> served(1);
      if (leading_version) {
        for (std::size_t tree = 0; tree < olds_.size(); ++tree) served[0].push_back(tree);
      } else if (!Settle(work, served)) {
        return false;
      }
      for (OldTree& old : olds_) {
        if (!old.model.Write(work.planned.name, work.new_key, leading_version, tag_.value_or(""))) {
          Fail("no backup name is left for " + Utf8(work.planned.name) + " (backups up to 999 exist)");
          return false;
        }
      }
      for (std::size_t a = work.alternatives.size(); a-- > 0;) {
        if (served[a].empty() && work.alternatives.size() > 1) {
          work.alternatives.erase(work.alternatives.begin() + static_cast<std::ptrdiff_t>(a));
          served.erase(served.begin() + static_cast<std::ptrdiff_t>(a));
        }
      }
      for (std::size_t a = 0; a < work.alternatives.size(); ++a) {
        const Candidate& alternative = work.alternatives[a];
        PlannedAlternative& planned = work.planned.alternatives.emplace_back();
        planned.kind = alternative.kind;
        if (alternative.kind != EntryKind::WholeFile) planned.base_name = BaseName(alternative);
        planned.old_trees = std::move(served[a]);
        planned.data_size = alternative.data.size();
      }
      work.planned.kind = work.planned.alternatives.front().kind;
      work.planned.base_name = work.planned.alternatives.front().base_name;
    }
    return true;
  }

  // Which alternative of `work` the installer takes in a folder of each old
  // tree (`served`: the trees by alternative; a tree whose file already is
  // the new one takes none). When one tree would take none, the entry
  // becomes a WholeFile entry, which every tree takes.
  bool Settle(Work& work, std::vector<std::vector<std::size_t>>& served) {
    for (;;) {
      served.assign(work.alternatives.size(), {});
      bool every_tree = true;
      for (std::size_t tree = 0; tree < olds_.size() && every_tree; ++tree) {
        const InstallerModel& model = olds_[tree].model;
        if (model.ContentOf(work.planned.name) == work.new_key) continue;
        auto fits = std::find_if(work.alternatives.begin(), work.alternatives.end(),
                                 [&](const Candidate& a) { return Rebuilds(model, work, a); });
        if (fits == work.alternatives.end()) {
          every_tree = false;
        } else {
          served[static_cast<std::size_t>(fits - work.alternatives.begin())].push_back(tree);
        }
      }
      if (every_tree) return true;
      std::optional<Bytes> content = Read(work.host_path);
      if (!content) return false;
      work.alternatives.assign(1, Candidate{EntryKind::WholeFile, 0, 0, std::move(*content), 0});
      work.planned.base_unreliable = true;
      work.planned.estimated_compressed = CompressedSize(writer::AsSpan(work.alternatives.front().data));
      result_.notes.push_back("the installer would not find the old version of " + Utf8(work.planned.name) +
                              " that its delta needs; it travels whole");
    }
  }

  // Whether the installer, in the folder `model` stands for, rebuilds the
  // new file with `alternative`. An entry that is not checked is rebuilt from
  // the old version the installer's search picks; a checked one from any
  // candidate that rebuilds the checked file; one of several alternatives
  // from the first candidate whose checksum agrees.
  bool Rebuilds(const InstallerModel& model, const Work& work, const Candidate& alternative) const {
    if (alternative.kind == EntryKind::WholeFile) return true;
    const ContentKey& base = olds_[alternative.tree].keys[alternative.base];
    if (!options_.checked) {
      std::optional<ContentKey> chosen = model.ChooseOldVersion(BaseName(alternative), base.size, base.checksum);
      return chosen && *chosen == base;
    }
    return work.alternatives.size() == 1 ? model.FindsCheckedOldVersion(BaseName(alternative), base)
                                         : model.FindsAlternativeOldVersion(BaseName(alternative), base);
  }

  // One alternative of `work` as an entry of its own.
  Bytes EncodeAlternative(const Work& work, Candidate& alternative) {
    writer::EntryFields fields;
    fields.kind = alternative.kind;
    fields.name = work.planned.name;
    if (alternative.kind != EntryKind::WholeFile) {
      const ContentKey& base = olds_[alternative.tree].keys[alternative.base];
      fields.old_name = BaseName(alternative);
      fields.old_size = static_cast<std::uint32_t>(base.size);
      fields.old_checksum = base.checksum;
    }
    fields.data = std::move(alternative.data);
    return writer::EncodeEntry(fields);
  }

  void Assemble() {
    writer::ContentBuilder content;
    for (Work& work : work_) {
      Bytes entry;
      for (Candidate& alternative : work.alternatives) {
        Bytes inner = EncodeAlternative(work, alternative);
        entry.insert(entry.end(), inner.begin(), inner.end());
      }
      if (options_.checked) {
        // The check of the file the entry makes, around it (around all its alternatives).
        writer::EntryFields check;
        check.kind = EntryKind::Checked;
        check.name = work.planned.name;
        check.new_size = static_cast<std::uint32_t>(work.new_key.size);
        check.new_hash = work.new_key.hash;
        check.data = std::move(entry);
        entry = writer::EncodeEntry(check);
        work.planned.checked = true;
      }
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
  std::vector<OldTree> olds_;  // as BuildOptions::old_roots
  Tree new_;
  std::optional<std::string> tag_;           // code page 1251
  std::optional<std::string> version_file_;  // the new tree's VERSION file, carried by the VERSION entry
  std::vector<Work> work_;
  std::mutex progress_mutex_;                // planning threads report one at a time
  std::vector<std::uint64_t> planned_bytes_;  // by new file: bytes reported done
  std::uint64_t planning_done_ = 0, planning_total_ = 0;
  std::uint64_t planned_files_ = 0;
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
