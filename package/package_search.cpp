// The tools' search for a package in a file, apart from package_source.cpp so
// that the installer, which never calls it, links none of it.
#include <string>

#include "package/package_source.h"

namespace ztrx {

std::optional<PackageLocation> FindPackageInFile(ByteSpan head, std::uint64_t file_size, std::string& error) {
  if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z') return PackageLocation{0, file_size};
  std::optional<PackageLocation> location = LocatePackage(head, file_size);
  if (!location) {
    error = "starts with MZ but its PE headers cannot be read: neither an installer nor a package";
  } else if (location->offset > file_size) {
    error = "the file ends at " + std::to_string(file_size) + ", before its program image ends at " +
            std::to_string(location->offset) + ": damaged or missing package";
  } else if (!IsPackagePresent(*location)) {
    error = std::string("an installer with no package appended (") +
            (location->end < file_size ? "its certificate table begins" : "the file ends") +
            " at its program image, offset " + std::to_string(location->offset) + ")";
  } else {
    return location;
  }
  return std::nullopt;
}

}  // namespace ztrx
