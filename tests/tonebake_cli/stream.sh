# tonebake in a pipeline: with -o naming standard output itself the WAV is all that standard
# output carries and every text goes to standard error; output that can't seek gets the header of
# a stream of unknown length, one warning and status 0, and readers of a stream (sox, zarn-sim)
# take all of the audio. A write error on a pipe still ends with status 1.
source "$(dirname "$0")/lib.sh"
: "${ZARN_SIM:?}"
command -v sox >/dev/null && command -v multimon-ng >/dev/null || { echo "sox and multimon-ng are needed"; exit 1; }
set -o pipefail

STREAM=4294967295 # 0xFFFFFFFF, both sizes of a stream's header
warning() { printf 'Warning: The output %s can'\''t seek: the WAV header'\''s sizes can'\''t be fixed and stay 0xFFFFFFFF (length unknown).\n' "$1"; }
texts() { # texts RATE PATH: what a one-frame run at RATE prints
	printf 'Audio sample rate set to %s samples / second.\nOutput file set to %s\nbuilt in message...\n%s\n' \
		"$1" "$2" "$BUILTIN"
}
# stream_header_ok NAME FILE REF: FILE's header is REF's with both sizes 0xFFFFFFFF.
stream_header_ok() {
	[ "$(head -c 4 "$2")" = RIFF ] || fail "$1: does not start with RIFF: $(head -c 16 "$2" | od -A n -c | head -1)"
	[ "$(le32 "$2" 4)" = $STREAM ] && [ "$(le32 "$2" 40)" = $STREAM ] ||
		fail "$1: header sizes $(le32 "$2" 4) and $(le32 "$2" 40), not 0xFFFFFFFF"
	cmp -s <(head -c 40 "$2" | tail -c +9) <(head -c 40 "$3" | tail -c +9) || fail "$1: the header's format differs from a file's"
}
audio_same() { cmp -s <(tail -c +45 "$2") <(tail -c +45 "$3") || fail "$1: the audio differs from the file's"; }

# The references: the same runs into ordinary files.
tb -n 1 -r 8000 -o ref8000.wav
[ "$RC" = 0 ] || fail "reference run: status $RC"
tb -n 1 -r 44100 -o ref44100.wav

# -o /dev/stdout with standard output sent to a file: that file is the WAV, byte for byte what
# -o gives, final sizes included; the texts, the same as ever, are on standard error. The shell's
# redirection to the file that -o names is the same case.
# Columns: -o argument | file standard output goes to
while IFS='|' read -r path file; do
	$EMU "$TONEBAKE" -n 1 -r 8000 -o "$path" >"$file" 2>texts.err </dev/null
	rc=$?
	[ "$rc" = 0 ] || fail "-o $path >$file: status $rc"
	cmp -s "$file" ref8000.wav || fail "-o $path >$file: not the file -o writes ($(cmp "$file" ref8000.wav 2>&1))"
	[ "$(cat texts.err; printf x)" = "$(texts 8000 "$path"; printf x)" ] ||
		fail "-o $path >$file: standard error is [$(cat texts.err)]"
done <<'TABLE'
/dev/stdout|out.wav
same.wav|same.wav
TABLE

# -o /dev/stdout into a pipe: status 0 for both ends, nothing but the WAV on the pipe, the texts
# and the one warning on standard error.
$EMU "$TONEBAKE" -n 1 -r 8000 -o /dev/stdout 2>piped.err </dev/null | cat >piped.wav
rc=("${PIPESTATUS[@]}")
[ "${rc[*]}" = "0 0" ] || fail "stdout to a pipe: statuses ${rc[*]}"
stream_header_ok "stdout to a pipe" piped.wav ref8000.wav
audio_same "stdout to a pipe" piped.wav ref8000.wav
[ "$(cat piped.err; printf x)" = "$(texts 8000 /dev/stdout; warning /dev/stdout; printf x)" ] ||
	fail "stdout to a pipe: standard error is [$(cat piped.err)]"

# A refused run prints on standard error too, and puts nothing on the pipe.
$EMU "$TONEBAKE" -o /dev/stdout -a 150 2>refused.err </dev/null | cat >refused.out
[ "${PIPESTATUS[0]}" = 1 ] || fail "refused: status ${PIPESTATUS[0]}"
[ -s refused.out ] && fail "refused: standard output holds [$(cat refused.out)]"
[ "$(cat refused.err)" = "Output file set to /dev/stdout
Amplitude set to 150%.
${Y}Amplitude must be in range of 0 to 100." ] || fail "refused: standard error is [$(cat refused.err)]"
# The usage text follows the parser's own complaint, both on standard error.
$EMU "$TONEBAKE" -x -o /dev/stdout 2>usage.err </dev/null | cat >usage.out
[ "${PIPESTATUS[0]}" = 1 ] || fail "usage: status ${PIPESTATUS[0]}"
[ -s usage.out ] && fail "usage: standard output holds $(wc -c <usage.out) bytes"
[ "$(cat usage.err; printf x)" = "$(printf '%s: invalid option -- '\''x'\''\n' "$TONEBAKE"; usage_text "$TONEBAKE"; printf x)" ] ||
	fail "usage: standard error is [$(cat usage.err)]"

# sox reading the pipe takes every sample (the sizes 0 of a stopped writer would read as none).
$EMU "$TONEBAKE" -n 3 -r 11025 -o /dev/stdout 2>/dev/null </dev/null | sox -V1 -t wav - -t raw sox.raw
rc=("${PIPESTATUS[@]}")
[ "${rc[*]}" = "0 0" ] || fail "sox: statuses ${rc[*]}"
tb -n 3 -r 11025 -o ref3.wav
cmp -s sox.raw <(tail -c +45 ref3.wav) ||
	fail "sox: read $(($(fsize sox.raw) / 2)) samples, the file holds $((($(fsize ref3.wav) - 44) / 2))"

# The chain of the users: tonebake into zarn-sim on a pipe, both ending 0, and the AIR decodes
# to every frame sent. Columns: rate | frames
while IFS='|' read -r rate n; do
	printf '%s' "$BUILTIN" >msg.txt
	$EMU "$TONEBAKE" -r "$rate" -n "$n" -o /dev/stdout msg.txt 2>chain.err </dev/null |
		$EMU "$ZARN_SIM" air.wav - 29.6 "$rate" >zarn.out 2>zarn.err
	rc=("${PIPESTATUS[@]}")
	[ "${rc[*]}" = "0 0" ] || { fail "zarn-sim at $rate: statuses ${rc[*]}: $(cat chain.err zarn.err)"; continue; }
	grep -q '^sim: .* clock off at exit$' zarn.err || fail "zarn-sim at $rate: $(tail -n 1 zarn.err)"
	sox -V1 air.wav -t raw -r 22050 -e signed -b 16 -c 1 air.raw
	got=$(multimon-ng -q -t raw -a AFSK1200 -A air.raw 2>/dev/null; printf x)
	want=$(for ((i = 0; i < n; i++)); do printf 'APRS: %s\n' "$BUILTIN"; done; printf x)
	[ "$got" = "$want" ] || fail "zarn-sim at $rate: decoded [${got%x}], expected $n frames"
done <<'TABLE'
44100|1
11025|3
TABLE

# A real write error on a pipe still fails: the reader leaves after 1000 bytes, and with SIGPIPE
# ignored the next write reports the broken pipe.
(
	trap '' PIPE
	$EMU "$TONEBAKE" -n 20 -r 8000 -o /dev/stdout 2>broken.err </dev/null | head -c 1000 >broken.out
	echo "${PIPESTATUS[0]}" >broken.rc
)
[ "$(cat broken.rc)" = 1 ] || fail "broken pipe: status $(cat broken.rc)"
[ "$(fsize broken.out)" = 1000 ] && [ "$(head -c 4 broken.out)" = RIFF ] || fail "broken pipe: the reader got no WAV"
[ "$(tail -n 2 broken.err)" = "${Y}Couldn't write audio to: /dev/stdout
Broken pipe" ] || fail "broken pipe: standard error ends [$(tail -n 2 broken.err)]"
grep -q '^Warning' broken.err && fail "broken pipe: warned about the sizes as well"

finish
