#!/usr/bin/env python3
"""Security checks of the installer's program image, read out of the file itself:

- imports: only KnownDLLs (kernel32, user32, gdi32, msvcrt), which Windows never
  takes from the program's folder;
- header: DYNAMIC_BASE and NX_COMPAT set, relocations not stripped, and a base
  relocation table whose every entry points into the image (so Windows can
  really load it elsewhere: ASLR);
- manifest (resource type 24, id 1): the execution level asInvoker without UI
  access, declared in the one-namespace form that Windows XP SP2 parses, the
  supportedOS entries of Vista, 7, 8, 8.1 and 10/11, and version 6 of the common
  controls;
- package offset: the largest section end of the section table (the offset at
  which the installer looks for its package) is where the image's bytes end,
  with the relocation section present; with --ztrx, an installer built on the
  image lists its package at exactly that offset.

Before checking the image it makes sure that each check refuses a copy of the
image damaged on purpose (a header bit cleared, the relocation table dropped,
an import renamed, the manifest's level or an OS entry changed), so the checks
cannot pass everything.

  check_security.py [--ztrx ZTRX] IMAGE.exe     exit 0: all checks pass; 1: each problem printed
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_image  # noqa: E402

EXECUTION_LEVEL = "asInvoker"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V2 = "{urn:schemas-microsoft-com:asm.v2}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
PE32_OPTIONAL_HEADER_SIZE = 224
# Windows maps these from its KnownDLLs section, never from the program's folder
# (msvcrt as a dependency of the others on XP), whatever the search order.
KNOWN_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll"}


def header_problems(image):
    """Lines naming what keeps the image from ASLR and DEP."""
    problems = []
    if not image.dll_characteristics & pe_image.DYNAMIC_BASE:
        problems.append("DllCharacteristics 0x%04X lacks DYNAMIC_BASE (0x0040)" % image.dll_characteristics)
    if not image.dll_characteristics & pe_image.NX_COMPAT:
        problems.append("DllCharacteristics 0x%04X lacks NX_COMPAT (0x0100)" % image.dll_characteristics)
    if image.file_characteristics & pe_image.IMAGE_FILE_RELOCS_STRIPPED:
        problems.append("the COFF header says the relocations are stripped")
    try:
        blocks = image.relocation_blocks()
    except pe_image.PeError as error:
        return problems + ["relocation table unreadable: %s" % error]
    wanted_type = 3 if image.magic == 0x10B else 10  # HIGHLOW for PE32, DIR64 for PE32+
    count = 0
    for page, entries in blocks:
        for kind, offset in entries:
            if kind == 0:
                continue  # padding to a 4-byte block size
            count += 1
            if kind != wanted_type:
                problems.append("relocation of type %d at 0x%X" % (kind, page + offset))
            elif image.section_of_rva(page + offset) is None:
                problems.append("relocation at 0x%X outside every section" % (page + offset))
    if count == 0:
        problems.append("no base relocations: Windows cannot move the image")
    return problems


def import_problems(image):
    """Lines naming imported DLLs that Windows would look for in the program's folder first."""
    try:
        names = image.imported_dlls()
    except pe_image.PeError as error:
        return ["import directory unreadable: %s" % error]
    return ["imports %s, which is not a KnownDLL: Windows would look for it beside the program" % name
            for name in names if name.lower() not in KNOWN_DLLS]


def manifest_problems(image):
    """Lines naming what the manifest lacks or has wrong."""
    manifests = {key: data for key, data in image.resources().items() if key[0] == pe_image.RT_MANIFEST}
    if [key[1] for key in manifests] != [1]:
        return ["expected one manifest with id 1, found ids %s" % sorted(str(key[1]) for key in manifests)]
    text = next(iter(manifests.values()))
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        return ["the manifest is not well-formed XML: %s" % error]
    problems = []
    levels = [element for tag in (ASM_V2, ASM_V3)
              for element in root.iter(tag + "requestedExecutionLevel")]
    if len(levels) != 1:
        problems.append("expected one requestedExecutionLevel, found %d" % len(levels))
    else:
        level = levels[0].get("level")
        if level != EXECUTION_LEVEL:
            problems.append("execution level %r, expected %r" % (level, EXECUTION_LEVEL))
        if levels[0].get("uiAccess") != "false":
            problems.append("uiAccess is %r, expected 'false'" % levels[0].get("uiAccess"))
    # Windows XP SP2's manifest parser corrupts memory on an element that
    # declares a namespace twice: trustInfo must carry exactly one declaration.
    start = text.find(b"<trustInfo")
    if start < 0:
        problems.append("no <trustInfo> element written with the default namespace")
    else:
        tag = text[start:text.find(b">", start)]
        if tag.count(b"xmlns") != 1:
            problems.append("<trustInfo> declares %d namespaces, expected one" % tag.count(b"xmlns"))
    ids = {element.get("Id") for element in root.iter(COMPATIBILITY + "supportedOS")}
    for guid, name in SUPPORTED_OS.items():
        if guid not in ids:
            problems.append("no supportedOS entry for Windows %s %s" % (name, guid))
    for guid in sorted(ids - set(SUPPORTED_OS)):
        problems.append("unknown supportedOS entry %s" % guid)
    controls = [element for element in root.iter(ASM_V1 + "assemblyIdentity")
                if element.get("name") == "Microsoft.Windows.Common-Controls"]
    if len(controls) != 1 or controls[0].get("version") != "6.0.0.0" or \
            controls[0].get("publicKeyToken") != "6595b64144ccf1df":
        problems.append("no dependency on version 6.0.0.0 of the common controls")
    return problems


def offset_problems(image):
    """Lines naming why the package, appended to the image, would not be found right after it."""
    problems = []
    if image.magic == 0x10B and image._u16(image.pe_offset + 20) != PE32_OPTIONAL_HEADER_SIZE:
        problems.append("optional header is not the standard %d bytes: the installer reads the section table "
                        "at that distance" % PE32_OPTIONAL_HEADER_SIZE)
    end = image.largest_section_end()
    if end != len(image.data):
        problems.append("the sections end at %d, the file at %d: an appended package would be looked for "
                        "in the wrong place" % (end, len(image.data)))
    reloc = next((s for s in image.sections if s.name == ".reloc"), None)
    if reloc is None:
        problems.append("no .reloc section")
    elif reloc.raw_pointer + reloc.raw_size != end:
        problems.append(".reloc is not the last section in the file")
    return problems


def problems_of(data):
    """Every problem of the image bytes `data` (header, manifest, package offset)."""
    try:
        image = pe_image.PeImage(data)
        return header_problems(image) + import_problems(image) + manifest_problems(image) + offset_problems(image)
    except pe_image.PeError as error:
        return ["unreadable image: %s" % error]


def damaged_copies(data):
    """(what, bytes) pairs: the image with one property broken each."""
    image = pe_image.PeImage(data)
    copies = []
    at = image.optional_offset + 70
    for bit, name in ((pe_image.DYNAMIC_BASE, "DYNAMIC_BASE"), (pe_image.NX_COMPAT, "NX_COMPAT")):
        copy = bytearray(data)
        struct.pack_into("<H", copy, at, image.dll_characteristics & ~bit)
        copies.append(("%s cleared" % name, bytes(copy)))
    copy = bytearray(data)
    struct.pack_into("<II", copy, image.optional_offset + (96 if image.magic == 0x10B else 112) + 8 * 5, 0, 0)
    copies.append(("relocation directory dropped", bytes(copy)))
    for old, new, what in ((b'level="asInvoker"', b'level="asinvoker"', "execution level changed"),
                           (b"8e0f7a12", b"8e0f7a13", "Windows 10 entry changed"),
                           (b"<trustInfo ", b"<trustInfo xmlns:v3=\"urn:schemas-microsoft-com:asm.v3\" ",
                            "second namespace on trustInfo")):
        if old in data:
            copies.append((what, data.replace(old, new, 1)))
    for name in (b"USER32.dll", b"user32.dll"):
        if name in data:
            copies.append(("user32 import renamed to a DLL that is no KnownDLL", data.replace(name, b"UXTHEME.dl", 1)))
            break
    copies.append(("bytes after the last section", data + b"\0" * 16))
    return copies


def listed_offset_problems(ztrx, path, image_size):
    """Builds an installer on the image with `ztrx build --stub` and checks that `ztrx list` finds its package at
    the image's end."""
    with tempfile.TemporaryDirectory() as work:
        for tree, text in (("old", b"1\r\n"), ("new", b"2\r\n")):
            os.mkdir(os.path.join(work, tree))
            with open(os.path.join(work, tree, "readme.txt"), "wb") as file:
                file.write(text)
        installer = os.path.join(work, "setup.exe")
        built = subprocess.run([ztrx, "build", "--old", os.path.join(work, "old"), "--new",
                                os.path.join(work, "new"), "--stub", path, "-o", installer],
                               capture_output=True, text=True)
        if built.returncode != 0:
            return ["ztrx build --stub failed: %s" % (built.stdout + built.stderr).strip()]
        listed = subprocess.run([ztrx, "list", "--json", installer], capture_output=True, text=True)
        if listed.returncode != 0:
            return ["ztrx list failed: %s" % (listed.stdout + listed.stderr).strip()]
        offset = json.loads(listed.stdout)["offset"]
        if offset != image_size:
            return ["ztrx list finds the package at %d, the image is %d bytes" % (offset, image_size)]
        return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image")
    parser.add_argument("--ztrx", help="also check where `ztrx list` finds a package appended to the image")
    arguments = parser.parse_args()
    with open(arguments.image, "rb") as file:
        data = file.read()

    failed = False
    try:
        copies = damaged_copies(data)
    except pe_image.PeError as error:
        copies = []
        print("FAIL: %s is unreadable: %s" % (arguments.image, error))
        failed = True
    for what, copy in copies:
        if not problems_of(copy):
            print("FAIL: the checks accept a copy with the %s" % what)
            failed = True
    for problem in problems_of(data):
        print("FAIL: %s" % problem)
        failed = True
    if arguments.ztrx and not failed:
        for problem in listed_offset_problems(arguments.ztrx, arguments.image, len(data)):
            print("FAIL: %s" % problem)
            failed = True
    if failed:
        return 1
    image = pe_image.PeImage(data)
    relocations = sum(1 for _, entries in image.relocation_blocks() for kind, _ in entries if kind)
    reloc_rva, reloc_size = image.directory(pe_image.DIRECTORY_BASE_RELOCATION)
    print("%s: %d bytes; DllCharacteristics 0x%04X; %d base relocations (%d bytes); execution level %s; "
          "%d supportedOS entries; %d damaged copies refused"
          % (arguments.image, len(data), image.dll_characteristics, relocations, reloc_size, EXECUTION_LEVEL,
             len(SUPPORTED_OS), len(copies)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
