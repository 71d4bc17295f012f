#!/usr/bin/env bash
# Instructions per CMV exchange of the Ethernet modem's client (and the simulated modem and
# scripted network it talks to), counted by callgrind: runs of N and 2N exchanges, the
# difference divided by N, so the set-up drops out.
#   bench/callgrind_cmv.sh [BENCH_BINARY] [EXCHANGES]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/default/bench/bench_brg}
count=${2:-50}
[[ -x "$binary" ]] || { echo "callgrind_cmv: build $binary first (./run build)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind_cmv: valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" "$binary" --cmv-exchanges="$1" >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$work/out.$1"
}
small=$(instructions "$count")
large=$(instructions $((2 * count)))
awk -v a="$small" -v b="$large" -v n="$count" 'BEGIN { printf "instructions/exchange %.0f\n", (b - a) / n }'
