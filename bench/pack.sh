#!/usr/bin/env bash
# orvanta-pack on large products: time and peak resident memory of the
# whole tool (build, with its read-back) for incompressible bytes with one
# thread and with the default threads (the two installers must be
# byte-identical), and for a file of zeros of 1 GiB, the largest one file
# may be. ORV_BENCH_PACK_MB sets the size of the random product (default
# 300). Needs make release win32 and /usr/bin/time.
set -euo pipefail
packer=${ORV_BUILD:?}/host-release/packer/orvanta-pack
engine=$ORV_BUILD/win32/app/OrvantaSetup.exe
for f in "$packer" "$engine" /usr/bin/time; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "pack: $f is missing (make release win32)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-pack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mb=${ORV_BENCH_PACK_MB:-300}

mkdir -p "$work/random/files" "$work/zeros/files"
head -c $((mb << 20)) /dev/urandom > "$work/random/files/random.bin"
head -c $((1 << 30)) /dev/zero > "$work/zeros/files/zeros.bin"
product() {  # folder threads
  printf '[product]\nname = "Bench"\n\n[archive]\nthreads = %s\n\n[[files]]\nsource = "files"\n' "$2" > "$1/product.toml"
}

# Prints: label, seconds, peak resident MiB.
measure() {  # label folder out
  local stats
  stats=$( { /usr/bin/time -f '%e %M' "$packer" build "$2/product.toml" -o "$3" --engine "$engine" --quiet; } 2>&1 )
  read -r seconds kib <<<"$(tail -n 1 <<<"$stats")"
  printf '  %-34s %7.2f s  peak %5d MiB\n' "$1" "$seconds" $((kib / 1024))
}

echo "pack: $mb MiB of random bytes, 1 MiB blocks, zlib level 9"
product "$work/random" 1
measure "one thread" "$work/random" "$work/one.exe"
product "$work/random" 0
measure "default threads ($(nproc) cores)" "$work/random" "$work/all.exe"
if cmp -s "$work/one.exe" "$work/all.exe"; then echo "  the two installers are byte-identical"
else echo "  the two installers DIFFER" >&2; exit 1; fi
rm -f "$work/one.exe" "$work/all.exe"
echo "pack: 1 GiB of zeros in one file"
product "$work/zeros" 0
measure "default threads" "$work/zeros" "$work/zeros.exe"
