# The WAV file byte for byte: tonebake's output against an independent model of the audio, for
# each modem set-up, option overrides, amplitudes, repeat counts and the zero-bit run-in.
# $1: the model program (wav_model.cpp).
source "$(dirname "$0")/lib.sh"
MODEL=${1:?model program}

printf '%s' "$BUILTIN" >builtin.txt
printf '%s' 'QZ1ABC>QZ9XYZ:hello' >short.txt
printf '%s' 'QZ1ABC-15>QZ9XYZ-3,QZ2KLM*,QZ3NOP-2*,QZ4QRS:!4401.14NS08120.83E#' >path.txt
printf '%s' 'QZ1ABC>QZ9XYZ:100% %s %d %n %%' >percent.txt
# Information bytes that force bit stuffing inside and across bytes (0x7E, 0xFF, 0x3F 0xF8).
printf 'QZ1ABC>QZ9XYZ:~\377?\370~~' >stuffing.txt

# Columns: tonebake arguments | model: rate bit-rate mark space modulation amplitude count zeros |
# message file (given as the file argument)
while IFS='|' read -r args model msg; do
	rm -f t.wav m.wav
	# shellcheck disable=SC2086
	tb $args -o t.wav "$msg"
	[ "$RC" = 0 ] || { fail "$args $msg: status $RC: $OUT"; continue; }
	# shellcheck disable=SC2086
	$EMU "$MODEL" $model <"$msg" >m.wav
	cmp -s t.wav m.wav || fail "$args $msg: WAV differs from the model ($(cmp t.wav m.wav 2>&1))"
done <<'TABLE'
-r 8000|8000 1200 1200 2200 0 50 1 0|builtin.txt
-n 1|44100 1200 1200 2200 0 50 1 0|builtin.txt
-n 3 -r 11025|11025 1200 1200 2200 0 50 3 0|short.txt
-r 48000 -n 2|48000 1200 1200 2200 0 50 2 0|path.txt
-B 300 -r 8000 -n 2|8000 300 1600 1800 0 50 2 0|short.txt
-B 9600 -r 48000 -n 2|48000 9600 1200 2200 2 50 2 0|path.txt
-B 9600 -r 44100 -a 100|44100 9600 1200 2200 2 100 1 0|short.txt
-B 2400 -r 22050|22050 2400 1200 2200 0 50 1 0|short.txt
-B 300 -B 600 -r 8000|8000 600 1600 1800 0 50 1 0|short.txt
-B 9600 -B 1200 -r 16000|16000 1200 1200 2200 2 50 1 0|short.txt
-B 9600 -B 300 -r 8000|8000 300 1600 1800 2 50 1 0|short.txt
-B 8000 -r 8000|8000 8000 1200 2200 0 50 1 0|short.txt
-a 0 -r 8000|8000 1200 1200 2200 0 0 1 0|short.txt
-a 100 -r 8000|8000 1200 1200 2200 0 100 1 0|short.txt
-a 25 -r 12345|12345 1200 1200 2200 0 25 1 0|percent.txt
-z 12 -n 2 -r 8000|8000 1200 1200 2200 0 50 2 12|short.txt
-z 12000 -B 9600 -r 48000|48000 9600 1200 2200 2 50 1 12000|short.txt
-r 8000 -n 2|8000 1200 1200 2200 0 50 2 0|stuffing.txt
TABLE

# The console side of a run: each repetition prints the message line, "%" and all, unchanged.
tb -n 3 -r 8000 -o t.wav percent.txt
expect "-n 3 console" 0 "Audio sample rate set to 8000 samples / second.
Output file set to t.wav
Reading from percent.txt ...
QZ1ABC>QZ9XYZ:100% %s %d %n %%
QZ1ABC>QZ9XYZ:100% %s %d %n %%
QZ1ABC>QZ9XYZ:100% %s %d %n %%
"

# Repetitions run on in one stream: the run of -n 2 begins with the whole run of -n 1, and the
# second repetition is not a copy of the first (level, phase and bit clock carry over).
tb -n 1 -r 8000 -o one.wav short.txt
tb -n 2 -r 8000 -o two.wav short.txt
n1=$(($(fsize one.wav) - 44)) n2=$(($(fsize two.wav) - 44))
cmp -s <(tail -c +45 one.wav) <(tail -c +45 two.wav | head -c "$n1") || fail "-n 2 does not begin with the -n 1 audio"
[ "$n2" -ge $((2 * n1 - 4)) ] && [ "$n2" -le $((2 * n1 + 4)) ] || fail "-n 2 audio is $n2 bytes for $n1 per frame"
cmp -s <(tail -c +45 one.wav) <(tail -c +45 two.wav | tail -c +$((n1 + 1))) && fail "second repetition restarted the modem state"

# No -n sends the message once; -n 0 and negative counts send nothing: the bare 44-byte header
# with the sizes 36 and 0, and no message line.
tb -r 8000 -o none.wav short.txt
cmp -s none.wav one.wav || fail "a run without -n differs from -n 1"
for n in 0 -3; do
	tb -n "$n" -o zero.wav short.txt
	expect "-n $n" 0 "Output file set to zero.wav
Reading from short.txt ...
"
	[ "$(fsize zero.wav)" = 44 ] && [ "$(le32 zero.wav 4)" = 36 ] && [ "$(le32 zero.wav 40)" = 0 ] ||
		fail "-n $n: not a bare header with sizes 36 and 0"
done

finish
