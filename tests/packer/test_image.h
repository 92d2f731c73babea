#pragma once
// Small 32-bit x86 program images (PE32) made from a description, for the
// reference-aware delta tests: functions in an executable section that call,
// jump and branch to one another (rel32) and read globals of a data section
// through absolute addresses the base-relocation table lists.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ztrx::testimage {

using Bytes = std::vector<std::uint8_t>;

// One piece of a function body.
struct Item {
  enum Kind { Filler, Call, Jump, Branch, Global } kind = Filler;
  std::string target;  // the function (Call, Jump, Branch) or global (Global) it names
  Bytes filler;        // Filler only
};

struct Function {
  std::string name;
  std::vector<Item> items;
};

struct Global {
  std::string name;
  Bytes bytes;
};

struct Program {
  std::vector<Function> functions;  // in the executable section, in this order
  std::vector<Global> globals;      // in the data section, in this order
  bool relocations = true;          // whether the image has a base-relocation table
  std::uint32_t image_base = 0x00400000;
};

// Filler bytes that hold no opcode the reference scan looks at (E8, E9, 0F).
inline Bytes Filler(std::mt19937& random, std::size_t size) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) {
    do byte = static_cast<std::uint8_t>(random());
    while (byte == 0xE8 || byte == 0xE9 || byte == 0x0F);
  }
  return bytes;
}

// A program of `count` functions f0.. that call, jump and branch to one
// another and read the globals g0..g3, from `seed`.
inline Program SampleProgram(unsigned seed, int count) {
  std::mt19937 random(seed);
  Program program;
  for (int g = 0; g < 4; ++g) program.globals.push_back({"g" + std::to_string(g), Filler(random, 48)});
  for (int f = 0; f < count; ++f) {
    Function function{"f" + std::to_string(f), {}};
    for (int piece = 0; piece < 6; ++piece) {
      function.items.push_back({Item::Filler, "", Filler(random, 24 + random() % 40)});
      const Item::Kind kinds[] = {Item::Call, Item::Jump, Item::Branch, Item::Global};
      const Item::Kind kind = kinds[random() % 4];
      function.items.push_back(
          {kind, kind == Item::Global ? "g" + std::to_string(random() % 4) : "f" + std::to_string(random() % count), {}});
    }
    program.functions.push_back(std::move(function));
  }
  return program;
}

// Where each function and global ended up, by name (RVAs).
struct Placed {
  std::map<std::string, std::uint32_t> rva;
};

inline void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The image: headers (0x400 bytes), .text at RVA 0x1000, .data and .reloc
// each at the next 4 KiB in memory and 512 bytes in the file. A name nobody
// defines points at RVA 0.
inline Bytes BuildImage(const Program& program, Placed* placed_out = nullptr) {
  constexpr std::uint32_t kHeaders = 0x400, kFileAlign = 0x200, kSectionAlign = 0x1000;
  auto align = [](std::uint32_t value, std::uint32_t to) { return (value + to - 1) / to * to; };
  auto item_size = [](const Item& item) -> std::uint32_t {
    switch (item.kind) {
      case Item::Filler: return static_cast<std::uint32_t>(item.filler.size());
      case Item::Call: case Item::Jump: case Item::Global: return 5;
      case Item::Branch: return 6;
    }
    return 0;
  };
  Placed placed;
  std::uint32_t text_size = 0;
  for (const Function& function : program.functions) {
    placed.rva[function.name] = 0x1000 + text_size;
    for (const Item& item : function.items) text_size += item_size(item);
  }
  const std::uint32_t data_rva = 0x1000 + align(text_size == 0 ? 1 : text_size, kSectionAlign);
  std::uint32_t data_size = 0;
  for (const Global& global : program.globals) {
    placed.rva[global.name] = data_rva + data_size;
    data_size += static_cast<std::uint32_t>(global.bytes.size());
  }
  if (data_size == 0) data_size = 4;

  Bytes text;
  std::vector<std::uint32_t> relocated;  // RVAs of absolute fields
  for (const Function& function : program.functions) {
    for (const Item& item : function.items) {
      const std::uint32_t rva = 0x1000 + static_cast<std::uint32_t>(text.size());
      const std::uint32_t target = placed.rva.count(item.target) ? placed.rva.at(item.target) : 0;
      switch (item.kind) {
        case Item::Filler:
          text.insert(text.end(), item.filler.begin(), item.filler.end());
          break;
        case Item::Call:
        case Item::Jump:
          text.push_back(item.kind == Item::Call ? 0xE8 : 0xE9);
          text.resize(text.size() + 4);
          Put32(text, text.size() - 4, target - (rva + 5));
          break;
        case Item::Branch:
          text.push_back(0x0F);
          text.push_back(0x84);
          text.resize(text.size() + 4);
          Put32(text, text.size() - 4, target - (rva + 6));
          break;
        case Item::Global:
          text.push_back(0xA1);  // mov eax, [address]
          text.resize(text.size() + 4);
          Put32(text, text.size() - 4, program.image_base + target);
          relocated.push_back(rva + 1);
          break;
      }
    }
  }
  Bytes data;
  for (const Global& global : program.globals) data.insert(data.end(), global.bytes.begin(), global.bytes.end());
  if (data.empty()) data.resize(4);

  Bytes relocations;
  if (program.relocations && !relocated.empty()) {
    std::map<std::uint32_t, std::vector<std::uint16_t>> pages;
    for (std::uint32_t rva : relocated) pages[rva & ~0xFFFu].push_back(static_cast<std::uint16_t>(0x3000 | (rva & 0xFFF)));
    for (auto& [page, entries] : pages) {
      if (entries.size() % 2 != 0) entries.push_back(0);  // padding entry (type 0)
      const std::size_t at = relocations.size();
      relocations.resize(at + 8 + entries.size() * 2);
      Put32(relocations, at, page);
      Put32(relocations, at + 4, static_cast<std::uint32_t>(8 + entries.size() * 2));
      for (std::size_t i = 0; i < entries.size(); ++i) Put16(relocations, at + 8 + i * 2, entries[i]);
    }
  }

  struct Section {
    const char* name;
    const Bytes* bytes;
    std::uint32_t rva;
    std::uint32_t characteristics;
  };
  std::vector<Section> sections = {{".text", &text, 0x1000, 0x60000020}, {".data", &data, data_rva, 0xC0000040}};
  const std::uint32_t reloc_rva = data_rva + align(static_cast<std::uint32_t>(data.size()), kSectionAlign);
  if (!relocations.empty()) sections.push_back({".reloc", &relocations, reloc_rva, 0x42000040});

  Bytes image(kHeaders, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, 0x40);
  Put32(image, 0x40, 0x00004550);  // "PE\0\0"
  Put16(image, 0x44, 0x14C);
  Put16(image, 0x46, static_cast<std::uint16_t>(sections.size()));
  Put16(image, 0x54, 224);  // SizeOfOptionalHeader
  const std::size_t optional = 0x58;
  Put16(image, optional, 0x10B);
  Put32(image, optional + 28, program.image_base);
  Put32(image, optional + 32, kSectionAlign);
  Put32(image, optional + 36, kFileAlign);
  Put32(image, optional + 60, kHeaders);
  Put32(image, optional + 92, 16);  // NumberOfRvaAndSizes
  if (!relocations.empty()) {
    Put32(image, optional + 96 + 5 * 8, reloc_rva);
    Put32(image, optional + 96 + 5 * 8 + 4, static_cast<std::uint32_t>(relocations.size()));
  }
  std::size_t header = optional + 224;
  std::uint32_t image_size = kSectionAlign;
  for (const Section& section : sections) {
    const std::uint32_t raw_offset = static_cast<std::uint32_t>(image.size());
    const std::uint32_t raw_size = align(static_cast<std::uint32_t>(section.bytes->size()), kFileAlign);
    for (std::size_t i = 0; i < 8 && section.name[i] != 0; ++i) image[header + i] = static_cast<std::uint8_t>(section.name[i]);
    Put32(image, header + 8, static_cast<std::uint32_t>(section.bytes->size()));
    Put32(image, header + 12, section.rva);
    Put32(image, header + 16, raw_size);
    Put32(image, header + 20, raw_offset);
    Put32(image, header + 36, section.characteristics);
    header += 40;
    image.insert(image.end(), section.bytes->begin(), section.bytes->end());
    image.resize(raw_offset + raw_size, 0);
    image_size = section.rva + align(static_cast<std::uint32_t>(section.bytes->size()), kSectionAlign);
  }
  Put32(image, optional + 56, image_size);
  if (placed_out != nullptr) *placed_out = placed;
  return image;
}

}  // namespace ztrx::testimage
