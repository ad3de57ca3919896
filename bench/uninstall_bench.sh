#!/usr/bin/env bash
# Uninstallation benchmark: the quiet uninstallation under Wine of two
# payloads, against NSIS's uninstaller of the same files:
#   - small: 20,000 small files (20 MB) in 50 folders;
#   - mixed: the installation benchmark's 200 MB mixed payload (2,000 files).
# Orvanta Setup runs the registered QuietUninstallString (the uninstaller
# with /a /u:"name"); NSIS's uninstaller deletes every file and folder one
# by one, as the engine does from its record, and runs in place and waits
# (/S _?=folder), since it otherwise hands over to a copy of itself and
# returns at once. Before each run both products are installed afresh; only
# the uninstallations are timed. The self-removal batch that the engine
# starts as it ends is not part of its time (nor is NSIS's file, which the
# in-place run leaves). Medians of ORV_BENCH_RUNS runs (default 3).
#
# Needs: make release win32, makensis, /usr/bin/time. Runs itself through
# tests/harness/with-wine. Inputs are cached in $ORV_BUILD/bench/uninstall/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/tools/wine_bench.sh"

runs=${ORV_BENCH_RUNS:-3}
work=$ORV_BUILD/bench/uninstall

need_built "$engine" "$packer"
need_makensis
[ -x /usr/bin/time ] || fail "/usr/bin/time is not installed (Debian package time)"

prepare() {  # name, megabytes, files
  local name=$1 dir=$work/$1
  payload "$dir" "$2" "$3"
  rm -f "$dir/payload.pack"  # the write floor's, not needed here
  write_if_changed "$dir/product.toml" <<EOF
[product]
name = "Bench$name"
version = "1.0"
install_dir = 'C:\\bench\\orvanta-$name'

[flags]
uninstall_support = true
no_background_window = true

[flags2]
uninstaller_without_section = true

[uninstall]
subdir = "Uninstall"
file_name = "unins.exe"

[[languages]]
messages = "en"

[[files]]
source = "payload"
EOF
  pack "$dir" "$packer" "$engine" orvanta-setup.exe
  if [ ! -f "$dir/nsis-setup.exe" ]; then
    python3 - "$dir" "$name" <<'PYTHON'
import os, sys
dir, name = sys.argv[1], sys.argv[2]
root = os.path.join(dir, "payload")
files, folders = [], []
for top, subdirs, names in os.walk(root):
    rel = os.path.relpath(top, root)
    if rel != ".":
        folders.append(rel.replace("/", "\\"))
    for n in names:
        files.append(os.path.join(rel, n).replace("/", "\\").removeprefix(".\\"))
folders.sort(key=len, reverse=True)
lines = ['Unicode true', 'SetCompressor zlib', f'Name "Bench{name}"', 'OutFile "nsis-setup.exe"',
         f'InstallDir "C:\\bench\\nsis-{name}"', 'RequestExecutionLevel admin', 'SilentInstall silent',
         'SilentUnInstall silent', 'Section', '  SetOutPath "$INSTDIR"', '  File /r "payload\\*.*"',
         '  WriteUninstaller "$INSTDIR\\uninst.exe"', 'SectionEnd', 'Section "Uninstall"']
lines += [f'  Delete "$INSTDIR\\{f}"' for f in files]
lines += [f'  RMDir "$INSTDIR\\{f}"' for f in folders]
lines += ['  Delete "$INSTDIR\\uninst.exe"', '  RMDir "$INSTDIR"', 'SectionEnd']
open(os.path.join(dir, "nsis.nsi"), "w").write("\n".join(lines) + "\n")
PYTHON
    (cd "$dir" && makensis -V1 nsis.nsi >/dev/null)
  fi
}

prepare small 20 20000
prepare mixed 200 2000

start_prefix "$work/prefix"
bench=$prefix/drive_c/bench
mkdir -p "$bench"

declare -A times
timed() {  # label, then the command
  local label=$1; shift
  /usr/bin/time -o "$work/time.txt" -f '%e' wine "$@" </dev/null >/dev/null 2>&1 || fail "$label: the run failed"
  times[$label]+="$(cat "$work/time.txt") "
}
for name in small mixed; do
  cp "$work/$name/orvanta-setup.exe" "$bench/orvanta-$name-setup.exe"
  cp "$work/$name/nsis-setup.exe" "$bench/nsis-$name-setup.exe"
  for i in $(seq "$runs"); do
    wine "C:\\bench\\orvanta-$name-setup.exe" /a </dev/null >/dev/null 2>&1 || fail "orvanta $name: installation failed"
    wine "C:\\bench\\nsis-$name-setup.exe" /S </dev/null >/dev/null 2>&1 || fail "nsis $name: installation failed"
    sync
    timed "orvanta-$name" "C:\\bench\\orvanta-$name\\Uninstall\\unins.exe" /a "/u:Bench$name"
    [ -z "$(find "$bench/orvanta-$name" -type f ! -name unins.exe 2>/dev/null)" ] || fail "orvanta $name: files were left"
    timed "nsis-$name" "C:\\bench\\nsis-$name\\uninst.exe" /S "_?=C:\\bench\\nsis-$name"
    [ -z "$(find "$bench/nsis-$name" -type f ! -name uninst.exe 2>/dev/null)" ] || fail "nsis $name: files were left"
    # The self-removal batch waits a few seconds before it removes the
    # folders; the next installation must not race it.
    for _ in $(seq 100); do [ -d "$bench/orvanta-$name" ] || break; sleep 0.1; done
    rm -rf "$bench/orvanta-$name" "$bench/nsis-$name"
  done
done

say ""
say "quiet uninstallation, wall time (median of $runs, seconds, including Wine's process start):"
for name in small mixed; do
  o=$(echo "${times[orvanta-$name]}" | median)
  n=$(echo "${times[nsis-$name]}" | median)
  say "  $name: Orvanta Setup $o (runs: ${times[orvanta-$name]}), NSIS $n (runs: ${times[nsis-$name]})"
  awk -v o="$o" -v n="$n" -v name="$name" 'BEGIN { printf "  %s: Orvanta / NSIS %.2f  (aim: at most 0.50)\n", name, o / n }'
done
