# zarn-sim's files from outside: no two of the input, AIR, timeline and spectrum files may be the
# same (refused before anything is written); a file another run is writing is refused; the AIR's
# header is on the disk before its first sample; a file stops at the largest even size its header
# holds (the limit lowered for the test); the AIR on standard output, a pipe or a file, with every
# text on standard error; and the reason of a timeline's failure.
source "$(dirname "$0")/../../lib.sh" zsimfiles
: "${ZARN_SIM:?}" "${TONEBAKE:?}"
set -o pipefail
sim() { run $EMU "$ZARN_SIM" "$@" </dev/null; }

u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
last_line() { printf '%s' "$ERR" | tail -n 1; }
REPORT='^sim: [0-9]+ divider writes, [0-9]+\.[0-9]{3} s of air, clock off at exit$'
STREAM=4294967295

sox -n -r 11025 -b 16 -c 1 in.wav synth 0.5 sine 400 vol 0.2
cp in.wav in.keep
printf 'an earlier AIR\n' >air.wav
cp air.wav air.keep

# Any two files the same: refused with status 1 before the chip is touched (the one line on
# standard error, no report), the input and every file as they were, no file created.
# Columns: zarn-sim's arguments | the line
while IFS='|' read -r args want; do
	rm -f t.txt s.txt new.wav x.wav
	cp in.keep in.wav
	cp air.keep air.wav
	# shellcheck disable=SC2086
	if [[ $args == *" - "* || $args == *" -" ]]; then
		run $EMU "$ZARN_SIM" $args <in.wav
	else
		sim $args
	fi
	[ "$RC" = 1 ] || fail "$args: status $RC, expected 1"
	[ "$ERR" = "zarn-sim: $want"$'\n' ] || fail "$args: standard error [$ERR], expected [zarn-sim: $want]"
	[ "$OUT" = "" ] || fail "$args: standard output [$OUT]"
	cmp -s in.wav in.keep || fail "$args: the input was changed"
	cmp -s air.wav air.keep || fail "$args: the earlier AIR was changed"
	for f in t.txt s.txt new.wav x.wav; do [ -e $f ] && fail "$args: $f was created"; done
done <<'TABLE'
in.wav in.wav|in.wav is the input file; choose another name for the AIR file
--spectrum in.wav x.wav in.wav|in.wav is the input file; choose another name for the spectrum file
--timeline in.wav x.wav in.wav|in.wav is the input file; choose another name for the timeline file
--timeline ./in.wav x.wav in.wav|./in.wav is the input file (in.wav); choose another name for the timeline file
--spectrum in.wav x.wav - 29.6|in.wav is the input file (standard input); choose another name for the spectrum file
--timeline air.wav air.wav in.wav|air.wav is the AIR file; choose another name for the timeline file
--timeline t.txt --spectrum ./t.txt air.wav in.wav|./t.txt is the timeline file (t.txt); choose another name for the spectrum file
new.wav new.wav|new.wav is the input file; choose another name for the AIR file
--timeline new.wav x.wav new.wav|new.wav is the input file; choose another name for the timeline file
TABLE
# The AIR named through its folder.
dir=${PWD##*/}
sim --spectrum "../$dir/air.wav" air.wav in.wav
[ "$RC" = 1 ] && [ "$ERR" = "zarn-sim: ../$dir/air.wav is the AIR file (air.wav); choose another name for the spectrum file"$'\n' ] ||
	fail "the AIR through its folder: status $RC, [$ERR]"
cmp -s air.wav air.keep || fail "the AIR through its folder: the earlier AIR was changed"
# A character device takes any number of parts.
sim --timeline /dev/null --spectrum /dev/null /dev/null in.wav
[ "$RC" = 0 ] || fail "/dev/null three times: status $RC, [$ERR]"
[ -e x.wav ] && fail "x.wav was created"

# A run that another run is writing to: refused, status 1, the file named, nothing written (no
# file created either), and the first run ends as it would alone.
mkfifo feed
$EMU "$ZARN_SIM" --timeline held.txt held.wav - <feed >first.out 2>first.err &
pid=$!
exec 3>feed
head -c 4044 /dev/zero >&3   # a header and 2000 samples, then the input stalls
for _ in $(seq 100); do grep -q ToneSampling first.err && break; sleep 0.1; done
# Until the run has written all it will before the input goes on, and waits for more (the RF
# report's analysis of a stretch of air may hold it for a while).
wait_idle $pid
cp held.wav held.keep
cp held.txt held-tl.keep
# Columns: zarn-sim's arguments | the file named | its part
while IFS='|' read -r args file part; do
	rm -f other.wav
	# shellcheck disable=SC2086
	sim $args
	[ "$RC" = 1 ] || fail "$args while another run writes: status $RC, expected 1"
	[ "$ERR" = "zarn-sim: $file is locked by another run writing it; wait for its end, or choose another name for the $part"$'\n' ] ||
		fail "$args while another run writes: [$ERR]"
	cmp -s held.wav held.keep || fail "$args while another run writes: the AIR changed"
	cmp -s held.txt held-tl.keep || fail "$args while another run writes: the timeline changed"
	[ -e other.wav ] && fail "$args while another run writes: other.wav was created"
done <<'TABLE'
held.wav in.wav|held.wav|AIR file
--timeline held.txt other.wav in.wav|held.txt|timeline file
--spectrum held.wav other.wav in.wav|held.wav|spectrum file
TABLE
exec 3>&-
wait $pid
rc=$?
[ "$rc" = 0 ] || fail "the first run: status $rc"
size=$(wc -c <held.wav)
[ "$(u32 held.wav 40)" = $((size - 44)) ] && [ "$size" -gt 4000 ] ||
	fail "the first run: AIR header $(u32 held.wav 40) for $size bytes"
[[ "$(tail -n 1 first.err)" =~ $REPORT ]] || fail "the first run: report [$(tail -n 1 first.err)]"
# Once it has ended, the file is free again.
sim held.wav in.wav
[ "$RC" = 0 ] || fail "after the first run: status $RC, [$ERR]"

# A fault before the first 8 KiB of AIR leaves the header with its provisional sizes on the disk.
rm -f feed
mkfifo feed
(ulimit -c 0; exec env --default-signal $EMU "$ZARN_SIM" early.wav - <feed >early.out 2>early.err) &
pid=$!
exec 3>feed
head -c 444 /dev/zero >&3   # a header and 200 samples
for _ in $(seq 100); do grep -q ToneSampling early.err && break; sleep 0.1; done
sleep 0.3
kill -SEGV $pid
{ wait $pid; } 2>/dev/null   # (the shell's own line about the fault left out)
rc=$?
exec 3>&-
[ "$rc" = $((128 + $(kill -l SEGV))) ] || fail "early fault: status $rc"
sim empty.wav   # the header of an empty AIR at 11025 Hz
cmp -s <(head -c 44 early.wav) empty.wav || fail "early fault: the AIR starts [$(od -An -c -N 44 early.wav)]"
[ "$(wc -c <early.wav)" -lt 8236 ] || fail "early fault: the AIR holds $(wc -c <early.wav) bytes, a test of more than 8 KiB"

# A file's samples stop at the largest even size its header holds, here lowered to 1000 bytes:
# the header says the bytes that are there, a line says so before the report, status 1. Columns:
# ZARN_SIM_AIR_LIMIT | bytes of samples
while IFS='|' read -r limit bytes; do
	ZARN_SIM_AIR_LIMIT=$limit sim big.wav in.wav
	[ "$RC" = 1 ] || fail "limit $limit: status $RC, expected 1"
	[ "$(wc -c <big.wav)" = $((44 + bytes)) ] || fail "limit $limit: a file of $(wc -c <big.wav) bytes"
	[ "$(u32 big.wav 4)/$(u32 big.wav 40)" = "$((36 + bytes))/$bytes" ] ||
		fail "limit $limit: header sizes $(u32 big.wav 4)/$(u32 big.wav 40)"
	line=$(printf '%s' "$ERR" | tail -n 2 | head -n 1)
	[[ "$line" =~ ^"zarn-sim: big.wav reached the largest size a WAV file can describe ($bytes bytes of samples); it ends after "[0-9.]+" s of the "[0-9.]+" s of air"$ ]] ||
		fail "limit $limit: line [$line]"
	[[ "$(last_line)" =~ $REPORT ]] || fail "limit $limit: report [$(last_line)]"
done <<'TABLE'
1000|1000
1001|1000
0|0
TABLE
sim air.wav in.wav
cp air.wav whole.wav
ZARN_SIM_AIR_LIMIT=$(($(wc -c <whole.wav) - 44)) sim air.wav in.wav
[ "$RC" = 0 ] && cmp -s air.wav whole.wav || fail "a limit the AIR just fits: status $RC, [$ERR]"
for bad in x 12k -1 4294967260; do
	ZARN_SIM_AIR_LIMIT=$bad sim air.wav in.wav
	[ "$RC" = 1 ] && [ "$ERR" = "zarn-sim: ZARN_SIM_AIR_LIMIT=$bad: takes a whole number of bytes from 0 to 4294967258"$'\n' ] ||
		fail "limit $bad: status $RC, [$ERR]"
	cmp -s air.wav whole.wav || fail "limit $bad: the AIR was changed"
done

# The AIR on standard output, into a file: byte for byte the AIR file, and every text (zarn's
# "exiting" too, in its place) on standard error.
$EMU "$TONEBAKE" -r 48000 -n 2 -o pkt.wav >/dev/null 2>&1 || fail "tonebake"
sim file.wav pkt.wav 29.6 48000
[ "$RC" = 0 ] && [ "$OUT" = $'exiting\n' ] || fail "the AIR into a file: status $RC, [$OUT]"
FILE_ERR=$ERR
TAIL=$(printf '%s' "$FILE_ERR" | tail -n 2)
HEAD=$(printf '%s' "$FILE_ERR" | head -n -2)
$EMU "$ZARN_SIM" /dev/stdout pkt.wav 29.6 48000 >out.wav 2>out.err </dev/null
rc=$?
[ "$rc" = 0 ] || fail "/dev/stdout into a file: status $rc"
cmp -s out.wav file.wav || fail "/dev/stdout into a file: not the AIR file ($(cmp out.wav file.wav 2>&1))"
[ "$(cat out.err)" = "$HEAD"$'\nexiting\n'"$TAIL" ] || fail "/dev/stdout into a file: standard error [$(cat out.err)]"

# Into a pipe: the header of a stream, the same samples, one warning before the report, status 0.
$EMU "$ZARN_SIM" /dev/stdout pkt.wav 29.6 48000 2>pipe.err </dev/null | cat >pipe.wav
rc=("${PIPESTATUS[@]}")
[ "${rc[*]}" = "0 0" ] || fail "/dev/stdout into a pipe: statuses ${rc[*]}"
[ "$(u32 pipe.wav 4)/$(u32 pipe.wav 40)" = "$STREAM/$STREAM" ] ||
	fail "/dev/stdout into a pipe: header sizes $(u32 pipe.wav 4)/$(u32 pipe.wav 40)"
cmp -s <(head -c 40 pipe.wav | tail -c +9) <(head -c 40 file.wav | tail -c +9) || fail "/dev/stdout into a pipe: the header's format"
cmp -s <(tail -c +45 pipe.wav) <(tail -c +45 file.wav) || fail "/dev/stdout into a pipe: the samples differ from the file's"
WARN="zarn-sim: warning: /dev/stdout can't seek: the AIR's WAV header keeps the sizes of a stream, 0xFFFFFFFF (length unknown)"
want="$HEAD"$'\nexiting\n'"$(printf '%s' "$TAIL" | head -n 1)"$'\n'"$WARN"$'\n'"$(printf '%s' "$TAIL" | tail -n 1)"
[ "$(cat pipe.err)" = "$want" ] || fail "/dev/stdout into a pipe: standard error [$(cat pipe.err)], expected [$want]"
# The limit of a file does not cut a stream, whose header claims no size.
ZARN_SIM_AIR_LIMIT=1000 $EMU "$ZARN_SIM" /dev/stdout pkt.wav 29.6 48000 2>/dev/null </dev/null | cat >pipe2.wav
[ "${PIPESTATUS[0]}" = 0 ] && cmp -s pipe2.wav pipe.wav || fail "a stream with a file's limit: status ${PIPESTATUS[0]}"
# A refused run puts its text on standard error, nothing on the pipe.
$EMU "$ZARN_SIM" --dma-owner=kernel /dev/stdout pkt.wav 2>refused.err </dev/null | cat >refused.out
[ "${PIPESTATUS[0]}" = 255 ] || fail "refused into a pipe: status ${PIPESTATUS[0]}"
[ "$(wc -c <refused.out)" = 44 ] || fail "refused into a pipe: $(wc -c <refused.out) bytes, not the header alone"
grep -q '^DMA channel 0 ' refused.err || fail "refused into a pipe: standard error [$(cat refused.err)]"
# A receiver on the pipe decodes the packet.
if command -v multimon-ng >/dev/null && command -v sox >/dev/null; then
	DEC=$($EMU "$ZARN_SIM" /dev/stdout pkt.wav 29.6 48000 2>/dev/null </dev/null |
		sox -V1 -t wav - -t raw -r 22050 -e signed-integer -b 16 -c 1 - | multimon-ng -q -A -t raw -a AFSK1200 - 2>/dev/null)
	[ "$(printf '%s\n' "$DEC" | grep -c '^APRS: ')" = 2 ] || fail "decoded from the pipe: [$DEC]"
else
	fail "multimon-ng and sox are needed"
fi

# A timeline that can't be written: the reason it failed, status 1, the report last.
if [ -w /dev/full ]; then
	sim --timeline=/dev/full air.wav in.wav
	[ "$RC" = 1 ] || fail "timeline on a full disk: status $RC"
	printf '%s\n' "$ERR" | grep -qx "zarn-sim: can't write /dev/full: No space left on device" ||
		fail "timeline on a full disk: [$ERR]"
	[[ "$(last_line)" =~ $REPORT ]] || fail "timeline on a full disk: report [$(last_line)]"
fi

finish "zarn-sim files"
