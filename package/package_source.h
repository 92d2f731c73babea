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

// True when the file is longer or shorter than its program image.
inline bool IsPackagePresent(std::uint64_t file_size, std::uint32_t package_offset) {
  return file_size != static_cast<std::uint64_t>(package_offset);
}

struct PackageSource {
  std::string target_directory;  // ends with the separator that closed it
  Stream package_file;           // positioned at the package offset; may be "no stream"
};

// Checks the installer's file and its folder (showing "Файл не найден: " or
// "Каталог не найден: " and posting the quit request on failure, then nullopt),
// and opens the file for reading at `package_offset`.
std::optional<PackageSource> ResolvePackageSource(std::string_view installer_path, std::uint32_t package_offset,
                                                  FileSystem& files, UserInterface& user);

}  // namespace ztrx
