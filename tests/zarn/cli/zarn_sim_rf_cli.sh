# zarn-sim's RF report from outside: its options before the AIR file, the rf: line before the last
# sim: line, the timeline and spectrum files, and the figures of the rf: line against an
# independent reading of the timeline file (timeline_dft: the direct Fourier integral of the whole
# record, of the ideal frequency or of the clock's pulse train rebuilt edge by edge, sharing no
# code with the report).
# Usage: zarn_sim_rf_cli.sh TIMELINE_DFT
DFT=${1:?}
source "$(dirname "$0")/../../lib.sh" zsimrf
: "${ZARN_SIM:?}" "${TONEBAKE:?}"

# run ARGS...: standard input from /dev/null; leaves OUT, ERR (trailing line feeds dropped) and RC.
run() { capture "$@" </dev/null; trim_output; }
sim() { run $EMU "$ZARN_SIM" "$@"; }
line() { printf '%s\n' "$ERR" | tail -n "$1" | head -n 1; }  # line N from the end
# close GOT WANT TOLERANCE: both numbers, |GOT - WANT| <= TOLERANCE.
close() { awk -v g="$1" -v w="$2" -v t="$3" 'BEGIN { d = g - w; exit !(g == g + 0 && w == w + 0 && d <= t && -d <= t) }'; }

USAGE="Usage: $ZARN_SIM [OPTION]... AIR.wav [wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]]"
RF='^rf: carrier [0-9]+\.[0-9]{6} MHz measured [0-9]+\.[0-9]{6} MHz \(error [-+][0-9]+\.[0-9] Hz\), peak deviation [0-9]+\.[0-9]{2} kHz, 99% bandwidth [0-9]+\.[0-9] kHz, adjacent ±12\.5 kHz -?[0-9]+\.[0-9]/-?[0-9]+\.[0-9] dBc, ±25 kHz -?[0-9]+\.[0-9]/-?[0-9]+\.[0-9] dBc, strongest spur -?[0-9]+\.[0-9] dBc at [-+][0-9]+\.[0-9] kHz, strongest line within ±5 MHz -?[0-9]+\.[0-9] dBc at [-+][0-9]+\.[0-9] kHz, worst 100 kHz window -?[0-9]+\.[0-9] dBc at [-+][0-9]+\.[0-9] kHz, beyond ±5 MHz (none|-?[0-9]+\.[0-9] dBc at [0-9]+\.[0-9]{3} MHz \(filter [0-9]+\.[0-9] dB\)(; -?[0-9]+\.[0-9] dBc at [0-9]+\.[0-9]{3} MHz \(filter [0-9]+\.[0-9] dB\)){0,2})$'
SIM='^sim: [0-9]+ divider writes, [0-9]+\.[0-9]{3} s of air, clock off at exit$'

# wav FILE SAMPLES: a header and that many samples of silence.
wav() { { head -c 44 /dev/zero; head -c $(($2 * 2)) /dev/zero; } >"$1"; }
wav silence.wav 11025

# Options that zarn-sim doesn't know, or without their value: the option named, the usage line,
# status 1, and no AIR.
for args in "--nope air.wav silence.wav" "--timeline" "-x air.wav silence.wav"; do
	# shellcheck disable=SC2086
	sim $args
	[ "$RC" = 1 ] || fail "$args: status $RC"
	[ "$ERR" = "zarn-sim: unknown option ${args%% *}"$'\n'"$USAGE" ] || fail "$args: [$ERR]"
	[ ! -e air.wav ] || fail "$args: an AIR file was made"
done
# Options after the AIR file are zarn's: "--" ends zarn-sim's, and "-" is standard input.
sim --timeline=tl0.txt -- air.wav - 29.6
[ "$RC" = 0 ] && [ -s tl0.txt ] || fail "--timeline=FILE before --: status $RC, [$ERR]"
rm -f air.wav
# A file an option names that can't be made: refused before zarn runs.
sim --spectrum no/such/dir/s.txt air.wav silence.wav
[ "$RC" = 1 ] || fail "uncreatable spectrum: status $RC"
[ "$ERR" = "zarn-sim: can't create no/such/dir/s.txt: No such file or directory" ] || fail "uncreatable spectrum: [$ERR]"

# Silence on 144.8 MHz at 11025 Hz with one sub-period a sample (four blocks a sample): the
# carrier dithers between its neighbouring words one sample period at a time, which puts lines at
# +-11025 Hz.
sim --timeline tl.txt --spectrum sp.txt --blocks-per-second=44100 air.wav silence.wav 144.8 11025
[ "$RC" = 0 ] || fail "silence: status $RC: $ERR"
RFLINE=$(line 2)
[[ "$RFLINE" =~ $RF ]] || fail "silence: rf line [$RFLINE]"
[[ "$(line 1)" =~ $SIM ]] || fail "silence: last line [$(line 1)]"
[ "$(printf '%s\n' "$ERR" | grep -c '^rf: ')" = 1 ] || fail "silence: not one rf line"
field() { printf '%s' "$RFLINE" | sed -E "s|$1|\\1|"; }
err=$(field '.*\(error ([-+0-9.]+) Hz\).*')
spur=$(field '.*strongest spur (-?[0-9.]+) dBc.*')
spurAt=$(field '.*strongest spur -?[0-9.]+ dBc at ([-+0-9.]+) kHz.*')
adjLo=$(field '.*adjacent ±12\.5 kHz (-?[0-9.]+)/.*')
close "$err" 0 1 || fail "silence: carrier error $err Hz"

# The timeline: "ns word" lines in time order, the clock's words, the last line the end of the air;
# the control word on lines of its own, "# ns word", the first at the start (MASH 1, enabled).
awk '$1 == "#" { c++; if (c == 1 && ($2 != t || $3 != "0x5A000216")) bad++; next }
	NF != 2 || length($2) != 10 || $2 !~ /^0x[0-9A-F]+$/ || $1 < t { bad++ } { t = $1 } END { exit bad > 0 || NR < 20000 || c < 1 }' tl.txt ||
	fail "timeline: malformed or too short ($(wc -l <tl.txt) lines)"
# The spectrum: one line per bin of 119.2 Hz (500 MHz / 16 / 2^18) within +-5 MHz, centred on 0.
awk 'NF != 2 || ($1 - p) * ($1 - p) > 120.5 * 120.5 || ($1 - p) * ($1 - p) < 118.5 * 118.5 { if (NR > 1) bad++ }
	$1 == 0 { zero++ } { p = $1; if (NR == 1) f = $1 } END { exit bad > 0 || zero != 1 || f < -5e6 || f > -4.9999e6 || p > 5e6 || p < 4.9999e6 }' sp.txt ||
	fail "spectrum: malformed"

# The independent reading of the timeline: the same carrier, and the strongest spur a line at
# -11025 Hz (or +11025) of the power the report gives it, as the spectrum file does too.
run $EMU "$DFT" tl.txt 500e6 144.8e6 -11025 11025
[ "$RC" = 0 ] || fail "timeline_dft: status $RC: $ERR"
dftErr=$(printf '%s\n' "$OUT" | sed -nE 's/^carrier .* \(error ([-+0-9.]+) Hz\)$/\1/p')
close "$dftErr" "$err" 0.1 || fail "carrier: report $err Hz, timeline $dftErr Hz"
side=$(awk -v s="$spurAt" 'BEGIN { print (s < 0 ? "-11025" : "+11025") }')
close "$spurAt" "${side%025}.0" 0.1 || fail "spur at $spurAt kHz, not at the rate"
dftSpur=$(printf '%s\n' "$OUT" | sed -nE "s/^line at \\${side} Hz: (-?[0-9.]+) dBc$/\\1/p")
close "$dftSpur" "$spur" 0.5 || fail "spur: report $spur dBc, timeline $dftSpur dBc"
dftLo=$(printf '%s\n' "$OUT" | sed -nE 's/^line at -11025 Hz: (-?[0-9.]+) dBc$/\1/p')
close "$dftLo" "$adjLo" 0.5 || fail "adjacent channel below: report $adjLo dBc, the line in it $dftLo dBc"
# The spectrum file reads a line's power in 1.5 bins: its five bins about the line hold it all.
lineIn() { awk -v s="$1" '{ f[NR] = $1; p[NR] = 10 ^ ($2 / 10) }
	$1 * s > 0 && ($1 - s) * ($1 - s) <= 3600 * 2 { if (m == "" || p[NR] > p[m]) m = NR }
	END { for (i = m - 2; i <= m + 2; i++) sum += p[i]; printf "%.2f\n", 10 * log(sum / 1.5) / log(10) }' "$2"; }
fileSpur=$(lineIn "$side" sp.txt)
close "$fileSpur" "$spur" 0.2 || fail "spectrum file: $fileSpur dBc near $side Hz, report $spur dBc"

# Silence on 144.8 MHz at 48000 Hz, at the level of the clock's edges: four sub-periods a sample
# move the dither's line to +-192 kHz; the strongest spur (a line of the MASH's pattern) and the
# MASH's line near -2.4 MHz in the report and its spectrum file against the pulse train rebuilt
# from the timeline (the lines relative to the carrier's, which holds all but a few tenths of a
# percent of the power within +-5 MHz).
wav silence48.wav 960
# (The ideal engine: the RF report against the clock's pulse train, without a real engine's jitter.)
sim --engine=ideal --timeline tl48.txt --spectrum sp48.txt air.wav silence48.wav 144.8 48000
[ "$RC" = 0 ] || fail "silence at 48000 Hz: status $RC: $ERR"
RFLINE=$(line 2)
[[ "$RFLINE" =~ $RF ]] || fail "silence at 48000 Hz: rf line [$RFLINE]"
spur=$(field '.*strongest spur (-?[0-9.]+) dBc.*')
spurAt=$(field '.*strongest spur -?[0-9.]+ dBc at ([-+0-9.]+) kHz.*')
near=$(field '.*strongest line within ±5 MHz (-?[0-9.]+) dBc.*')
nearAt=$(field '.*strongest line within ±5 MHz -?[0-9.]+ dBc at ([-+0-9.]+) kHz.*')
awk -v s="$spur" -v n="$near" 'BEGIN { exit !(s < -40 && n > s) }' ||
	fail "silence at 48000 Hz: strongest spur $spur dBc, strongest line $near dBc"
# The MASH line: the spectrum file's strongest bin near -2.4 MHz (where the rf: line finds the
# strongest within +-5 MHz), the rebuilt pulse train's strongest reading within half a bin of it.
close "$nearAt" -2400 50 || fail "silence at 48000 Hz: strongest line at $nearAt kHz"
mashAt=$(awk '$1 > -2.5e6 && $1 < -2.3e6 && (m == "" || $2 > m) { m = $2; f = $1 } END { print f }' sp48.txt)
mash=$(lineIn "$mashAt" sp48.txt)
offsets=$(awk -v f="$mashAt" 'BEGIN { for (d = -60; d <= 60; d += 10) printf "%d ", f + d }')
spurHz=$(awk -v s="$spurAt" 'BEGIN { printf "%d", s * 1000 }')
# shellcheck disable=SC2086
run $EMU "$DFT" --edges tl48.txt 500e6 144.8e6 -192000 192000 $offsets
[ "$RC" = 0 ] || fail "timeline_dft --edges: status $RC: $ERR"
dftMash=$(printf '%s\n' "$OUT" | sed -n '4,$p' | awk '{ v = $5 + 0; if (m == "" || v > m) m = v } END { print m }')
close "$dftMash" "$mash" 0.5 || fail "edges: MASH line near $mashAt Hz: spectrum $mash dBc, pulse train $dftMash dBc"
awk -v m="$mash" 'BEGIN { exit !(m < -30 && m > -45) }' || fail "edges: MASH line near $mashAt Hz at $mash dBc"
# The dither's line at the sub-period rate, far below the one-sub-period ring's -24 dBc at +-48 kHz.
for at in -192000 +192000; do
	dither=$(printf '%s\n' "$OUT" | sed -nE "s/^line at \\${at} Hz: (-?[0-9.]+) dBc$/\\1/p")
	awk -v d="$dither" 'BEGIN { exit !(d == d + 0 && d < -34) }' || fail "edges: the dither's line at $at Hz: $dither dBc"
done
dftErr=$(printf '%s\n' "$OUT" | sed -nE 's/^carrier .* \(error ([-+0-9.]+) Hz\)$/\1/p')
# Over 21 ms of edges the carrier is known to a tick in 10 million: 14.5 Hz.
close "$dftErr" 0 15 || fail "edges: carrier error $dftErr Hz"
# The strongest spur's line in the spectrum file and in the pulse train, read as the MASH's.
spurHz=$(awk -v s="$spurHz" '($1 - s) * ($1 - s) < 200 * 200 && (m == "" || $2 > m) { m = $2; f = $1 } END { print f }' sp48.txt)
offsets=$(awk -v f="$spurHz" 'BEGIN { for (d = -60; d <= 60; d += 10) printf "%d ", f + d }')
# shellcheck disable=SC2086
run $EMU "$DFT" --edges tl48.txt 500e6 144.8e6 $offsets
dftSpur=$(printf '%s\n' "$OUT" | sed -n '2,$p' | awk '{ v = $5 + 0; if (m == "" || v > m) m = v } END { print m }')
fileSpur=$(lineIn "$spurHz" sp48.txt)
close "$dftSpur" "$fileSpur" 1.0 || fail "edges: spur at $spurAt kHz: spectrum $fileSpur dBc, pulse train $dftSpur dBc"
close "$fileSpur" "$spur" 0.3 || fail "spur at $spurAt kHz: spectrum file $fileSpur dBc, report $spur dBc"

# A packet at 48000 Hz on 29.6 MHz: the carrier from the report and from its timeline agree.
$EMU "$TONEBAKE" -r 48000 -o pkt.wav >/dev/null 2>&1 || fail "tonebake"
sim --timeline tl.txt air.wav pkt.wav 29.6 48000
[ "$RC" = 0 ] || fail "packet: status $RC"
RFLINE=$(line 2)
[[ "$RFLINE" =~ $RF ]] || fail "packet: rf line [$RFLINE]"
err=$(field '.*\(error ([-+0-9.]+) Hz\).*')
run $EMU "$DFT" tl.txt 500e6 29.6e6
dftErr=$(printf '%s\n' "$OUT" | sed -nE 's/^carrier .* \(error ([-+0-9.]+) Hz\)$/\1/p')
close "$err" 0 1 && close "$dftErr" "$err" 0.1 || fail "packet: carrier error: report $err Hz, timeline $dftErr Hz"

# A spectrum that can't be written: the error, status 1, and the report still last.
if [ -w /dev/full ]; then
	sim --spectrum /dev/full air.wav silence.wav
	[ "$RC" = 1 ] || fail "spectrum on a full disk: status $RC"
	printf '%s\n' "$ERR" | grep -qx "zarn-sim: can't write /dev/full: No space left on device" ||
		fail "spectrum on a full disk: no error line [$ERR]"
	[[ "$(line 1)" =~ $SIM ]] || fail "spectrum on a full disk: last line [$(line 1)]"
fi

# The engine's times (--block-load-ns, --transfer-ns) and the PWM FIFO (--fifo-depth, --dreq):
# zarn measures the engine before the carrier and holds each divider word long enough for it, so
# the carrier stays exact at loads of 600 ns too, the FIFO's threshold raised to bridge two loads.
# An engine whose FIFO is held at a threshold of 7 can't bridge them: it runs dry, the line says
# how many slots it missed, and zarn ends the transmission with the figures, status 255 (no
# carrier left on the air).
wav silence48.wav 96000
for c in "200 50 0 exact" "300 50 0 exact" "600 50 0 exact" "600 50 7 ends"; do
	read -r load transfer dreq what <<<"$c"
	[ "$dreq" = 0 ] && dreqOption=() || dreqOption=(--dreq="$dreq")
	sim --block-load-ns="$load" --transfer-ns="$transfer" --fifo-depth=16 "${dreqOption[@]}" air.wav silence48.wav 144.8 48000
	[[ "$(line 1)" =~ $SIM ]] || fail "engine $c: last line [$(line 1)]"
	if [ "$what" = exact ]; then
		[ "$RC" = 0 ] || fail "engine $c: status $RC [$ERR]"
		err=$(printf '%s\n' "$ERR" | sed -n 's/^rf: .*(error \([-+][0-9.]*\) Hz).*/\1/p')
		close "$err" 0 0.95 || fail "engine $c: carrier error $err Hz"
		! printf '%s\n' "$ERR" | grep -q 'ran dry' || fail "engine $c: the FIFO ran dry [$ERR]"
	else
		[ "$RC" = 255 ] || fail "engine $c: status $RC"
		[[ "$OUT" =~ the\ DMA\ engine\ fell\ behind\ the\ sample\ clock\ by\ [0-9]+\ ppm ]] || fail "engine $c: [$OUT]"
		[[ "$(line 2)" =~ ^sim:\ the\ PWM\ FIFO\ ran\ dry\ for\ [0-9]+\ word\ slots ]] || fail "engine $c: [$(line 2)]"
		air=$(printf '%s\n' "$ERR" | sed -n 's/^sim: .* divider writes, \([0-9.]*\) s of air.*/\1/p')
		awk -v a="$air" 'BEGIN { exit !(a < 2.0) }' || fail "engine $c: $air s of air before the end"
	fi
	rm -f air.wav
done
sim --dreq=0 air.wav silence.wav
[ "$RC" = 1 ] && [ ! -e air.wav ] || fail "--dreq=0: status $RC"

finish "zarn-sim RF report"
