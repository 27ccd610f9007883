#!/usr/bin/env bash
# The whole chain a user runs: tonebake makes the packet audio, zarn transmits it on the simulated
# chip, each model of it in turn, and an ordinary AFSK decoder listening to the AIR decodes every
# frame to the monitor text sent, the last one included (the WAV carries no padding after its last
# flag).
source "$(dirname "$0")/../../lib.sh" zarn-e2e
set -o pipefail

CHIPS="bcm2835 bcm2836 bcm2837 bcm2711"

# decode NAME WANT [MESSAGE-FILE]: three repetitions at 11025 Hz through zarn-sim at its defaults,
# on the chip model $chip.
decode() {
	local name="$1 on $chip" want=$2
	shift 2
	$EMU "$TONEBAKE" -r 11025 -n 3 -o pkt.wav "$@" >tonebake.txt 2>&1 || { fail "$name: tonebake: $(cat tonebake.txt)"; return; }
	$EMU "$ZARN_SIM" --chip "$chip" AIR.wav pkt.wav >zarn.txt 2>&1 || { fail "$name: zarn-sim: $(cat zarn.txt)"; return; }
	grep -q '^sim: .* clock off at exit$' zarn.txt || fail "$name: carrier left on: $(tail -n 1 zarn.txt)"
	sox AIR.wav -t raw -r 22050 -e signed -b 16 -c 1 air.raw || { fail "$name: sox"; return; }
	multimon-ng -q -t raw -a AFSK1200 air.raw >decoded.txt 2>multimon.txt
	[ "$(cat decoded.txt; echo .)" == "$want." ] || fail "$name: decoded:"$'\n'"$(cat decoded.txt)"
}

BUILTIN=$'AFSK1200: fm QZ1ABC-1 to BEACON-0 via QZ2KLM-2 UI  pid=F0\nThis is the tonebake + zarn by qz1abc for Raspberry\n'
# Without a final line feed, which would otherwise end the information part.
printf '%s' 'QZ9XYZ-7>APZRN,QZ8AB-3,WIDE2-1:>zarn end to end 0123456789 ~{|}' >msg.txt
MINE=$'AFSK1200: fm QZ9XYZ-7 to APZRN-0 via QZ8AB-3,WIDE2-1 UI  pid=F0\n>zarn end to end 0123456789 ~{|}\n'
for chip in $CHIPS; do
	decode "built-in message" "$BUILTIN$BUILTIN$BUILTIN"
	decode "own message" "$MINE$MINE$MINE" msg.txt
done

finish "zarn end-to-end"
