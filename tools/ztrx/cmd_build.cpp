// ztrx build: makes the update package (or, with --stub, the installer) that
// rebuilds the new tree from the old one, checks it with the headless
// installer, and only then writes it.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

#include "platform/cp1251.h"
#include "tools/host/host_files.h"
#include "tools/packer/packer.h"
#include "tools/packer/verify.h"
#include "tools/ztrx/command.h"
#include "tools/ztrx/json.h"
#include "tools/ztrx/installed_files.h"
#include "tools/ztrx/progress_printer.h"

namespace ztrx::cli {
namespace {

// An installer is wanted when the output's name ends in ".exe" (any letter case).
bool EndsWithExe(const std::string& path) {
  // The length check keeps substr from being asked for a start before the beginning; a name
  // shorter than four bytes cannot end in ".exe".
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // Only ASCII A to Z are lowered, without the locale, so "SETUP.EXE" and "Setup.Exe" both give
  // ".exe", while other bytes are left unchanged.
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".exe";
}

// Converts first and then swaps separators. In UTF-8, every byte of a multi-byte character is 0x80
// or above, so only real backslashes become '/'.
std::string Utf8Name(std::string_view cp1251) {
  std::string name = Cp1251ToUtf8(cp1251);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Deltas count by their base (same file or another), whatever their form;
// `approximate`, `reference_aware` and `reference_aware_64` count those of these forms among them,
// `checked` the entries of every kind that travel inside a Checked entry. Every
// alternative counts; `with_alternatives` counts the files with more than one.
struct Counts {
  std::size_t whole = 0, same = 0, other = 0, approximate = 0, reference_aware = 0, reference_aware_64 = 0, checked = 0, with_alternatives = 0;
};

// Each alternative of an entry is counted, so whole + same + other can exceed the number of
// entries. For example, one entry with a WholeFile and a RefFromOther alternative gives whole 1,
// other 1, reference_aware 1 and with_alternatives 1. The checked count is per entry, not per
// alternative.
Counts CountKinds(const packer::BuildResult& result) {
  Counts counts;
  for (const packer::PlannedEntry& entry : result.entries) {
    if (entry.alternatives.size() > 1) ++counts.with_alternatives;
    if (entry.checked) ++counts.checked;
    for (const packer::PlannedAlternative& alternative : entry.alternatives) {
      EntryKind kind = alternative.kind;
      (kind == EntryKind::WholeFile ? counts.whole : HasOldName(kind) ? counts.other : counts.same)++;
      if (kind == EntryKind::ApproxFromSame || kind == EntryKind::ApproxFromOther) ++counts.approximate;
      if (kind == EntryKind::RefFromSame || kind == EntryKind::RefFromOther) ++counts.reference_aware;
      if (kind == EntryKind::Ref64FromSame || kind == EntryKind::Ref64FromOther) ++counts.reference_aware_64;
    }
  }
  return counts;
}

// The old trees an alternative serves, as given to --old.
std::string OldTreeList(const packer::PlannedAlternative& alternative, const std::vector<std::string>& old_roots) {
  std::string list;
  // old_trees holds indices into old_roots, so the names print in the order the alternative lists
  // them, joined by ", ".
  for (std::size_t tree : alternative.old_trees) list += (list.empty() ? "" : ", ") + old_roots[tree];
  return list;
}

// Prints a human-readable report. An entry with more than one alternative gets a header line and
// one indented line per alternative instead of the single kind line.
void PrintSummary(const packer::BuildResult& result, const std::vector<std::string>& old_roots,
                  std::uint64_t output_size, const std::string& output, bool verified, std::ostream& out) {
  Counts counts = CountKinds(result);
  out << "wrote " << output << ": " << output_size << " bytes" << (verified ? ", verified" : ", not verified") << "\n"
      << "new tree: " << result.new_files << " files, " << result.new_tree_bytes << " bytes; "
      << result.unchanged_files << " unchanged\n"
      << "entries: " << result.entries.size() << " (" << counts.whole << " whole, " << counts.same
      << " delta from the same file, " << counts.other << " delta from another file; " << counts.approximate
      << " of the deltas approximate, " << counts.reference_aware << " reference-aware, " << counts.reference_aware_64
      << " reference-aware 64-bit; " << counts.checked
      << " checked)\n";
  // With a single old tree, alternatives cannot arise, so the line would only say zero.
  if (old_roots.size() > 1) {
    out << "old trees: " << old_roots.size() << "; files with alternatives: " << counts.with_alternatives << "\n";
  }
  out << "content: " << result.content_bytes << " bytes, package " << result.package.size() << " bytes\n";
  for (const packer::PlannedEntry& entry : result.entries) {
    if (entry.alternatives.size() > 1) {
      out << "  " << entry.alternatives.size() << " alternatives " << Utf8Name(entry.name) << ": " << entry.new_size
          << " -> " << entry.entry_size << " bytes\n";
      for (const packer::PlannedAlternative& alternative : entry.alternatives) {
        out << "    " << EntryKindWord(alternative.kind);
        if (HasOldName(alternative.kind)) out << " <- " << Utf8Name(alternative.base_name);
        out << ": " << alternative.data_size << " bytes of data, for " << OldTreeList(alternative, old_roots) << "\n";
      }
      // Skips the single-kind line, which would repeat only the entry's own kind and hide the
      // alternatives.
      continue;
    }
    out << "  " << EntryKindWord(entry.kind) << " " << Utf8Name(entry.name);
    if (HasOldName(entry.kind)) out << " <- " << Utf8Name(entry.base_name);
    out << ": " << entry.new_size << " -> " << entry.entry_size << " bytes\n";
  }
  if (!result.removed.empty()) {
    // The text states that the installer never deletes, so removed files are only reported and
    // never turn into entries.
    out << "removed in the new tree, left on users' machines (the installer never deletes):\n";
    for (const std::string& name : result.removed) out << "  " << Utf8Name(name) << "\n";
  }
  if (!result.empty_folders.empty()) {
    out << "empty new folders, which no entry can create:\n";
    for (const std::string& name : result.empty_folders) out << "  " << Utf8Name(name) << "\n";
  }
  for (const std::string& note : result.notes) out << "note: " << note << "\n";
}

// Emits one JSON object on one line with the same figures as PrintSummary. The separators come
// from the loop index, so the first element gets no leading comma.
void PrintJson(const packer::BuildResult& result, const std::vector<std::string>& old_roots,
               std::uint64_t output_size, const std::string& output, bool verified, std::ostream& out) {
  Counts counts = CountKinds(result);
  out << "{\"output\": " << JsonString(output) << ", \"output_bytes\": " << output_size
      << ", \"verified\": " << (verified ? "true" : "false") << ", \"new_files\": " << result.new_files
      << ", \"new_tree_bytes\": " << result.new_tree_bytes << ", \"unchanged\": " << result.unchanged_files
      << ", \"whole\": " << counts.whole << ", \"delta_same\": " << counts.same << ", \"delta_other\": " << counts.other
      << ", \"approximate\": " << counts.approximate << ", \"reference_aware\": " << counts.reference_aware
      << ", \"reference_aware_64\": " << counts.reference_aware_64
      << ", \"checked\": " << counts.checked << ", \"with_alternatives\": " << counts.with_alternatives
      << ", \"content_bytes\": " << result.content_bytes << ", \"package_bytes\": " << result.package.size()
      << ", \"entries\": [";
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    const packer::PlannedEntry& entry = result.entries[i];
    // "base" is null only for WholeFile; every other kind writes its base name, even when that
    // base is the same file.
    out << (i ? ", " : "") << "{\"kind\": \"" << EntryKindWord(entry.kind) << "\", \"name\": " << JsonString(Utf8Name(entry.name))
        << ", \"base\": " << (entry.kind == EntryKind::WholeFile ? "null" : JsonString(Utf8Name(entry.base_name)))
        << ", \"checked\": " << (entry.checked ? "true" : "false") << ", \"new_bytes\": " << entry.new_size
        << ", \"entry_bytes\": " << entry.entry_size << ", \"alternatives\": [";
    for (std::size_t a = 0; a < entry.alternatives.size(); ++a) {
      const packer::PlannedAlternative& alternative = entry.alternatives[a];
      out << (a ? ", " : "") << "{\"kind\": \"" << EntryKindWord(alternative.kind) << "\", \"base\": "
          << (alternative.kind == EntryKind::WholeFile ? "null" : JsonString(Utf8Name(alternative.base_name)))
          << ", \"data_bytes\": " << alternative.data_size << ", \"old_trees\": [";
      for (std::size_t t = 0; t < alternative.old_trees.size(); ++t) {
        out << (t ? ", " : "") << JsonString(old_roots[alternative.old_trees[t]]);
      }
      out << "]}";
    }
    out << "]}";
  }
  out << "], \"removed\": [";
  for (std::size_t i = 0; i < result.removed.size(); ++i) out << (i ? ", " : "") << JsonString(Utf8Name(result.removed[i]));
  out << "], \"empty_folders\": [";
  for (std::size_t i = 0; i < result.empty_folders.size(); ++i) {
    out << (i ? ", " : "") << JsonString(Utf8Name(result.empty_folders[i]));
  }
  out << "], \"notes\": [";
  for (std::size_t i = 0; i < result.notes.size(); ++i) out << (i ? ", " : "") << JsonString(result.notes[i]);
  out << "]}\n";
}

// Writes through a temporary name so that a failed write leaves no partial output.
bool WriteOutput(const std::string& path, ByteSpan bytes, std::string& error) {
  // The output's own name is touched only by the rename, so an existing output survives a failed
  // write.
  std::string temporary = path + ".partial";
  try {
    writer::WriteFileBytes(temporary, bytes);
  } catch (const writer::WriterError& failure) {
    error = failure.what();
    std::error_code ignored;
    // A failed cleanup is ignored because the write error is the one worth reporting.
    std::filesystem::remove(host::PathOf(temporary), ignored);
    return false;
  }
  std::error_code code;
  // std::filesystem::rename replaces an existing regular file at the destination, so rebuilding
  // over an older output works in one step.
  std::filesystem::rename(host::PathOf(temporary), host::PathOf(path), code);
  if (code) {
    error = "cannot write " + path + ": " + code.message();
    // The message has already been taken from code, so reusing code here only swallows any cleanup
    // error.
    std::filesystem::remove(host::PathOf(temporary), code);
    return false;
  }
  return true;
}

}  // namespace

// The order of steps matters. The stub is read before the long build, so a bad path fails early.
// Verification runs before anything is written, and the output appears only through WriteOutput's
// rename. Any failure returns before the summary is printed.
ExitStatus BuildCommand(const ParsedArguments& args, const CommandContext& context) {
  std::ostream& out = context.out;
  std::ostream& err = context.err;
  packer::BuildOptions options;
  options.old_roots = args.Values("--old");
  options.new_root = args.Value("--new");
  const std::string& output = args.Value("-o");
  bool json = args.Has("--json"), verify = !args.Has("--no-verify");
  // An --old given with an empty value is caught here too, because std::count finds the empty
  // string among the roots.
  if (options.old_roots.empty() || std::count(options.old_roots.begin(), options.old_roots.end(), "") != 0 ||
      options.new_root.empty() || output.empty()) {
    return context.UsageError("--old, --new and -o are required");
  }
  // --exact-deltas is the option's earlier name.
  const bool for_old_stubs = args.Has("--for-old-stubs") || args.Has("--exact-deltas");
  // Packages for older stubs get neither approximate deltas nor Checked entries; otherwise both
  // are on.
  options.approximate = !for_old_stubs;
  options.checked = !for_old_stubs;
  if (args.Has("--version")) options.version_tag = args.Value("--version");
  if (args.Has("--level")) {
    const std::string& text = args.Value("--level");
    // The digit-only, at-most-two-character test runs before std::stoi, so stoi can neither throw
    // nor overflow. For example, "0" fails the lower bound, "11" fails the upper bound, and "010"
    // is refused for its length.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1 || std::stoi(text) > 10) {
      return context.UsageError("--level takes 1..10, not '" + text + "'");
    }
    options.level = std::stoi(text);
  }
  if (args.Has("--method")) {
    const std::string& text = args.Value("--method");
    if (text != "0" && text != "1" && text != "2") {
      return context.UsageError("--method takes 0, 1 or 2, not '" + text + "'");
    }
    // The text is already one of "0", "1" or "2", so subtracting '0' gives 0, 1 or 2.
    options.method = static_cast<std::uint8_t>(text[0] - '0');
  }
  if (args.Has("--lzma")) {
    const std::string problem = writer::ParseLzmaSettings(args.Value("--lzma"), options.lzma);
    if (!problem.empty()) return context.UsageError("--lzma: " + problem);
  }
  if (args.Has("--jobs")) {
    const std::string& text = args.Value("--jobs");
    // Three digits cap the value at 999, and "000" is refused by the lower bound.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1) {
      return context.UsageError("--jobs takes a number of threads from 1 to 999, not '" + text + "'");
    }
    options.jobs = static_cast<unsigned>(std::stoi(text));
  }
  std::string stub = args.Value("--stub");
  // An installed stub is looked up only when --stub is absent and the name ends in ".exe". An
  // explicit --stub makes an installer whatever the output's name.
  if (stub.empty() && EndsWithExe(output)) {
    std::optional<std::string> installed = FindInstalledStub();
    if (!installed) {
      return context.Fail(ExitStatus::kFileError, "no installer stub installed with ztrx (looked for " +
                                                      InstalledStubPlaces() + "); give one with --stub");
    }
    stub = *installed;
  }

  ProgressPrinter printer(err, ProgressWanted(err));
  // Any stage other than "reading" and "compressing" is shown as "planning", so the planner's
  // per-file steps appear as one stage.
  options.progress = [&printer](const packer::BuildProgress& progress) {
    // The planner's steps of one file ("delta", "estimating") are one stage here.
    const std::string_view stage = std::string_view(progress.stage) == "reading"       ? "reading the old trees"
                                   : std::string_view(progress.stage) == "compressing" ? "compressing"
                                                                                       : "planning";
    const std::string name = Utf8Name(progress.name);
    printer.Show({stage, progress.files_done, progress.files_total, progress.done, progress.total, name});
  };
  writer::Bytes image;
  if (!stub.empty()) {
    try {
      // Reading the stub before BuildPackage means a missing stub costs nothing.
      image = writer::ReadFileBytes(stub);
    } catch (const writer::WriterError& failure) {
      return context.Fail(ExitStatus::kFileError, failure.what());
    }
  }
  packer::BuildResult result = packer::BuildPackage(options);
  printer.Clear();
  if (result.outcome != packer::BuildOutcome::Built) {
    err << "ztrx build: " << (result.outcome == packer::BuildOutcome::Refused ? "cannot pack" : "failed")
        << "; nothing written:\n";
    for (const std::string& problem : result.problems) err << "  " << problem << "\n";
    // Refused means the trees cannot be packed as given; any other failed outcome is reported as a
    // file error.
    return result.outcome == packer::BuildOutcome::Refused ? ExitStatus::kRefused : ExitStatus::kFileError;
  }
  if (verify) {
    // Verification gets the bare package, not the stub with the package appended, and runs from
    // every --old tree. A mismatch from any one of them refuses the build.
    packer::VerifyResult check = packer::VerifyPackageFromEach(options.old_roots, options.new_root,
                                                               writer::AsSpan(result.package), VerifyProgressTo(printer));
    printer.Clear();
    if (!check.matches) {
      err << "ztrx build: the package does not rebuild the new tree; nothing written:\n";
      for (const std::string& difference : check.differences) err << "  " << difference << "\n";
      return ExitStatus::kFindings;
    }
  }
  writer::Bytes written;
  if (!stub.empty()) {
    try {
      // The stub is combined only after verification, so a stub that cannot carry a package is
      // reported as refused after the full build.
      written = writer::AppendPackage(writer::AsSpan(image), writer::AsSpan(result.package));
    } catch (const writer::WriterError& failure) {
      return context.Fail(ExitStatus::kRefused, "the stub " + stub + " cannot carry a package: " + failure.what());
    }
  }
  // Without a stub the bare package is written; otherwise the combined image is written.
  ByteSpan bytes = stub.empty() ? writer::AsSpan(result.package) : writer::AsSpan(written);
  std::string error;
  if (!WriteOutput(output, bytes, error)) {
    return context.Fail(ExitStatus::kFileError, error);
  }
  if (json) {
    // verified is true only when verification ran, since a failed verification has already
    // returned.
    PrintJson(result, options.old_roots, bytes.size(), output, verify, out);
  } else {
    PrintSummary(result, options.old_roots, bytes.size(), output, verify, out);
  }
  return ExitStatus::kOk;
}

}  // namespace ztrx::cli
