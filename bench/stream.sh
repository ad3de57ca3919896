#!/usr/bin/env bash
# The payload stream and the writer core on a 200 MB mixed payload: packing
# speed-up with every core against one (byte-identical output), decode
# throughput of the stream reader against plain zlib on the same blocks, and
# the peak memory of decoding. ORV_BENCH_STREAM_MB changes the payload size.
set -euo pipefail
bin=${ORV_BUILD:?}/host-release/bench/stream_bench
[ -x "$bin" ] || { echo "stream: $bin is not built (make release)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-stream-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin" pack "$work/installer.exe" "${ORV_BENCH_STREAM_MB:-200}"
"$bin" decode "$work/installer.exe"
