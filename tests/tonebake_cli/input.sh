# Where tonebake takes its message: the built-in text, the last line of a file or of standard
# input (line feed kept, 399 characters per read), and the refusals: no such file, an unreadable
# or empty input, a message that makes no packet.
# $1: the model program (wav_model.cpp).
source "$(dirname "$0")/lib.sh"
MODEL=${1:?model program}

# same_as_model NAME WAV MESSAGE_FILE: the file is the one-frame default-modem run of the message.
same_as_model() {
	$EMU "$MODEL" 8000 1200 1200 2200 0 50 1 0 <"$3" >model.wav
	cmp -s "$2" model.wav || fail "$1: WAV differs from the model of its message"
}

# A file of three lines sends its third, line feed included.
printf 'QZ1ABC>QZ9XYZ:one\nQZ1ABC>QZ9XYZ:two\nQZ1ABC>QZ9XYZ:three\n' >three.txt
printf 'QZ1ABC>QZ9XYZ:three\n' >three.want
tb -r 8000 -o t.wav three.txt
expect "three lines" 0 "Audio sample rate set to 8000 samples / second.
Output file set to t.wav
Reading from three.txt ...
QZ1ABC>QZ9XYZ:three

"
same_as_model "three lines" t.wav three.want

# Standard input without a final line feed, as the usage text's example gives it.
printf 'QZ1ABC>WORLD:Hello, world!' >hello.txt
run $EMU "$TONEBAKE" -a 25 -r 8000 -o x.wav - <hello.txt
expect "standard input" 0 "Amplitude set to 25%.
Audio sample rate set to 8000 samples / second.
Output file set to x.wav
Reading from stdin ...
QZ1ABC>WORLD:Hello, world!
"
$EMU "$MODEL" 8000 1200 1200 2200 0 25 1 0 <hello.txt >model.wav
cmp -s x.wav model.wav || fail "standard input: WAV differs from the model"

# The built-in message.
tb -r 8000 -o b.wav
expect "built-in" 0 "Audio sample rate set to 8000 samples / second.
Output file set to b.wav
built in message...
$BUILTIN
"
printf '%s' "$BUILTIN" >builtin.txt
same_as_model "built-in" b.wav builtin.txt

# 399 characters are one read: a 399-character line is the message whole; with its line feed
# the line feed is a read of its own and becomes the whole message, which makes no packet.
# Of a 500-character line only the 101 characters after the first read remain.
info399=$(printf '%*s' 385 '' | tr ' ' 'i')
printf 'QZ1ABC>QZ9XYZ:%s' "$info399" >l399.txt
tb -r 8000 -o t.wav l399.txt
[ "$RC" = 0 ] || fail "399 characters: status $RC"
same_as_model "399 characters" t.wav l399.txt
printf 'QZ1ABC>QZ9XYZ:%s\n' "$info399" >l400.txt
rm -f t.wav
tb -o t.wav l400.txt
expect "399 characters and a line feed" 1 "Output file set to t.wav
Reading from l400.txt ...
${Y}ERROR - Can't make a packet of the message; no output file written.
"
[ -e t.wav ] && fail "399 characters and a line feed: a file was created"
tail101=$(printf 'QZ1ABC>QZ9XYZ:%*s' 87 '' | tr ' ' 't')
printf '%s%s' "$(printf '%*s' 399 '' | tr ' ' 'j')" "$tail101" >l500.txt
printf '%s' "$tail101" >l500.want
tb -r 8000 -o t.wav l500.txt
[ "${OUT##*...$'\n'}" = "$tail101"$'\n' ] || fail "500 characters: message line is not the last 101 characters"
same_as_model "500 characters" t.wav l500.want

# Files beyond the first are ignored.
tb -r 8000 -o t.wav three.txt hello.txt
expect "two files" 0 "Audio sample rate set to 8000 samples / second.
Output file set to t.wav
Warning: File(s) beyond the first are ignored.
Reading from three.txt ...
QZ1ABC>QZ9XYZ:three

"

# Refusals, each with status 1 and the old output file left as it was.
: >empty.txt
mkdir adir
printf 'QZ1ABC>qz9xyz:hi' >lower.txt
printf 'no colon here' >nocolon.txt
NOPKT="${Y}ERROR - Can't make a packet of the message; no output file written.
"
check_refused() { # NAME WANT_OUT WANT_ERR ARGS...
	local name=$1 want=$2 want_err=$3
	shift 3
	printf 'old' >t.wav
	tb -o t.wav "$@"
	expect "$name" 1 "$want"
	[ "$want_err" = "-" ] || expect_err "$name" "$want_err"
	[ "$(cat t.wav)" = old ] || fail "$name: the old output file was changed"
}
check_refused "missing file" "Output file set to t.wav
${Y}Can't open missing.txt for read.
" "" missing.txt
check_refused "empty file" "Output file set to t.wav
Reading from empty.txt ...
${Y}ERROR - No message: empty.txt is empty.
" "" empty.txt
check_refused "directory" "Output file set to t.wav
Reading from adir ...
${Y}Can't read adir.
" "Is a directory
" adir
check_refused "lower-case destination" "Output file set to t.wav
Reading from lower.txt ...
${R}Address has lower case letters. \"qz9xyz\" must be all upper case.
${R}Failed to create packet from text.  Bad destination address
$NOPKT" - lower.txt
check_refused "no colon" "Output file set to t.wav
Reading from nocolon.txt ...
$NOPKT" "" nocolon.txt

printf 'old' >t.wav
tb -o t.wav - # standard input is /dev/null: it ends at once
expect "empty standard input" 1 "Output file set to t.wav
Reading from stdin ...
${Y}ERROR - No message: standard input is empty.
"
[ "$(cat t.wav)" = old ] || fail "empty standard input: the old output file was changed"

# With nothing to send the message is not parsed: -n 0 writes the bare header even for a text
# that makes no packet.
tb -n 0 -o t.wav nocolon.txt
expect "-n 0 with no packet" 0 "Output file set to t.wav
Reading from nocolon.txt ...
"
[ "$(fsize t.wav)" = 44 ] || fail "-n 0 with no packet: not the bare header"

finish
