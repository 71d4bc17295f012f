#!/usr/bin/env bash
# Instructions per round trip to the control device in the utility's own process (function 0:
# open, request, close, through the Win32 layer, the I/O manager and the WAN driver), every
# thread counted by callgrind: runs of N and 2N round trips, the difference divided by N, so the
# machine's and the driver's start drop out. The goal is under 20000.
#   bench/callgrind_control.sh [BENCH_BINARY] [ROUND_TRIPS]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/default/bench/bench_control}
count=${2:-200}
[[ -x "$binary" ]] || { echo "callgrind_control: build $binary first (./run build)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind_control: valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" "$binary" --callgrind=in_process --frames="$1" \
    >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$work/out.$1"
}
small=$(instructions "$count")
large=$(instructions $((2 * count)))
awk -v a="$small" -v b="$large" -v n="$count" \
  'BEGIN { per = (b - a) / n; printf "instructions per round trip: %.0f (goal under 20000: %s)\n", per, per < 20000 ? "met" : "NOT met" }'
