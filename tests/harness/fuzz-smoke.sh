#!/usr/bin/env bash
# fuzz-smoke.sh <fuzz build folder>
#
# Runs every libFuzzer target of the fuzz tree for a short, bounded time, to
# catch crashes that the unit tests miss. A target is an executable named
# *_fuzzer or *_fuzz anywhere under the folder. Its seed corpus, when there is
# one, sits beside the target's source (foo_fuzz.cpp) in fuzz_corpus/<name>/,
# where <name> is the target's name or its source's stem with or without the
# _fuzz suffix. Seeds are only read: new inputs go to a scratch corpus in the
# build folder, and crash inputs to <folder>/smoke/<target>/.
#
#   ORV_FUZZ_SECONDS  time per target (default 20)
#   ORV_FUZZ_JOBS     targets run at once (default: half the processors, at most 4)
#
# No targets (or no folder) is not an error: the run says so and succeeds.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

if [ $# -ne 1 ]; then
  echo "usage: fuzz-smoke.sh <fuzz build folder>" >&2
  exit 2
fi
build=$1
seconds=${ORV_FUZZ_SECONDS:-20}
cpus=$(nproc)
default_jobs=$(( cpus / 2 )); [ "$default_jobs" -lt 1 ] && default_jobs=1; [ "$default_jobs" -gt 4 ] && default_jobs=4
jobs_max=${ORV_FUZZ_JOBS:-$default_jobs}

if [ ! -d "$build" ]; then
  echo "fuzz-smoke: no fuzz build folder at $build; nothing to run"
  exit 0
fi

mapfile -t targets < <(find "$build" -path "$build/smoke" -prune -o \
  -type f -perm -u+x \( -name '*_fuzzer' -o -name '*_fuzz' \) -print | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets under $build; nothing to run"
  exit 0
fi

# The seed corpus of a target, or nothing.
seed_corpus() {
  local name=$1 stem source dir candidate
  stem=${name%_fuzzer}
  stem=${stem%_fuzz}
  source=$(find "$repo" \( -path "$repo/build" -o -path "$repo/.git" \) -prune -o \
    \( -name "${stem}_fuzz.cpp" -o -name "${name}.cpp" \) -print 2>/dev/null | head -n1)
  [ -n "$source" ] || return 0
  dir=$(dirname "$source")
  for candidate in "$name" "${stem}_fuzz" "$stem"; do
    if [ -d "$dir/fuzz_corpus/$candidate" ]; then
      echo "$dir/fuzz_corpus/$candidate"
      return 0
    fi
  done
}

run_one() {
  local target=$1 name work seeds status
  name=$(basename "$target")
  work=$build/smoke/$name
  rm -rf "$work"
  mkdir -p "$work/corpus"
  seeds=$(seed_corpus "$name")
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$work/")
  # The hard bound catches a target that ignores -max_total_time (a hang in
  # start-up, before fuzzing begins).
  timeout -k 10 $(( seconds + 120 )) "$target" "${args[@]}" "$work/corpus" ${seeds:+"$seeds"} \
    >"$work/log" 2>&1
  status=$?
  echo "$status" >"$work/status"
}

echo "fuzz-smoke: ${#targets[@]} target(s), ${seconds} s each, ${jobs_max} at a time"
mkdir -p "$build/smoke"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do
    wait -n 2>/dev/null || true
  done
  run_one "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  work=$build/smoke/$name
  status=$(cat "$work/status" 2>/dev/null || echo "missing")
  seeds=$(seed_corpus "$name")
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" 2>/dev/null | grep -o '[0-9]*$' || true)
  if [ "$status" = "0" ]; then
    echo "fuzz-smoke: $name ok (${runs:-?} runs${seeds:+, seeds from ${seeds#"$repo"/}})"
  else
    failed=1
    if [ "$status" = "124" ] || [ "$status" = "137" ]; then
      echo "fuzz-smoke: $name did not end within $(( seconds + 120 )) s" >&2
    else
      echo "fuzz-smoke: $name FAILED (exit code $status); inputs and log in $work/" >&2
    fi
    tail -n 40 "$work/log" >&2 2>/dev/null || true
  fi
done
exit "$failed"
