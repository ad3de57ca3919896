#!/usr/bin/env bash
# Installation benchmark: a silent installation of a 200 MB mixed payload
# (2,000 files in 50 folders; about a third each of text, incompressible
# and patterned data) under Wine, against
#   - NSIS: Debian's makensis with zlib, installed silently (/S) in the same
#     prefix;
#   - the write floor: bench/tools/write_floor.exe, which writes the same
#     files from memory (a mapped pack file) with no decompression and no
#     checks, doing only the file-system work every installer must do.
# Each of the three runs ORV_BENCH_RUNS times (default 5), round robin, into
# an emptied target folder; the medians, the ratios and the engine's peak
# memory (maximum resident set of its Wine process) are printed.
#
# Needs: make release win32 (orvanta-pack, the engine, write_floor.exe),
# makensis, /usr/bin/time. Runs itself through tests/harness/with-wine.
# The payload and the installers are cached in $ORV_BUILD/bench/install/.
#   ORV_BENCH_RUNS       runs of each installer (default 5)
#   ORV_BENCH_INSTALL_MB payload size in MB (default 200)
#   ORV_BENCH_ENGINE     the engine to pack (default $ORV_BUILD/win32/app/OrvantaSetup.exe)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
export ORV_BUILD=${ORV_BUILD:-$repo/build}
if [ -z "${ORV_WINE_TEMPLATE:-}" ]; then
  exec "$repo/tests/harness/with-wine" bash "$0" "$@"
fi

runs=${ORV_BENCH_RUNS:-5}
megabytes=${ORV_BENCH_INSTALL_MB:-200}
files=2000
engine=${ORV_BENCH_ENGINE:-$ORV_BUILD/win32/app/OrvantaSetup.exe}
packer=$ORV_BUILD/host-release/packer/orvanta-pack
floor=$ORV_BUILD/win32/bench/write_floor.exe
work=$ORV_BUILD/bench/install
say() { printf '%s\n' "$*"; }
fail() { say "install_bench: $*" >&2; exit 1; }

for tool in "$engine" "$packer" "$floor"; do
  [ -f "$tool" ] || fail "$tool is not built (make release win32)"
done
command -v makensis >/dev/null || fail "makensis is not installed (Debian package nsis)"
[ -x /usr/bin/time ] || fail "/usr/bin/time is not installed (Debian package time)"

# --- inputs (cached: rebuilt when the generator, the size or a program changes)
mkdir -p "$work"
stamp="gen=$(sha1sum "$here/tools/make_payload.py" | cut -c1-12) mb=$megabytes files=$files"
if [ "$(cat "$work/payload.stamp" 2>/dev/null)" != "$stamp" ]; then
  say "install_bench: writing the payload ($megabytes MB, $files files)..."
  rm -rf "$work/payload" "$work/payload.pack" "$work"/*-setup.exe
  python3 "$here/tools/make_payload.py" "$work/payload" "$megabytes" "$files" >/dev/null
  echo "$stamp" > "$work/payload.stamp"
fi
payload_bytes=$(find "$work/payload" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
payload_files=$(find "$work/payload" -type f | wc -l)

cat > "$work/product.toml" <<'EOF'
[product]
name = "Bench"
version = "1.0"
install_dir = 'C:\bench\orvanta'

[flags]
no_background_window = true

[[languages]]
messages = "en"

[[files]]
source = "payload"
EOF
if [ ! -f "$work/orvanta-setup.exe" ] || [ "$engine" -nt "$work/orvanta-setup.exe" ] || [ "$packer" -nt "$work/orvanta-setup.exe" ]; then
  say "install_bench: packing with orvanta-pack..."
  "$packer" build "$work/product.toml" -o "$work/orvanta-setup.exe" --engine "$engine" --quiet
fi

cat > "$work/nsis.nsi" <<'EOF'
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
EOF
if [ ! -f "$work/nsis-setup.exe" ]; then
  say "install_bench: packing with makensis (zlib)..."
  (cd "$work" && makensis -V1 nsis.nsi >/dev/null)
fi

# --- the prefix
prefix=$work/prefix
rm -rf "$prefix"
cp -a "$ORV_WINE_TEMPLATE" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all
[ -n "${ORV_WINE_RUN_DIR:-}" ] && echo "$prefix" >> "$ORV_WINE_RUN_DIR/prefixes"
wineserver -p </dev/null >/dev/null 2>&1
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
mkdir -p "$prefix/drive_c/bench"
cp "$work/orvanta-setup.exe" "$work/nsis-setup.exe" "$floor" "$work/payload.pack" "$prefix/drive_c/bench/"

# --- runs
declare -A times peaks
floor_inner=""
check_tree() {  # folder name: every file there, every byte
  local dir=$prefix/drive_c/bench/$1
  local n b
  n=$(find "$dir" -type f 2>/dev/null | wc -l)
  b=$(find "$dir" -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}')
  [ "$n" = "$payload_files" ] && [ "$b" = "$payload_bytes" ] ||
    fail "$1 wrote $n files, $b bytes (expected $payload_files, $payload_bytes)"
}
run_one() {  # name, then the Windows command
  local name=$1; shift
  rm -rf "$prefix/drive_c/bench/$name"
  sync
  /usr/bin/time -o "$work/time.txt" -f '%e %M' wine "$@" </dev/null >/dev/null 2>&1 || fail "$name: the run failed"
  check_tree "$name"
  times[$name]+="$(cut -d' ' -f1 "$work/time.txt") "
  peaks[$name]+="$(cut -d' ' -f2 "$work/time.txt") "
}
say "install_bench: $runs runs each of a $((payload_bytes / 1048576)) MB payload ($payload_files files)"
for i in $(seq "$runs"); do
  run_one floor 'C:\bench\write_floor.exe' 'C:\bench\payload.pack' 'C:\bench\floor' 'C:\bench\floor.txt'
  floor_inner+="$(awk '{print $(NF - 1)}' "$prefix/drive_c/bench/floor.txt") "
  run_one orvanta 'C:\bench\orvanta-setup.exe' /a
  run_one nsis 'C:\bench\nsis-setup.exe' /S
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }
t_floor=$(echo "${times[floor]}" | median)
t_orvanta=$(echo "${times[orvanta]}" | median)
t_nsis=$(echo "${times[nsis]}" | median)
say ""
say "wall time (median of $runs, seconds, each run including Wine's process start):"
say "  write floor   $t_floor    (runs: ${times[floor]}; its writing alone: $floor_inner)"
say "  Orvanta Setup $t_orvanta    (runs: ${times[orvanta]})"
say "  NSIS (zlib)   $t_nsis    (runs: ${times[nsis]})"
awk -v o="$t_orvanta" -v n="$t_nsis" -v f="$t_floor" 'BEGIN {
  printf "Orvanta / NSIS        %.2f  (aim: at most 0.60)\n", o / n
  printf "Orvanta / write floor %.2f  (aim: at most 1.25)\n", o / f
}'
say "peak memory (maximum resident set, MB): Orvanta $(( $(echo "${peaks[orvanta]}" | maximum) / 1024 )), NSIS $(( $(echo "${peaks[nsis]}" | maximum) / 1024 )), floor $(( $(echo "${peaks[floor]}" | maximum) / 1024 ))"
say "installer sizes (MB): Orvanta $(( $(stat -c %s "$work/orvanta-setup.exe") / 1048576 )), NSIS $(( $(stat -c %s "$work/nsis-setup.exe") / 1048576 ))"
