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
product() {  # folder threads [source folder]
  printf '[product]\nname = "Bench"\n\n[archive]\nthreads = %s\n\n[[files]]\nsource = "%s"\n' "$2" "${3:-files}" > "$1/product.toml"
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
# The same output name for both: the installer's version information
# carries its file name.
mkdir -p "$work/one" "$work/all"
measure "one thread" "$work/random" "$work/one/setup.exe"
product "$work/random" 0
measure "default threads ($(nproc) cores)" "$work/random" "$work/all/setup.exe"
if cmp -s "$work/one/setup.exe" "$work/all/setup.exe"; then echo "  the two installers are byte-identical"
else echo "  the two installers DIFFER" >&2; exit 1; fi
rm -f "$work/one/setup.exe" "$work/all/setup.exe"
# The mixed payload of the installation benchmark, when it has written it:
# compressible and incompressible files, the speed-up that counts.
mixed=$ORV_BUILD/bench/install/mixed/payload
if [ -d "$mixed" ]; then
  runs=${ORV_BENCH_RUNS:-5}
  echo "pack: the installation benchmark's mixed payload ($(du -sm "$mixed" | cut -f1) MB), 1 MiB blocks, zlib level 9, $runs runs each"
  mkdir -p "$work/one" "$work/all" "$work/before"
  printf '[product]\nname = "Bench"\n\n[archive]\nthreads = 1\n\n[[files]]\nsource = "%s"\n' "$mixed" > "$work/one/product.toml"
  printf '[product]\nname = "Bench"\n\n[archive]\nthreads = 0\n\n[[files]]\nsource = "%s"\n' "$mixed" > "$work/all/product.toml"
  cp "$work/all/product.toml" "$work/before/product.toml"
  seconds() { awk '{print $(NF - 4)}'; }
  median() { sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
  t_one="" t_all="" t_before=""
  for round in $(seq "$runs"); do
    line=$(measure "one thread" "$work/one" "$work/one/setup.exe"); echo "$line"; t_one+="$(seconds <<<"$line") "
    line=$(measure "default threads ($(nproc) cores)" "$work/all" "$work/all/setup.exe"); echo "$line"; t_all+="$(seconds <<<"$line") "
    if [ -n "${ORV_BENCH_BASE_PACKER:-}" ]; then
      line=$(packer=$ORV_BENCH_BASE_PACKER measure "before: default threads" "$work/before" "$work/before/setup.exe")
      echo "$line"; t_before+="$(seconds <<<"$line") "
    fi
    cmp -s "$work/one/setup.exe" "$work/all/setup.exe" || { echo "  the two installers DIFFER" >&2; exit 1; }
  done
  m_one=$(tr ' ' '\n' <<<"$t_one" | grep -v '^$' | median)
  m_all=$(tr ' ' '\n' <<<"$t_all" | grep -v '^$' | median)
  awk -v a="$m_one" -v b="$m_all" -v n="$(nproc)" \
    'BEGIN {printf "  medians: one thread %.2f s, default threads %.2f s: speed-up %.1f times on %d cores (%.2f times the core count)\n", a, b, a / b, n, a / b / n}'
  if [ -n "$t_before" ]; then
    m_before=$(tr ' ' '\n' <<<"$t_before" | grep -v '^$' | median)
    awk -v a="$m_one" -v b="$m_before" -v n="$(nproc)" \
      'BEGIN {printf "  before: default threads %.2f s: speed-up %.1f times (%.2f times the core count)\n", b, a / b, a / b / n}'
  fi
  rm -rf "$work/one" "$work/all" "$work/before"
fi
echo "pack: 1 GiB of zeros in one file"
product "$work/zeros" 0
measure "default threads" "$work/zeros" "$work/zeros.exe"
