#!/usr/bin/env bash
# Packets off the modelled NBFM receiver (radio_timeline on zarn-sim's --timeline), decoded by an
# ordinary decoder: without a transmit delay a 1200 bit/s packet is lost to a squelch that opens
# 100 ms after the carrier (its eight flags last 53 ms) though the AIR decodes it, and with 200 ms
# of run-in it decodes, also through noise 20 dB below the carrier, and not through noise as
# strong as the carrier; a 9600 bit/s packet decodes through the flat data port and not through
# the voice path's 750 us de-emphasis.
# Usage: radio_decode_test.sh RADIO_TIMELINE
set -uo pipefail
RADIO=$1
tmp=$(mktemp -d "$WORKDIR/zarn-radio.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

printf '%s' 'QZ7RAT-9>APZRN,WIDE1-1:>through a modelled radio 0123456789' >msg.txt

# decoded MODEM WAV: the frames multimon-ng decodes from the WAV (resampled to 22050 Hz).
decoded() {
	sox -V1 "$2" -t raw -r 22050 -e signed-integer -b 16 -c 1 rx.raw || { echo sox; return; }
	multimon-ng -q -t raw -a "$1" rx.raw 2>/dev/null | grep -c "^$1: fm"
}

# transmit BPS [tonebake options]: one packet as tl.txt (the timeline) and air.wav.
transmit() {
	local bps=$1
	shift
	$EMU "$TONEBAKE" -B "$bps" -r 48000 "$@" -o pkt.wav msg.txt >tonebake.txt 2>&1 || { fail "tonebake: $(cat tonebake.txt)"; return 1; }
	$EMU "$ZARN_SIM" --timeline tl.txt air.wav pkt.wav 144.8 48000 >zarn.txt 2>&1 || { fail "zarn-sim: $(tail -n 3 zarn.txt)"; return 1; }
}

# expect WANT MODEM [radio options]: the receiver's audio decodes WANT frames.
expect() {
	local want=$1 modem=$2
	shift 2
	$EMU "$RADIO" "$@" tl.txt rx.wav 144.8 48000 2>radio.txt || { fail "radio_timeline $*: $(cat radio.txt)"; return; }
	local got
	got=$(decoded "$modem" rx.wav)
	[ "$got" == "$want" ] || fail "$modem through the receiver ($*): $got decoded, $want expected"
}

if transmit 1200; then
	[ "$(decoded AFSK1200 air.wav)" == 1 ] || fail "the packet without a transmit delay does not decode from the AIR"
	expect 0 AFSK1200 --squelch=100
	expect 1 AFSK1200 --squelch=none
fi
if transmit 1200 -z 240; then
	expect 1 AFSK1200 --squelch=100
	expect 1 AFSK1200 --squelch=100 --cnr=20
	expect 0 AFSK1200 --squelch=100 --cnr=0
fi
if transmit 9600 -z 960; then
	expect 1 FSK9600 --flat
	expect 0 FSK9600
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "the modelled receiver loses the packet without a transmit delay and hears the rest as it should"
