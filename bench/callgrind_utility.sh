#!/usr/bin/env bash
# Instructions per simulated second of the utility hidden behind its tray icon over the USB
# demo modem, its 1 s refresh timer and the demo's workers running, counted by callgrind: the
# runs of N and 2N seconds on the virtual clock are subtracted, which leaves out the start and
# the stop. The goal is under 3 million (0.1% of a 3 GHz core).
#   bench/callgrind_utility.sh [TVXVELARION_BINARY] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/default/tools/TVXVelarion}
seconds=${2:-20}
[[ -x "$binary" ]] || { echo "callgrind_utility: build $binary first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind_utility: valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" "$binary" --demo usb --seconds "$1" >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$work/out.$1"
}
small=$(instructions "$seconds")
large=$(instructions $((2 * seconds)))
awk -v a="$small" -v b="$large" -v n="$seconds" \
  'BEGIN { per = (b - a) / n; printf "instructions per simulated second: %.0f (goal under 3000000: %s)\n", per, per < 3000000 ? "met" : "NOT met" }'
