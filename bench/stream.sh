#!/usr/bin/env bash
# The payload stream and the writer core on a 200 MB mixed payload: packing
# speed-up with every core against one (byte-identical output), decode
# throughput of the stream reader against plain zlib on the same blocks, and
# the peak memory of decoding. ORV_BENCH_STREAM_MB changes the payload size,
# ORV_BENCH_RUNS the decoding runs (default 5; the medians of their ratios
# are printed); ORV_BENCH_BASE_STREAM names an earlier stream_bench whose
# decoding runs on the same installer, alternating with this one's, as
# "before".
set -euo pipefail
bin=${ORV_BUILD:?}/host-release/bench/stream_bench
[ -x "$bin" ] || { echo "stream: $bin is not built (make release)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-stream-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=${ORV_BENCH_RUNS:-5}
"$bin" pack "$work/installer.exe" "${ORV_BENCH_STREAM_MB:-200}"
# The ratio of the reader's time to plain zlib's in 16 KiB pieces, per run.
ratio() { awk '/^decode ratio/ {sub(/ \(pieces\).*/, ""); print $NF}'; }
median() { sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
now="" before=""
for round in $(seq "$runs"); do
  if [ -n "${ORV_BENCH_BASE_STREAM:-}" ]; then
    echo "-- before (run $round)"
    out=$("$ORV_BENCH_BASE_STREAM" decode "$work/installer.exe"); echo "$out"
    before+="$(ratio <<<"$out") "
  fi
  echo "-- now (run $round)"
  out=$("$bin" decode "$work/installer.exe"); echo "$out"
  now+="$(ratio <<<"$out") "
done
echo "decode: median ratio of the stream reader to plain zlib in 16 KiB pieces over $runs runs:" \
  "$(tr ' ' '\n' <<<"$now" | grep -v '^$' | median)" \
  "${before:+(before: $(tr ' ' '\n' <<<"$before" | grep -v '^$' | median))}"
