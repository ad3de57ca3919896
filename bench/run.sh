#!/usr/bin/env bash
# bench/run.sh [name...]
#
# Runs the benchmarks: every bench/<name>.sh, or only the named ones. Each
# script finds its programs in the optimised host tree
# ($ORV_BUILD/host-release, built by make release) and prints its figures.
# See bench/README.md.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export ORV_BUILD=${ORV_BUILD:-$(cd "$here/.." && pwd)/build}

if [ $# -gt 0 ]; then
  scripts=()
  for name in "$@"; do
    [ -f "$here/$name.sh" ] || { echo "bench: no benchmark named $name" >&2; exit 2; }
    scripts+=("$here/$name.sh")
  done
else
  mapfile -t scripts < <(find "$here" -maxdepth 1 -name '*.sh' ! -name run.sh | sort)
fi

failed=0
for script in "${scripts[@]}"; do
  name=$(basename "$script" .sh)
  echo "== $name"
  if ! bash "$script"; then
    echo "bench: $name FAILED" >&2
    failed=1
  fi
done
exit "$failed"
