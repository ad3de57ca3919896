#!/usr/bin/env python3
"""Writes the installation benchmark's payload: a tree of files in fifty
folders whose bytes are about a third each of text (deflate gets about 4:1),
incompressible data, and patterned data (fixed records with counters, about
3.5:1). The tree is the same for the same arguments, so runs can be compared.

usage: make_payload.py <folder> [megabytes] [files] [uniform]

With "uniform" every file has the same size (the many-small-files payload);
otherwise the sizes are mostly small with some large ones, and one file is
empty.

Besides the tree it writes <folder>.pack, the same files in one file for the
write-floor program (bench/tools/write_floor.cpp):
  "ORVPACK1", u32 count, then per file: u32 path length, path (UTF-8, "\\"
  separated, relative), u64 size, u64 last-write time (100 ns since 1601,
  UTC); then the contents of every file in the same order.
"""
import os
import random
import struct
import sys

WORDS = ("the of and to in is was for on that with as by at from this be or are an which setup file folder "
         "install version system product value registry key window message error data block stream archive "
         "record path name date time size check write read open close copy move delete restart shortcut "
         "program user machine service driver font library component package license readme").split()
EPOCH_1601_TO_1970 = 11644473600


def text_bytes(rng, n):
    out = []
    total = 0
    while total < n:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 16))).capitalize() + ".\r\n"
        out.append(line)
        total += len(line)
    return "".join(out).encode("ascii")[:n]


def random_bytes(rng, n):
    return rng.randbytes(n)


def patterned_bytes(rng, n):
    # Fixed-size records with counters and a few varying fields: what tables,
    # bitmaps and resource data look like.
    record = bytearray()
    i = rng.randint(0, 1000)
    while len(record) < n:
        record += struct.pack("<IIHH8s", i, i * 7 % 1000, i % 17, 0xBEEF, b"ORVANTA!")
        i += 1
    return bytes(record[:n])


def main():
    folder = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    rng = random.Random(20240601)
    total = megabytes * 1024 * 1024
    folders = ["."] + [f"part{a:02d}" for a in range(7)]
    folders += [f"part{a:02d}\\sub{b}" for a in range(7) for b in range(6)]  # 50 folders in all
    if len(sys.argv) > 4 and sys.argv[4] == "uniform":
        sizes = [total // files] * files
    else:
        # Sizes: mostly small files, some large ones, scaled to the total.
        raw = [rng.lognormvariate(0, 1.4) for _ in range(files)]
        scale = total / sum(raw)
        sizes = [max(0, int(r * scale)) for r in raw]
        sizes[0] = 0  # one empty file
    sizes[-1] += total - sum(sizes)
    kinds = ["text", "random", "pattern"]
    entries = []
    base_time = 1704067200  # 2024-01-01
    for i, size in enumerate(sizes):
        sub = folders[i % len(folders)]
        kind = kinds[i % 3]
        ext = {"text": "txt", "random": "bin", "pattern": "dat"}[kind]
        rel = f"{sub}\\file{i:05d}.{ext}" if sub != "." else f"file{i:05d}.{ext}"
        entries.append((rel, size, kind, base_time + i * 61))
    pack = open(folder.rstrip("/") + ".pack", "wb")
    pack.write(b"ORVPACK1" + struct.pack("<I", len(entries)))
    for rel, size, kind, mtime in entries:
        p = rel.encode("utf-8")
        pack.write(struct.pack("<I", len(p)) + p + struct.pack("<QQ", size, (mtime + EPOCH_1601_TO_1970) * 10000000))
    for rel, size, kind, mtime in entries:
        data = {"text": text_bytes, "random": random_bytes, "pattern": patterned_bytes}[kind](rng, size)
        path = os.path.join(folder, *rel.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))
        pack.write(data)
    pack.close()
    print(f"{len(entries)} files, {sum(sizes)} bytes, {len(folders)} folders")


if __name__ == "__main__":
    main()
