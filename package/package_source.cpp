#include "package/package_source.h"

#include "package/messages.h"

namespace ztrx {
namespace {

constexpr std::size_t kPeSignatureOffsetField = 0x3C;
constexpr std::size_t kCoffToSectionTable = 244;  // 20-byte COFF header + 224-byte PE32 optional header
constexpr std::size_t kSectionHeaderSize = 40;

std::uint32_t U32At(ByteSpan bytes, std::size_t offset) {
  const std::uint8_t* p = bytes.data() + offset;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t U16At(ByteSpan bytes, std::size_t offset) {
  const std::uint8_t* p = bytes.data() + offset;
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::optional<std::uint32_t> ComputePackageOffset(ByteSpan image) {
  if (image.size() < kPeSignatureOffsetField + 4) return std::nullopt;
  // All arithmetic in 64 bits, so that no header offset can wrap around.
  std::uint64_t coff = static_cast<std::uint64_t>(U32At(image, kPeSignatureOffsetField)) + 4;
  if (coff + 4 > image.size()) return std::nullopt;
  std::uint16_t sections = U16At(image, static_cast<std::size_t>(coff) + 2);
  std::uint64_t table = coff + kCoffToSectionTable;
  if (table + static_cast<std::uint64_t>(sections) * kSectionHeaderSize > image.size()) return std::nullopt;
  std::uint32_t largest = 0;
  for (std::uint16_t i = 0; i < sections; ++i) {
    std::size_t header = static_cast<std::size_t>(table) + static_cast<std::size_t>(i) * kSectionHeaderSize;
    std::uint32_t size_of_raw_data = U32At(image, header + 16);
    std::uint32_t pointer_to_raw_data = U32At(image, header + 20);
    std::uint32_t end = pointer_to_raw_data + size_of_raw_data;  // 32-bit unsigned, as the installer always computed it
    if (end > largest) largest = end;
  }
  return largest;
}

std::optional<PackageSource> ResolvePackageSource(std::string_view installer_path, std::uint32_t package_offset,
                                                  FileSystem& files, UserInterface& user) {
  if (!files.FileExists(installer_path)) {
    std::string text(messages::kMessageFileNotFound);
    text.append(installer_path);
    user.ShowMessage(text);
    user.PostQuit();
    return std::nullopt;
  }
  std::string_view directory = DirectoryPart(installer_path);
  if (!files.DirectoryExists(directory)) {
    std::string text(messages::kMessageDirectoryNotFound);
    text.append(directory);
    user.ShowMessage(text);
    user.PostQuit();
    return std::nullopt;
  }
  PackageSource source;
  source.target_directory.assign(directory);
  source.package_file = files.OpenForReading(installer_path);
  // A file that cannot be opened or positioned delivers nothing: an empty package content.
  if (source.package_file.is_open() &&
      (package_offset > static_cast<std::uint32_t>(INT32_MAX) ||
       source.package_file.Seek(static_cast<std::int32_t>(package_offset), SeekOrigin::Begin) < 0)) {
    source.package_file.Close();
  }
  return source;
}

}  // namespace ztrx
