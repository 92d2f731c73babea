#!/usr/bin/env python3
"""Writes an old and a new version of an application tree for packer benchmarks.

    make_release_trees.py OLD NEW many N      N small files (200-800 bytes) in 100-file folders
    make_release_trees.py OLD NEW large GB    about GB gigabytes of files from 4 KiB to 128 MiB

Between the versions most files change (bytes overwritten here and there, a
run inserted), some are renamed (and changed), some removed, some added, and
the rest stay. Contents are half random, half repeated text, so that they
compress about as far as programs and data do. Seeded: the same arguments give
the same trees.
"""
import os
import random
import sys

rnd = random.Random(13)
TEXT = b"".join(b"line %d of the resource table, entry %x\n" % (i, i * 7919) for i in range(2000))


def content(size):
    out = bytearray()
    while len(out) < size:
        out += rnd.randbytes(2048)
        start = rnd.randrange(len(TEXT) - 2048)
        out += TEXT[start:start + 2048]
    return bytes(out[:size])


def changed(data):
    data = bytearray(data)
    for _ in range(max(1, len(data) // 200000)):
        at = rnd.randrange(len(data))
        data[at:at + 16] = rnd.randbytes(16)
    at = rnd.randrange(len(data) + 1)
    return bytes(data[:at]) + content(min(4096, len(data) // 4 + 1)) + bytes(data[at:])


def write(root, name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sizes_many(n):
    return [("d%04d/file%06d.dat" % (i // 100, i), 200 + rnd.randrange(600)) for i in range(n)]


def sizes_large(gigabytes):
    scale = gigabytes / 2.0
    groups = [(4, 128 << 20), (16, 32 << 20), (64, 8 << 20), (256, 1 << 20)]
    files = []
    for count, size in groups:
        for i in range(max(1, int(count * scale))):
            files.append(("data%d/part%04d.bin" % (size >> 20, i), size - rnd.randrange(size // 8)))
    for i in range(int(2000 * scale)):
        files.append(("small/s%02d/item%05d.res" % (i % 40, i), 4096 + rnd.randrange(256 << 10)))
    return files


def main():
    old_root, new_root, mode, amount = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    files = sizes_many(int(amount)) if mode == "many" else sizes_large(amount)
    for index, (name, size) in enumerate(files):
        data = content(size)
        write(old_root, name, data)
        fate = index % 20
        if fate < 2:  # unchanged
            write(new_root, name, data)
        elif fate == 2:  # renamed and changed
            base, extension = os.path.splitext(name)
            write(new_root, base + "-v2" + extension, changed(data))
        elif fate == 3:  # removed; a new file comes instead
            base, extension = os.path.splitext(name)
            write(new_root, base + "-new" + extension, content(size))
        else:
            write(new_root, name, changed(data))


if __name__ == "__main__":
    main()
