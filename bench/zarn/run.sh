#!/usr/bin/env bash
# zarn's figures: seconds of air that zarn-sim simulates per CPU second at 11025 and 48000 Hz on
# 29.6 and 144.8 MHz, its RF report measuring the clock's edges (goal: at least 25 at the default
# budget of control blocks a second, at least 100 at 192000 blocks a second), with the CPU time
# per control block, each followed by "pass" or "falls short" against its goal; and the sample
# chain's instructions under callgrind, per sample and per sub-period (loop_cost.sh gives the
# whole loop's share of a Pi Zero's core against its goal). The exit status is 0 either way,
# unless a run breaks.
# Usage: bench/zarn/run.sh [build-dir]   (default: build)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIM=$BUILD/zarn-sim
CHAIN=$BUILD/bench/zarn/zarn_chain_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

goal_speed=25          # seconds of air per CPU second, at least, at the default block budget
goal_speed_low=100     # the same at 192000 blocks a second (one sub-period a sample at 48000 Hz)
seconds=60
# rate, blocks a second (empty: the default), goal
for run in "11025  $goal_speed" "48000  $goal_speed" "48000 192000 $goal_speed_low"; do
	read -r rate budget goal <<<"$run"
	[ -n "$goal" ] || { goal=$budget; budget=; }
	sox -n -r "$rate" -b 16 -c 1 "$tmp/in.wav" synth "$seconds" sine 1000 vol 0.5
	for freq in 29.6 144.8; do
		/usr/bin/time -f '%U %S' -o "$tmp/cpu" "$SIM" ${budget:+--blocks-per-second=$budget} "$tmp/air.wav" "$tmp/in.wav" "$freq" "$rate" \
			>/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
		read -r user sys <"$tmp/cpu"
		writes=$(sed -nE 's/^sim: ([0-9]+) divider writes.*/\1/p' "$tmp/err")
		awk -v s="$seconds" -v u="$user" -v y="$sys" -v r="$rate" -v f="$freq" -v w="$writes" -v goal="$goal" -v b="${budget:-800000}" 'BEGIN {
			cpu = u + y; if (cpu < 0.005) cpu = 0.005
			x = s / cpu
			printf "zarn-sim at %5d Hz on %5.1f MHz, %6d blocks/s: %d s of air in %.2f s of CPU (%.0f ns a block): %.0fx real time (goal: at least %dx): %s\n",
				r, f, b, s, cpu, cpu * 1e9 / (2 * w), x, goal, (x >= goal ? "pass" : "falls short") }'
	done
done

count=200000
valgrind --tool=callgrind --toggle-collect='chainLoop*' --callgrind-out-file="$tmp/cg.out" \
	"$CHAIN" "$count" >/dev/null 2>"$tmp/vg" || { cat "$tmp/vg" >&2; exit 1; }
ir=$(awk '/^(summary|totals):/ { print $2; exit }' "$tmp/cg.out")
[ -n "$ir" ] || { echo "no instruction count in callgrind's output" >&2; exit 1; }
# At 11025 Hz and the default budget the chain splits each sample into 18 sub-periods.
awk -v ir="$ir" -v n="$count" -v subs=18 'BEGIN {
	per = ir / n
	printf "sample chain at 11025 Hz: %d instructions for %d samples: %.1f per sample, %.1f per sub-period\n",
		ir, n, per, per / subs }'
