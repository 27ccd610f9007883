#!/usr/bin/env bash
# zarn's figures: seconds of air that zarn-sim simulates per CPU second at 11025 and 48000 Hz
# (goal: at least 200), and the per-sample chain's instructions under callgrind, a stand-in for
# the Pi's 700 MHz ARM11 (goal: under 1000 per sample).
# Usage: bench/zarn/run.sh [build-dir]   (default: build)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIM=$BUILD/zarn-sim
CHAIN=$BUILD/bench/zarn/zarn_chain_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

seconds=60
for rate in 11025 48000; do
	sox -n -r "$rate" -b 16 -c 1 "$tmp/in.wav" synth "$seconds" sine 1000 vol 0.5
	/usr/bin/time -f '%U %S' -o "$tmp/cpu" "$SIM" "$tmp/air.wav" "$tmp/in.wav" 29.6 "$rate" \
		>/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
	read -r user sys <"$tmp/cpu"
	awk -v s="$seconds" -v u="$user" -v y="$sys" -v r="$rate" 'BEGIN {
		cpu = u + y; if (cpu < 0.005) cpu = 0.005
		printf "zarn-sim at %5d Hz: %d s of air in %.2f s of CPU: %.0fx real time\n", r, s, cpu, s / cpu }'
done

count=200000
valgrind --tool=callgrind --toggle-collect='chainLoop*' --callgrind-out-file="$tmp/cg.out" \
	"$CHAIN" "$count" >/dev/null 2>"$tmp/vg" || { cat "$tmp/vg" >&2; exit 1; }
ir=$(awk '/^(summary|totals):/ { print $2; exit }' "$tmp/cg.out")
awk -v ir="$ir" -v n="$count" 'BEGIN {
	printf "sample chain: %d instructions for %d samples: %.1f per sample\n", ir, n, ir / n }'
