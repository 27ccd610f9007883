# The users' own check: tonebake's audio, converted with sox to the decoder's 22050 Hz raw input,
# decodes in multimon-ng to exactly the packets sent, every repetition of them.
source "$(dirname "$0")/lib.sh"
command -v multimon-ng >/dev/null && command -v sox >/dev/null || { echo "multimon-ng and sox are needed"; exit 1; }

# decode DEMOD [multimon-ng flags]: decodes t.wav; leaves the decoder's standard output in DEC.
decode() {
	local demod=$1
	shift
	sox -V1 t.wav -t raw -r 22050 -e signed-integer -b 16 -c 1 t.raw
	DEC=$(multimon-ng -q "$@" -t raw -a "$demod" t.raw 2>/dev/null; printf x)
	DEC=${DEC%x}
}

# repeat N TEXT: leaves TEXT N times in REP.
repeat() { local i; REP=; for ((i = 0; i < $1; i++)); do REP+=$2; done; }

PATHMSG='QZ1ABC-15>QZ9XYZ,QZ2KLM*,QZ3NOP-2*,QZ4QRS:!4401.14NS08120.83E#'
LONG="QZ1ABC>QZ9XYZ,QZ2KLM-7:$(printf '%*s' 376 '' | tr ' ' '~')"  # 399 characters, flags as data
printf '%s' "$PATHMSG" >path.txt
printf '%s' "$LONG" >long.txt
printf '%s' "$BUILTIN" >builtin.txt

# In its packet mode (-A) the decoder prints each frame as monitor text, heard marks included.
# Columns: tonebake arguments | demodulator | message file | frames expected to decode
while IFS='|' read -r args demod msg want; do
	# shellcheck disable=SC2086
	tb $args -n 5 -o t.wav "$msg"
	[ "$RC" = 0 ] || { fail "$args: status $RC"; continue; }
	decode "$demod" -A
	repeat "$want" "APRS: $(cat "$msg")"$'\n'
	if [ "$DEC" != "$REP" ]; then
		fail "$args $msg: $demod decoded [$DEC], expected $want frames"
	fi
done <<'TABLE'
-r 11025|AFSK1200|builtin.txt|5
-r 22050|AFSK1200|path.txt|5
-r 44100|AFSK1200|builtin.txt|5
-r 48000|AFSK1200|path.txt|5
-r 8000|AFSK1200|path.txt|5
-r 12345|AFSK1200|builtin.txt|5
-r 47999|AFSK1200|long.txt|5
-r 44100 -a 100|AFSK1200|long.txt|5
-r 22050 -a 10|AFSK1200|builtin.txt|5
-r 44100 -z 12|AFSK1200|path.txt|5
-B 9600 -r 48000|FSK9600|path.txt|5
-B 9600 -r 44100|FSK9600|builtin.txt|5
-B 9600 -r 44100|FSK9600|long.txt|5
-B 9600 -r 22050|FSK9600|path.txt|5
-B 9600 -r 48000 -z 100|FSK9600|builtin.txt|5
-B 9600 -r 11025|FSK9600|path.txt|0
TABLE
# The last row records a limit of the sample rate, not of the framing: at 11025 samples per second
# a 9600 bit/s bit lasts one or two samples of a square wave, a timing jitter of most of a bit,
# which the decoder's clock recovery does not follow. 300 bit/s has no multimon-ng demodulator
# and is covered by the byte-for-byte tests only.

# Its plain mode prints a header line per frame, then the information.
tb -r 44100 -n 2 -o t.wav
decode AFSK1200
want="AFSK1200: fm QZ1ABC-1 to BEACON-0 via QZ2KLM-2 UI  pid=F0
This is the tonebake + zarn by qz1abc for Raspberry
"
[ "$DEC" = "$want$want" ] || fail "plain mode: decoded [$DEC]"

finish
