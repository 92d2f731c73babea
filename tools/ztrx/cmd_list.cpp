// ztrx list [--json] FILE: what an installer or a bare package carries.
//
// Exit status: 0 the package was read whole and every entry is one the
// installer accepts; 1 the file cannot be read, carries no package, or the
// package is damaged (the entries read before the damage are still listed in
// text form); 2 a usage error.

#include <fstream>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "package/package_source.h"
#include "platform/cp1251.h"
#include "tools/ztrx/command.h"
#include "tools/ztrx/json.h"

namespace ztrx::cli {
namespace {

constexpr const char* kListUsage = "[--json] FILE";

void PrintListHelp(std::ostream& out) {
  out << "usage: ztrx list " << kListUsage << "\n\n"
      << "Lists the update package of FILE: an installer (the package starts at the\n"
      << "PackageOffset computed from the file's own PE section table) or a bare package.\n"
      << "Prints the package offset, the compression method, the unpacked size and, for\n"
      << "each entry, its kind, Name, OldName, OldSize and data length. Names are shown\n"
      << "in UTF-8, decoded from code page 1251.\n\n"
      << "  --json    one JSON object: {\"offset\", \"method\", \"unpacked_size\", \"entries\":\n"
      << "            [{\"kind\": \"whole\"|\"delta-other\"|\"delta-same\", \"name\", \"old_name\",\n"
      << "            \"old_size\", \"data_length\"}]}; old_name is null but for delta-other,\n"
      << "            old_size null for whole files; for method 0 unpacked_size is the content's size\n"
      << "  --help    this text\n\n"
      << "Exit status: 0 listed; 1 unreadable file, no package, or a damaged package\n"
      << "(an error names the first damaged entry); 2 usage error.\n";
}

const char* KindWord(EntryKind kind) {
  switch (kind) {
    case EntryKind::WholeFile:
      return "whole";
    case EntryKind::DeltaFromOther:
      return "delta-other";
    case EntryKind::DeltaFromSame:
      return "delta-same";
  }
  return "?";
}

struct ListedEntry {
  EntryHeader header;
  std::size_t data_length = 0;
};

struct Listing {
  std::uint32_t offset = 0;
  std::uint8_t method = 0;
  std::uint32_t unpacked_size = 0;  // method 1: as declared; method 0: the content's length
  std::size_t content_size = 0;
  std::vector<ListedEntry> entries;
  std::vector<std::string> errors;  // in the order found
};

bool ReadWholeFile(const std::string& path, ByteBuffer& out, std::string& error) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  std::streamoff size = file.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > INT32_MAX) {
    error = path + " is too large (the installer's files are limited to 2 GiB)";
    return false;
  }
  if (!out.Resize(static_cast<std::size_t>(size))) {
    error = "not enough memory to read " + path;
    return false;
  }
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(out.data()), size)) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

void WalkEntries(ByteSpan content, Listing& listing) {
  ContentReader reader(content);
  std::size_t index = 0;
  while (reader.remaining() > 0) {
    ++index;
    ListedEntry entry;
    std::size_t start = reader.position();
    HeaderOutcome outcome = ReadEntryHeader(reader, entry.header);
    if (outcome != HeaderOutcome::Ok) {
      std::ostringstream error;
      error << "entry " << index << " at content offset " << start << ": "
            << (outcome == HeaderOutcome::UnknownKind ? "unknown entry kind"
                                                      : "entry does not lie inside the package content")
            << " (the installer says \"Неверный файл обновления.\")";
      listing.errors.push_back(error.str());
      return;
    }
    entry.data_length = entry.header.end() - entry.header.data_start;
    if (!CheckEntryPath(entry.header.name)) {
      listing.errors.push_back("entry " + std::to_string(index) + " '" + Cp1251ToUtf8(entry.header.name) +
                               "': the name breaks the path rule (the installer says \"Неверный путь.\")");
    }
    listing.entries.push_back(std::move(entry));
    reader.Seek(listing.entries.back().header.end());
  }
}

void PrintText(const Listing& listing, std::ostream& out) {
  out << "offset         " << listing.offset << "\n"
      << "method         " << static_cast<int>(listing.method)
      << (listing.method == kMethodUcl ? " (UCL NRV2E, 64 KiB blocks)" : " (stored)") << "\n"
      << "unpacked size  " << listing.unpacked_size << "\n";
  if (listing.content_size != listing.unpacked_size) {
    out << "content size   " << listing.content_size << " (the payload ends early)\n";
  }
  out << "entries        " << listing.entries.size() << "\n\n";
  out << std::left << std::setw(12) << "KIND" << std::right << std::setw(12) << "DATA" << std::setw(12) << "OLD-SIZE"
      << "  NAME\n";
  for (const ListedEntry& entry : listing.entries) {
    const EntryHeader& h = entry.header;
    out << std::left << std::setw(12) << KindWord(h.kind) << std::right << std::setw(12) << entry.data_length
        << std::setw(12) << (h.is_delta() ? std::to_string(h.old_size) : std::string("-")) << "  "
        << Cp1251ToUtf8(h.name);
    if (h.kind == EntryKind::DeltaFromOther) out << "  <- " << (h.old_name.empty() ? "(none)" : Cp1251ToUtf8(h.old_name));
    out << "\n";
  }
}

void PrintJson(const Listing& listing, std::ostream& out) {
  out << "{\"offset\": " << listing.offset << ", \"method\": " << static_cast<int>(listing.method)
      << ", \"unpacked_size\": " << listing.unpacked_size << ", \"entries\": [";
  bool first = true;
  for (const ListedEntry& entry : listing.entries) {
    const EntryHeader& h = entry.header;
    out << (first ? "" : ", ") << "{\"kind\": \"" << KindWord(h.kind) << "\", \"name\": " << JsonStringFromCp1251(h.name)
        << ", \"old_name\": " << (h.kind == EntryKind::DeltaFromOther ? JsonStringFromCp1251(h.old_name) : "null")
        << ", \"old_size\": " << (h.is_delta() ? std::to_string(h.old_size) : "null")
        << ", \"data_length\": " << entry.data_length << "}";
    first = false;
  }
  out << "]}\n";
}

}  // namespace

int ListCommand(const Arguments& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      PrintListHelp(out);
      return 0;
    }
    if (arg == "--json") {
      json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      err << "ztrx list: unknown option '" << arg << "'\nusage: ztrx list " << kListUsage << "\n";
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 1) {
    err << "ztrx list: " << (files.empty() ? "no FILE given" : "one FILE only") << "\nusage: ztrx list "
        << kListUsage << "\n";
    return 2;
  }
  const std::string& path = files[0];

  ByteBuffer file;
  std::string error;
  Listing listing;
  std::optional<PackageLocation> location;
  if (!ReadWholeFile(path, file, error) || !(location = FindPackageInFile(file.span(), file.size(), error))) {
    err << "ztrx list: " << (error.rfind(path, 0) == 0 ? "" : path + ": ") << error << "\n";
    return 1;
  }
  listing.offset = location->offset;
  Stream stream = OpenPackageStream(CreateMemoryStream(std::move(file)), *location);
  LoadedPackage package = LoadPackageContent(stream);
  listing.method = package.method;
  switch (package.outcome) {
    case LoadOutcome::UnknownMethod:
      err << "ztrx list: " << path << ": unknown compression method " << static_cast<int>(package.method)
          << " at offset " << listing.offset << " (the installer says \"Неизвестный метод сжатия!\")\n";
      return 1;
    case LoadOutcome::Failed:
      err << "ztrx list: " << path << ": the package content cannot be produced"
          << (package.method == kMethodUcl ? " (a damaged or truncated compressed block, or too little memory)"
                                           : "")
          << "\n";
      return 1;
    case LoadOutcome::Loaded:
      break;
  }
  listing.content_size = package.content.size();
  listing.unpacked_size = package.method == kMethodUcl ? package.unpacked_size
                                                       : static_cast<std::uint32_t>(package.content.size());
  WalkEntries(package.content.span(), listing);
  if (listing.content_size != listing.unpacked_size) {
    listing.errors.push_back("the compressed payload ends after " + std::to_string(listing.content_size) +
                             " of " + std::to_string(listing.unpacked_size) + " bytes");
  }

  if (!json) {
    PrintText(listing, out);
  } else if (listing.errors.empty()) {
    PrintJson(listing, out);
  }
  for (const std::string& message : listing.errors) err << "ztrx list: " << path << ": " << message << "\n";
  return listing.errors.empty() ? 0 : 1;
}

}  // namespace ztrx::cli
