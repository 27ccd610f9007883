# The WAV file as a file: the header's numbers, replacing an old file, the paths that -o takes,
# every way writing can fail (no folder, a full disk, a size limit hit in the audio), and a FIFO,
# which takes the audio but can't seek.
source "$(dirname "$0")/lib.sh"

# header RATE DATASIZE: the 44 header bytes tonebake writes for a mono 16-bit file.
header() {
	local r=$1 d=$2
	printf 'RIFF'; le32_bytes $((d + 36)); printf 'WAVEfmt '; le32_bytes 16
	printf '\001\000\001\000'; le32_bytes "$r"; le32_bytes $((2 * r)); printf '\002\000\020\000'
	printf 'data'; le32_bytes "$d"
}
le32_bytes() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }

# A run without frames is the header alone, whole, for the default rate and the range ends;
# an existing longer file is cut to it.
for r in 44100 8000 48000; do
	head -c 5000 /dev/urandom >h.wav
	tb -r "$r" -n 0 -o h.wav
	cmp -s h.wav <(header "$r" 0) || fail "-r $r -n 0: header is $(od -A d -t x1 h.wav | head -3)"
done
# With a frame: the sizes count the audio after the header.
tb -r 8000 -o f.wav
d=$(($(fsize f.wav) - 44))
[ "$d" -gt 0 ] && [ $((d % 2)) = 0 ] || fail "frame run: $d bytes of audio, not whole samples"
cmp -s <(head -c 44 f.wav) <(header 8000 "$d") || fail "frame run: header does not give the sizes $((d + 36)) and $d"

# -o - names a file called "-"; standard output carries only the messages.
tb -n 0 -o -
[ "$RC" = 0 ] && [ -f ./- ] && [ "$(fsize ./-)" = 44 ] || fail "-o -: no file named -"
case "$OUT" in *RIFF*) fail "-o -: WAV data on standard output" ;; esac

# Paths of any length: 1200 characters in six folders, printed whole.
long=.
for i in 1 2 3 4 5 6; do long="$long/$(printf "%0200d" "$i")"; done
mkdir -p "$long"
long="$long/$(printf 'w%.0s' $(seq 190)).wav"
tb -n 1 -r 8000 -o "$long"
expect "long path" 0 "Audio sample rate set to 8000 samples / second.
Output file set to $long
built in message...
$BUILTIN
"
cmp -s "$long" f.wav || fail "long path: not the same file as a short path gives"

# A folder that does not exist: the open message, the system's text, the closing message; no file.
tb -n 0 -o nodir/x.wav
expect "missing folder" 1 "Output file set to nodir/x.wav
built in message...
${Y}Couldn't open file for write: nodir/x.wav
${Y}ERROR - Can't open output file.
"
expect_err "missing folder" "No such file or directory
"
[ -e nodir ] && fail "missing folder: something was created"

# A full disk shows at the header, before any audio is made.
if [ -w /dev/full ]; then
	tb -o /dev/full
	expect "full disk" 1 "Output file set to /dev/full
built in message...
${Y}Couldn't write header to: /dev/full
${Y}ERROR - Can't open output file.
"
	expect_err "full disk" "No space left on device
"
else
	echo "note: /dev/full not writable here; full-disk case not run"
fi

# Audio that can't be written (a file size limit hit in the middle of the frames) is an error,
# not success; the header keeps its provisional sizes, which mark a file whose writer stopped.
(
	trap '' XFSZ
	ulimit -f 40 # 40 blocks: room for the header and part of the audio
	run $EMU "$TONEBAKE" -n 20 -o limited.wav </dev/null
	printf '%s\n' "$RC" >limited.rc
	printf '%s' "$OUT" >limited.out
	printf '%s' "$ERR" >limited.err
)
[ "$(cat limited.rc)" = 1 ] || fail "size limit: status $(cat limited.rc)"
[ "$(tail -n 1 limited.out)" = "${Y}Couldn't write audio to: limited.wav" ] ||
	fail "size limit: last line is [$(tail -n 1 limited.out)]"
[ "$(cat limited.err)" = "File too large" ] || fail "size limit: standard error is [$(cat limited.err)]"
[ "$(grep -c "^$BUILTIN\$" limited.out)" -lt 20 ] || fail "size limit: the run went on through all 20 frames"
[ "$(le32 limited.wav 4)" = 0 ] && [ "$(le32 limited.wav 40)" = 0 ] || fail "size limit: header sizes are not 0"

# A FIFO can't go back to the start: the header goes out once, with the sizes of a stream of
# unknown length (0xFFFFFFFF), and the run ends well with one warning after the frames. The reader
# gets that header and the whole audio.
mkfifo pipe
cat pipe >piped.wav &
reader=$!
tb -n 1 -r 8000 -o pipe
wait "$reader"
expect "pipe" 0 "Audio sample rate set to 8000 samples / second.
Output file set to pipe
built in message...
$BUILTIN
Warning: The output pipe can't seek: the WAV header's sizes can't be fixed and stay 0xFFFFFFFF (length unknown).
"
expect_err "pipe" ""
cmp -s <(tail -c +45 piped.wav) <(tail -c +45 f.wav) || fail "pipe: the audio differs from the file's"
[ "$(le32 piped.wav 4)" = 4294967295 ] && [ "$(le32 piped.wav 40)" = 4294967295 ] ||
	fail "pipe: header sizes are $(le32 piped.wav 4) and $(le32 piped.wav 40), not 0xFFFFFFFF"
cmp -s <(head -c 40 piped.wav | tail -c +9) <(head -c 40 f.wav | tail -c +9) ||
	fail "pipe: the header's format differs from the file's"

finish
