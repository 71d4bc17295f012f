#!/usr/bin/env bash
# Instructions of one interface-table walk (Enumerate and GetRecords over 32 interfaces and 64
# addresses), counted by callgrind: the runs with N and 2N walks are subtracted, which leaves
# out the set-up.
#   bench/callgrind_nic_table.sh [BENCH_BINARY] [WALKS]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/default/bench/bench_nic_table}
walks=${2:-5}
[[ -x "$binary" ]] || { echo "callgrind_nic_table: build $binary first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind_nic_table: valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" "$binary" --walks="$1" >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$work/out.$1"
}
small=$(instructions "$walks")
large=$(instructions $((2 * walks)))
awk -v a="$small" -v b="$large" -v n="$walks" 'BEGIN { printf "instructions per walk: %.0f\n", (b - a) / n }'
