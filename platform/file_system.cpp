/*
 * Gives the default listing of a name and its old copies by filtering a full ListDirectory through
 * IsNameOrOldCopy and moving the matching entries out.
 */
#include "platform/file_system.h"

#include "platform/names.h"

namespace ztrx {

std::vector<DirectoryEntry> FileSystem::ListNameAndOldCopies(std::string_view directory, std::string_view bare) {
  std::vector<DirectoryEntry> found;
  for (DirectoryEntry& entry : ListDirectory(directory)) {
    if (IsNameOrOldCopy(entry.name, bare)) found.push_back(std::move(entry));
  }
  return found;
}

}  // namespace ztrx
