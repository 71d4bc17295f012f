#!/usr/bin/env bash
# Instructions per cell of a benchmark's work, counted by callgrind, since wall time is noisy on
# shared machines. Each piece of work runs twice, for N and for 2N frames; the difference
# divided by N frames' cells leaves out the set-up. Then the ratios: each driver work over the
# references of the same frame length (ISA-L, the byte-wise table, the no-CRC floor), and for the
# whole stack the cost per round trip parted from the cost per cell by its two frame lengths, and
# the Ethernet adapter's cost per cell over the WAN adapter's (both 64 cells a round trip).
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

printf '%-26s %16s %18s\n' work instructions/cell instructions/frame
: >"$work/figures"
for name in $("$binary" --list-work); do
  small=$(instructions "$name" "$frames")
  large=$(instructions "$name" $((2 * frames)))
  cells=$(sed -n 's/.*cells_per_frame=//p' "$work/stdout")
  awk -v n="$name" -v a="$small" -v b="$large" -v f="$frames" -v c="$cells" \
    'BEGIN { printf "%-26s %16.1f %18.1f\n", n, (b - a) / (f * c), (b - a) / f }'
  echo "$name $small $large $cells" >>"$work/figures"
done

grep -q '^driver_' "$work/figures" && printf '\ndriver instructions / reference instructions per cell\n'
awk -v f="$frames" '
  { cost[$1] = ($3 - $2) / (f * $4); trip[$1] = ($3 - $2) / f; cells[$1] = $4 }
  END {
    for (name in cost) {
      if (name !~ /^driver_/ || name ~ /^driver_interleaved/) continue
      rest = substr(name, 8)
      line = sprintf("  %-22s", rest)
      split("isal bytewise floor", references, " ")
      for (i = 1; i <= 3; ++i) {
        other = references[i] "_" rest
        if (other in cost && cost[other] > 0) line = line sprintf("  / %s %.2f", references[i], cost[name] / cost[other])
      }
      print line | "sort -t/ -k1,1r -k2,2n"
    }
    close("sort -t/ -k1,1r -k2,2n")
    for (name in cost) {
      if (name !~ /^driver_interleaved\//) continue
      one = "driver_reassemble/" substr(name, 20)
      if (one in cost && cost[one] > 0) {
        printf "  %-22s  / one VC %.2f\n", "interleaved/" substr(name, 20), cost[name] / cost[one]
      }
    }
    if ("round_trip/1500" in trip && "round_trip/64" in trip) {
      per_cell = (trip["round_trip/1500"] - trip["round_trip/64"]) / (cells["round_trip/1500"] - cells["round_trip/64"])
      fixed = trip["round_trip/64"] - per_cell * cells["round_trip/64"]
      printf "\nwhole stack: %.0f instructions per cell, %.0f fixed per round trip (%.1f per cell at 1500 bytes)\n",
        per_cell, fixed, cost["round_trip/1500"]
    }
    if ("lan_round_trip/1514" in cost && "round_trip/1500" in cost && cost["round_trip/1500"] > 0) {
      printf "Ethernet adapter, bridged LLC, 1514 bytes in three buffers: %.1f instructions per cell, %.3f of the WAN adapter'"'"'s %.1f (the goal: within 10%%)\n",
        cost["lan_round_trip/1514"], cost["lan_round_trip/1514"] / cost["round_trip/1500"], cost["round_trip/1500"]
    }
  }' "$work/figures"
