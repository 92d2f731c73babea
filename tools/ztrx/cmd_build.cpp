// ztrx build: makes the update package (or, with --stub, the installer) that
// rebuilds the new tree from the old one, checks it with the headless
// installer, and only then writes it.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>

#include "platform/cp1251.h"
#include "tools/packer/packer.h"
#include "tools/packer/verify.h"
#include "tools/ztrx/command.h"
#include "tools/ztrx/json.h"

namespace ztrx::cli {
namespace {

constexpr const char* kBuildUsage =
    "--old DIR --new DIR [--version TAG] [--stub INSTALLER.exe] [--level N] [--method 0|1] [--json] [--no-verify] -o OUT";

void PrintBuildHelp(std::ostream& out) {
  out << "usage: ztrx build " << kBuildUsage << "\n\n"
      << "Writes the update package that turns the tree --old into the tree --new, or with\n"
      << "--stub the installer: the stub's program image followed by the package.\n"
      << "Unchanged files get no entry; each changed or new file travels whole, as a delta\n"
      << "against its own old version, or as a delta against another old file (renamed,\n"
      << "moved, copied), whichever is smallest. Files only in the old tree stay on users'\n"
      << "machines (the installer never deletes) and are listed.\n\n"
      << "  --version TAG  a leading VERSION entry: TAG goes into the names of backup copies\n"
      << "  --level N      UCL compression level 1..10 (default 10, the smallest)\n"
      << "  --method M     1 NRV2E blocks (default), 0 stored\n"
      << "  --json         the summary as one JSON object\n"
      << "  --no-verify    skip applying the package to a copy of the old tree before writing\n"
      << "  -o OUT         the file to write\n\n"
      << "Exit status: 0 written; 1 the trees or options cannot be packed (nothing written);\n"
      << "2 usage error; 3 verification found a difference (nothing written); 4 a file could\n"
      << "not be read or written.\n";
}

std::string Utf8Name(std::string_view cp1251) {
  std::string name = Cp1251ToUtf8(cp1251);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

const char* KindName(EntryKind kind) {
  return kind == EntryKind::WholeFile ? "whole" : kind == EntryKind::DeltaFromSame ? "delta-same" : "delta-other";
}

struct Counts {
  std::size_t whole = 0, same = 0, other = 0;
};

Counts CountKinds(const packer::BuildResult& result) {
  Counts counts;
  for (const packer::PlannedEntry& entry : result.entries) {
    (entry.kind == EntryKind::WholeFile ? counts.whole
     : entry.kind == EntryKind::DeltaFromSame ? counts.same
                                              : counts.other)++;
  }
  return counts;
}

void PrintSummary(const packer::BuildResult& result, std::uint64_t output_size, const std::string& output,
                  bool verified, std::ostream& out) {
  Counts counts = CountKinds(result);
  out << "wrote " << output << ": " << output_size << " bytes" << (verified ? ", verified" : ", not verified") << "\n"
      << "new tree: " << result.new_files << " files, " << result.new_tree_bytes << " bytes; "
      << result.unchanged_files << " unchanged\n"
      << "entries: " << result.entries.size() << " (" << counts.whole << " whole, " << counts.same
      << " delta from the same file, " << counts.other << " delta from another file)\n"
      << "content: " << result.content_bytes << " bytes, package " << result.package.size() << " bytes\n";
  for (const packer::PlannedEntry& entry : result.entries) {
    out << "  " << KindName(entry.kind) << " " << Utf8Name(entry.name);
    if (entry.kind == EntryKind::DeltaFromOther) out << " <- " << Utf8Name(entry.base_name);
    out << ": " << entry.new_size << " -> " << entry.entry_size << " bytes\n";
  }
  if (!result.removed.empty()) {
    out << "removed in the new tree, left on users' machines (the installer never deletes):\n";
    for (const std::string& name : result.removed) out << "  " << Utf8Name(name) << "\n";
  }
  if (!result.empty_folders.empty()) {
    out << "empty new folders, which no entry can create:\n";
    for (const std::string& name : result.empty_folders) out << "  " << Utf8Name(name) << "\n";
  }
  for (const std::string& note : result.notes) out << "note: " << note << "\n";
}

void PrintJson(const packer::BuildResult& result, std::uint64_t output_size, const std::string& output,
               bool verified, std::ostream& out) {
  Counts counts = CountKinds(result);
  out << "{\"output\": " << JsonString(output) << ", \"output_bytes\": " << output_size
      << ", \"verified\": " << (verified ? "true" : "false") << ", \"new_files\": " << result.new_files
      << ", \"new_tree_bytes\": " << result.new_tree_bytes << ", \"unchanged\": " << result.unchanged_files
      << ", \"whole\": " << counts.whole << ", \"delta_same\": " << counts.same << ", \"delta_other\": " << counts.other
      << ", \"content_bytes\": " << result.content_bytes << ", \"package_bytes\": " << result.package.size()
      << ", \"entries\": [";
  for (std::size_t i = 0; i < result.entries.size(); ++i) {
    const packer::PlannedEntry& entry = result.entries[i];
    out << (i ? ", " : "") << "{\"kind\": \"" << KindName(entry.kind) << "\", \"name\": " << JsonString(Utf8Name(entry.name))
        << ", \"base\": " << (entry.kind == EntryKind::WholeFile ? "null" : JsonString(Utf8Name(entry.base_name)))
        << ", \"new_bytes\": " << entry.new_size << ", \"entry_bytes\": " << entry.entry_size << "}";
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
  std::string temporary = path + ".partial";
  try {
    writer::WriteFileBytes(temporary, bytes);
  } catch (const writer::WriterError& failure) {
    error = failure.what();
    std::filesystem::remove(temporary);
    return false;
  }
  std::error_code code;
  std::filesystem::rename(temporary, path, code);
  if (code) {
    error = "cannot write " + path + ": " + code.message();
    std::filesystem::remove(temporary, code);
    return false;
  }
  return true;
}

}  // namespace

int BuildCommand(const Arguments& args, std::ostream& out, std::ostream& err) {
  packer::BuildOptions options;
  std::string output, stub;
  bool json = false, verify = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string text;
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      PrintBuildHelp(out);
      return 0;
    } else if (arg == "--old") {
      ok = value(options.old_root);
    } else if (arg == "--new") {
      ok = value(options.new_root);
    } else if (arg == "-o") {
      ok = value(output);
    } else if (arg == "--stub") {
      ok = value(stub);
    } else if (arg == "--version") {
      ok = value(text);
      options.version_tag = text;
    } else if (arg == "--level") {
      ok = value(text) && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos &&
           !text.empty();
      if (ok) options.level = std::stoi(text);
      ok = ok && options.level >= 1 && options.level <= 10;
    } else if (arg == "--method") {
      ok = value(text) && (text == "0" || text == "1");
      if (ok) options.method = static_cast<std::uint8_t>(text[0] - '0');
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--no-verify") {
      verify = false;
    } else {
      ok = false;
    }
    if (!ok) {
      err << "ztrx build: bad or incomplete argument '" << arg << "'\nusage: ztrx build " << kBuildUsage << "\n";
      return 2;
    }
  }
  if (options.old_root.empty() || options.new_root.empty() || output.empty()) {
    err << "ztrx build: --old, --new and -o are required\nusage: ztrx build " << kBuildUsage << "\n";
    return 2;
  }

  bool show_progress = &err == &std::cerr && isatty(STDERR_FILENO) == 1;
  if (show_progress) {
    options.progress = [&err](const packer::BuildProgress& progress) {
      unsigned percent = progress.total == 0 ? 100 : static_cast<unsigned>(progress.done * 100 / progress.total);
      std::string name = Utf8Name(progress.name);
      if (name.size() > 50) name = "..." + name.substr(name.size() - 47);
      err << "\r\033[K" << progress.stage << " " << percent << "% " << name << std::flush;
    };
  }
  writer::Bytes image;
  if (!stub.empty()) {
    try {
      image = writer::ReadFileBytes(stub);
    } catch (const writer::WriterError& failure) {
      err << "ztrx build: " << failure.what() << "\n";
      return 4;
    }
  }
  packer::BuildResult result = packer::BuildPackage(options);
  if (show_progress) err << "\r\033[K" << std::flush;
  if (result.outcome != packer::BuildOutcome::Built) {
    err << "ztrx build: " << (result.outcome == packer::BuildOutcome::Refused ? "cannot pack" : "failed")
        << "; nothing written:\n";
    for (const std::string& problem : result.problems) err << "  " << problem << "\n";
    return result.outcome == packer::BuildOutcome::Refused ? 1 : 4;
  }
  if (verify) {
    if (show_progress) err << "verifying..." << std::flush;
    packer::VerifyResult check =
        packer::VerifyPackage(options.old_root, options.new_root, writer::AsSpan(result.package));
    if (show_progress) err << "\r\033[K" << std::flush;
    if (!check.matches) {
      err << "ztrx build: the package does not rebuild the new tree; nothing written:\n";
      for (const std::string& difference : check.differences) err << "  " << difference << "\n";
      return 3;
    }
  }
  writer::Bytes written;
  if (!stub.empty()) {
    try {
      written = writer::AppendPackage(writer::AsSpan(image), writer::AsSpan(result.package));
    } catch (const writer::WriterError& failure) {
      err << "ztrx build: the stub " << stub << " cannot carry a package: " << failure.what() << "\n";
      return 1;
    }
  }
  ByteSpan bytes = stub.empty() ? writer::AsSpan(result.package) : writer::AsSpan(written);
  std::string error;
  if (!WriteOutput(output, bytes, error)) {
    err << "ztrx build: " << error << "\n";
    return 4;
  }
  if (json) {
    PrintJson(result, bytes.size(), output, verify, out);
  } else {
    PrintSummary(result, bytes.size(), output, verify, out);
  }
  return 0;
}

}  // namespace ztrx::cli
