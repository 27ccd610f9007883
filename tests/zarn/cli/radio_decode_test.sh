#!/usr/bin/env bash
# Packets off zarn-sim's modelled NBFM receiver (--radio), decoded by an ordinary decoder: without
# a transmit delay a 1200 bit/s packet is lost to a squelch that opens 100 ms after the carrier
# (its eight flags last 53 ms) though the AIR decodes it, and with 200 ms of run-in it decodes,
# also through noise 20 dB below the carrier, and not through noise as strong as the carrier; the
# packets decoded fall as the noise rises; a 9600 bit/s packet decodes through the data port and
# not through the voice path's 750 us de-emphasis. The AIR stays the same byte for byte beside it.
source "$(dirname "$0")/../../lib.sh" zarn-radio
set -o pipefail
: "${ZARN_SIM:?}" "${TONEBAKE:?}"

printf '%s' 'QZ7RAT-9>APZRN,WIDE1-1:>through a modelled radio 0123456789' >msg.txt

# decoded MODEM WAV: the frames multimon-ng decodes from the WAV (resampled to 22050 Hz, sox
# repeatable: its dither from a fixed seed).
decoded() {
	sox -R -V1 "$2" -t raw -r 22050 -e signed-integer -b 16 -c 1 rx.raw || { echo sox; return; }
	multimon-ng -q -t raw -a "$1" rx.raw 2>/dev/null | grep -c "^$1: fm"
}

# packet BPS COUNT [tonebake options]: pkt.wav at 48000 Hz.
packet() {
	local bps=$1 n=$2
	shift 2
	$EMU "$TONEBAKE" -B "$bps" -r 48000 -n "$n" "$@" -o pkt.wav msg.txt >tonebake.txt 2>&1 ||
		{ fail "tonebake $*: $(cat tonebake.txt)"; return 1; }
}

# expect WANT MODEM [radio options]: zarn-sim sends pkt.wav on 144.8 MHz; the receiver's audio
# (rx.wav) decodes WANT frames.
expect() {
	local want=$1 modem=$2
	shift 2
	$EMU "$ZARN_SIM" --radio rx.wav "$@" air.wav pkt.wav 144.8 48000 >zarn.txt 2>&1 ||
		{ fail "zarn-sim --radio $*: $(tail -n 3 zarn.txt)"; return; }
	local got
	got=$(decoded "$modem" rx.wav)
	[ "$got" == "$want" ] || fail "$modem through the receiver ($*): $got decoded, $want expected"
}

u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }

if packet 1200 1; then
	expect 0 AFSK1200 --radio-squelch=100
	[ "$(decoded AFSK1200 air.wav)" == 1 ] || fail "the packet without a transmit delay does not decode from the AIR"
	expect 1 AFSK1200 --radio-squelch=none
	# The AIR beside the radio is the AIR without it; the radio's file has the input's rate and
	# at least as many samples (it runs on for its filters' delays).
	$EMU "$ZARN_SIM" alone.wav pkt.wav 144.8 48000 >/dev/null 2>&1 || fail "zarn-sim without --radio"
	cmp -s air.wav alone.wav || fail "the AIR differs when --radio is given"
	[ "$(u32 rx.wav 24)" = 48000 ] || fail "the radio's file is at $(u32 rx.wav 24) Hz, not 48000"
	[ "$(u32 rx.wav 40)" = $(($(wc -c <rx.wav) - 44)) ] || fail "the radio's header does not hold its size"
	[ "$(u32 rx.wav 40)" -ge "$(u32 air.wav 40)" ] || fail "the radio's file is shorter than the AIR"
fi
if packet 1200 1 -z 240; then
	expect 1 AFSK1200 --radio-squelch=100
	expect 1 AFSK1200 --radio-cnr=20
	expect 0 AFSK1200 --radio-cnr=0
fi
# Ten packets in one transmission: all through a clean channel, fewer as the noise rises, none at
# 5 dB.
if packet 1200 10 -z 240; then
	prev=10
	for cnr in none 12 8 5; do
		$EMU "$ZARN_SIM" --radio rx.wav --radio-cnr "$cnr" air.wav pkt.wav 144.8 48000 >zarn.txt 2>&1 ||
			{ fail "zarn-sim --radio-cnr $cnr: $(tail -n 3 zarn.txt)"; continue; }
		got=$(decoded AFSK1200 rx.wav)
		case $cnr in
		none) [ "$got" == 10 ] || fail "a clean channel decodes $got of 10" ;;
		8) [ "$got" -gt 0 ] && [ "$got" -lt 10 ] || fail "8 dB decodes $got of 10: not between all and none" ;;
		5) [ "$got" == 0 ] || fail "5 dB decodes $got of 10" ;;
		esac
		[ "$got" -le "$prev" ] || fail "$cnr dB decodes $got of 10, more than the $prev of less noise"
		prev=$got
	done
fi
if packet 9600 1 -z 960; then
	expect 1 FSK9600 --radio-port=data
	expect 0 FSK9600
fi

finish "modelled radio"
