#pragma once
// Where the package lives: after the installer's program image, in the
// installer's own file, whose folder is the target directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_buffer.h"
#include "platform/file_system.h"
#include "platform/stream.h"
#include "platform/user_interface.h"

namespace ztrx {

// The size on disk of a PE program image: the largest PointerToRawData +
// SizeOfRawData over its section headers (the section table taken 244 bytes
// after the COFF header). `image` holds the image's first bytes, as loaded or
// as in the file. nullopt when the headers do not lie inside `image`.
std::optional<std::uint32_t> ComputePackageOffset(ByteSpan image);

// Where the package lies in the installer's file: from `offset` up to `end`.
// `end` is the end of the file, or where a signature's certificate table
// appended after the package begins.
struct PackageLocation {
  std::uint32_t offset = 0;
  std::uint64_t end = 0;
};

// Where the package that starts at `offset` ends in a file of `file_size` bytes
// whose program image starts with `image`: where the certificate table named
// by the image's security data directory (the fifth entry, in a PE32 optional
// header or, for the 64-bit test build, a PE32+ one; its address is a file offset)
// begins, when that table starts at or after `offset` and ends exactly at the
// end of the file; otherwise `file_size`. Headers too short to hold the
// directory, or a table that does not fit so, also give `file_size`.
std::uint64_t PackageEnd(ByteSpan image, std::uint32_t offset, std::uint64_t file_size);

// ComputePackageOffset and PackageEnd in one. nullopt when the section table
// does not lie inside `image`.
std::optional<PackageLocation> LocatePackage(ByteSpan image, std::uint64_t file_size);

// True when `file_size` (the file's size less a certificate table that ends
// the package) is larger or smaller than the program image.
inline bool IsPackagePresent(std::uint64_t file_size, std::uint32_t package_offset) {
  return file_size != static_cast<std::uint64_t>(package_offset);
}
// The same for a located package: true when its end is not its offset.
inline bool IsPackagePresent(const PackageLocation& location) {
  return IsPackagePresent(location.end, location.offset);
}

// The package inside a file handed to the tools: after the program image of an
// installer (a file that starts with "MZ"; no package does, as no compression
// method is 'M'), or the whole file for a bare package. `head` holds the file's
// first bytes, enough for its headers. nullopt with `error` set (English) when
// the installer's headers cannot be read, nothing follows its image, or the
// file ends before its image does.
std::optional<PackageLocation> FindPackageInFile(ByteSpan head, std::uint64_t file_size, std::string& error);

// `file` positioned at the package's offset and ending at its end. "No stream"
// when `file` is none or cannot be positioned there: every read then delivers
// nothing.
Stream OpenPackageStream(Stream file, const PackageLocation& location);

struct PackageSource {
  std::string target_directory;  // ends with the separator that closed it
  Stream package_file;           // at the package offset, ending at its end; may be "no stream"
};

// Checks the installer's file and its folder (showing "Файл не найден: " or
// "Каталог не найден: " and posting the quit request on failure, then nullopt),
// and opens the file for reading from the package's offset to its end.
std::optional<PackageSource> ResolvePackageSource(std::string_view installer_path, const PackageLocation& package,
                                                  FileSystem& files, UserInterface& user);

}  // namespace ztrx
