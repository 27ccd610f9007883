#!/usr/bin/env bash
# The same input and arguments on every chip model of the simulated chip give the same air: the
# BCM2836 and BCM2837 (PLLD 500 MHz, as the BCM2835) the BCM2835's AIR byte for byte, the BCM2711
# (PLLD 750 MHz: its divider steps are two thirds as large) the same within the dither's
# resolution. That is, with s the BCM2835's divider step at the carrier (f^2 / (500 MHz x 4096)) in
# AIR units:
#   every sample within s / 3      (what the receiver's low-pass leaves of the dither between two
#                                   neighbouring words, which differs with the step)
#   every mean of 16 samples within s / 32
# and, from the RF report and the last line, the same carrier (each within 1 Hz of the one asked
# for), the same peak deviation within 0.05 kHz, the same seconds of air and number of divider
# writes (within 2: the last sample's words end where the run ends); and packets decode alike on
# both.
source "$(dirname "$0")/../../lib.sh" zarn-chips
set -o pipefail

samples() { od -An -v -t d2 -j 44 -w2 "$1"; }

# air CHIP OUT IN ARGS...
# air CHIP OUT IN ARGS...: leaves zarn-sim's standard error in OUT.err.
air() {
	local chip=$1 out=$2 in=$3
	shift 3
	$EMU "$ZARN_SIM" --engine=ideal --chip "$chip" ${budget:+--blocks-per-second=$budget} "$out" "$in" "$@" >/dev/null 2>"$out.err" ||
		{ fail "zarn-sim --chip $chip $in $*: $(cat "$out.err")"; return 1; }
}

# rf FIELD ERR-FILE: the carrier error in Hz, or the peak deviation in kHz, of the rf: line.
rf() {
	case "$1" in
	error) sed -nE 's/^rf: .*\(error ([-+]?[0-9.]+) Hz\).*/\1/p' "$2" ;;
	deviation) sed -nE 's/^rf: .*peak deviation ([0-9.]+) kHz.*/\1/p' "$2" ;;
	esac
}

decoded() {
	sox -V1 "$1" -t raw -r 22050 -e signed-integer -b 16 -c 1 "$1.raw" &&
		multimon-ng -q -A -t raw -a AFSK1200 "$1.raw" 2>/dev/null
}

printf '%s' 'QZ1ABC-7>QZ9XYZ,QZ2KLM:>the same air on every Pi' >msg.txt
$EMU "$TONEBAKE" -r 11025 -n 2 -o pkt11025.wav msg.txt >/dev/null 2>&1 || fail "tonebake 11025"
$EMU "$TONEBAKE" -r 48000 -n 2 -o pkt48000.wav msg.txt >/dev/null 2>&1 || fail "tonebake 48000"
sox -D -n -r 11025 -b 16 -c 1 sine.wav synth 1 sine 500 vol 0.3 || fail "sox"

# Input, carrier in MHz, sampling rate.
for case in "pkt11025.wav 29.6 11025" "pkt11025.wav 144.8 11025" "pkt48000.wav 144.8 48000" \
		"sine.wav 29.6 11025" "sine.wav 50.5 11025"; do
	set -- $case
	in=$1 f=$2 rate=$3
	name="$in on $f MHz"
	# At 48000 Hz, one sub-period a sample (four blocks): at the default budget's four, the
	# sub-periods' dither at 192 kHz, a step of either chip apart, moves the report's peak
	# deviation by 0.06 kHz between them.
	budget=
	[ "$rate" = 48000 ] && budget=192000
	air bcm2835 ref.wav "$in" "$f" "$rate" || continue
	for chip in bcm2836 bcm2837; do
		air "$chip" same.wav "$in" "$f" "$rate" || continue
		cmp -s ref.wav same.wav || fail "$name: the $chip's AIR is not the BCM2835's"
	done
	air bcm2711 other.wav "$in" "$f" "$rate" || continue
	[ "$(wc -c <other.wav)" = "$(wc -c <ref.wav)" ] || fail "$name: the BCM2711's AIR has another length"
	step=$(awk -v f="$f" 'BEGIN { printf "%.1f\n", f * f * 1e12 / (500e6 * 4096) / 5000 * 32767 }')
	verdict=$(paste <(samples ref.wav) <(samples other.wav) | awk -v s="$step" '
		{ d[NR] = $1 - $2; if (d[NR] < 0 ? -d[NR] > worst : d[NR] > worst) worst = d[NR] < 0 ? -d[NR] : d[NR] }
		END {
			for (i = 1; i + 15 <= NR; i++) { m = 0; for (j = i; j < i + 16; j++) m += d[j]; m /= 16
				if (m < 0) m = -m; if (m > worst16) worst16 = m }
			printf "largest difference %d (bound %.0f), of 16-sample means %.1f (bound %.0f)",
				worst, s / 3, worst16, s / 32
			if (worst > s / 3 || worst16 > s / 32) printf ": too large"
			printf "\n" }')
	echo "$name: $verdict"
	[[ $verdict == *"too large"* ]] && fail "$name: BCM2711 against BCM2835: $verdict"
	for f in ref.wav.err other.wav.err; do
		err=$(rf error "$f")
		awk -v e="$err" 'BEGIN { exit !(e != "" && e >= -1 && e <= 1) }' || fail "$name: $f: carrier error [$err] Hz"
	done
	d1=$(rf deviation ref.wav.err) d2=$(rf deviation other.wav.err)
	awk -v a="$d1" -v b="$d2" 'BEGIN { d = a - b; exit !(a != "" && b != "" && d <= 0.05 && d >= -0.05) }' ||
		fail "$name: peak deviation $d1 kHz on the BCM2835, $d2 kHz on the BCM2711"
	# sim: N divider writes, S s of air, clock off at exit
	paste -d' ' <(tail -n 1 ref.wav.err) <(tail -n 1 other.wav.err) | awk '
		{ d = $2 - $14; exit !($1 == "sim:" && $13 == "sim:" && d <= 2 && d >= -2 && $5 == $17 &&
		                       $0 ~ /clock off at exit sim: .* clock off at exit$/) }' ||
		fail "$name: last lines [$(tail -n 1 ref.wav.err)] [$(tail -n 1 other.wav.err)]"
	if [[ $in == pkt* ]]; then
		want="APRS: $(cat msg.txt)"$'\n'"APRS: $(cat msg.txt)"
		[ "$(decoded ref.wav)" = "$want" ] || fail "$name: the BCM2835's packets decode as [$(decoded ref.wav)]"
		[ "$(decoded other.wav)" = "$want" ] || fail "$name: the BCM2711's packets decode as [$(decoded other.wav)]"
	fi
done

finish "zarn chip-model"
