#!/usr/bin/env bash
# The payload stream and the writer core on a 200 MB mixed payload: packing
# speed-up with every core against one (byte-identical output), decode
# throughput of the stream reader against plain zlib on the same blocks, and
# the peak memory of decoding. ORV_BENCH_STREAM_MB changes the payload size;
# ORV_BENCH_BASE_STREAM names an earlier stream_bench whose decoding runs on
# the same installer, alternating with this one's (twice each), as "before".
set -euo pipefail
bin=${ORV_BUILD:?}/host-release/bench/stream_bench
[ -x "$bin" ] || { echo "stream: $bin is not built (make release)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-stream-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin" pack "$work/installer.exe" "${ORV_BENCH_STREAM_MB:-200}"
if [ -n "${ORV_BENCH_BASE_STREAM:-}" ]; then
  for round in 1 2; do
    echo "-- before (round $round)"
    "$ORV_BENCH_BASE_STREAM" decode "$work/installer.exe"
    echo "-- now (round $round)"
    "$bin" decode "$work/installer.exe"
  done
else
  "$bin" decode "$work/installer.exe"
fi
