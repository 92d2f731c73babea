#!/usr/bin/env python3
"""Runs the educational decoder (doc/educational_decoder/) and `ztrx apply --yes`
on the same packages and folders and fails on any difference: the exit status
(refused, stopped, accepted) and every file of the resulting folder, backups
included.

Cases: the fuzz seeds (tests/fuzz/corpus/), packages built here byte by byte
from the tables of doc/format.md (its worked examples among them), packages
that `ztrx build` makes of small trees and of synthetic PE32 images, and the
visible corpus releases when they are present (corpus/ for the 32-bit ones,
corpus/NAME-x64/ for the 64-bit ones after `bash scripts/bench-corpus.sh
--fetch-only`, or a folder ZTRX_CORPUS_X64 names); those are skipped
when absent.

    compare.py ZTRX SOURCE_DIR WORK_DIR [--only PATTERN] [--no-corpus]
"""

import contextlib
import io
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import traceback

ZTRX, SOURCE, WORK = sys.argv[1:4]
OPTIONS = sys.argv[4:]
ONLY = OPTIONS[OPTIONS.index("--only") + 1] if "--only" in OPTIONS else None
DECODER = os.path.join(SOURCE, "doc", "educational_decoder", "decode.py")
sys.dont_write_bytecode = True  # no __pycache__ inside doc/, which is installed as documentation
sys.path.insert(0, os.path.dirname(DECODER))
import entries as edu_entries  # noqa: E402  (to place old versions for the seeds)
import install as edu_install  # noqa: E402  (XXH64 and the old-version checksum)
import decode as edu_decode  # noqa: E402

UNSUPPORTED = 5
results = {"agree": 0, "differ": 0, "known": 0, "unsupported": 0}
differences = []


# --- Running both sides -----------------------------------------------------

def write_tree(root, tree):
    os.makedirs(root)
    for name, data in tree.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)


def read_tree(root):
    found = {}
    for folder, subfolders, files in os.walk(root):
        for name in subfolders:
            found[os.path.relpath(os.path.join(folder, name), root) + "/"] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as file:
                found[os.path.relpath(os.path.join(folder, name), root)] = file.read()
    return found


def describe(tree_a, tree_b):
    lines = []
    for name in sorted(set(tree_a) | set(tree_b)):
        a, b = tree_a.get(name, "absent"), tree_b.get(name, "absent")
        if a != b:
            short = lambda v: v if not isinstance(v, bytes) else "%d bytes %s" % (len(v), v[:24].hex())
            lines.append("    %s: ztrx %s, educational %s" % (name, short(a), short(b)))
    return "\n".join(lines)


def run_decoder(package_path, target):
    """The decoder's command line, run in this process (a Python start per case costs seconds on a loaded machine)."""
    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        try:
            status = edu_decode.main([package_path, target])
        except Exception:  # a crash is a difference like any other
            traceback.print_exc(file=output)
            status = -1
    return subprocess.CompletedProcess([], status, output.getvalue().encode(), b"")


# Differences explained and accepted; each must still differ, so that the list stays true.
KNOWN_DIFFERENCES = {
    # The page's look-ahead rule for method 2: the range decoder normalises after the symbol that
    # completes UnpackedSize bytes and needs one more byte, which this stream lacks. Whether the byte is
    # needed depends on the range decoder's state, which Python's lzma module (liblzma) does not show.
    "install_run/22b0a17a5dd48f0d46dac1de1a9b269205d41f37",
}


def compare(case, package, tree, expect=None):
    """Apply `package` (bytes or a path) to a folder holding `tree` both ways; `expect` is what the
    page says some files become (its worked examples), checked on both sides."""
    if ONLY and not re.search(ONLY, case):
        return
    scratch = tempfile.mkdtemp(dir=WORK)
    try:
        if isinstance(package, bytes):
            package_path = os.path.join(scratch, "package.bin")
            with open(package_path, "wb") as file:
                file.write(package)
        else:
            package_path = package
        ours, theirs = os.path.join(scratch, "ztrx"), os.path.join(scratch, "edu")
        write_tree(ours, tree)
        write_tree(theirs, tree)
        cpp = subprocess.run([ZTRX, "apply", "--yes", package_path, ours], capture_output=True)
        edu = run_decoder(package_path, theirs)
        if edu.returncode == UNSUPPORTED:
            results["unsupported"] += 1
            print("unsupported %s: %s" % (case, edu.stdout.decode(errors="replace").strip()))
            return
        tree_cpp, tree_edu = read_tree(ours), read_tree(theirs)
        page_kept = all(tree_cpp.get(name) == data and tree_edu.get(name) == data for name, data in (expect or {}).items())
        if not page_kept:
            differences.append("PAGE %s: the page's result is not what both sides made" % case)
            print(differences[-1] + "\n" + describe(tree_cpp, expect) + "\n" + describe(tree_edu, expect))
        if cpp.returncode == edu.returncode and tree_cpp == tree_edu:
            if case in KNOWN_DIFFERENCES:
                differences.append("KNOWN %s no longer differs: take it off the list" % case)
                print(differences[-1])
            results["agree"] += 1
            return
        if case in KNOWN_DIFFERENCES:
            results["known"] += 1
            print("known difference %s" % case)
            return
        results["differ"] += 1
        report = "DIFFER %s: exit ztrx %d, educational %d\n%s\n  ztrx: %s\n  educational: %s" % (
            case, cpp.returncode, edu.returncode, describe(tree_cpp, tree_edu),
            (cpp.stdout + cpp.stderr).decode(errors="replace").strip()[-1500:],
            (edu.stdout + edu.stderr).decode(errors="replace").strip()[-1500:])
        differences.append(report)
        print(report)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# --- Package bytes from the tables of doc/format.md -------------------------

def varuint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def entry(kind, name, header=b"", data=b""):
    body = bytes([kind]) + name + b"\0" + header + data
    return struct.pack("<I", 4 + len(body)) + body


def delta_header(old, old_name=None):
    prefix = b"" if old_name is None else old_name + b"\0"
    return prefix + varuint(len(old)) + struct.pack("<I", edu_install.old_version_checksum(old))


def checked(name, new, *inner):
    return entry(0x23, name, struct.pack("<IQ", len(new), edu_install.xxh64(new)), b"".join(inner))


def stored(*entries_):
    return b"\0" + b"".join(entries_)


def approximate(steps, diffs=b"", literals=b""):
    """steps: (seek, length, exact, insert) each."""
    control = b"".join(varuint(2 * seek if seek >= 0 else -2 * seek - 1) + varuint(2 * length + exact) +
                       varuint(insert) for seek, length, exact, insert in steps)
    return varuint(len(control)) + varuint(len(diffs)) + control + diffs + literals


def minimal_pe(sections, image_base=0x400000, relocations=None, file_alignment=0x200):
    """A PE32 x86 image: sections (name, rva, characteristics, raw bytes, virtual size or None)."""
    header_size = 0x400
    pe = 0x80
    out = bytearray(header_size)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, pe)
    out[pe:pe + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", out, pe + 4, 0x14C, len(sections), 0, 0, 0, 224, 0x102)
    optional = pe + 24
    struct.pack_into("<H", out, optional, 0x10B)
    struct.pack_into("<I", out, optional + 28, image_base)
    struct.pack_into("<II", out, optional + 32, 0x1000, file_alignment)
    struct.pack_into("<I", out, optional + 60, header_size)
    struct.pack_into("<I", out, optional + 92, 16)
    if relocations is not None:
        struct.pack_into("<II", out, optional + 96 + 5 * 8, *relocations)
    table = optional + 224
    raw = header_size
    for i, (name, rva, characteristics, data, virtual_size) in enumerate(sections):
        size = -(-len(data) // file_alignment) * file_alignment
        struct.pack_into("<8sIIIIIIHHI", out, table + 40 * i, name, virtual_size or len(data), rva, size, raw,
                         0, 0, 0, 0, characteristics)
        raw += size
    for name, rva, characteristics, data, virtual_size in sections:
        out += data + bytes(-len(data) % file_alignment)
    return bytes(out)


def synthetic_program(seed, shift):
    """Code with calls and jumps, data with absolute pointers and their relocation table; `shift`
    inserts bytes into the code so that every later target moves."""
    rng = random.Random(seed)
    code = bytearray()
    call_sites = []
    for _ in range(400):
        choice = rng.random()
        if choice < 0.3:
            call_sites.append(len(code))
            code += b"\xE8" + bytes(4)
        elif choice < 0.4:
            call_sites.append(len(code) + 1)
            code += b"\x0F\x84" + bytes(4)
        else:
            code += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
        if shift and len(code) > 1500 and len(code) < 1520:
            code += b"\x90" * shift
    targets = [rng.randrange(len(code)) for _ in call_sites]
    for site, target in zip(call_sites, targets):
        operand = site + 1 if code[site] == 0xE8 else site + 1
        struct.pack_into("<i", code, operand, target - (operand + 4))
    text_rva, data_rva, reloc_rva = 0x1000, 0x1000 + (-(-len(code) // 0x1000)) * 0x1000, 0
    data = bytearray()
    pointer_fields = []
    for _ in range(120):
        if rng.random() < 0.5:
            pointer_fields.append(len(data))
            data += struct.pack("<I", 0x400000 + text_rva + rng.randrange(len(code)))
        else:
            data += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9)))
    reloc_rva = data_rva + (-(-len(data) // 0x1000)) * 0x1000
    fields = sorted(data_rva + offset for offset in pointer_fields)
    table = bytearray()
    for page in sorted({rva & ~0xFFF for rva in fields}):
        items = [0x3000 | (rva & 0xFFF) for rva in fields if rva & ~0xFFF == page]
        if len(items) % 2:
            items.append(0)
        table += struct.pack("<II", page, 8 + 2 * len(items)) + struct.pack("<%dH" % len(items), *items)
    sections = [(b".text", text_rva, 0x60000020, bytes(code), None),
                (b".data", data_rva, 0xC0000040, bytes(data), len(data) + 0x100),
                (b".reloc", reloc_rva, 0x42000040, bytes(table), None)]
    return minimal_pe(sections, relocations=(reloc_rva, len(table)))


# The worked example of a Checked entry, byte for byte as the page prints it (37 bytes).
WORKED_CHECKED_EXAMPLE = b"\0" + bytes.fromhex(
    "25000000" "23" "612E74787400" "03000000" "990977ADF52CBC44" "0E00000021612E74787400616263")


def reference_example(new_data_offset):
    """The page's example of the reference-aware form: a relocated field at old offset 0x422 holding
    10 20 40 00 (target RVA 0x2010 in .data at file offset 0x600), one exact copy of the whole image,
    NewLayout with ImageBase 0x500000 and .data at RVA 0x4000 and file offset `new_data_offset`."""
    text = bytearray(0x200)
    text[0x22:0x26] = bytes.fromhex("10204000")
    relocations = struct.pack("<IIHH", 0x1000, 12, 0x3000 | 0x22, 0)
    old = minimal_pe([(b".text", 0x1000, 0x60000020, bytes(text), None),
                      (b".data", 0x2000, 0xC0000040, bytes(range(256)) * 2, None),
                      (b".reloc", 0x3000, 0x42000040, relocations, None)], relocations=(0x3000, 12))
    layout = struct.pack("<IIB", 0x500000, 0x400, 2) + struct.pack("<IIII", 0x1000, 0x200, 0x400, 0x200) + \
        struct.pack("<IIII", 0x4000, 0x200, new_data_offset, 0x200)
    data = layout + approximate([(0, len(old), 1, 0)])
    return stored(entry(0x28, b"x.exe", delta_header(old), data)), old


def page_cases():
    old10 = b"0123456789"
    abc = b"abc"
    cases = [
        # The worked example of a Checked entry, into an empty folder, over the file already new, over another.
        ("checked_example_new", WORKED_CHECKED_EXAMPLE, {}, {"a.txt": abc}),
        ("checked_example_already_new", WORKED_CHECKED_EXAMPLE, {"a.txt": abc}),
        ("checked_example_replaces", stored(checked(b"a.txt", abc, entry(0x21, b"a.txt", data=abc))),
         {"a.txt": b"xyz!", "a.txt.004.old": b"q"}),
        ("checked_whole_file_mismatch", stored(checked(b"a.txt", b"abd", entry(0x21, b"a.txt", data=abc))), {}),
        # The approximate form's example: abcdef, one inexact copy of 6, one item 00 26.
        ("approximate_example", stored(entry(0x3A, b"a", delta_header(b"abcdef"),
                                             approximate([(0, 6, 0, 0)], b"\x00\x26"))), {"a": b"abcdef"},
         {"a": bytes.fromhex("876263646566")}),
        ("approximate_item_left_over", stored(entry(0x3A, b"a", delta_header(b"abcdef"),
                                                    approximate([(0, 6, 0, 0)], b"\x00\x26\x09\x01"))),
         {"a": b"abcdef"}),
        ("approximate_items_across_copies", stored(entry(0x3A, b"a", delta_header(old10), approximate(
            [(2, 3, 0, 2), (-5, 4, 1, 0), (3, 3, 0, 1)], b"\x04\x01\x00\x02", b"XYZ"))), {"a": old10}),
        ("approximate_seek_below_zero", stored(entry(0x3A, b"a", delta_header(old10),
                                                     approximate([(-1, 3, 1, 0)]))), {"a": old10}),
        ("approximate_literals_left_over", stored(entry(0x3A, b"a", delta_header(old10),
                                                        approximate([(0, 3, 1, 1)], b"", b"PQ"))), {"a": old10}),
    ]
    # The copy/insert form: first Insert with continuation, CopyBackward after an Insert, copies after copies.
    streams = [
        ("insert_copy", b"\x82ABC" + b"\x83\x01"),                      # insert 3, backward? (bit7 after insert)
        ("forward_forward", b"\x02\x01" + b"\x01\x00"),                 # forward 3 at 1, forward 2 at 4
        ("copy_then_backward", b"\x03\x00" + b"\x41\x00"),             # forward 4, backward 2
        ("continuation", b"\x40\x00\x00" + b"\x80Z"),                   # forward length 1 with continuation
        ("long_insert", b"\xC0\x01" + b"Q" * 65),                        # insert 65 with continuation
        ("copy_outside", b"\x0A\x00"),                                    # forward 11 bytes of 10
        ("insert_past_end", b"\x85AB"),
        ("distance_cut", b"\x02"),
        ("varuint_six_bytes", b"\x40\xFF\xFF\xFF\xFF\xFF\x01"),
    ]
    for name, stream in streams:
        cases.append(("copy_insert_" + name, stored(entry(0x3D, b"a", delta_header(old10), stream)),
                      {"a": old10}))
        cases.append(("checked_copy_insert_" + name, stored(checked(b"b", b"01234", entry(
            0x3C, b"b", delta_header(old10, b"a"), stream))), {"a": old10}))
    # An empty OldName: the data is the file as it is, plain and checked.
    cases += [
        ("empty_old_name", stored(entry(0x3C, b"n.txt", delta_header(b"", b""), b"as is")), {}),
        ("empty_old_name_checked", stored(checked(b"n.txt", b"as is", entry(0x3C, b"n.txt", b"\0\0\0\0\0\0",
                                                                            b"as is"))), {}),
        ("empty_old_name_approx", stored(entry(0x3B, b"n.txt", b"\0\x05\0\0\0\0", b"as is")), {}),
    ]
    # The old-version search: the last candidate whose checksum agrees, else the last; checked: the first that fits.
    wrong, right = b"0123456789", b"0123456780"
    stream = b"\x04\x00"  # forward 5 at 0
    cases += [
        ("unchecked_checksum_picks_backup", stored(entry(0x3D, b"a", delta_header(right), stream)),
         {"a": wrong, "a.000.old": right, "a.001.old": wrong}),
        ("unchecked_no_agreeing_takes_last", stored(entry(0x3D, b"a", delta_header(b"xxxxxxxxxx"), stream)),
         {"a": wrong, "A.002.old": b"ABCDEFGHIJ", "a.1.0-001.old": b"abcdefghij"}),
        ("checked_skips_wrong_candidate", stored(checked(b"a", b"01234", entry(0x3D, b"a", delta_header(right),
                                                                               b"\x04\x00"))),
         {"a": b"9876543210", "a.000.old": right}),
        ("checked_no_candidate_fits", stored(checked(b"a", b"zzzzz", entry(0x3D, b"a", delta_header(right),
                                                                           b"\x04\x00"))), {"a": right}),
        ("checked_delta_other_size", stored(checked(b"a", b"0123", entry(0x3D, b"a", delta_header(right),
                                                                         b"\x04\x00"))), {"a": right}),
        ("no_old_version", stored(entry(0x3D, b"a", delta_header(right), stream), entry(0x21, b"b", data=b"b")),
         {}),
    ]
    # Alternatives: the table's example shape, a DeltaFromSame then an ApproxFromSame of one size.
    new = b"NEW-0123456789"
    alt_delta = entry(0x3D, b"app.exe", delta_header(wrong), b"\x83NEW-" + b"\x09\x00")
    alt_approx = entry(0x3A, b"app.exe", delta_header(right), approximate([(0, 0, 1, 4), (0, 10, 0, 0)],
                                                                           b"\x09\x09", b"NEW-"))
    alternatives = stored(checked(b"app.exe", new, alt_delta, alt_approx))
    cases += [
        ("alternatives_first", alternatives, {"app.exe": wrong}),
        ("alternatives_second", alternatives, {"app.exe": right}),
        ("alternatives_none", alternatives, {"app.exe": b"other size"}),
        ("alternatives_whole_last", stored(checked(b"app.exe", new, alt_delta, entry(0x21, b"app.exe", data=new))),
         {"app.exe": b"9999999999"}),
        ("alternatives_backup_fits", alternatives, {"app.exe": b"ABCDEFGHIJ", "app.exe.000.old": right}),
    ]
    # Malformed entries, refused names, methods.
    whole = entry(0x21, b"w", data=b"w")
    cases += [
        ("name_dotdot", stored(whole, entry(0x21, b"..\\x", data=b"x")), {}),
        ("name_device", stored(entry(0x21, b"sub\\Com1.txt", data=b"x"), whole), {}),
        ("name_device_spaces", stored(entry(0x21, b"nul  ", data=b"x")), {}),
        ("name_slash", stored(entry(0x21, b"a/b", data=b"x")), {}),
        ("name_colon", stored(entry(0x21, b"c:x", data=b"x")), {}),
        ("name_two_backslashes", stored(entry(0x21, b"a\\\\b", data=b"x")), {}),
        ("name_cyrillic_subfolder", stored(entry(0x21, b"\xcf\xe0\xef\xea\xe0\\\xf4\xe0\xe9\xeb", data=b"x")), {}),
        ("name_case_of_existing", stored(entry(0x21, b"SUB\\A.TXT", data=b"new")), {"sub/a.txt": b"old"}),
        ("unknown_kind", stored(whole, entry(0x40, b"x", data=b"x")), {}),
        ("entry_length_under_5", stored(whole, b"\x04\0\0\0"), {}),
        ("entry_past_content", stored(whole, b"\x20\0\0\0\x21x\0"), {}),
        ("name_not_ended", stored(whole, b"\x07\0\0\0\x21xy"), {}),
        ("checked_nested", stored(whole, checked(b"c", abc, checked(b"c", abc, entry(0x21, b"c", data=abc)))), {}),
        ("checked_other_name", stored(whole, checked(b"c", abc, entry(0x21, b"C", data=abc))), {}),
        ("checked_no_inner", stored(whole, checked(b"c", abc)), {}),
        ("checked_bytes_after", stored(whole, checked(b"c", abc, entry(0x21, b"c", data=abc), b"\0")), {}),
        ("checked_header_cut", stored(whole, entry(0x23, b"c", b"\x03\0\0\0")), {}),
        ("checked_malformed_already_new", stored(checked(b"c", abc, entry(0x21, b"c", data=abc), b"\x01")),
         {"c": abc}),
        ("checked_bad_name_and_structure", stored(checked(b"..\\c", abc)), {}),
        ("unknown_method", b"\x07" + whole, {}),
        ("method2_bad_properties", b"\x02\x05\0\0\0\xE1\0\0\x01\0", {}),
        ("method2_cut_properties", b"\x02\x05\0\0\0\x5D\0", {}),
        ("method1_no_blocks", b"\x01\x05\0\0\0", {}),
        ("method1_too_large", b"\x01\0\0\0\x80", {}),
        ("empty_package", b"", {}),
        ("empty_content", b"\0", {"keep": b"k"}),
    ]
    # The VERSION entry first: its content tags the backups.
    cases += [
        ("version_tags_backups", stored(entry(0x21, b"VERSION", data=b"2.0"), entry(0x21, b"a", data=b"new")),
         {"VERSION": b"1.0", "a": b"old", "a.1.0-000.old": b"older"}),
        ("version_checked_already", stored(checked(b"VERSION", b"2.0", entry(0x21, b"VERSION", data=b"2.0")),
                                           entry(0x21, b"a", data=b"new")), {"VERSION": b"2.0", "a": b"old"}),
        ("version_bad_tag", stored(entry(0x21, b"VERSION", data=b"2/0"), entry(0x21, b"a", data=b"new")),
         {"VERSION": b"1.0", "a": b"old"}),
        ("version_not_first", stored(entry(0x21, b"a", data=b"new"), entry(0x21, b"VERSION", data=b"3.0"),
                                     entry(0x21, b"b", data=b"new")), {"VERSION": b"1.0", "a": b"o", "b": b"o"}),
    ]
    # The reference-aware form's example: no new section holds the target's new offset, so the field
    # keeps its bytes; with .data at file offset 0x600 it becomes ImageBase 0x500000 + 0x4010.
    for name, data_offset, field in (("reference_example_outside", 0x800, "10204000"),
                                     ("reference_example_inside", 0x600, "10405000")):
        package, old = reference_example(data_offset)
        new = bytearray(old)
        new[0x422:0x426] = bytes.fromhex(field)
        cases.append((name, package, {"x.exe": old}, {"x.exe": bytes(new)}))
    # Answers in the pages: padding, blocks, backups, the tag, listing order, the path rule first.
    cases += [
        ("stored_padding_7_zeros", stored(whole) + bytes(7), {}),
        ("stored_padding_8_zeros", stored(whole) + bytes(8), {}),
        ("method1_zero_length_block", b"\x01\x05\0\0\0\0\0\0\0", {}),
        ("backup_numbers_read_the_platform_way", stored(entry(0x21, b"a", data=b"new")),
         {"a": b"old", "a.abc.old": b"0", "a.12x.old": b"12", "a.-07.old": b"-7", "A.013.OLD": b"13"}),
        ("backup_numbers_of_another_tag", stored(entry(0x21, b"VERSION", data=b"2.0"), entry(0x21, b"a", data=b"n")),
         {"VERSION": b"1.0", "a": b"old", "a.1.0-005.old": b"5", "a.2.0-001.old": b"1", "a.2.0-0001.old": b"x"}),
        ("version_tag_with_line_end", stored(entry(0x21, b"VERSION", data=b"2.0\r\n"), entry(0x21, b"a", data=b"n")),
         {"VERSION": b"1.0", "a": b"old"}),
        ("version_lower_case_is_ordinary", stored(entry(0x21, b"version", data=b"2.0"), entry(0x21, b"a", data=b"n")),
         {"VERSION": b"1.0", "a": b"old"}),
        ("listing_order_lower_case", stored(entry(0x3D, b"a", delta_header(b"xxxxxxxxxx"), b"\x04\x00")),
         {"a.b.old": b"BBBBBBBBBB", "a._.old": b"__________", "a": b"0123456789"}),
        ("listing_order_checked", stored(checked(b"a", b"_____", entry(0x3D, b"a", delta_header(b"xxxxxxxxxx"),
                                                                       b"\x04\x00"))),
         {"a.b.old": b"__________", "a._.old": b"__________", "a": b"0123456789", "a..old": b"__________"}),
        ("checked_bad_path_before_structure", stored(whole, checked(b"a\\\\b", abc)), {}),
        ("checked_malformed_alternative_already_new",
         stored(checked(b"c", abc, entry(0x21, b"c", data=abc), b"\x04\0\0\0")), {"c": abc}),
        ("alternatives_damaged_after_used", stored(checked(b"c", abc, entry(0x21, b"c", data=abc),
                                                           entry(0x3D, b"c", delta_header(b"zz"), b"\x7F\x00"))), {}),
        ("name_leading_backslash_and_dot", stored(entry(0x21, b"\\.\\x.txt", data=b"x")), {}),
        ("name_own_temporary", stored(whole, entry(0x21, b"~ztrx002.tmp", data=b"t"), entry(0x21, b"~ztrx001.tmp", data=b"t")),
         {}),
        ("name_is_a_folder", stored(entry(0x21, b"sub", data=b"x"), whole), {"sub/f": b"f"}),
    ]
    # An installer: a program image whose last section ends the image, then the package; then signed.
    image = minimal_pe([(b".text", 0x1000, 0x60000020, b"\xC3" * 100, None)])
    package = stored(checked(b"a.txt", abc, entry(0x21, b"a.txt", data=abc)))
    cases.append(("installer", image + package, {}))
    certificate = bytearray(image + package)
    table_offset = len(certificate)
    certificate += struct.pack("<IHH", 16, 0x200, 2) + bytes(8)
    struct.pack_into("<II", certificate, 0x80 + 24 + 96 + 4 * 8, table_offset, 16)
    cases.append(("installer_signed", bytes(certificate), {}))
    return cases


# --- Packages that ztrx build makes ----------------------------------------

def build(case, old_trees, new_tree, options=()):
    """The package `ztrx build` makes; trees are dicts of files, or folders that hold them."""
    scratch = tempfile.mkdtemp(dir=WORK)

    def folder_of(tree, name):
        if isinstance(tree, str):
            return tree
        write_tree(os.path.join(scratch, name), tree)
        return os.path.join(scratch, name)

    arguments = [ZTRX, "build"]
    for i, tree in enumerate(old_trees):
        arguments += ["--old", folder_of(tree, "old%d" % i)]
    output = os.path.join(scratch, "package.bin")
    result = subprocess.run(arguments + ["--new", folder_of(new_tree, "new"), "-o", output] + list(options),
                            capture_output=True)
    if result.returncode != 0:
        raise SystemExit("ztrx build failed for %s: %s" % (case, result.stderr.decode(errors="replace")))
    with open(output, "rb") as file:
        package = file.read()
    shutil.rmtree(scratch)
    return package


def built_cases():
    rng = random.Random(30)
    text = bytes(rng.randrange(32, 127) for _ in range(20000))
    edited = text[:5000] + b"inserted words " + text[5000:12000] + text[12500:] + b"tail"
    old = {"app/readme.txt": text, "app/same.txt": b"same", "app/gone.txt": b"gone",
           "app/moved.bin": bytes(range(256)) * 40, "VERSION": b"1.0"}
    new = {"app/readme.txt": edited, "app/same.txt": b"same", "app/added.txt": b"added",
           "app/sub/moved.bin": bytes(range(256)) * 40 + b"x", "VERSION": b"2.0"}
    old_pe, new_pe = synthetic_program(7, 0), synthetic_program(7, 24)
    other_pe = synthetic_program(8, 0)
    cases = []
    for method in ("0", "1", "2"):
        for extra in ((), ("--for-old-stubs",)):
            label = "build_m%s%s" % (method, "_old_stubs" if extra else "")
            package = build(label, [old], new, ("--method", method, "--version", "2.0") + extra)
            cases.append((label, package, old))
            wrong = dict(old, **{"app/readme.txt": text[::-1]})
            cases.append((label + "_wrong_old", package, wrong))
            cases.append((label + "_already_new", package, new))
        package = build("pe", [{"prog.exe": old_pe}], {"prog.exe": new_pe}, ("--method", method))
        cases.append(("build_pe_m" + method, package, {"prog.exe": old_pe}))
        cases.append(("build_pe_m%s_backup" % method, package, {"prog.exe": other_pe, "prog.exe.000.old": old_pe}))
    package = build("two_old", [old, {"app/readme.txt": edited[:-4] + b"TAIL", "VERSION": b"1.5"}], new)
    cases.append(("build_two_old_first", package, old))
    cases.append(("build_two_old_second", package, {"app/readme.txt": edited[:-4] + b"TAIL", "VERSION": b"1.5"}))
    cases.append(("build_two_old_neither", package, {"app/readme.txt": text[1:] + b"?"}))
    pes = build("pe_two_old", [{"prog.exe": old_pe}, {"prog.exe": other_pe}], {"prog.exe": new_pe})
    cases.append(("build_pe_two_old_second", pes, {"prog.exe": other_pe}))
    return cases


# --- The fuzz seeds --------------------------------------------------------

# The files the install_run target may place (byte 1, bits 0-5), in its order.
INSTALL_RUN_FILES = [("a.txt", b"hello world"), ("a.txt.000.old", b"HELLO WORLD"), ("b.dat", b"0123456789abcdef"),
                     ("sub/c.bin", b"\x01\x02\x03\x04"), ("VERSION", b"1.0"), ("sub/deep/e", b"")]


def old_versions_for(package):
    """For a package_load seed: each delta's base of its OldSize (bytes i * 7, as the target makes them)."""
    tree = {}
    try:
        import package as edu_package
        content = edu_package.content_of(package)
    except Exception:
        return tree
    position = 0
    while position < len(content):
        try:
            found = edu_entries.read_entry(content, position, len(content))
        except edu_entries.Malformed:
            break
        for item in found.inner or [found]:
            base = item.base_name
            if item.kind in edu_entries.DELTA_KINDS and base and not edu_entries.name_is_refused(base) \
                    and item.old_size <= 1 << 20:
                name = base.decode("cp1251", "replace").replace("\\", "/")
                # Only names a Windows folder can hold (no component ending in a dot or space).
                if re.fullmatch(r"[A-Za-z0-9_. /-]+", name) and \
                        not any(part == "" or part[-1] in ". " for part in name.split("/")):
                    tree.setdefault(name, bytes((i * 7) & 0xFF for i in range(item.old_size)))
        position = found.end
    # A file and a folder of one name cannot both stand.
    return {name: data for name, data in tree.items() if not any(other.startswith(name + "/") for other in tree)}


def seed_cases():
    corpus = os.path.join(SOURCE, "tests", "fuzz", "corpus")
    for name in sorted(os.listdir(os.path.join(corpus, "install_run"))):
        with open(os.path.join(corpus, "install_run", name), "rb") as file:
            seed = file.read()
        if len(seed) < 2:
            continue
        tree = {path: data for bit, (path, data) in enumerate(INSTALL_RUN_FILES) if seed[1] >> bit & 1}
        yield "install_run/" + name, seed[2:], tree
    for name in sorted(os.listdir(os.path.join(corpus, "package_load"))):
        with open(os.path.join(corpus, "package_load", name), "rb") as file:
            seed = file.read()
        yield "package_load/" + name, seed, old_versions_for(seed)
    for name in sorted(os.listdir(os.path.join(corpus, "reference_delta"))):
        with open(os.path.join(corpus, "reference_delta", name), "rb") as file:
            seed = file.read()
        if len(seed) < 4:
            continue
        old_size = min(struct.unpack_from("<I", seed)[0], len(seed) - 4)
        old, data = seed[4:4 + old_size], seed[4 + old_size:]
        yield "reference_delta/" + name, stored(entry(0x28, b"x.exe", delta_header(old), data)), {"x.exe": old}


# --- The visible corpus ----------------------------------------------------

def corpus_cases():
    """Each pair of consecutive releases: ROOT/PROGRAM/VERSION/ (and the whole trees under corpus/trees/)."""
    roots = [("32", os.path.join(SOURCE, "corpus")), ("trees", os.path.join(SOURCE, "corpus", "trees"))]
    if os.environ.get("ZTRX_CORPUS_X64"):
        roots.append(("x64", os.environ["ZTRX_CORPUS_X64"]))
    found = False
    for label, root in roots:
        if not os.path.isdir(root):
            continue
        for program in sorted(os.listdir(root)):
            if program in ("trees", "tarballs"):
                continue
            folder = os.path.join(root, program)
            versions = [v for v in os.listdir(folder) if os.path.isdir(os.path.join(folder, v))] \
                if os.path.isdir(folder) else []
            versions.sort(key=lambda v: [int(p) if p.isdigit() else p for p in re.split(r"[.-]", v)])
            for old, new in zip(versions, versions[1:]):
                case = "corpus/%s/%s/%s-%s" % (label, program, old, new)
                if ONLY and not re.search(ONLY, case):
                    continue
                found = True
                package = build(case, [os.path.join(folder, old)], os.path.join(folder, new), ("--jobs", "2"))
                old_tree = {k: v for k, v in read_tree(os.path.join(folder, old)).items() if v is not None}
                new_tree = {k: v for k, v in read_tree(os.path.join(folder, new)).items() if v is not None}
                # The page's promise for a release: the old tree becomes the new one.
                yield case, package, old_tree, new_tree
    if not found:
        print("corpus: absent, its cases skipped")


def main():
    sys.stdout.reconfigure(line_buffering=True)
    os.makedirs(WORK, exist_ok=True)
    groups = [("page", page_cases()), ("built", built_cases()), ("seeds", seed_cases())]
    if "--no-corpus" not in OPTIONS:
        groups.append(("corpus", corpus_cases()))
    for group, cases in groups:
        before = dict(results)
        for case, package, tree, *expect in cases:
            compare(case, package, tree, *expect)
        print("%s: %s" % (group, ", ".join("%d %s" % (results[k] - before[k], k) for k in results)))
    print("total: %s" % ", ".join("%d %s" % (v, k) for k, v in results.items()))
    if differences:
        print("%d cases differ" % len(differences))
        return 1
    if results["agree"] == 0:
        print("no case ran")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
