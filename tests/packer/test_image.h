#pragma once
// Small program images made from a description, for the reference-aware
// delta tests: functions in an executable section that call, jump and branch
// to one another (rel32) and read globals of a data section through absolute
// addresses the base-relocation table lists (32-bit x86, PE32) or, in x86-64
// images (PE32+), through RIP-relative operands and 64-bit absolute addresses
// (DIR64), with an exception table of one record per function.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ztrx::testimage {

using Bytes = std::vector<std::uint8_t>;

// One piece of a function body.
struct Item {
  // x86-64: Global is `mov rax, [rip + d]`, Store is `mov dword [rip + d], imm32`
  // (an immediate after the operand), Address is `mov rax, imm64` with a DIR64
  // relocation. In x86 images Store and Address are Global.
  enum Kind { Filler, Call, Jump, Branch, Global, Store, Address } kind = Filler;
  std::string target;  // the function (Call, Jump, Branch) or global (the others) it names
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
  std::uint64_t image_base = 0x00400000;
  bool x64 = false;                 // PE32+ x86-64, with an exception table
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

// x86-64 filler: one-byte instructions without operands (push, pop, xchg,
// flag changes), so that an instruction sweep stays in step with the items.
inline Bytes Filler64(std::mt19937& random, std::size_t size) {
  static const std::uint8_t kOneByte[] = {0x50, 0x51, 0x52, 0x53, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B,
                                          0x5D, 0x5E, 0x5F, 0x90, 0x91, 0x92, 0x93, 0x95, 0x96, 0x97, 0xF5,
                                          0xF8, 0xF9, 0xFC, 0xFD, 0x98, 0x99, 0x9C, 0x9D, 0xC3, 0xCC};
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = kOneByte[random() % sizeof kOneByte];
  return bytes;
}

// A program of `count` functions f0.. that call, jump and branch to one
// another and read the globals g0..g3, from `seed`; an x86-64 one when `x64`.
inline Program SampleProgram(unsigned seed, int count, bool x64 = false) {
  std::mt19937 random(seed);
  Program program;
  program.x64 = x64;
  if (x64) program.image_base = 0x140000000ull;
  for (int g = 0; g < 4; ++g) program.globals.push_back({"g" + std::to_string(g), Filler(random, 48)});
  for (int f = 0; f < count; ++f) {
    Function function{"f" + std::to_string(f), {}};
    for (int piece = 0; piece < 6; ++piece) {
      function.items.push_back({Item::Filler, "", x64 ? Filler64(random, 24 + random() % 40) : Filler(random, 24 + random() % 40)});
      const Item::Kind kinds[] = {Item::Call, Item::Jump, Item::Branch, Item::Global, Item::Store, Item::Address};
      const Item::Kind kind = kinds[random() % (x64 ? 6 : 4)];
      function.items.push_back(
          {kind, kind >= Item::Global ? "g" + std::to_string(random() % 4) : "f" + std::to_string(random() % count), {}});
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
inline void Put64(Bytes& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The image: headers (0x400 bytes), .text at RVA 0x1000, .data, .pdata
// (x86-64 only: one record per function, begin, end and an unwind RVA of g0) and .reloc each at the next 4 KiB in memory and 512 bytes in the
// file. A name nobody defines points at RVA 0.
inline Bytes BuildImage(const Program& program, Placed* placed_out = nullptr) {
  constexpr std::uint32_t kHeaders = 0x400, kFileAlign = 0x200, kSectionAlign = 0x1000;
  auto align = [](std::uint32_t value, std::uint32_t to) { return (value + to - 1) / to * to; };
  const bool x64 = program.x64;
  auto item_size = [x64](const Item& item) -> std::uint32_t {
    switch (item.kind) {
      case Item::Filler: return static_cast<std::uint32_t>(item.filler.size());
      case Item::Call: case Item::Jump: return 5;
      case Item::Branch: return 6;
      case Item::Global: return x64 ? 7 : 5;
      case Item::Store: return x64 ? 10 : 5;
      case Item::Address: return x64 ? 10 : 5;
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
  std::vector<std::uint32_t> function_ends;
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
        case Item::Store:
        case Item::Address:
          if (!x64) {
            text.push_back(0xA1);  // mov eax, [address]
            text.resize(text.size() + 4);
            Put32(text, text.size() - 4, static_cast<std::uint32_t>(program.image_base) + target);
            relocated.push_back(rva + 1);
          } else if (item.kind == Item::Global) {
            text.insert(text.end(), {0x48, 0x8B, 0x05, 0, 0, 0, 0});  // mov rax, [rip + d]
            Put32(text, text.size() - 4, target - (rva + 7));
          } else if (item.kind == Item::Store) {
            text.insert(text.end(), {0xC7, 0x05, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44});  // mov dword [rip + d], imm32
            Put32(text, text.size() - 8, target - (rva + 10));
          } else {
            text.insert(text.end(), {0x48, 0xB8});  // mov rax, imm64
            text.resize(text.size() + 8);
            Put64(text, text.size() - 8, program.image_base + target);
            relocated.push_back(rva + 2);
          }
          break;
      }
    }
    function_ends.push_back(0x1000 + static_cast<std::uint32_t>(text.size()));
  }
  Bytes data;
  for (const Global& global : program.globals) data.insert(data.end(), global.bytes.begin(), global.bytes.end());
  if (data.empty()) data.resize(4);

  // x86-64: one exception record per function, its unwind data at g0
  // (all functions share it).
  Bytes exceptions;
  if (x64) {
    for (std::size_t f = 0; f < program.functions.size(); ++f) {
      const std::size_t at = exceptions.size();
      exceptions.resize(at + 12);
      Put32(exceptions, at, placed.rva.at(program.functions[f].name));
      Put32(exceptions, at + 4, function_ends[f]);
      Put32(exceptions, at + 8, placed.rva.count("g0") ? placed.rva.at("g0") : data_rva);
    }
  }

  Bytes relocations;
  if (program.relocations && !relocated.empty()) {
    std::map<std::uint32_t, std::vector<std::uint16_t>> pages;
    const std::uint16_t type = x64 ? 0xA000 : 0x3000;
    for (std::uint32_t rva : relocated) pages[rva & ~0xFFFu].push_back(static_cast<std::uint16_t>(type | (rva & 0xFFF)));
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
  std::uint32_t next_rva = data_rva + align(static_cast<std::uint32_t>(data.size()), kSectionAlign);
  const std::uint32_t exceptions_rva = next_rva;
  if (!exceptions.empty()) {
    sections.push_back({".pdata", &exceptions, exceptions_rva, 0x40000040});
    next_rva += align(static_cast<std::uint32_t>(exceptions.size()), kSectionAlign);
  }
  const std::uint32_t reloc_rva = next_rva;
  if (!relocations.empty()) sections.push_back({".reloc", &relocations, reloc_rva, 0x42000040});

  Bytes image(kHeaders, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, 0x40);
  Put32(image, 0x40, 0x00004550);  // "PE\0\0"
  Put16(image, 0x44, x64 ? 0x8664 : 0x14C);
  Put16(image, 0x46, static_cast<std::uint16_t>(sections.size()));
  const std::uint16_t optional_size = x64 ? 240 : 224;
  Put16(image, 0x54, optional_size);  // SizeOfOptionalHeader
  const std::size_t optional = 0x58;
  Put16(image, optional, x64 ? 0x20B : 0x10B);
  if (x64) {
    Put64(image, optional + 24, program.image_base);
  } else {
    Put32(image, optional + 28, static_cast<std::uint32_t>(program.image_base));
  }
  Put32(image, optional + 32, kSectionAlign);
  Put32(image, optional + 36, kFileAlign);
  Put32(image, optional + 60, kHeaders);
  const std::size_t directories = x64 ? 112 : 96;
  Put32(image, optional + directories - 4, 16);  // NumberOfRvaAndSizes
  if (!relocations.empty()) {
    Put32(image, optional + directories + 5 * 8, reloc_rva);
    Put32(image, optional + directories + 5 * 8 + 4, static_cast<std::uint32_t>(relocations.size()));
  }
  if (!exceptions.empty()) {
    Put32(image, optional + directories + 3 * 8, exceptions_rva);
    Put32(image, optional + directories + 3 * 8 + 4, static_cast<std::uint32_t>(exceptions.size()));
  }
  std::size_t header = optional + optional_size;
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
