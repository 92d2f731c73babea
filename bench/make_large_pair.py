#!/usr/bin/env python3
"""Writes an old and a new version of one large file, for bench/large_files.sh.

  make_large_pair.py SIZE OLD NEW [SEED]

The old version: 1 MiB blocks, alternately random bytes and repeated lines of
text (half incompressible, half very compressible). The new version is the
old one with a block of SIZE/16 moved from a quarter of the file to three
quarters, 64 KiB of new random bytes inserted in the middle, and 8 bytes
changed every 4 MiB. NEW may be "-" for no new version (a whole file).
"""

import random
import sys

MIB = 1 << 20


def old_block(rng, index):
    if index % 2 == 0:
        return rng.randbytes(MIB)
    line = b"record %08d: the quick brown fox jumps over the lazy dog\n" % index
    return (line * (MIB // len(line) + 1))[:MIB]


def write_old(path, size, rng):
    with open(path, "wb") as out:
        index = 0
        written = 0
        while written < size:
            block = old_block(rng, index)[: size - written]
            out.write(block)
            written += len(block)
            index += 1


def changed(chunk, at, rng):
    """`chunk` (starting at new offset `at`) with 8 bytes changed at each 4 MiB mark."""
    data = bytearray(chunk)
    mark = (at + 4 * MIB - 1) // (4 * MIB) * (4 * MIB)
    while mark < at + len(data):
        offset = mark - at
        for k in range(offset, min(offset + 8, len(data))):
            data[k] ^= 1 + rng.randrange(255)
        mark += 4 * MIB
    return bytes(data)


def write_new(old_path, new_path, size, rng):
    moved = size // 16
    move_from = size // 4
    move_to = size * 3 // 4
    insert_at = size // 2
    # The new file's pieces as (old offset, length) or bytes to insert.
    pieces = [
        (0, move_from),
        (move_from + moved, insert_at - (move_from + moved)),
        rng.randbytes(64 * 1024),
        (insert_at, move_to - insert_at),
        (move_from, moved),
        (move_to, size - move_to),
    ]
    with open(old_path, "rb") as old, open(new_path, "wb") as out:
        at = 0
        for piece in pieces:
            if isinstance(piece, bytes):
                out.write(piece)
                at += len(piece)
                continue
            start, length = piece
            old.seek(start)
            while length > 0:
                chunk = old.read(min(length, 16 * MIB))
                out.write(changed(chunk, at, rng))
                at += len(chunk)
                length -= len(chunk)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    size = int(sys.argv[1])
    seed = int(sys.argv[4]) if len(sys.argv) == 5 else 1
    rng = random.Random(seed)
    write_old(sys.argv[2], size, rng)
    if sys.argv[3] != "-":
        write_new(sys.argv[2], sys.argv[3], size, rng)


if __name__ == "__main__":
    main()
