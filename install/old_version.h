#pragma once
// The old version search: finds the exact old version a delta was made
// against, among the file of the base name and its backup copies, by size.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/byte_buffer.h"
#include "platform/file_system.h"
#include "platform/user_interface.h"

namespace ztrx {

struct OldVersionSearch {
  std::optional<ByteBuffer> old_version;  // nullopt: nothing found or read
  bool continue_run = true;               // with no old version: the user's answer (Yes = go on)
};

// True when `bytes` agree with a stored OldVersionChecksum on the bits the
// packer fixes: all 32 when the size is a multiple of 4, otherwise the low
// 8 × (size mod 4) bits (the high bytes of the last group are unspecified).
bool OldVersionChecksumAgrees(ByteSpan bytes, std::uint32_t stored_checksum);

// Looks in the base name's own folder for the base name itself and every
// "<base>.*.old", in listing order (folders first, then names ignoring case,
// then size, then creation time), reads every candidate of exactly `old_size`
// bytes, and returns the last one read in full whose content agrees with the
// checksum, or failing that the last one read in full (a short read drops the
// ones before it). Questions: "cannot open" ends the search (No: stop; Yes:
// what was read so far); "cannot read" for each candidate that delivers fewer
// bytes (No: stop; Yes: next candidate); "cannot find" when nothing was read
// in full (the answer is continue_run). A base name that breaks the path rule
// finds no candidate. Memory that cannot be had counts as a short read.
OldVersionSearch FindOldVersion(FileSystem& files, UserInterface& user, std::string_view target_directory,
                                std::string_view base_name, std::string_view name, std::uint32_t old_size,
                                std::uint32_t old_checksum);

}  // namespace ztrx
