#!/usr/bin/env bash
# Installation benchmark: silent installations under Wine, side by side in
# one run, on two payloads:
#   - mixed: 200 MB in 2,000 files in 50 folders (about a third each of text,
#     incompressible and patterned data);
#   - many files: 20,000 files of about 2 KB;
# and on an empty product (the engine's start and end against a program that
# does nothing). Against each installation:
#   - NSIS: Debian's makensis with zlib, installed silently (/S);
#   - the write floors: bench/tools/write_floor.exe writes the same files from
#     memory (a mapped pack file) with no decompression and no checks, on one
#     thread in file order (the single-threaded floor) and on N = 1, 2 and 4
#     threads taking files from a shared counter (the parallel floor), and
#     on 4 threads with each file written under a temporary name and moved
#     into place (the safe write's floor).
# Each program runs ORV_BENCH_RUNS times (default 5), round robin, into an
# emptied target folder after a sync; every run is checked against the
# payload's manifest (every file, its size and its contents). Printed: median wall times, the ratios, the peak
# resident and private dirty memory of each program's Wine process (sampled
# from /proc/<pid>/smaps_rollup, bench/tools/run_sampled.py) and the
# installer sizes.
#
# Needs: make release win32 (orvanta-pack, the engine, write_floor.exe),
# makensis. Runs itself through tests/harness/with-wine. Payloads and
# installers are cached in $ORV_BUILD/bench/install/.
#   ORV_BENCH_RUNS          runs of each program (default 5)
#   ORV_BENCH_INSTALL_MB    size of the mixed payload in MB (default 200)
#   ORV_BENCH_MANY_FILES    files of the many-files payload (default 20000; 0 leaves it out)
#   ORV_BENCH_ENGINE        the engine to pack (default $ORV_BUILD/win32/app/OrvantaSetup.exe)
#   ORV_BENCH_BASE_ENGINE, ORV_BENCH_BASE_PACKER
#                           an earlier engine and orvanta-pack, measured in the
#                           same run as "before" (both must be given)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/tools/wine_bench.sh"

runs=${ORV_BENCH_RUNS:-5}
megabytes=${ORV_BENCH_INSTALL_MB:-200}
many=${ORV_BENCH_MANY_FILES:-20000}
base_engine=${ORV_BENCH_BASE_ENGINE:-}
base_packer=${ORV_BENCH_BASE_PACKER:-}
floor=$ORV_BUILD/win32/bench/write_floor.exe
work=$ORV_BUILD/bench/install
sampler=$here/tools/run_sampled.py
manifest_tool=$here/tools/check_manifest.py

need_built "$engine" "$packer" "$floor"
need_makensis
[ -n "$base_engine" ] && { [ -f "$base_engine" ] && [ -f "$base_packer" ] || fail "ORV_BENCH_BASE_ENGINE and ORV_BENCH_BASE_PACKER must both name files"; }

# --- inputs (cached: rebuilt when the generator, the size or a program changes)
mkdir -p "$work"
payload_set() {  # name megabytes files [uniform]: the payload and its manifest
  local dir=$work/$1
  payload "$dir" "${@:2}"
  if [ ! -f "$dir/manifest.txt" ] || [ "$dir/payload.stamp" -nt "$dir/manifest.txt" ]; then
    python3 "$manifest_tool" write "$dir/payload" "$dir/manifest.txt"
  fi
}
product() {  # folder, with or without files; rewritten only when it changes (it decides the packing)
  {
    cat <<'TOML'
[product]
name = "Bench"
version = "1.0"
install_dir = 'C:\bench\orvanta'

[flags]
no_background_window = true

[[languages]]
messages = "en"
TOML
    if [ "${2:-}" = files ]; then printf '\n[[files]]\nsource = "payload"\n'; fi
  } | write_if_changed "$1/product.toml"
}
nsis() {  # folder
  [ -f "$1/nsis-setup.exe" ] && return
  say "install_bench: packing $(basename "$1") with makensis (zlib)..."
  cat > "$1/nsis.nsi" <<'NSI'
Unicode true
SetCompressor zlib
Name "Bench"
OutFile "nsis-setup.exe"
InstallDir "C:\bench\nsis"
RequestExecutionLevel admin
SilentInstall silent
Section
  SetOutPath "$INSTDIR"
  File /r "payload\*.*"
SectionEnd
NSI
  (cd "$1" && makensis -V1 nsis.nsi >/dev/null)
}

sets=(mixed)
payload_set mixed "$megabytes" 2000
if [ "$many" -gt 0 ]; then
  payload_set many $(( (many * 2048 + 1048575) / 1048576 )) "$many" uniform
  sets+=(many)
fi
mkdir -p "$work/empty"
product "$work/empty"
for set in "${sets[@]}"; do
  product "$work/$set" files
  pack "$work/$set" "$packer" "$engine" orvanta-setup.exe
  [ -n "$base_engine" ] && pack "$work/$set" "$base_packer" "$base_engine" before-setup.exe
  nsis "$work/$set"
done
pack "$work/empty" "$packer" "$engine" orvanta-setup.exe
[ -n "$base_engine" ] && pack "$work/empty" "$base_packer" "$base_engine" before-setup.exe

# --- the prefix
start_prefix "$work/prefix"
bench=$prefix/drive_c/bench
mkdir -p "$bench"
cp "$floor" "$bench/"
for set in "${sets[@]}" empty; do
  mkdir -p "$bench/$set"
  cp "$work/$set"/*-setup.exe "$bench/$set/"
  [ -f "$work/$set/payload.pack" ] && cp "$work/$set/payload.pack" "$bench/$set/"
done

# --- runs
declare -A times rss dirty inner
check_tree() {  # folder, payload set: exactly the payload's files with their contents
  python3 "$manifest_tool" check "$work/$2/manifest.txt" "$1" || fail "$1 is not the $2 payload"
}
run_one() {  # key, target folder (Unix, emptied and checked; empty: none), then the Windows command
  local key=$1 target=$2
  shift 2
  [ -n "$target" ] && rm -rf "$target"
  sync
  python3 "$sampler" "$work/sample.txt" wine "$@" || fail "$key: the run failed"
  read -r t r d < "$work/sample.txt"
  times[$key]+="$t "
  rss[$key]+="$r "
  dirty[$key]+="$d "
}
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }
mib() { awk -v k="$(echo "$1" | maximum)" 'BEGIN {printf "%.0f", k / 1024}'; }

installers=(orvanta)
[ -n "$base_engine" ] && installers+=(before)
for set in "${sets[@]}"; do
  files=$(find "$work/$set/payload" -type f | wc -l)
  bytes=$(find "$work/$set/payload" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  say "install_bench: $set: $runs runs each of $((bytes / 1048576)) MB in $files files"
  w="C:\\bench\\$set"
  for i in $(seq "$runs"); do
    run_one "$set/floor1" "$bench/$set/floor" "C:\\bench\\write_floor.exe" "$w\\payload.pack" "$w\\floor" "$w\\floor.txt"
    check_tree "$bench/$set/floor" "$set"
    for n in 1 2 4 4s; do  # 4s: four threads, each file written under a temporary name and moved into place
      safe=()
      [ "$n" = 4s ] && safe=(replacing)
      run_one "$set/par$n" "$bench/$set/floor" "C:\\bench\\write_floor.exe" "$w\\payload.pack" "$w\\floor" "$w\\floor.txt" \
        "${n%s}" "${safe[@]}"
      check_tree "$bench/$set/floor" "$set"
      inner[$set/par$n]+="$(awk '{print $(NF - 1)}' "$bench/$set/floor.txt") "
    done
    # The engines take turns at going first: the run after the floors is
    # slower for whichever program has that place.
    order=("${installers[@]}")
    if [ $((i % 2)) = 0 ] && [ ${#installers[@]} -gt 1 ]; then order=("${installers[1]}" "${installers[0]}"); fi
    for who in "${order[@]}"; do
      run_one "$set/$who" "$prefix/drive_c/bench/orvanta" "$w\\$who-setup.exe" /a
      check_tree "$prefix/drive_c/bench/orvanta" "$set"
    done
    run_one "$set/nsis" "$prefix/drive_c/bench/nsis" "$w\\nsis-setup.exe" /S
    check_tree "$prefix/drive_c/bench/nsis" "$set"
  done
done
say "install_bench: empty product and null program: $runs runs each"
for i in $(seq "$runs"); do
  run_one null "" "C:\\bench\\write_floor.exe"
  order=("${installers[@]}")
  if [ $((i % 2)) = 0 ] && [ ${#installers[@]} -gt 1 ]; then order=("${installers[1]}" "${installers[0]}"); fi
  for who in "${order[@]}"; do run_one "empty/$who" "" "C:\\bench\\empty\\$who-setup.exe" /a; done
done

# --- the figures
m() { echo "${times[$1]}" | median; }
say ""
say "wall time, median of $runs runs in seconds (each from wine's start to its end):"
for key in $(printf '%s\n' "${!times[@]}" | sort); do
  extra=""
  [ -n "${inner[$key]:-}" ] && extra="  (writing alone, median: $(echo "${inner[$key]}" | median))"
  printf '  %-16s %6s   peak resident %4s MiB, private dirty %4s MiB%s\n' "$key" "$(m "$key")" \
    "$(mib "${rss[$key]}")" "$(mib "${dirty[$key]}")" "$extra"
done
say ""
say "ratios (the machine is shared: compare these, not the times):"
printf '| payload | engine | NSIS zlib | single-threaded floor | parallel floor, 1 / 2 / 4 threads | safe-write floor, 4 threads | engine / NSIS | engine / floor, 4 threads | safe write / in place, 4 threads |'
[ -n "$base_engine" ] && printf ' before | before / NSIS | before / floor, 4 threads |'
printf '\n'
for set in "${sets[@]}"; do
  awk -v set="$set" -v o="$(m "$set/orvanta")" -v n="$(m "$set/nsis")" -v f1="$(m "$set/floor1")" \
      -v p1="$(m "$set/par1")" -v p2="$(m "$set/par2")" -v p4="$(m "$set/par4")" -v s4="$(m "$set/par4s")" \
      -v b="${base_engine:+$(m "$set/before")}" 'BEGIN {
    printf "| %s | %.2f s | %.2f s | %.2f s | %.2f / %.2f / %.2f s | %.2f s | %.2f | %.2f | %.2f |", set, o, n, f1, p1, p2, p4, s4, o / n, o / p4, s4 / p4
    if (b != "") printf " %.2f s | %.2f | %.2f |", b, b / n, b / p4
    printf "\n"
  }'
done
awk -v o="$(m empty/orvanta)" -v z="$(m null)" -v b="${base_engine:+$(m empty/before)}" 'BEGIN {
  printf "| empty product | %.2f s | | null program %.2f s | | | | +%.2f s | |", o, z, o - z
  if (b != "") printf " %.2f s | | +%.2f s |", b, b - z
  printf "\n"
}'
say ""
say "installer sizes (bytes):"
for set in "${sets[@]}" empty; do
  line="  $set:"
  for f in "$work/$set"/*-setup.exe; do line+=" $(basename "$f" -setup.exe) $(stat -c %s "$f")"; done
  say "$line"
done
say "  engine: $(stat -c %s "$engine")${base_engine:+ (before: $(stat -c %s "$base_engine"))}"
