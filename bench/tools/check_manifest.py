#!/usr/bin/env python3
"""The installation benchmark's check of an installed tree against the payload.

usage: check_manifest.py write <payload folder> <manifest>
       check_manifest.py check <manifest> <installed folder>

"write" lists every file of the payload (relative path, size, SHA-1 of the
contents); "check" answers 0 when the installed folder holds exactly those
files with those contents, and names the first differences otherwise.
"""
import hashlib
import os
import sys


def tree(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            h = hashlib.sha1()
            with open(path, "rb") as f:
                while chunk := f.read(1 << 20):
                    h.update(chunk)
            out[os.path.relpath(path, folder)] = (os.path.getsize(path), h.hexdigest())
    return out


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("write", "check"):
        sys.exit(__doc__)
    if sys.argv[1] == "write":
        with open(sys.argv[3], "w") as f:
            for rel, (size, digest) in sorted(tree(sys.argv[2]).items()):
                f.write(f"{size} {digest} {rel}\n")
        return
    expected = {}
    with open(sys.argv[2]) as f:
        for line in f:
            size, digest, rel = line.rstrip("\n").split(" ", 2)
            expected[rel] = (int(size), digest)
    got = tree(sys.argv[3])
    problems = [f"missing: {r}" for r in sorted(expected.keys() - got.keys())]
    problems += [f"not in the payload: {r}" for r in sorted(got.keys() - expected.keys())]
    problems += [f"differs: {r}" for r in sorted(expected.keys() & got.keys()) if expected[r] != got[r]]
    if problems:
        print(f"{sys.argv[3]}: {len(problems)} differences from the payload, first: " + "; ".join(problems[:5]),
              file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
