# What the benchmarks that run installers under Wine share (install_bench.sh,
# uninstall_bench.sh): sourced at their start, after `set -euo pipefail` and
# `here` (the bench folder). Not a benchmark itself (bench/run.sh runs only
# bench/*.sh).
#
# Sourcing it restarts the calling script through tests/harness/with-wine
# unless it runs there already, then sets
#   repo, ORV_BUILD  the checkout and its build folder
#   engine           the engine to pack (ORV_BENCH_ENGINE, default the Windows tree's)
#   packer           the optimised tree's orvanta-pack
#   bench_name       the script's name, which starts its messages
# and defines the functions below.

repo=$(cd "$here/.." && pwd)
export ORV_BUILD=${ORV_BUILD:-$repo/build}
if [ -z "${ORV_WINE_TEMPLATE:-}" ]; then
  exec "$repo/tests/harness/with-wine" bash "$0" "$@"
fi

bench_name=$(basename "$0" .sh)
engine=${ORV_BENCH_ENGINE:-$ORV_BUILD/win32/app/OrvantaSetup.exe}
packer=$ORV_BUILD/host-release/packer/orvanta-pack

say() { printf '%s\n' "$*"; }
fail() { say "$bench_name: $*" >&2; exit 1; }

need_built() {  # file... (of make release win32)
  local tool
  for tool in "$@"; do
    [ -f "$tool" ] || fail "$tool is not built (make release win32)"
  done
}
need_makensis() { command -v makensis >/dev/null || fail "makensis is not installed (Debian package nsis)"; }

# The payload of bench/tools/make_payload.py in <folder>/payload (and its
# pack file, <folder>/payload.pack), cached: written again, in an emptied
# folder, only when the generator or the arguments change.
payload() {  # folder megabytes files [uniform]
  local dir=$1
  local stamp="gen=$(sha1sum "$here/tools/make_payload.py" | cut -c1-12) mb=$2 files=$3 ${4:-}"
  [ "$(cat "$dir/payload.stamp" 2>/dev/null)" = "$stamp" ] && return
  say "$bench_name: writing the $(basename "$dir") payload ($2 MB, $3 files)..."
  rm -rf "$dir"
  mkdir -p "$dir"
  python3 "$here/tools/make_payload.py" "$dir/payload" "$2" "$3" ${4:-} >/dev/null
  echo "$stamp" > "$dir/payload.stamp"
}

# Standard input into the file, which is rewritten only when that changes
# what it holds (so that its time tells when it last changed).
write_if_changed() {  # file
  cat > "$1.new"
  if cmp -s "$1.new" "$1"; then rm "$1.new"; else mv "$1.new" "$1"; fi
}

# <folder>/product.toml packed with that packer and engine into
# <folder>/<output>, unless the output is newer than all three.
pack() {  # folder packer engine output
  if [ ! -f "$1/$4" ] || [ "$3" -nt "$1/$4" ] || [ "$2" -nt "$1/$4" ] || [ "$1/product.toml" -nt "$1/$4" ]; then
    say "$bench_name: packing $(basename "$1") into $4..."
    "$2" build "$1/product.toml" -o "$1/$4" --engine "$3" --quiet
  fi
}

# A fresh prefix in the folder, copied from the template, its wineserver
# running (and ended when the script ends); sets and exports WINEPREFIX and
# sets prefix.
start_prefix() {  # folder
  prefix=$1
  rm -rf "$prefix"
  cp -a "$ORV_WINE_TEMPLATE" "$prefix"
  export WINEPREFIX=$prefix WINEDEBUG=-all
  [ -n "${ORV_WINE_RUN_DIR:-}" ] && echo "$prefix" >> "$ORV_WINE_RUN_DIR/prefixes"
  wineserver -p </dev/null >/dev/null 2>&1
  trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
}

# The median of the numbers on standard input (separated by blanks or lines).
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
