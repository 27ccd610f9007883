#!/usr/bin/env bash
# Packets off the air at every rate a user is likely to pick: tonebake makes five frames of a
# message, zarn-sim transmits them on 29.6 and on 144.8 MHz (where the divider's steps are 24 times
# coarser), and an ordinary AFSK decoder listening to the AIR decodes all five, whole.
source "$(dirname "$0")/../../lib.sh" zarn-decode
set -o pipefail

printf '%s' 'QZ7RAT-9>APZRN,WIDE1-1:>five frames at any rate 0123456789' >msg.txt
ONE=$'AFSK1200: fm QZ7RAT-9 to APZRN-0 via WIDE1-1 UI  pid=F0\n>five frames at any rate 0123456789\n'
WANT="$ONE$ONE$ONE$ONE$ONE"
for rate in 8000 11025 22050 48000; do
	$EMU "$TONEBAKE" -r "$rate" -n 5 -o pkt.wav msg.txt >tonebake.txt 2>&1 || { fail "tonebake $rate: $(cat tonebake.txt)"; continue; }
	for f in 29.6 144.8; do
		$EMU "$ZARN_SIM" air.wav pkt.wav "$f" "$rate" >zarn.txt 2>&1 || { fail "zarn-sim $f $rate: $(tail -n 3 zarn.txt)"; continue; }
		sox -V1 air.wav -t raw -r 22050 -e signed-integer -b 16 -c 1 air.raw || { fail "sox $f $rate"; continue; }
		multimon-ng -q -t raw -a AFSK1200 air.raw >decoded.txt 2>/dev/null
		[ "$(cat decoded.txt; echo .)" == "$WANT." ] || fail "$f MHz at $rate Hz: decoded:"$'\n'"$(cat decoded.txt)"
	done
done

finish "zarn decode"
