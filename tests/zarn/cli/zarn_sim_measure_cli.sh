# zarn --measure through zarn-sim, from outside: the one line on standard output with the load and
# the transfer it measured within 10% of the modelled engine's, on each chip's model and on slower
# engines; the engine too slow for the rate; no AIR file, no carrier, nothing left in the run
# folder; and a transmission that the engine's watch ends when the engine slows beyond what the
# ring's sub-periods can hold; divider writes that bursts of another bus master hold counted late.
source "$(dirname "$0")/../../lib.sh" zsimmeasure
: "${ZARN_SIM:?}"

MEASURE='^measure: chip (BCM[0-9]{4}), PLLD ([0-9]+) MHz, DMA channel 0, block load ([0-9]+) ns \(spread ([0-9]+) ns\), word ([0-9]+) ns, sample clock [-+][0-9]+\.[0-9] ppm over 1 s; at 144\.8 MHz and 48000 Hz: (.*)$'
# within A B: A within 10% of B.
within() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 0.1 * b) }'; }

mkdir rd
while IFS='|' read -r opts chip load word rest; do
	# shellcheck disable=SC2086
	zarn_sim $opts --run-dir=rd --measure 144.8 48000
	[ "$RC" = 0 ] || fail "$opts: status $RC [$ERR]"
	[ "$(printf '%s' "$OUT" | wc -l)" = 1 ] || fail "$opts: not one line [$OUT]"
	if [[ "${OUT%$'\n'}" =~ $MEASURE ]]; then
		[ "${BASH_REMATCH[1]}" = "$chip" ] || fail "$opts: chip ${BASH_REMATCH[1]}"
		within "${BASH_REMATCH[3]}" "$load" || fail "$opts: load ${BASH_REMATCH[3]} ns for $load"
		within "${BASH_REMATCH[5]}" "$word" || fail "$opts: word ${BASH_REMATCH[5]} ns for $word"
		[ "${BASH_REMATCH[4]}" = 0 ] || fail "$opts: spread ${BASH_REMATCH[4]} ns"
		[[ "${BASH_REMATCH[6]}" == $rest* ]] || fail "$opts: [${BASH_REMATCH[6]}], expected [$rest...]"
	else
		fail "$opts: [$OUT]"
	fi
	[ ! -e air.wav ] && [ ! -e zarn-air.wav ] || fail "$opts: an AIR file was written"
	[ -z "$(ls -A rd 2>/dev/null)" ] || fail "$opts: left in the run folder: $(ls rd)"
done <<'EOF'
--chip=bcm2835|BCM2835|260|50|4 sub-periods, least hold 10 words
--chip=bcm2711|BCM2711|450|50|4 sub-periods, least hold 16 words
--block-load-ns=100|BCM2835|100|50|4 sub-periods, least hold 7 words
--block-load-ns=800 --transfer-ns=100|BCM2835|800|100|too slow (least hold 92 words; the highest sampling rate it keeps is
--block-load-ns=1600 --transfer-ns=100|BCM2835|1600|100|too slow (two block loads outlast the PWM's FIFO at DREQ 14)
EOF

# The same rate refused before the carrier in a transmission: status 255, the figures on standard
# output, no air.
{ head -c 44 /dev/zero; head -c 96000 /dev/zero; } >silence.wav
zarn_sim --block-load-ns=800 --transfer-ns=100 air.wav silence.wav 144.8 48000
[ "$RC" = 255 ] || fail "refused: status $RC"
[[ "$OUT" == "the DMA engine is too slow for 48000 samples a second: "*"the highest sampling rate it keeps is "*" Hz; nothing was transmitted"$'\n'exiting$'\n' ]] ||
	fail "refused: [$OUT]"
printf '%s\n' "$ERR" | grep -q '^sim: 0 divider writes, 0\.000 s of air, clock off at exit$' || fail "refused: [$ERR]"

# An engine that slows past what the sub-periods hold: the watch ends the transmission with the
# figures within two seconds of air, the carrier off.
{ head -c 44 /dev/zero; head -c 480000 /dev/zero; } >long.wav
zarn_sim --engine-change=1@1500 air.wav long.wav 144.8 48000
[ "$RC" = 255 ] || fail "slowdown: status $RC"
[[ "$OUT" == "the DMA engine fell behind the sample clock by "*" ppm (its block load is now about "* ]] || fail "slowdown: [$OUT]"
air=$(printf '%s\n' "$ERR" | sed -n 's/^sim: .* divider writes, \([0-9.]*\) s of air, clock off at exit$/\1/p')
awk -v a="$air" 'BEGIN { exit !(a > 1.0 && a < 3.0) }' || fail "slowdown: $air s of air"

# Bursts of another bus master at 8000 Hz, every 6 samples at 48000 Hz: they hold the same divider
# block's load each time, and zarn-sim counts those writes late (no hold can absorb them).
zarn_sim --bus-burst=2000@8000 air.wav silence.wav 144.8 48000
[ "$RC" = 0 ] || fail "bursts: status $RC"
printf '%s\n' "$ERR" | grep -qE '^sim: [0-9]+ divider writes landed late, the worst by [0-9.]+ ns: the DMA engine fell behind the PWM FIFO, or another bus master held its block$' ||
	fail "bursts: no late writes [$ERR]"

finish "zarn-sim --measure"
