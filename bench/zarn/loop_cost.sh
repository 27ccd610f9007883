#!/usr/bin/env bash
# The sample loop's cost on a Pi Zero (ARM1176 at 1 GHz), estimated from what the loop does on the
# simulated chip: a 1 kHz tone played through playWav (zarn_loop_bench) at 11025 and 48000 Hz with
# the default budget of control blocks, and at 48000 Hz with a budget of 192000 (one sub-period a
# sample), on 29.6 and 144.8 MHz. For each it prints, per second of air, the stores into the ring
# (uncached writes) and those saved, the reads of the engine's position (uncached reads) and of the
# clock (system calls on that chip), zarn's own instructions per sample (the chain, the ring's
# writes, the loop's bookkeeping and the input; none of the simulated chip's), and the share of
# the core they take, a range between the low and the high costs assumed below. Goal: under 10% at
# 48000 Hz with the default budget; each of those rows says "pass" or "falls short".
#
# Instructions per sample: on this machine under callgrind, collected inside playWav and not inside
# the seam's functions (periph*, the simulated chip behind them), over two lengths of input, so that
# the start and the lap of silence cancel; on the ARM builds under qemu-user, one instruction per
# translation block with its execution logged, each instruction given to the function it runs in,
# or, for code without a symbol of the program's own (the C library, the compiler's helpers such as
# the 64-bit conversions and the division), to the last of the program's functions that ran before
# it; zarn's are the functions of zarn_core. The chain bench (zarn_chain_bench: the chain alone,
# 29.6 MHz at 11025 Hz with a CTCSS tone) is counted the same way at two sample counts, whole
# program, for the emulator's count against callgrind's.
#
# Usage: bench/zarn/loop_cost.sh [build-dir] [armhf-build-dir] [aarch64-build-dir]
#   (defaults: build, build-arm, build-a64; an ARM build without bench/zarn/zarn_loop_bench is
#   left out, and the estimate then rests on the count of the first ARM build there is, or of this
#   machine). The ARM builds: cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#   -DCMAKE_BUILD_TYPE=Release, then cmake --build build-arm --target zarn_loop_bench zarn_chain_bench.
set -euo pipefail

# The Pi Zero's costs, assumed: its clock, cycles per instruction on this code, an uncached store
# into the ring, an uncached read of a peripheral register, a clock_gettime (a system call there:
# the ARM1176 has no architected timer for the vDSO), each as low and high.
core_hz=1000000000
cpi=1.2
store_ns_lo=50 store_ns_hi=100
read_ns_lo=100 read_ns_hi=200
clock_ns_lo=1000 clock_ns_hi=2000
goal_pct=10

BUILD=$(cd "${1:-build}" && pwd)
ARMHF=${2:-build-arm}
A64=${3:-build-a64}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The runs: carrier in MHz, rate, budget.
runs=("29.6 11025 800000" "29.6 48000 800000" "29.6 48000 192000"
	"144.8 11025 800000" "144.8 48000 800000" "144.8 48000 192000")
x86_s1=1 x86_s2=2       # seconds of input under callgrind
arm_s1=0.05 arm_s2=0.10 # and under the emulator, whose log is one line an instruction
chain_n1=5000 chain_n2=10000

# syms LIB: the functions a static library defines, one a line (mangled).
syms() { nm --defined-only "$1" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ { print $3 }' | sort -u; }
# syms_c LIB: the same, demangled, as callgrind names them.
syms_c() { nm -C --defined-only "$1" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u; }

# cg_self OUT: "cost<TAB>function" for every function in callgrind's output, its own cost.
cg_self() {
	callgrind_annotate --inclusive=no --threshold=100 "$1" 2>/dev/null |
		awk '/^-+$/ { n++ } n >= 3 && $1 ~ /^[0-9,]+$/ && $0 ~ /:/ {
			c = $1; gsub(/,/, "", c)
			line = $0; sub(/^ *[0-9,]+ *(\([^)]*\))? */, "", line); sub(/ \[[^]]*\]$/, "", line)
			i = index(line, ":"); f = substr(line, i + 1)
			cost[f] += c } END { for (f in cost) printf "%s\t%s\n", cost[f], f }'
}

# x86_loop MHZ RATE BUDGET: zarn's instructions per sample under callgrind, and the simulated
# chip's share of what was collected (to be 0).
x86_loop() {
	local s
	for s in "$x86_s1" "$x86_s2"; do
		valgrind --tool=callgrind --toggle-collect='playWav*' --toggle-collect='periph*' \
			--callgrind-out-file="$tmp/cg.$s" "$BUILD/bench/zarn/zarn_loop_bench" play "$1" "$2" "$3" "$s" \
			>/dev/null 2>"$tmp/vg" || { cat "$tmp/vg" >&2; exit 1; }
		cg_self "$tmp/cg.$s" >"$tmp/self.$s"
	done
	awk -F'\t' -v rate="$2" -v s1="$x86_s1" -v s2="$x86_s2" -v simlist="$tmp/sim.x86" '
		BEGIN { while ((getline l < simlist) > 0) sim[l] = 1 }
		FNR == 1 { run++ }
		{ if (run == 1) a[$2] += $1; else b[$2] += $1 }
		END {
			for (f in b) { d = b[f] - a[f]; all += d; if (f in sim) simd += d }
			for (f in a) if (!(f in b)) { all -= a[f]; if (f in sim) simd -= a[f] }
			n = (s2 - s1) * rate
			printf "%.1f %.0f\n", all / n, simd }' "$tmp/self.$x86_s1" "$tmp/self.$x86_s2"
}

# emu_count EMULATOR SYSROOT PROGRAM ARGS...: "count<TAB>function" for every function of the
# program, and "count<TAB>function [library]" for the code without a symbol of the program's own (or
# a compiler helper, __*) run after it, before another of the program's functions.
emu_count() {
	local emu=$1 root=$2 fifo
	shift 2
	fifo=$(mktemp -u "$tmp/fifo.XXXXXX")
	mkfifo "$fifo"
	awk '{ f = $NF
		if (f ~ /^\[/ || f ~ /^__/) f = (owner == "" ? "(start)" : owner) " [library]"; else owner = f
		n[f]++ } END { for (f in n) printf "%d\t%s\n", n[f], f }' <"$fifo" &
	local reader=$!
	"$emu" -L "$root" "$one_insn" -d nochain,exec -D "$fifo" "$@" >/dev/null
	wait "$reader"
	rm -f "$fifo"
}

# arm_loop KIND MHZ RATE BUDGET: zarn's instructions per sample on the ARM build KIND.
arm_loop() {
	local kind=$1 dir emu root s
	shift
	read -r dir emu root <<<"${arm_of[$kind]}"
	for s in "$arm_s1" "$arm_s2"; do
		emu_count "$emu" "$root" "$dir/bench/zarn/zarn_loop_bench" play "$1" "$2" "$3" "$s" \
			>"$tmp/emu.$kind.$1.$2.$3.$s"
	done
	awk -F'\t' -v rate="$2" -v s1="$arm_s1" -v s2="$arm_s2" -v zlist="$tmp/zarn.$kind" '
		BEGIN { while ((getline l < zlist) > 0) z[l] = 1 }
		FNR == 1 { run++ }
		{ f = $2; sub(/ \[library\]$/, "", f) }
		z[f] { if (run == 1) a += $1; else b += $1 }
		END { printf "%.1f\n", (b - a) / ((s2 - s1) * rate) }' \
		"$tmp/emu.$kind.$1.$2.$3.$arm_s1" "$tmp/emu.$kind.$1.$2.$3.$arm_s2"
}

# arm_chain KIND: the chain bench's instructions per sample, whole program, on the ARM build KIND.
arm_chain() {
	local kind=$1 dir emu root n
	read -r dir emu root <<<"${arm_of[$kind]}"
	for n in "$chain_n1" "$chain_n2"; do
		emu_count "$emu" "$root" "$dir/bench/zarn/zarn_chain_bench" "$n" >"$tmp/chain.$kind.$n"
	done
	awk -F'\t' -v n1="$chain_n1" -v n2="$chain_n2" 'FNR == 1 { run++ }
		{ if (run == 1) a += $1; else b += $1 }
		END { printf "%.1f\n", (b - a) / (n2 - n1) }' "$tmp/chain.$kind.$chain_n1" "$tmp/chain.$kind.$chain_n2"
}

syms_c "$BUILD/modules/zarn/sim/libzarn_periph_sim.a" >"$tmp/sim.x86"
[ -s "$tmp/sim.x86" ] || { echo "no functions of the simulated chip in $BUILD" >&2; exit 1; }

# The ARM builds there are, with their emulator and system root.
declare -A arm_of=()
kinds=()
for k in armhf aarch64; do
	case $k in
	armhf) dir=$ARMHF emu=qemu-arm-static root=/usr/arm-linux-gnueabihf ;;
	aarch64) dir=$A64 emu=qemu-aarch64-static root=/usr/aarch64-linux-gnu ;;
	esac
	if [ -x "$dir/bench/zarn/zarn_loop_bench" ] && [ -x "$dir/bench/zarn/zarn_chain_bench" ] &&
		command -v "$emu" >/dev/null; then
		dir=$(cd "$dir" && pwd)
		arm_of[$k]="$dir $emu $root"
		kinds+=("$k")
		syms "$dir/modules/zarn/tx/libzarn_core.a" >"$tmp/zarn.$k"
	else
		echo "($k: no build with the benchmarks in $dir, or no $emu: left out)"
	fi
done
one_insn=-one-insn-per-tb
if [ ${#kinds[@]} -gt 0 ]; then
	read -r _ emu _ <<<"${arm_of[${kinds[0]}]}"
	"$emu" -h | grep -q -- '-one-insn-per-tb' || one_insn=-singlestep
fi

# The emulator's runs take a while: all at once, each into its own file.
for k in "${kinds[@]}"; do
	for r in "${runs[@]}"; do
		# shellcheck disable=SC2086
		arm_loop "$k" $r >"$tmp/ipsa.$k.${r// /.}" &
	done
	arm_chain "$k" >"$tmp/ipsc.$k" &
done

echo "Per second of air, a 1 kHz tone at half scale (the loop's lap of silence included):"
printf '%-6s %6s %7s %4s %10s %10s %9s %9s\n' MHz rate budget K stores saved position clock
for r in "${runs[@]}"; do
	# shellcheck disable=SC2086
	"$BUILD/bench/zarn/zarn_loop_bench" play $r 10 >"$tmp/counts.${r// /.}" 2>/dev/null
	awk '{ for (i = 1; i < NF; i += 2) v[$i] = $(i + 1) }
		END { printf "%-6s %6s %7s %4d %10.0f %10.0f %9.0f %9.0f\n", v["mhz"], v["rate"], v["budget"],
			v["subs"], v["ringStores"], v["storesSaved"], v["positionReads"], v["clockReads"] }' \
		"$tmp/counts.${r// /.}"
done

echo
echo "Instructions per sample of zarn's own loop work:"
printf '%-6s %6s %7s %8s' MHz rate budget x86-64
for k in "${kinds[@]}"; do printf ' %8s' "$k"; done
echo
for r in "${runs[@]}"; do
	# shellcheck disable=SC2086
	read -r x simd < <(x86_loop $r)
	[ "$simd" = 0 ] || { echo "callgrind collected $simd instructions of the simulated chip's" >&2; exit 1; }
	echo "$x" >"$tmp/ipsx.${r// /.}"
done
wait
for r in "${runs[@]}"; do
	read -r m rt b <<<"$r"
	printf '%-6s %6s %7s %8s' "$m" "$rt" "$b" "$(cat "$tmp/ipsx.${r// /.}")"
	for k in "${kinds[@]}"; do printf ' %8s' "$(cat "$tmp/ipsa.$k.${r// /.}")"; done
	echo
done
echo "(callgrind: no instruction of the simulated chip's functions collected, $(wc -l <"$tmp/sim.x86") checked)"
valgrind --tool=callgrind --toggle-collect='chainLoop*' --callgrind-out-file="$tmp/cgc.1" \
	"$BUILD/bench/zarn/zarn_chain_bench" "$chain_n1" >/dev/null 2>&1
valgrind --tool=callgrind --toggle-collect='chainLoop*' --callgrind-out-file="$tmp/cgc.2" \
	"$BUILD/bench/zarn/zarn_chain_bench" "$chain_n2" >/dev/null 2>&1
chain_x86=$(awk -v n1="$chain_n1" -v n2="$chain_n2" '/^(summary|totals):/ && !seen[FILENAME]++ { v[++k] = $2 }
	END { printf "%.1f", (v[2] - v[1]) / (n2 - n1) }' "$tmp/cgc.1" "$tmp/cgc.2")
printf 'chain bench (29.6 MHz, 11025 Hz, CTCSS tone): x86-64 %s' "$chain_x86"
for k in "${kinds[@]}"; do printf ', %s %s' "$k" "$(cat "$tmp/ipsc.$k")"; done
echo " instructions per sample"

# arm_parts KIND MHZ RATE BUDGET: where zarn's instructions per sample go on the ARM build KIND, the
# functions' own and the library code they call (the functions inlined into them counted with them).
arm_parts() {
	local kind=$1
	shift
	awk -F'\t' -v rate="$2" -v s1="$arm_s1" -v s2="$arm_s2" -v zlist="$tmp/zarn.$kind" '
		BEGIN { while ((getline l < zlist) > 0) z[l] = 1 }
		FNR == 1 { run++ }
		{ f = $2; lib = sub(/ \[library\]$/, "", f) }
		z[f] { d = (run == 1 ? -$1 : $1) / ((s2 - s1) * rate); if (lib) inLib[f] += d; else own[f] += d }
		END { for (f in z) if (own[f] + inLib[f] >= 1) printf "%8.1f %8.1f  %s\n", own[f], inLib[f], f }' \
		"$tmp/emu.$kind.$1.$2.$3.$arm_s1" "$tmp/emu.$kind.$1.$2.$3.$arm_s2" | sort -k1,1nr
}
for k in "${kinds[@]}"; do
	for r in "29.6 48000 800000" "29.6 11025 800000"; do
		echo "$k, $r: instructions per sample, own and in the library, by function:"
		# shellcheck disable=SC2086
		arm_parts "$k" $r
	done
done

# The estimate rests on the Pi Zero's kind of build where there is one.
basis=x86-64
[ ${#kinds[@]} -eq 0 ] || basis=${kinds[0]}
echo
echo "A Pi Zero's core (1 GHz, $cpi cycles an instruction; stores ${store_ns_lo}-${store_ns_hi} ns, position reads" \
	"${read_ns_lo}-${read_ns_hi} ns, clock reads ${clock_ns_lo}-${clock_ns_hi} ns), instructions counted on $basis:"
printf '%-6s %6s %7s %13s %13s %13s %13s %13s  %s\n' MHz rate budget instructions stores position clock total "goal: under ${goal_pct}% at 48000 Hz"
for r in "${runs[@]}"; do
	read -r m rt b <<<"$r"
	if [ "$basis" = x86-64 ]; then ips=$(cat "$tmp/ipsx.${r// /.}"); else ips=$(cat "$tmp/ipsa.$basis.${r// /.}"); fi
	awk -v ips="$ips" -v hz="$core_hz" -v cpi="$cpi" -v goal="$goal_pct" \
		-v slo="$store_ns_lo" -v shi="$store_ns_hi" -v rlo="$read_ns_lo" -v rhi="$read_ns_hi" \
		-v clo="$clock_ns_lo" -v chi="$clock_ns_hi" '
		{ for (i = 1; i < NF; i += 2) v[$i] = $(i + 1) }
		END {
			rate = v["rate"]
			ins = 100 * ips * rate * cpi / hz
			stlo = v["ringStores"] * slo * 1e-7; sthi = v["ringStores"] * shi * 1e-7
			polo = v["positionReads"] * rlo * 1e-7; pohi = v["positionReads"] * rhi * 1e-7
			cllo = v["clockReads"] * clo * 1e-7; clhi = v["clockReads"] * chi * 1e-7
			lo = ins + stlo + polo + cllo; hi = ins + sthi + pohi + clhi
			verdict = ""
			if (rate == 48000 && v["budget"] == 800000)
				verdict = hi < goal ? "pass" : lo < goal ? "falls short at the high costs" : "falls short"
			printf "%-6s %6s %7s %12.2f%% %5.2f-%5.2f%% %5.2f-%5.2f%% %5.2f-%5.2f%% %5.1f-%5.1f%%  %s\n",
				v["mhz"], rate, v["budget"], ins, stlo, sthi, polo, pohi, cllo, clhi, lo, hi, verdict }' \
		"$tmp/counts.${r// /.}"
done
if [ "$basis" = armhf ]; then
	echo "(armhf: the program's own code is ARMv6KZ in ARM state, as a Pi Zero runs it; the library code it calls," \
		"the compiler's 64-bit conversions and divisions among it, is this machine's ARMv7 armhf build)"
fi
