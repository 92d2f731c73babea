#include "package/package_source.h"

#include "package/messages.h"

namespace ztrx {
namespace {

constexpr std::size_t kPeSignatureOffsetField = 0x3C;
constexpr std::size_t kCoffToSectionTable = 244;  // 20-byte COFF header + 224-byte PE32 optional header
constexpr std::size_t kSectionHeaderSize = 40;
// The optional header follows the 20-byte COFF header. Its magic tells PE32
// from PE32+ (the 64-bit test build), whose data directories lie 16 bytes later.
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kPe32DirectoryCount = 92;  // NumberOfRvaAndSizes, from the optional header
constexpr std::size_t kPe32PlusDirectoryCount = 108;
constexpr std::uint32_t kSecurityDirectory = 4;  // the fifth data directory entry

std::uint32_t U32At(ByteSpan bytes, std::size_t offset) {
  return LoadLittleEndian32(bytes.data() + offset);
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

std::uint64_t PackageEnd(ByteSpan image, std::uint32_t offset, std::uint64_t file_size) {
  if (image.size() < kPeSignatureOffsetField + 4) return file_size;
  std::uint64_t optional = static_cast<std::uint64_t>(U32At(image, kPeSignatureOffsetField)) + 4 + kCoffHeaderSize;
  if (optional + 2 > image.size()) return file_size;
  std::uint16_t magic = U16At(image, static_cast<std::size_t>(optional));
  std::uint64_t count_field = optional + (magic == kPe32Magic       ? kPe32DirectoryCount
                                          : magic == kPe32PlusMagic ? kPe32PlusDirectoryCount
                                                                    : 0);
  if (count_field == optional) return file_size;  // neither PE32 nor PE32+: no directory to trust
  std::uint64_t entry = count_field + 4 + 8 * kSecurityDirectory;
  if (entry + 8 > image.size() || U32At(image, static_cast<std::size_t>(count_field)) <= kSecurityDirectory) {
    return file_size;
  }
  std::uint64_t table = U32At(image, static_cast<std::size_t>(entry));  // a file offset, not an address
  std::uint64_t table_size = U32At(image, static_cast<std::size_t>(entry) + 4);
  // Only a table that signing appended after the package moves its end; any
  // other entry leaves the package running to the end of the file.
  if (table_size == 0 || table < offset || table + table_size != file_size) return file_size;
  return table;
}

std::optional<PackageLocation> LocatePackage(ByteSpan image, std::uint64_t file_size) {
  std::optional<std::uint32_t> offset = ComputePackageOffset(image);
  if (!offset) return std::nullopt;
  return PackageLocation{*offset, PackageEnd(image, *offset, file_size)};
}

Stream OpenPackageStream(Stream file, const PackageLocation& location) {
  if (!file.is_open() || file.Seek(location.offset, SeekOrigin::Begin) < 0) {
    return Stream();
  }
  return CreateBoundedStream(std::move(file), location.end);
}

std::optional<PackageSource> ResolvePackageSource(std::string_view installer_path, const PackageLocation& package,
                                                  FileSystem& files, UserInterface& user) {
  if (!files.FileExists(installer_path)) {
    user.ShowMessage(Text(messages::kMessageFileNotFound).OwnPath(installer_path));
    user.PostQuit();
    return std::nullopt;
  }
  std::string_view directory = DirectoryPart(installer_path);
  if (!files.DirectoryExists(directory)) {
    user.ShowMessage(Text(messages::kMessageDirectoryNotFound).OwnPath(directory));
    user.PostQuit();
    return std::nullopt;
  }
  PackageSource source;
  source.target_directory.assign(directory);
  // A file that cannot be opened or positioned delivers nothing: an empty package content.
  source.package_file = OpenPackageStream(files.OpenForReading(installer_path), package);
  return source;
}

}  // namespace ztrx
