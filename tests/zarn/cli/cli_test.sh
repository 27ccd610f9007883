#!/usr/bin/env bash
# zarn's command line from outside, on the simulated chip: banner, usage, parameter lines, refused
# settings, an input that can't be opened, exit statuses, "exiting" once after a whole transmission
# and twice after SIGINT during one, and the carrier off at exit in every case.
source "$(dirname "$0")/../../lib.sh" zarn-cli
set -o pipefail

BANNER=$'\n\n************************************\nZARN transmitter v20140730 by QZ1ABC\n\n'

# The chip's report with its counts blanked (where the expected text blanks them too); the clock's
# state at exit stays. The RF report's figures are blanked too (zarn-sim's own tests check them),
# and what zarn measured of the DMA engine (its own tests check that).
normalise() {
	sed -E -e 's/^sim: [0-9]+ divider writes, [0-9.]+ s of air, /sim: N divider writes, T s of air, /' \
		-e 's/^rf: carrier .*/rf: R/' -e 's/^DMA engine: .*/DMA engine: E/'
}

# zarn-sim's standard error (err.txt) without its first line, which names the simulated DMA engine
# (zarn-sim's own tests check it).
sim_err() { sed '1{/^sim: DMA engine: /d}' err.txt; }

# expect NAME STATUS STDOUT STDERR -- ARGS...: runs zarn-sim and compares whole outputs.
expect() {
	local name=$1 status=$2 out=$3 err=$4
	shift 5
	$EMU "$ZARN_SIM" "$@" >out.txt 2>err.txt </dev/null
	local rc=$?
	[ "$rc" -eq "$status" ] || fail "$name: status $rc, expected $status"
	[ "$(cat out.txt; echo .)" == "$out." ] || fail "$name: stdout:"$'\n'"$(cat out.txt)"
	local got
	if [[ $err == *"sim: N divider writes"* ]]; then got=$(sim_err | normalise; echo .); else got=$(sim_err; echo .); fi
	[ "$got" == "$err." ] || fail "$name: stderr:"$'\n'"$(cat err.txt)"
}

sox -n -r 11025 -b 16 -c 1 in.wav synth 0.05 sine 400 vol 0.2
SIMLINE=$'sim: N divider writes, T s of air, clock off at exit\n'
# After a run that went on the air, the RF report comes before the chip's.
AIRED=$'rf: R\n'"$SIMLINE"
# Before the carrier, zarn's line of what it measured of the DMA engine.
ENGINE=$'DMA engine: E\n'

# Usage, from the simulated and from the real program (which touches nothing without arguments).
USAGE="Usage:
$ZARN_SIM wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]

Where:
wavfile is 16 bit 11025Hz Mono.  Set wavfile to '-' to use stdin.
freq is in Mhz (default 29.6)
sample rate of wav file in Hz (default 11025)
ppM is the frequency correction in parts per Million (default 0)
Deviation in kHz to set FM index (default 5)
pre-emphasys in us (default 400)
ToneL is the tone level (default 0.0)
ToneF is the tone frequency in Hz for CTCSS or tests (default: 110.9)

Play an empty file to transmit silence (or for frequency calibration)

Options, before wavfile (--name=value or --name value; -- ends them):
--timeout=SECONDS     end the transmission after SECONDS (default: no time-out)
--pin=N               the clock's pin: GPIO 4 (header pin 7, the default) or GPIO 20 (header pin 38)
--blocks-per-second=N the DMA engine's control blocks a second at most (default 800000): fewer divider changes a sample
--mash=STAGE          the clock's noise shaping, MASH 1 (the default), 2 or 3 (not confirmed on a Pi)
--measure             time the DMA engine, with no carrier, and say what the ring would be: [freq [sampling]] follow
--help, --version     this text, or the version, alone
"
expect usage 0 "" "$BANNER$USAGE$SIMLINE" -- air.wav
$EMU "$ZARN" >out.txt 2>err.txt
rc=$?
[ "$rc" -eq 0 ] || fail "real program without arguments: status $rc"
[ ! -s out.txt ] || fail "real program without arguments: stdout $(cat out.txt)"
[ "$(cat err.txt; echo .)" == "$BANNER${USAGE//$ZARN_SIM/$ZARN}." ] || fail "real program usage: $(cat err.txt)"

# The parameter lines.
expect defaults 0 $'exiting\n' "$BANNER$ENGINE"'Transmitting in.wav in ZARN on 29.6000 MHz with 0 ppM correction
Virtual frequency=29.6000
Deviation factor=13.5
ToneSampling 0.0101
'"$AIRED" -- air.wav in.wav
expect ppm-10 0 $'exiting\n' "$BANNER$ENGINE"'Transmitting in.wav in ZARN on 29.6000 MHz with -10 ppM correction
Virtual frequency=29.5997
Deviation factor=13.5
ToneSampling 0.0101
'"$AIRED" -- air.wav in.wav 29.6 11025 -10
expect 145MHz 0 $'exiting\n' "$BANNER$ENGINE"'Transmitting in.wav in ZARN on 145.0000 MHz with 0 ppM correction
Virtual frequency=145.0000
Deviation factor=0.6
ToneSampling 0.0101
'"$AIRED" -- air.wav in.wav 145
expect tone-level-0 0 $'exiting\n' "$BANNER$ENGINE"'Transmitting in.wav in ZARN on 29.6000 MHz with 0 ppM correction
Virtual frequency=29.6000
Deviation factor=13.5
Adding Tone frequency 110.9 Hz, level 0.0000
ToneSampling 0.0101
'"$AIRED" -- air.wav in.wav 29.6 11025 0 5 400 0
expect all-eight 0 $'exiting\n' "$BANNER$ENGINE"'Transmitting in.wav in ZARN on 50.0000 MHz with 2.5x ppM correction
Virtual frequency=50.0001
Deviation factor=2.8
Adding Tone frequency 67.0 Hz, level 0.1500
ToneSampling 0.0061
'"$AIRED" -- air.wav in.wav 50 11025 2.5x 3 0 0.15 67 ignored

# Settings refused after the banner, before the chip is touched: no carrier, no "exiting".
NOTHING=$'sim: 0 divider writes, 0.000 s of air, clock off at exit\n'
RANGE="is outside the range of the clock divider (0.1221 to 235.3 MHz)"
expect carrier-high 1 "" "${BANNER}Refused: carrier 236.0000 MHz $RANGE
$NOTHING" -- air.wav in.wav 236
expect carrier-low 1 "" "${BANNER}Refused: carrier 0.1200 MHz $RANGE
$NOTHING" -- air.wav in.wav 0.12
# A correction beyond +-1000 ppM is refused as such (the carrier it would give is not looked at);
# within it, a carrier that it takes out of the divider's range is refused for that.
PPM_RANGE="is outside -1000 to 1000 ppM"
expect ppm-high 1 "" "${BANNER}Refused: a correction of 2127.66 ppM $PPM_RANGE
$NOTHING" -- air.wav in.wav 235 11025 2127.66
expect ppm-low 1 "" "${BANNER}Refused: a correction of -1000.01 ppM $PPM_RANGE
$NOTHING" -- air.wav in.wav 29.6 11025 -1000.01
expect ppm-nan 1 "" "${BANNER}Refused: a correction of nan ppM $PPM_RANGE
$NOTHING" -- air.wav in.wav 29.6 11025 nan
expect carrier-ppm 1 "" "${BANNER}Refused: carrier 235.4352 MHz $RANGE
$NOTHING" -- air.wav in.wav 235.2 11025 1000
expect carrier-text 1 "" "${BANNER}Refused: carrier 0.0000 MHz $RANGE
$NOTHING" -- air.wav in.wav abc
expect rate-zero 1 "" "${BANNER}Refused: sampling rate 0 Hz is outside 1 to 200000 Hz
$NOTHING" -- air.wav in.wav 29.6 0
expect rate-negative 1 "" "${BANNER}Refused: sampling rate -8000 Hz is outside 1 to 200000 Hz
$NOTHING" -- air.wav in.wav 29.6 -8000
expect rate-high 1 "" "${BANNER}Refused: sampling rate 200001 Hz is outside 1 to 200000 Hz
$NOTHING" -- air.wav in.wav 29.6 200001
expect pre-emphasis 1 "" "${BANNER}Refused: a pre-emphasis of 125 us at 8000 Hz equals the sample period; choose another (0 for none)
$NOTHING" -- air.wav in.wav 29.6 8000 0 5 125
expect dev-nan 1 "" "${BANNER}Refused: a deviation of nan kHz can't be sent; dev must be a number other than 0
$NOTHING" -- air.wav in.wav 29.6 11025 0 nan
expect dev-large 1 "" "${BANNER}Refused: a deviation of 200 kHz takes full-scale audio out of the divider table at 29.6000 MHz; dev must be non-zero and at most 118.9 kHz
$NOTHING" -- air.wav in.wav 29.6 11025 0 200 400
expect p-emph-91 1 "" "${BANNER}Refused: a pre-emphasis of 91 us at 11025 Hz lifts full-scale audio at a deviation of 5 kHz out of the divider table at 29.6000 MHz; p-emph must be at most 86 or at least 96 us (0 for none), or dev at most 0.3084 kHz
$NOTHING" -- air.wav in.wav 29.6 11025 0 5 91
expect dev-beyond-float 1 "" "${BANNER}Refused: a deviation of 1e308 kHz takes full-scale audio out of the divider table at 29.6000 MHz; dev must be non-zero and at most 118.9 kHz
$NOTHING" -- air.wav in.wav 29.6 11025 0 1e308
expect tone-level-large 1 "" "${BANNER}Refused: a deviation of 5 kHz with a tone of level 100 takes full-scale audio out of the divider table at 29.6000 MHz; ToneL must be from -11.39 to 12.39, or dev at most 0.5976 kHz
$NOTHING" -- air.wav in.wav 29.6 11025 0 5 400 100
# The limits themselves are accepted.
# (in.wav is an 11025 Hz file: the rate that disagrees with its header is warned of.)
expect rate-200000 0 $'exiting\n' "$BANNER"'Warning: in.wav says 16-bit mono PCM at 11025 Hz; it is played as 16-bit mono PCM at 200000 Hz
'"$ENGINE"'Transmitting in.wav in ZARN on 29.6000 MHz with 0 ppM correction
Virtual frequency=29.6000
Deviation factor=13.5
ToneSampling 0.0006
'"$AIRED" -- air.wav in.wav 29.6 200000
expect carrier-235 0 $'exiting\n' "$BANNER$ENGINE"'Transmitting in.wav in ZARN on 235.0000 MHz with 0 ppM correction
Virtual frequency=235.0000
Deviation factor=0.2
ToneSampling 0.0101
'"$AIRED" -- air.wav in.wav 235

# An input that can't be opened or read: the system's reason, status 1, before the chip is touched.
expect unopenable 1 "" "${BANNER}Can't open missing/in.wav: No such file or directory
$NOTHING" -- air.wav missing/in.wav
expect folder 1 "" "${BANNER}Can't read .: Is a directory
$NOTHING" -- air.wav .
$EMU "$ZARN_SIM" air.wav - 144.8 <. >out.txt 2>err.txt
rc=$?
[ "$rc" -eq 1 ] && [ ! -s out.txt ] && [ "$(sim_err)" == "${BANNER}Can't read -: Is a directory
${NOTHING%$'\n'}" ] || fail "standard input a folder: status $rc, $(cat out.txt err.txt)"
$EMU "$ZARN_SIM" air.wav - <&- >out.txt 2>err.txt
rc=$?
[ "$rc" -eq 1 ] && [ ! -s out.txt ] && [ "$(sim_err)" == "${BANNER}Can't read -: Bad file descriptor
${NOTHING%$'\n'}" ] || fail "standard input closed: status $rc, $(cat out.txt err.txt)"
# With standard error or output closed, the AIR file must not take its descriptor (and the texts
# with it).
$EMU "$ZARN_SIM" air.wav in.wav >/dev/null 2>&1 </dev/null
cp air.wav air-open.wav
for closed in output error; do
	if [ $closed = output ]; then
		$EMU "$ZARN_SIM" air.wav in.wav >&- 2>err.txt </dev/null
	else
		$EMU "$ZARN_SIM" air.wav in.wav 2>&- >out.txt </dev/null
	fi
	rc=$?
	[ "$rc" -eq 0 ] && cmp -s air.wav air-open.wav || fail "standard $closed closed: status $rc, AIR differs"
done

# An AIR that can't be written: the reason of the first failure, status 1, the report after it.
# The disk full, and the file past the size limit (its signal ignored, so that the write fails).
sox -n -r 11025 -b 16 -c 1 long.wav synth 1 sine 400 vol 0.2
airfail() { # NAME REASON AIR [LIMIT]
	local name=$1 reason=$2 air=$3 limit=${4:-unlimited}
	(trap '' XFSZ; ulimit -f "$limit"; $EMU "$ZARN_SIM" "$air" long.wav >out.txt 2>err.txt </dev/null)
	local rc=$?
	[ "$rc" -eq 1 ] || fail "$name: status $rc, expected 1"
	[ "$(tail -n 2 err.txt | head -n 1)" == "zarn-sim: can't write $air: $reason" ] || fail "$name: $(tail -n 2 err.txt)"
	[ "$(tail -n 1 err.txt | normalise)" == "${SIMLINE%$'\n'}" ] || fail "$name: report $(tail -n 1 err.txt)"
	# The header keeps its provisional sizes (36 and 0): it claims no sample.
	if [ -f "$air" ]; then
		[ "$(od -An -t u4 -j 4 -N 4 "$air" | tr -d ' ')/$(od -An -t u4 -j 40 -N 4 "$air" | tr -d ' ')" == 36/0 ] ||
			fail "$name: header sizes after the failure: $(od -An -t u4 -j 4 -N 4 "$air") $(od -An -t u4 -j 40 -N 4 "$air")"
	fi
}
[ -w /dev/full ] && airfail "AIR on a full disk" "No space left on device" /dev/full
airfail "AIR past the file size limit" "File too large" big.wav 8

# A header that disagrees with what is played: one warning, and the same air as without it. A
# matching file prints nothing new (the "defaults" case above compares its whole output).
sox -n -r 44100 -b 16 -c 1 in44k.wav synth 0.05 sine 400 vol 0.2
sox -n -r 11025 -b 8 -c 2 stereo8.wav synth 0.05 sine 400 vol 0.2
{ printf 'not a WAV header, just some bytes of text.\n'; head -c 2000 /dev/zero; } >raw.bin
PARAMS='Virtual frequency=29.6000
Deviation factor=13.5
ToneSampling 0.0101
'
expect rate-mismatch 0 $'exiting\n' "${BANNER}Warning: in44k.wav says 16-bit mono PCM at 44100 Hz; it is played as 16-bit mono PCM at 11025 Hz
${ENGINE}Transmitting in44k.wav in ZARN on 29.6000 MHz with 0 ppM correction
$PARAMS$AIRED" -- air.wav in44k.wav
expect stereo-8-bit 0 $'exiting\n' "${BANNER}Warning: stereo8.wav says 8-bit stereo PCM at 11025 Hz; it is played as 16-bit mono PCM at 11025 Hz
${ENGINE}Transmitting stereo8.wav in ZARN on 29.6000 MHz with 0 ppM correction
$PARAMS$AIRED" -- air.wav stereo8.wav
expect no-header 0 $'exiting\n' "${BANNER}Warning: raw.bin has no WAV header; its bytes after the first 44 are played as 16-bit mono at 11025 Hz
${ENGINE}Transmitting raw.bin in ZARN on 29.6000 MHz with 0 ppM correction
$PARAMS$AIRED" -- air.wav raw.bin
$EMU "$ZARN_SIM" air.wav - <in44k.wav >out.txt 2>err.txt
grep -qx "Warning: standard input says 16-bit mono PCM at 44100 Hz; it is played as 16-bit mono PCM at 11025 Hz" err.txt ||
	fail "rate mismatch on standard input: $(cat err.txt)"
# What is sent stays as it was: the same bytes behind another header give the same AIR.
cp in44k.wav relabelled.wav
printf '\x11\x2b\x00\x00\x22\x56\x00\x00' | dd of=relabelled.wav bs=1 seek=24 conv=notrunc 2>/dev/null
$EMU "$ZARN_SIM" air-warned.wav in44k.wav >/dev/null 2>&1 </dev/null
$EMU "$ZARN_SIM" air-quiet.wav relabelled.wav >/dev/null 2>err.txt </dev/null
grep -q Warning err.txt && fail "relabelled to 11025 Hz: $(cat err.txt)"
cmp -s air-warned.wav air-quiet.wav || fail "the warning changed what was sent"

# An empty input and standard input ('-' or any path beginning with it).
: >empty.wav
expect empty 0 $'exiting\n' "$BANNER$ENGINE"'Transmitting empty.wav in ZARN on 29.6000 MHz with 0 ppM correction
Virtual frequency=29.6000
Deviation factor=13.5
ToneSampling 0.0101
'"$AIRED" -- air.wav empty.wav
for dash in - -stdin; do
	$EMU "$ZARN_SIM" air.wav "$dash" <in.wav >out.txt 2>err.txt
	rc=$?
	[ "$rc" -eq 0 ] || fail "stdin $dash: status $rc"
	[ "$(cat out.txt)" == "exiting" ] || fail "stdin $dash: stdout $(cat out.txt)"
	grep -q "^Transmitting $dash in ZARN" err.txt || fail "stdin $dash: $(cat err.txt)"
	cmp -s <(head -c 40 air.wav | tail -c 16) <(head -c 40 in.wav | tail -c 16) || fail "stdin $dash: AIR header"
	# Every sample aired: the AIR is at least as long as the input.
	[ "$(stat -c %s air.wav)" -ge "$(stat -c %s in.wav)" ] || fail "stdin $dash: AIR shorter than the input"
done

# SIGINT while zarn waits on its input: the 500 MHz re-set-up, "exiting" twice, status 0, and
# the carrier off. Standard input is a pipe held open; virtual time stands still during the read.
mkfifo feed
$EMU "$ZARN_SIM" air.wav - <feed >out.txt 2>err.txt &
pid=$!
exec 3>feed
head -c 20044 in.wav >&3 2>/dev/null || cat in.wav >&3
for _ in $(seq 100); do grep -q '^ToneSampling' err.txt && break; sleep 0.05; done
sleep 0.3
kill -INT "$pid"
wait "$pid"
rc=$?
exec 3>&-
[ "$rc" -eq 0 ] || fail "SIGINT: status $rc"
[ "$(cat out.txt)" == $'exiting\nexiting' ] || fail "SIGINT: stdout $(cat out.txt)"
[ "$(tail -n 1 err.txt | normalise)" == "${SIMLINE%$'\n'}" ] || fail "SIGINT: $(tail -n 1 err.txt)"
grep -q '^sim: [1-9][0-9]* divider writes, 0\.0[0-9]* s of air' err.txt || fail "SIGINT: no air before it: $(tail -n 1 err.txt)"

finish "zarn command-line"
