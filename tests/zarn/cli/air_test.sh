#!/usr/bin/env bash
# What zarn puts on the air, heard through the simulated chip's FM discriminator (the AIR file that
# zarn-sim writes, +32767 = +dev kHz off the carrier asked for): a sine comes out as a sine of the
# amplitude the deviation gives, a positive sample lowers the frequency, the pre-emphasis raises
# the highs as its time constant says, and silence is the carrier asked for at any frequency.
source "$(dirname "$0")/../../lib.sh" zarn-air
set -o pipefail

samples() { od -An -v -t d2 -j 44 -w2 "$1"; }

# constant WAV VALUE: one second at 11025 Hz of one sample value (any 44 bytes make the header).
constant() { perl -e 'print "\0" x 44, pack("s<*", ($ARGV[0]) x 11025)' -- "$2" >"$1"; }

# air OUT IN ARGS...: the AIR of IN through zarn-sim with zarn's arguments after the input.
air() {
	local out=$1 in=$2
	shift 2
	$EMU "$ZARN_SIM" --engine=ideal "$out" "$in" "$@" >/dev/null 2>err.txt || { fail "zarn-sim $in $*: $(cat err.txt)"; return 1; }
}

# amplitude WAV FREQ: amplitude of the FREQ Hz component over 8820 samples (0.8 s, a whole number
# of cycles for the frequencies used) from sample 1000 on.
amplitude() {
	samples "$1" | awk -v f="$2" 'NR > 1000 && NR <= 9820 {
		w = 2 * 3.14159265358979 * f * (NR - 1) / 11025; s += $1 * sin(w); c += $1 * cos(w); n++ }
		END { printf "%.1f\n", 2 * sqrt(s * s + c * c) / n }'
}

# polarity IN AIR: the sign of the correlation between input and AIR at the lag (0 to 4 samples)
# where it is strongest.
polarity() {
	paste <(samples "$1") <(samples "$2") | awk 'NR > 1000 && NR <= 9820 { x[NR] = $1; y[NR] = $2 }
		END { best = 0; for (L = 0; L <= 4; L++) { r = 0; for (j = 1001; j + L <= 9820; j++) r += x[j] * y[j + L]
		      if (r * r > best * best) best = r }
		      print (best < 0 ? "negative" : "positive") }'
}

# mean WAV: the mean sample from 1000 to 9820.
mean() { samples "$1" | awk 'NR > 1000 && NR <= 9820 { s += $1; n++ } END { printf "%.1f\n", s / n }'; }

# within GOT WANT TOLERANCE: GOT is a number and |GOT - WANT| <= TOLERANCE x |WANT|.
within() {
	[[ $1 =~ ^-?[0-9]+(\.[0-9]+)?$ ]] || return 1
	awk -v g="$1" -v w="$2" -v t="$3" 'BEGIN { d = g - w; if (d < 0) d = -d; if (w < 0) w = -w; exit !(d <= t * w) }'
}

# The deviation factor dev x 2368 / f^2 moves the carrier by 1.15625 x dev kHz at full scale, so
# the AIR (32767 = dev kHz) reads 1.15625 x the input whatever the carrier and the deviation.
GAIN=1.15625
for f in 500 3000; do
	sox -n -r 11025 -b 16 -c 1 "sine$f.wav" synth 1 sine "$f" vol 0.3
done
in500=$(amplitude sine500.wav 500)
for args in "29.6 11025 0 5 0" "145 11025 0 5 0" "29.6 11025 0 2.5 0" "7.1 11025 0 3 0"; do
	# shellcheck disable=SC2086
	air air.wav sine500.wav $args || continue
	got=$(amplitude air.wav 500)
	want=$(awk -v a="$in500" -v g="$GAIN" 'BEGIN { print a * g }')
	within "$got" "$want" 0.03 || fail "500 Hz sine, arguments $args: amplitude $got, expected $want"
	[ "$(polarity sine500.wav air.wav)" == negative ] || fail "500 Hz sine, arguments $args: polarity"
done

# A steady positive sample lowers the frequency, a negative one raises it.
constant plus.wav 16384
constant minus.wav -16384
for c in "plus.wav -1" "minus.wav 1"; do
	set -- $c
	air air.wav "$1" || continue
	got=$(mean air.wav)
	want=$(awk -v s="$2" -v g="$GAIN" 'BEGIN { print s * g * 16384 }')
	within "$got" "$want" 0.01 || fail "steady $1: AIR mean $got, expected $want"
done

# Pre-emphasis: against the same run without it, the highs rise by |1 + (1 - z^-1) / (k - 1)|,
# k = 400 us x 11025 Hz = 4.41: 1.015 at 500 Hz, 1.365 at 3000 Hz.
for case in "500 1.0152" "3000 1.3651"; do
	set -- $case
	air flat.wav "sine$1.wav" 29.6 11025 0 5 0 || continue
	air emph.wav "sine$1.wav" 29.6 11025 0 5 400 || continue
	ratio=$(awk -v a="$(amplitude emph.wav "$1")" -v b="$(amplitude flat.wav "$1")" 'BEGIN { print a / b }')
	within "$ratio" "$2" 0.01 || fail "pre-emphasis at $1 Hz: gain $ratio, expected $2"
done

# Silence and an added tone: the tone alone, weighted by its level, at its own 300 Hz (phase steps
# of 300 / 11025, running on across the cycles).
constant silence.wav 0
air air.wav silence.wav 29.6 11025 0 5 0 || true
[ "$(samples air.wav | awk 'NR > 1000 && NR <= 9820 && ($1 > 3 || $1 < -3) { n++ } END { print n + 0 }')" -eq 0 ] ||
	fail "silence is not the plain carrier"
# Silence reads the carrier asked for, within 1 Hz (6.6), where the divider's own steps lie up to
# 5 kHz away from it.
for f in 50.5 144.39 144.8 145.5; do
	air air.wav silence.wav "$f" 11025 0 5 0 || continue
	got=$(mean air.wav)
	awk -v m="$got" 'BEGIN { exit !(m >= -6.6 && m <= 6.6) }' || fail "silence on $f MHz: AIR mean $got"
done
air air.wav silence.wav 29.6 11025 0 5 0 0.2 300 || true
got=$(amplitude air.wav 300)
within "$got" "$(awk -v g="$GAIN" 'BEGIN { print 0.2 * 32767 * g }')" 0.05 || fail "tone at level 0.2: amplitude $got"

finish "zarn AIR"
