#pragma once
// Files installed beside the ztrx program: the installer stub.

#include <optional>
#include <string>

namespace ztrx::cli {

// The installer stub installed with the running program: share/ztrx/installer.exe
// beside the program's bin/ folder, or installer.exe in the program's own folder
// (the Windows zip). nullopt when neither exists.
std::optional<std::string> FindInstalledStub();

// The places FindInstalledStub looks, for messages and --help.
std::string InstalledStubPlaces();

}  // namespace ztrx::cli
