#!/usr/bin/env bash
# The carrier and the sample clock on DMA engines like the real ones and slower, measured by the
# rehearsal itself: zarn-sim transmits a 1 kHz tone at half scale (6 s) and tonebake's built-in
# packet at 11025 and 48000 samples a second on 29.6 and 144.8 MHz, on each chip's engine model,
# on engines with loads of 100 to 1600 ns at transfers of 50 and 100 ns, with other bus masters'
# stalls and bursts, and with a slowdown after 2 s of air. Per case: what zarn measured and chose
# (sub-periods a sample, least hold, DREQ) or its refusal, the tone's carrier error from the
# timeline (timeline_dft) and its sample clock from the AIR (tone_fit: the tone's frequency against
# 1 kHz), from 4 s of air on after the slowdown, from 3 s on with other bus masters (the watch's
# first seconds), from 0.5 s on otherwise; the late divider writes
# and lost FIFO slots zarn-sim counted; whether the packet decodes off the AIR (multimon-ng). Then
# the spectrum on each chip's model at 144.8 MHz and 48000 Hz: silence's strongest line within
# +-5 MHz and the packet's adjacent power at +-12.5 kHz.
# Usage: bench/zarn/engine_tables.sh [build-dir]   (default: build)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SIM=$BUILD/zarn-sim
TONEBAKE=$BUILD/tonebake
DFT=$BUILD/tests/zarn/instruments/timeline_dft
FIT=$BUILD/tests/zarn/cli/tone_fit
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp

for rate in 11025 48000; do
	"$TONEBAKE" -r "$rate" -z 240 -o "$tmp/packet-$rate.wav" >/dev/null
	sox -n -r "$rate" -b 16 -c 1 "$tmp/tone-$rate.wav" synth 6 sine 1000 vol 0.5
	{ head -c 44 /dev/zero; head -c $((rate * 4)) /dev/zero; } >"$tmp/silence-$rate.wav"
done

# plld CHIP: the chip's PLLD in Hz.
plld() { [ "$1" = bcm2711 ] && echo 750e6 || echo 500e6; }

# one NAME CHIP FROM FREQ RATE OPTION...: the tone and the packet; one line of the table.
one() {
	local name=$1 chip=$2 from=$3 freq=$4 rate=$5
	shift 5
	local d=$tmp/case.$BASHPID
	mkdir -p "$d"
	local rc=0
	(cd "$d" && "$SIM" --chip="$chip" "$@" --timeline=tl.txt tone.air.wav "$tmp/tone-$rate.wav" "$freq" "$rate") \
		>"$d/tone.out" 2>"$d/tone.err" </dev/null || rc=$?
	local chose
	chose=$(sed -n 's/^DMA engine: .*; \([0-9]*\) sub-periods\{0,1\} a sample, least hold \([0-9]*\) words, DREQ \([0-9]*\).*/K \1, H \2, DREQ \3/p' "$d/tone.err")
	if [ "$rc" != 0 ]; then
		local why
		why=$(grep -o "the highest sampling rate it keeps is [0-9]* Hz\|fell behind the sample clock by [0-9]* ppm\|too slow for the PWM's FIFO" "$d/tone.out" | head -n 1 || true)
		printf '%-34s %6s %6s  %-22s status %s: %s\n' "$name" "$freq" "$rate" "${chose:--}" "$rc" "${why:-?}"
		return
	fi
	awk -v f="$from" '$1 == "#" || $1 >= f * 1e9' "$d/tl.txt" >"$d/tl-from.txt"
	local carrier clock late lost decode
	carrier=$("$DFT" "$d/tl-from.txt" "$(plld "$chip")" "${freq}e6" | sed -n 's/.*(error \([-+0-9.]*\) Hz).*/\1/p')
	clock=$("$FIT" "$d/tone.air.wav" 1000 "$from" 1.5 | awk '{ printf "%+.2f", ($1 / 1000 - 1) * 1e6 }')
	late=$(sed -n 's/^sim: \([0-9]*\) divider writes landed late.*/\1/p' "$d/tone.err")
	lost=$(sed -n 's/^sim: the PWM FIFO ran dry for \([0-9]*\) word slots.*/\1/p' "$d/tone.err")
	(cd "$d" && "$SIM" --chip="$chip" "$@" packet.air.wav "$tmp/packet-$rate.wav" "$freq" "$rate") \
		>/dev/null 2>"$d/packet.err" </dev/null || true
	decode=$(multimon-ng -q -t wav -a AFSK1200 "$d/packet.air.wav" 2>/dev/null | grep -c '^AFSK1200' || true)
	printf '%-34s %6s %6s  %-22s carrier %+7.2f Hz  clock %7s ppm  late %6s  lost %7s  decodes %s\n' \
		"$name" "$freq" "$rate" "$chose" "$carrier" "$clock" "${late:-0}" "${lost:-0}" "$decode"
	rm -rf "$d"
}

# Each case in the background (JOBS at a time, by default one per processor), its line into a file
# of its own: the table in the cases' order.
jobs=${JOBS:-$(nproc)}
running=0
row=0
case_() {
	row=$((row + 1))
	if [ "$running" -ge "$jobs" ]; then
		wait -n || true
		running=$((running - 1))
	fi
	(trap - EXIT; one "$@") >"$tmp/row.$(printf '%04d' "$row")" &
	running=$((running + 1))
}

printf '%-34s %6s %6s  %s\n' engine MHz Hz "zarn's choice, and what the rehearsal measured"
for freq in 29.6 144.8; do
	for rate in 11025 48000; do
		for chip in bcm2835 bcm2836 bcm2837 bcm2711; do
			case_ "$chip model" "$chip" 0.5 "$freq" "$rate"
		done
		for transfer in 50 100; do
			for load in 100 200 400 800 1600; do
				case_ "load $load ns, transfer $transfer ns" bcm2835 0.5 "$freq" "$rate" \
					--block-load-ns="$load" --transfer-ns="$transfer"
			done
		done
		case_ "bus stalls 0.001@1000" bcm2835 3.0 "$freq" "$rate" --bus-stall=0.001@1000
		case_ "bus bursts 2000@8000" bcm2835 3.0 "$freq" "$rate" --bus-burst=2000@8000
		case_ "loads 600 ns from 2 s" bcm2835 4.0 "$freq" "$rate" --engine-change=2@600
	done
done
wait || true
cat "$tmp"/row.*

echo
echo "The spectrum on each chip's engine model, 144.8 MHz, 48000 Hz"
printf '%-8s %-22s %-34s %s\n' chip "zarn's choice" "silence: strongest line within ±5 MHz" "packet: adjacent ±12.5 kHz"
for chip in bcm2835 bcm2836 bcm2837 bcm2711; do
	(cd "$tmp" && "$SIM" --chip="$chip" s.air.wav "$tmp/silence-48000.wav" 144.8 48000) >/dev/null 2>"$tmp/s.err" </dev/null
	(cd "$tmp" && "$SIM" --chip="$chip" p.air.wav "$tmp/packet-48000.wav" 144.8 48000) >/dev/null 2>"$tmp/p.err" </dev/null
	chose=$(sed -n 's/^DMA engine: .*; \([0-9]*\) sub-periods\{0,1\} a sample, least hold \([0-9]*\) words, DREQ \([0-9]*\).*/K \1, H \2, DREQ \3/p' "$tmp/s.err")
	line=$(sed -n 's/.*strongest line within ±5 MHz \([^,]*\),.*/\1/p' "$tmp/s.err")
	adj=$(sed -n 's/.*adjacent ±12\.5 kHz \([^,]*\),.*/\1/p' "$tmp/p.err")
	printf '%-8s %-22s %-34s %s\n' "$chip" "$chose" "$line" "$adj"
done
