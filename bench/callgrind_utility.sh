#!/usr/bin/env bash
# Instructions per simulated second of the utility over the USB demo modem, its 1 s refresh
# timer and the demo's workers running, counted by callgrind: the runs of N and 2N seconds on
# the virtual clock are subtracted, which leaves out the start and the stop.
#   hidden (default): hidden behind its tray icon; goal under 3 million (0.1% of a 3 GHz core).
#   shown: the sheet opened on the Monitor page, its chart repainted each tick; goal under 30
#   million (1% of a 3 GHz core).
#   bench/callgrind_utility.sh [TVXVELARION_BINARY] [SECONDS] [hidden|shown]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/default/tools/TVXVelarion}
seconds=${2:-20}
mode=${3:-hidden}
case "$mode" in
  hidden) extra=(); goal=3000000 ;;
  shown) extra=(--open); goal=30000000 ;;
  *) echo "callgrind_utility: the mode is hidden or shown, not $mode" >&2; exit 2 ;;
esac
[[ -x "$binary" ]] || { echo "callgrind_utility: build $binary first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind_utility: valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out.$1" "$binary" --demo usb --seconds "$1" "${extra[@]}" >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$work/out.$1"
}
small=$(instructions "$seconds")
large=$(instructions $((2 * seconds)))
awk -v a="$small" -v b="$large" -v n="$seconds" -v goal="$goal" -v mode="$mode" \
  'BEGIN { per = (b - a) / n; printf "instructions per simulated second, %s: %.0f (goal under %d: %s)\n", mode, per, goal, per < goal ? "met" : "NOT met" }'
