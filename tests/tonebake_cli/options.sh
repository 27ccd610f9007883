# tonebake's options from outside: each option's line, its range and the run it leaves behind,
# the usage text on parser errors and unknown long options, and the -o rules.
source "$(dirname "$0")/lib.sh"

O='Output file set to x.wav\nbuilt in message...\n'   # the tail of every accepted no-frame run

# Accepted values: -n 0 sends nothing, so each run is quick and leaves the bare header.
# Columns: arguments | standard output before the tail
while IFS='|' read -r args want; do
	rm -f x.wav
	# shellcheck disable=SC2086
	tb $args -n 0 -o x.wav
	printf -v want "$want$O"
	expect "accepted: $args" 0 "$want"
	[ -f x.wav ] && [ "$(fsize x.wav)" = 44 ] || fail "accepted: $args: no 44-byte file"
done <<'TABLE'
-a 0|Amplitude set to 0%%.\n
-a 100|Amplitude set to 100%%.\n
-a loud|Amplitude set to 0%%.\n
-a 42dB|Amplitude set to 42%%.\n
-B 100|Data rate set to 100 bits / second.\n
-B 10000|Data rate set to 10000 bits / second.\n
-B 2400|Data rate set to 2400 bits / second.\n
-B 9600|Data rate set to 9600 bits / second.\nUsing scrambled baseband signal rather than AFSK.\n
-r 8000|Audio sample rate set to 8000 samples / second.\n
-r 48000|Audio sample rate set to 48000 samples / second.\n
-z 8|Send 8 zero bits before frame flag.\n
-z 12000|Send 12000 zero bits before frame flag.\n
-a 10 -a 20|Amplitude set to 10%%.\nAmplitude set to 20%%.\n
TABLE

# A bit shorter than two samples: a warning after the options, and the run goes on; from two
# samples a bit on, none (the accepted runs above).
# Columns: arguments | standard output before "built in message..."
while IFS='|' read -r args want; do
	rm -f x.wav
	# shellcheck disable=SC2086
	tb $args -n 0 -o x.wav
	printf -v want "$want"
	expect "warned: $args" 0 "${want}built in message...
"
	[ -f x.wav ] && [ "$(fsize x.wav)" = 44 ] || fail "warned: $args: no 44-byte file"
done <<'TABLE'
-B 9600 -r 11025|Data rate set to 9600 bits / second.\nUsing scrambled baseband signal rather than AFSK.\nAudio sample rate set to 11025 samples / second.\nOutput file set to x.wav\nWarning: At 11025 samples / second a bit of 9600 bits / second lasts fewer than two samples, too few for a decoder to be sure of its timing: use -r 19200 or more.\n
-B 8000 -r 8000|Data rate set to 8000 bits / second.\nAudio sample rate set to 8000 samples / second.\nOutput file set to x.wav\nWarning: At 8000 samples / second a bit of 8000 bits / second lasts fewer than two samples, too few for a decoder to be sure of its timing: use -r 16000 or more.\n
-r 8000 -B 4001|Audio sample rate set to 8000 samples / second.\nData rate set to 4001 bits / second.\nOutput file set to x.wav\nWarning: At 8000 samples / second a bit of 4001 bits / second lasts fewer than two samples, too few for a decoder to be sure of its timing: use -r 8002 or more.\n
TABLE
for args in "-B 9600 -r 48000" "-B 9600 -r 19200" "-r 8000 -B 4000" "-B 9600 -r 11025 -B 1200"; do
	# shellcheck disable=SC2086
	tb $args -n 0 -o x.wav
	case "$OUT" in *Warning*) fail "$args: warned: [$OUT]" ;; esac
	[ "$RC" = 0 ] || fail "$args: status $RC"
done

# Refused values: the option's line with the value as read, then its message; status 1, no file,
# and nothing after the refused option is read.
# Columns: arguments | whole standard output
while IFS='|' read -r args want; do
	rm -f x.wav
	# shellcheck disable=SC2086
	tb $args -o x.wav
	printf -v want "$want" "$Y"
	expect "refused: $args" 1 "$want"
	[ -e x.wav ] && fail "refused: $args: a file was created"
done <<'TABLE'
-a 101|Amplitude set to 101%%.\n%sAmplitude must be in range of 0 to 100.\n
-a -1|Amplitude set to -1%%.\n%sAmplitude must be in range of 0 to 100.\n
-a 4294967346|Amplitude set to 2147483647%%.\n%sAmplitude must be in range of 0 to 100.\n
-a -4294967246|Amplitude set to -2147483648%%.\n%sAmplitude must be in range of 0 to 100.\n
-a 150 -B 1|Amplitude set to 150%%.\n%sAmplitude must be in range of 0 to 100.\n
-B 99|Data rate set to 99 bits / second.\n%sUse a more reasonable bit rate in range of 100 - 10000.\n
-B 10001|Data rate set to 10001 bits / second.\n%sUse a more reasonable bit rate in range of 100 - 10000.\n
-B fast|Data rate set to 0 bits / second.\n%sUse a more reasonable bit rate in range of 100 - 10000.\n
-r 7999|Audio sample rate set to 7999 samples / second.\n%sUse a more reasonable audio sample rate in range of 8000 - 48000.\n
-r 48001|Audio sample rate set to 48001 samples / second.\n%sUse a more reasonable audio sample rate in range of 8000 - 48000.\n
-z 7|Send 7 zero bits before frame flag.\n%sUse a more reasonable value.\n
-z 12001|Send 12001 zero bits before frame flag.\n%sUse a more reasonable value.\n
-z -8|Send -8 zero bits before frame flag.\n%sUse a more reasonable value.\n
-B 9600 -r 8000|Data rate set to 9600 bits / second.\nUsing scrambled baseband signal rather than AFSK.\nAudio sample rate set to 8000 samples / second.\nOutput file set to x.wav\n%sThe bit rate 9600 is above the audio sample rate 8000: use a lower -B or a higher -r.\n
-r 8000 -B 8001|Audio sample rate set to 8000 samples / second.\nData rate set to 8001 bits / second.\nOutput file set to x.wav\n%sThe bit rate 8001 is above the audio sample rate 8000: use a lower -B or a higher -r.\n
TABLE

# An option refused before -o: the -o after it is never read.
rm -f x.wav
tb -a 150 -o x.wav
expect "-a 150 stops the run" 1 "Amplitude set to 150%.
${Y}Amplitude must be in range of 0 to 100.
"
[ -e x.wav ] && fail "-a 150 -o x.wav created the file"

# Parser errors and long options: the usage text, status 1, no file.
USAGE=$(usage_text "$TONEBAKE"; printf x); USAGE=${USAGE%x}
# Columns: arguments | standard output before the usage text | text expected on standard error
while IFS='|' read -r args pre errpart; do
	rm -f x.wav
	# shellcheck disable=SC2086
	tb $args
	printf -v pre "$pre"
	expect "usage: $args" 1 "$pre$USAGE"
	case "$ERR" in *"$errpart"*) ;; *) fail "usage: $args: standard error [$ERR] lacks [$errpart]" ;; esac
	[ -e x.wav ] && fail "usage: $args: a file was created"
done <<'TABLE'
-? -o x.wav||invalid option
-x -o x.wav||invalid option
-o x.wav -a|Output file set to x.wav\n|requires an argument
--bogus -o x.wav||unrecognized option
--future1 1 -o x.wav|?? getopt returned character code 00 ??\n|
--future2 -o x.wav|?? getopt returned character code 00 ??\n|
--future3 1 -o x.wav|?? getopt returned character code 0143 ??\n|
TABLE

# No -o, or an empty one: the error, then the usage text; the message is taken first.
tb -n 0
expect "no -o" 1 "built in message...
${Y}ERROR: The -o ouput file option must be specified.
$USAGE"
tb -o "" -n 0
expect "empty -o" 1 "Output file set to 
built in message...
${Y}ERROR: The -o ouput file option must be specified.
$USAGE"
tb -n 0 missing.txt
expect "no -o and no message file" 1 "${Y}Can't open missing.txt for read.
"
# Standard input is read to its end even when -o is missing: the writer must not see a
# broken pipe.
head -c 300000 /dev/zero | tr '\0' 'A' >big.txt
( cat big.txt && echo "finished" >writer.done ) | $EMU "$TONEBAKE" - >/dev/null 2>&1
[ -f writer.done ] || fail "standard input not read to its end without -o"

finish
