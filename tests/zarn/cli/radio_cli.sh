#!/usr/bin/env bash
# zarn-sim's modelled radio from outside: each --radio option refuses what it doesn't take (status
# 1, the values it takes, no file made), its options need --radio, the rate must suit it, and
# the radio's file may be neither the input nor the AIR file; the options it takes give a file.
source "$(dirname "$0")/../../lib.sh" zsim-radio
: "${ZARN_SIM:?}" "${TONEBAKE:?}"
sim() { run $EMU "$ZARN_SIM" "$@" </dev/null; }

$EMU "$TONEBAKE" -r 11025 -o pkt.wav >/dev/null 2>&1 || fail "tonebake"

# Refused: the arguments before the AIR file | the first line of standard error.
while IFS='|' read -r args want; do
	rm -f rx.wav air.wav
	# shellcheck disable=SC2086
	sim $args air.wav pkt.wav 144.8 11025
	[ "$RC" = 1 ] || fail "$args: status $RC, expected 1"
	[ "$(printf '%s' "$ERR" | head -n 1)" = "$want" ] || fail "$args: said [$ERR], expected [$want]"
	[ -e rx.wav ] && fail "$args: the radio's file was made"
	[ -e air.wav ] && fail "$args: the AIR file was made"
done <<'TABLE'
--radio rx.wav --radio-channel=20|zarn-sim: --radio-channel=20: --radio-channel takes 12.5 or 25 (kHz)
--radio rx.wav --radio-port=fm|zarn-sim: --radio-port=fm: --radio-port takes voice or data
--radio rx.wav --radio-deemph=-1|zarn-sim: --radio-deemph=-1: --radio-deemph takes a time constant from 0 to 10000 microseconds (0: flat)
--radio rx.wav --radio-lowpass=6k|zarn-sim: --radio-lowpass=6k: --radio-lowpass takes a frequency from 100 to 100000 Hz
--radio rx.wav --radio-squelch=-5|zarn-sim: --radio-squelch=-5: --radio-squelch takes an opening time from 0 to 100000 milliseconds, or none
--radio rx.wav --radio-cnr=loud|zarn-sim: --radio-cnr=loud: --radio-cnr takes a carrier-to-noise ratio from -50 to 200 dB, or none
--radio rx.wav --radio-seed=-1|zarn-sim: --radio-seed=-1: --radio-seed takes a whole number from 0 to 18446744073709551615
--radio rx.wav --radio-highpass=5000|zarn-sim: --radio-highpass=5000: the high-pass lies below 0.45 of the sampling rate
--radio-squelch=50|zarn-sim: --radio-squelch sets the modelled radio: name its file with --radio=FILE
--radio-cnr 10 --radio-port data|zarn-sim: --radio-cnr sets the modelled radio: name its file with --radio=FILE
TABLE

# The rate: the modelled radio's discriminator runs at a multiple of it, from 1000 Hz.
sim --radio rx.wav air.wav pkt.wav 144.8 800
[ "$RC" = 1 ] || fail "--radio at 800 Hz: status $RC"
[ "$ERR" = $'zarn-sim: --radio: the modelled radio takes a sampling rate from 1000 to 192000 Hz\n' ] ||
	fail "--radio at 800 Hz: said [$ERR]"

# The radio's file is neither the input nor the AIR file (under another name too).
cp pkt.wav keep.wav
sim --radio pkt.wav air.wav pkt.wav 144.8 11025
[ "$RC" = 1 ] && [ "$ERR" = $'zarn-sim: pkt.wav is the input file; choose another name for the radio file\n' ] ||
	fail "radio file = input: status $RC, said [$ERR]"
run $EMU "$ZARN_SIM" --radio ./pkt.wav air.wav - 144.8 11025 <pkt.wav
[ "$RC" = 1 ] && [ "$ERR" = $'zarn-sim: ./pkt.wav is the input file (standard input); choose another name for the radio file\n' ] ||
	fail "radio file = standard input: status $RC, said [$ERR]"
cmp -s pkt.wav keep.wav || fail "the input was overwritten"
sim --radio ./air.wav air.wav pkt.wav 144.8 11025
[ "$RC" = 1 ] && [ "$ERR" = $'zarn-sim: ./air.wav is the AIR file (air.wav); choose another name for the radio file\n' ] ||
	fail "radio file = AIR file: status $RC, said [$ERR]"

# Taken, in either form, in any order: a radio file beside the AIR.
rm -f rx.wav
sim --radio-port data --radio=rx.wav --radio-channel 12.5 --radio-deemph=0 --radio-lowpass 4000 \
	--radio-highpass=10 --radio-squelch none --radio-cnr=30 --radio-seed 7 air.wav pkt.wav 144.8 11025
[ "$RC" = 0 ] || fail "every radio option: status $RC: $ERR"
[ -s rx.wav ] && [ "$(od -An -t u4 -j 24 -N 4 rx.wav | tr -d ' ')" = 11025 ] || fail "every radio option: no rx.wav at 11025 Hz"
# The same settings give the same file (the noise comes from the seed); another seed another.
cp rx.wav first.wav
sim --radio-port data --radio=rx.wav --radio-channel 12.5 --radio-deemph=0 --radio-lowpass 4000 \
	--radio-highpass=10 --radio-squelch none --radio-cnr=30 --radio-seed 7 air.wav pkt.wav 144.8 11025
cmp -s rx.wav first.wav || fail "the same seed gives another file"
sim --radio-port data --radio=rx.wav --radio-channel 12.5 --radio-deemph=0 --radio-lowpass 4000 \
	--radio-highpass=10 --radio-squelch none --radio-cnr=30 --radio-seed 8 air.wav pkt.wav 144.8 11025
cmp -s rx.wav first.wav && fail "another seed gives the same file"

# A file it can't write: the reason, status 1.
sim --radio /nonexistent/rx.wav air.wav pkt.wav 144.8 11025
[ "$RC" = 1 ] && [ "$ERR" = $'zarn-sim: can\'t create /nonexistent/rx.wav: No such file or directory\n' ] ||
	fail "unwritable radio file: status $RC, said [$ERR]"

finish "zarn-sim radio option"
