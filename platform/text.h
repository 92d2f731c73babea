#pragma once
// A text the user is shown, made of parts that each keep the code of the
// characters they hold: the program's fixed Russian texts, names from the
// package or the disk, and the installer's own path as the system gave it.
// A user interface converts each part on its own and joins the results;
// bytes() is the plain concatenation, which is what a machine whose names are
// in code page 1251 shows.

#include <cstdint>
#include <string>
#include <string_view>

namespace ztrx {

enum class TextCode : std::uint8_t {
  Russian,  // code page 1251: the program's fixed texts
  Name,     // the code page of the file system's names (package names, names on disk)
  OwnPath,  // the installer's own path or folder, in the form its file system was given it
};

class Text {
 public:
  static constexpr int kMaxParts = 8;

  Text() = default;
  // One Russian part: every fixed text is a text of its own.
  Text(std::string_view russian) { Add(TextCode::Russian, russian); }  // NOLINT: implicit on purpose

  // Appends `bytes` as a part of `code`; a part of the same code as the last one
  // joins it, and so does every part past kMaxParts (no text needs that many).
  Text& Add(TextCode code, std::string_view bytes);
  Text& Russian(std::string_view bytes) { return Add(TextCode::Russian, bytes); }
  Text& Name(std::string_view bytes) { return Add(TextCode::Name, bytes); }
  Text& OwnPath(std::string_view bytes) { return Add(TextCode::OwnPath, bytes); }

  // Every part's bytes, joined.
  std::string_view bytes() const { return bytes_; }
  int part_count() const { return count_; }
  TextCode code(int part) const { return codes_[part]; }
  std::string_view part(int part) const;

 private:
  std::string bytes_;
  std::uint32_t ends_[kMaxParts] = {};
  TextCode codes_[kMaxParts] = {};
  int count_ = 0;
};

}  // namespace ztrx
