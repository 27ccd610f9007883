#!/usr/bin/env bash
# An input that stalls (zarn-sim's --stall=T@D: nothing for D seconds from T seconds of air): the
# sample loop fills the ring ahead with silence instead of letting the engine replay its last lap,
# goes on when the input comes back, and counts the gaps in one warning at the end. The AIR shows
# the carrier alone during the gap (not the tone going on), the tone again after it, the run longer
# by the gap, and a packet after the gap decodes, from a file and from a pipe alike.
source "$(dirname "$0")/../../lib.sh" zarn-stall
set -o pipefail

printf '%s' 'QZ7RAT-9>APZRN:>after the gap' >msg.txt
ONE=$'AFSK1200: fm QZ7RAT-9 to APZRN-0 UI  pid=F0\n>after the gap\n'

# air_check AIR: the AIR's figures, from python: its length in seconds, where its longest silent
# run (10 ms windows whose samples span less than 100) begins and how long it lasts, and the peak of
# the AIR in the 0.2 s before that run and after it.
air_check() {
	python3 - "$@" <<'PY'
import struct, sys, wave
w = wave.open(sys.argv[1]); rate = w.getframerate(); n = w.getnframes()
a = struct.unpack("<%dh" % n, w.readframes(n))
win = rate // 100
quiet = [max(a[k:k + win]) - min(a[k:k + win]) < 100 for k in range(0, n - win + 1, win)]
best, start, k = (0, 0), None, 0
for k, q in enumerate(quiet + [False]):
    if q and start is None:
        start = k
    if not q and start is not None:
        best = max(best, (k - start, start), key=lambda r: r[0])
        start = None
length, first = best[0] * win, best[1] * win
peak = lambda s: max(map(abs, s)) if s else 0
print("%.3f %.3f %.3f %d %d" % (n / rate, first / rate, length / rate, peak(a[max(0, first - rate // 5):first]),
                               peak(a[first + length:first + length + rate // 5])))
PY
}

# The stall: from 0.45 s of air, 0.6 s long. What zarn has read before it (its buffer of 2048
# samples) still goes out, so the silence on the AIR is at least the stall less that and a lap of
# the ring (256 samples), and lies between the stall's start and its end and a lap.
T=0.45 D=0.6
for rate in 8000 48000; do
	sox -n -r "$rate" -b 16 -c 1 tone.wav synth 1.5 sine 1000 vol 0.3
	$EMU "$TONEBAKE" -r "$rate" -n 1 -z 30 -o pkt.wav msg.txt >/dev/null 2>&1 || fail "tonebake $rate"
	sox tone.wav pkt.wav in.wav
	inlen=$(soxi -D in.wav)
	for from in file pipe; do
		name="$from at $rate Hz"
		if [ $from = file ]; then
			$EMU "$ZARN_SIM" --engine=ideal --stall=$T@$D air.wav in.wav 29.6 "$rate" >out.txt 2>err.txt </dev/null
		else
			cat in.wav | $EMU "$ZARN_SIM" --engine=ideal --stall $T@$D air.wav - 29.6 "$rate" >out.txt 2>err.txt
		fi
		rc=$?
		[ "$rc" -eq 0 ] || { fail "$name: status $rc: $(tail -n 3 err.txt)"; continue; }
		[ "$(grep -c Warning err.txt)" -eq 1 ] || fail "$name: warnings: $(grep Warning err.txt)"
		ms=$(sed -nE 's/^Warning: the input gave nothing in time 1 time \(([0-9.]+) ms in all\): the carrier went out without audio until it came back$/\1/p' err.txt)
		[ -n "$ms" ] || { fail "$name: the warning: $(grep Warning err.txt)"; continue; }
		read -r len first quiet peak1 peak2 < <(air_check air.wav)
		lap=$(awk -v r="$rate" 'BEGIN { print 256 / r }')
		awk -v f="$first" -v q="$quiet" -v t=$T -v d=$D -v lap="$lap" -v r="$rate" \
			'BEGIN { exit !(q >= d - 2048 / r - lap - 0.02 && f >= t && f + q <= t + d + lap + 0.02) }' ||
			fail "$name: the silence on the AIR lasts $quiet s from $first s"
		awk -v q="$quiet" -v m="$ms" -v lap="$lap" 'BEGIN { e = m / 1000 - q; exit !(e > -0.02 && e < lap + 0.02) }' ||
			fail "$name: $ms ms of silence said, $quiet s heard"
		awk -v l="$len" -v i="$inlen" -v m="$ms" -v lap="$lap" 'BEGIN { e = l - i - m / 1000; exit !(e > 0 && e < 2 * lap + 0.01) }' ||
			fail "$name: $len s of AIR for $inlen s of input and $ms ms of silence"
		[ "$peak1" -gt 5000 ] && [ "$peak2" -gt 5000 ] || fail "$name: the tone around the gap peaks at $peak1 and $peak2"
		sox -V1 air.wav -t raw -r 22050 -e signed-integer -b 16 -c 1 air.raw || { fail "sox $name"; continue; }
		multimon-ng -q -t raw -a AFSK1200 air.raw >decoded.txt 2>/dev/null
		[ "$(cat decoded.txt; echo .)" == "$ONE." ] || fail "$name: decoded:"$'\n'"$(cat decoded.txt)"
	done
done

# Two stalls count as two; a stall inside the packet loses it, and says so in the same warning.
sox -n -r 48000 -b 16 -c 1 tone.wav synth 1.5 sine 1000 vol 0.3
$EMU "$TONEBAKE" -r 48000 -n 1 -z 30 -o pkt.wav msg.txt >/dev/null 2>&1
sox tone.wav pkt.wav in.wav
$EMU "$ZARN_SIM" --engine=ideal --stall=0.2@0.1 --stall=1.0@0.1 air.wav in.wav 29.6 48000 >out.txt 2>err.txt </dev/null
grep -qE '^Warning: the input gave nothing in time 2 times \([0-9.]+ ms in all\)' err.txt || fail "two stalls: $(grep Warning err.txt)"
$EMU "$ZARN_SIM" --engine=ideal --stall=1.7@0.1 air.wav in.wav 29.6 48000 >out.txt 2>err.txt </dev/null
sox -V1 air.wav -t raw -r 22050 -e signed-integer -b 16 -c 1 air.raw
multimon-ng -q -t raw -a AFSK1200 air.raw >decoded.txt 2>/dev/null
[ -s decoded.txt ] && fail "a gap inside the packet: decoded $(cat decoded.txt)"
grep -qE '^Warning: the input gave nothing in time 1 time ' err.txt || fail "gap inside the packet: $(grep Warning err.txt)"

# A stall refused: its time and length must read as numbers in range.
for bad in 0.5 0.5@ x@0.3 0.5@-1 0.5@4000; do
	$EMU "$ZARN_SIM" --engine=ideal --stall="$bad" air.wav in.wav >out.txt 2>err.txt </dev/null
	rc=$?
	[ "$rc" -eq 1 ] || fail "--stall=$bad: status $rc"
	grep -qxF "zarn-sim: --stall=$bad: --stall takes SECONDS@LENGTH, SECONDS of air from 0 to under 1000000, LENGTH from 0 to 3600 seconds" err.txt ||
		fail "--stall=$bad: $(head -n 1 err.txt)"
done

finish "zarn stall"
