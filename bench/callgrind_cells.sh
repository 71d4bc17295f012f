#!/usr/bin/env bash
# Instructions per cell of the ATM benchmark's work, counted by callgrind, since wall time is
# noisy on shared machines. Each piece of work runs twice, for N and for 2N frames; the
# difference divided by N frames' cells leaves out the set-up.
#   bench/callgrind_cells.sh [BENCH_BINARY] [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/default/bench/bench_atm}
frames=${2:-200}
[[ -x "$binary" ]] || { echo "callgrind_cells: build $binary first (./run build)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind_cells: valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {  # work name, frames -> total instructions of the run
  local out="$work/out.$2"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$binary" --callgrind="$1" --frames="$2" \
    >"$work/stdout" 2>/dev/null
  sed -n 's/^summary: *//p' "$out"
}

printf '%-26s %16s\n' work instructions/cell
for name in $("$binary" --list-work); do
  small=$(instructions "$name" "$frames")
  large=$(instructions "$name" $((2 * frames)))
  cells=$(sed -n 's/.*cells_per_frame=//p' "$work/stdout")
  awk -v n="$name" -v a="$small" -v b="$large" -v f="$frames" -v c="$cells" \
    'BEGIN { printf "%-26s %16.1f\n", n, (b - a) / (f * c) }'
done
