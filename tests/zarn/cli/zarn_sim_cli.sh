# zarn-sim from outside: its own usage and refusals, the AIR file it writes (header, length,
# values for silence and a steady input), its report as the last line of standard error (also on
# a signal), and a packet from tonebake that decodes in multimon-ng from the AIR.
source "$(dirname "$0")/../../lib.sh" zsim
: "${ZARN_SIM:?}" "${TONEBAKE:?}"
sim() { run $EMU "$ZARN_SIM" "$@" </dev/null; }

u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
samples() { od -An -v -t d2 -j 44 "$1" | tr -s ' ' '\n' | sed '/^$/d'; }
last_line() { printf '%s' "$ERR" | tail -n 1; }
REPORT='^sim: [0-9]+ divider writes, [0-9]+\.[0-9]{3} s of air, clock (on|off) at exit$'

# wav FILE RATE: a 16-bit mono header for RATE with the samples of stdin (raw bytes) behind it.
wav() {
	cat >.pcm
	local n
	n=$(wc -c <.pcm)
	{
		printf 'RIFF'; le32 $((36 + n)); printf 'WAVEfmt '; le32 16
		printf '\001\000\001\000'; le32 "$2"; le32 $(($2 * 2)); printf '\002\000\020\000'
		printf 'data'; le32 "$n"
		cat .pcm
	} >"$1"
}
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }

# its own command line
sim
[ "$RC" = 1 ] || fail "no argument: status $RC, expected 1"
[ "$OUT" = "" ] || fail "no argument: standard output [$OUT]"
USAGE="Usage: $ZARN_SIM [OPTION]... AIR.wav [wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]]"
[ "$ERR" = "$USAGE"$'\n' ] || fail "no argument: usage line is [$ERR]"
sim --left-running
[ "$RC" = 1 ] && [ "$ERR" = "$USAGE"$'\n' ] || fail "an option alone: status $RC, [$ERR]"
sim --dma-owner=nobody air.wav
[ "$RC" = 1 ] && [ "$ERR" = "zarn-sim: --dma-owner=nobody: --dma-owner takes framebuffer, kernel or firmware"$'\n'"$USAGE"$'\n' ] ||
	fail "unknown option: status $RC, [$ERR]"

# Its options come before the AIR file; a chip model by its name, case aside.
for args in "--chip bcm2711" "--chip=BCM2836" "--chip" "--chip bcm2712 air.wav" "--chip pi4 air.wav" \
		"--no-such-option air.wav" "-x air.wav"; do
	# shellcheck disable=SC2086
	sim $args
	case "$args" in
	*bcm2712*|*pi4*)
		name=${args#--chip }
		want="zarn-sim: --chip=${name% air.wav}: --chip takes BCM2835, BCM2836, BCM2837 or BCM2711"$'\n'"$USAGE"$'\n' ;;
	--chip) want="zarn-sim: unknown option --chip"$'\n'"$USAGE"$'\n' ;;
	--no-such*) want="zarn-sim: unknown option --no-such-option"$'\n'"$USAGE"$'\n' ;;
	-x*) want="zarn-sim: unknown option -x"$'\n'"$USAGE"$'\n' ;;
	*) want="$USAGE"$'\n' ;;
	esac
	[ "$RC" = 1 ] || fail "$args: status $RC, expected 1"
	[ "$OUT" = "" ] || fail "$args: standard output [$OUT]"
	[ "$ERR" = "$want" ] || fail "$args: standard error [$ERR], expected [$want]"
done
# Parsing stops at the AIR file: what follows is zarn's, a dash or a negative number included.
sim --chip BCM2711 opts.wav - 29.6 11025 -10
[ "$RC" = 0 ] || fail "--chip with zarn's arguments: status $RC: $ERR"
case "$ERR" in *$'Transmitting - in ZARN on 29.6000 MHz with -10 ppM correction\nVirtual frequency=29.5997\nDeviation factor=20.3\n'*) ;;
*) fail "--chip bcm2711: zarn's lines [$ERR]" ;; esac
# A name beginning with "--" after the AIR file is an option out of its place, wherever it stands,
# refused before anything is made; one with a single dash is zarn's (standard input, a number).
for args in "opts.wav --chip" "opts.wav in.wav 144.8 --chip=bcm2711" "opts.wav - 29.6 11025 0 5 400 0 110.9 --timeout=1" \
		"opts.wav -- in.wav"; do
	rm -f opts.wav
	# shellcheck disable=SC2086
	sim $args
	set -- $args
	for late; do case "$late" in --*) break ;; esac; done
	[ "$RC" = 1 ] && [ "$OUT" = "" ] && [ "$ERR" = "zarn-sim: $late: options go before the AIR file"$'\n' ] ||
		fail "$args: status $RC, [$OUT] [$ERR]"
	[ ! -e opts.wav ] || fail "$args: the AIR file was made"
done

# AIR.wav alone is zarn without arguments: banner and usage, status 0, an AIR file with no samples.
sim only.wav
[ "$RC" = 0 ] || fail "AIR alone: status $RC"
[[ "${ERR%%$'\n'*}" == "sim: DMA engine: "* ]] || fail "AIR alone: not the engine's line first [$ERR]"
case "${ERR#*$'\n'}" in
$'\n\n************************************\nZARN transmitter v20140730 by QZ1ABC\n\nUsage:\n'"$ZARN_SIM wavfile.wav "*) ;;
*) fail "AIR alone: zarn's banner and usage with the program's name missing: [$ERR]" ;;
esac
[ "$(last_line)" = "sim: 0 divider writes, 0.000 s of air, clock off at exit" ] || fail "AIR alone: report [$(last_line)]"
wav want.wav 11025 </dev/null
cmp -s only.wav want.wav || fail "AIR alone: not a 44-byte header for 11025 Hz with no data"

head -c 20000 /dev/zero | wav in.wav 11025
cp in.wav keep.wav
sim in.wav in.wav
[ "$RC" = 1 ] || fail "AIR over its input: status $RC, expected 1"
case "$ERR" in "zarn-sim: in.wav is the input file"*) ;; *) fail "AIR over its input: [$ERR]" ;; esac
cmp -s in.wav keep.wav || fail "AIR over its input: the input was changed"

# The same through standard input.
run $EMU "$ZARN_SIM" in.wav - <in.wav
[ "$RC" = 1 ] || fail "AIR over its input on standard input: status $RC, expected 1"
case "$ERR" in "zarn-sim: in.wav is the input file"*) ;; *) fail "AIR over its input on standard input: [$ERR]" ;; esac
cmp -s in.wav keep.wav || fail "AIR over its input on standard input: the input was changed"

sim no/such/dir/air.wav in.wav
[ "$RC" = 1 ] || fail "uncreatable AIR: status $RC, expected 1"
case "$ERR" in "zarn-sim: can't create no/such/dir/air.wav: "*) ;; *) fail "uncreatable AIR: [$ERR]" ;; esac

# An AIR that can't be written whole fails the run, after zarn has run and the report is out.
if [ -w /dev/full ]; then
	sim /dev/full in.wav
	[ "$RC" = 1 ] || fail "AIR on a full disk: status $RC, expected 1"
	case "$ERR" in *$'\nzarn-sim: can\'t write /dev/full: '*) ;; *) fail "AIR on a full disk: no error line" ;; esac
	[[ "$(last_line)" =~ $REPORT ]] || fail "AIR on a full disk: report [$(last_line)]"
fi

# silence: the carrier, dithered between its two neighbouring words, reads 0 (on the ideal engine:
# a real engine's jitter moves each change of word by tens of nanoseconds, a few Hz in a sample)
head -c 22050 /dev/zero | wav silence.wav 11025   # 1 s
sim --engine=ideal air.wav silence.wav
[ "$RC" = 0 ] || fail "silence: status $RC"
[ "$OUT" = $'exiting\n' ] || fail "silence: standard output [$OUT]"
[[ "$(last_line)" =~ $REPORT ]] || fail "silence: report [$(last_line)]"
[[ "$(last_line)" == *"clock off at exit" ]] || fail "silence: the clock was left on"
air_s=$(last_line | sed -E 's/.* ([0-9.]+) s of air.*/\1/')
size=$(wc -c <air.wav)
[ "$(u32 air.wav 40)" = $((size - 44)) ] || fail "silence: data size $(u32 air.wav 40) in a file of $size bytes"
[ "$(u32 air.wav 4)" = $((size - 8)) ] || fail "silence: RIFF size $(u32 air.wav 4)"
[ "$(u32 air.wav 24)" = 11025 ] || fail "silence: rate $(u32 air.wav 24)"
n=$(samples air.wav | wc -l)
# Every whole period from the ring's start to the exit, the report's seconds rounded to 1 ms.
awk -v n="$n" -v s="$air_s" 'BEGIN { d = n - s * 11025; exit !(d > -7 && d < 7 && n > 9000) }' ||
	fail "silence: $n samples for $air_s s of air"
# Within 3 (0.5 Hz) but for the first and last 7 samples, whose filter spans reach back before the
# ring's first sample and on past the clock's stop.
samples air.wav | awk -v n="$n" 'NR > 7 && NR <= n - 7 && ($1 > 3 || $1 < -3) { bad++ } END { exit bad > 0 }' ||
	fail "silence: AIR not 0"

# a steady input reads its deviation: s / 32767 x Deviation divider steps of the carrier's own
# size below the carrier. 16384 at 29.6 MHz: Deviation = 5 x 2368 / 29.6^2 = 13.514, so 6.757
# steps of 427.8 Hz, 2890.7 Hz below 29.6 MHz: -18944.3 at 5 kHz full scale on average over the
# middle, each sample within 150 (23 Hz) of it: the holds' rounding to whole words, which moves
# one sample's mean by a word of one step (0.6 Hz at 11025 Hz, 2.6 Hz at 48000 Hz) and the
# filter hears as a ripple of a few of those. Pre-emphasis moves the first samples and the step
# back to silence at the end; the middle must hold.
steady() { # FILE RATE
	samples air.wav | awk -v r="$2" -v all="$(samples air.wav | wc -l)" '
		NR > r / 100 && NR < all - r / 100 { n++; s += $1
			if ($1 < -19094 || $1 > -18794) { bad++; if (bad < 4) print "sample " NR ": " $1 } }
		END { m = s / n; if (m < -18945.3 || m > -18943.3) print "mean " m
		      exit !(n > r / 3 && bad == 0 && m >= -18945.3 && m <= -18943.3) }'
}
for rate in 11025 48000; do
	awk -v n=$((rate / 2)) 'BEGIN { for (i = 0; i < n; i++) printf "%c%c", 0, 64 }' | LC_ALL=C wav steady$rate.wav $rate
	sim air.wav steady$rate.wav 29.6 $rate
	[ "$RC" = 0 ] || fail "steady $rate: status $RC"
	[ "$(u32 air.wav 24)" = $rate ] || fail "steady $rate: rate $(u32 air.wav 24)"
	steady air.wav $rate || fail "steady $rate: AIR off -18944 (or too short)"
done

# The deviation setting scales zarn's divider steps and the AIR's full scale alike: the reading of
# the same input stays put, which it would not if the AIR ignored zarn's fifth argument.
sim air.wav steady11025.wav 29.6 11025 0 2.5
steady air.wav 11025 || fail "dev 2.5: the steady input reads otherwise than at 5 kHz"

# a signal during the transmission: zarn exits through its handlers, the report stays last
mkfifo feed
$EMU "$ZARN_SIM" sig.wav - <feed >.out 2>.err &
pid=$!
exec 3>feed
head -c 8044 /dev/zero >&3   # header and 4000 samples, then the input stalls
for _ in $(seq 100); do grep -q ToneSampling .err && break; sleep 0.1; done
# Until the run has put the 4000 samples on the air and waits for more (the RF report's analysis
# of a stretch of air may hold it for a while).
wait_idle $pid
kill -INT $pid
wait $pid
RC=$?
exec 3>&-
OUT=$(cat .out; printf x); OUT=${OUT%x}
ERR=$(cat .err; printf x); ERR=${ERR%x}
[ "$RC" = 0 ] || fail "SIGINT: status $RC"
[ "$OUT" = $'exiting\nexiting\n' ] || fail "SIGINT: standard output [$OUT]"
[[ "$(last_line)" =~ $REPORT ]] || fail "SIGINT: report [$(last_line)]"
size=$(wc -c <sig.wav)
[ "$(u32 sig.wav 40)" = $((size - 44)) ] && [ "$size" -gt 5000 ] ||
	fail "SIGINT: AIR header $(u32 sig.wav 40) for $size bytes"

# Every signal whose default ends a process, during the transmission, all at once: the carrier off
# and the report last. SIGINT, SIGTERM, SIGHUP, SIGQUIT and the terminal's stops end with status 0,
# the others with 128 + the number, both through the exit path ("exiting" twice); a fault ends by
# its own default action after the report, with nothing on standard output. The signals start at
# their default dispositions, whatever this shell inherited.
ending="INT:0 TERM:0 HUP:0 QUIT:0 TSTP:0 TTIN:0 TTOU:0 PIPE:141 ALRM:142 USR1:138 USR2:140 XCPU:152 XFSZ:153
	VTALRM:154 PROF:155 IO:157 PWR:158 SEGV:fault BUS:fault ILL:fault FPE:fault ABRT:fault SYS:fault TRAP:fault"
declare -A pids
for entry in $ending; do
	sig=${entry%%:*}
	mkfifo "feed.$sig"
	(ulimit -c 0; exec env --default-signal $EMU "$ZARN_SIM" "sig.$sig.wav" - <"feed.$sig" >"out.$sig" 2>"err.$sig") &
	pids[$sig]=$!
	exec {fd}>"feed.$sig"
	head -c 8044 /dev/zero >&$fd
	eval "fd_$sig=$fd"
done
for entry in $ending; do
	sig=${entry%%:*}
	for _ in $(seq 100); do grep -q ToneSampling "err.$sig" && break; sleep 0.1; done
done
sleep 0.3
for entry in $ending; do kill -"${entry%%:*}" "${pids[${entry%%:*}]}"; done
for entry in $ending; do
	sig=${entry%%:*} want=${entry#*:}
	wait "${pids[$sig]}"
	RC=$?
	eval "exec {fd_$sig}>&-"
	OUT=$(cat "out.$sig"; printf x); OUT=${OUT%x}
	ERR=$(cat "err.$sig"; printf x); ERR=${ERR%x}
	if [ "$want" = fault ]; then
		num=$(kill -l "$sig")
		[ "$RC" = $((128 + num)) ] || fail "SIG$sig: status $RC, expected death by the signal"
		[ "$OUT" = "" ] || fail "SIG$sig: standard output [$OUT]"
	else
		[ "$RC" = "$want" ] || fail "SIG$sig: status $RC, expected $want"
		[ "$OUT" = $'exiting\nexiting\n' ] || fail "SIG$sig: standard output [$OUT]"
	fi
	# (Where a fault ends it, qemu-user adds a line of its own about the signal.)
	report=$(printf '%s' "$ERR" | grep -v '^qemu: uncaught target signal' | tail -n 1)
	[[ "$report" =~ $REPORT ]] && [[ "$report" == *"clock off at exit" ]] || fail "SIG$sig: report [$report]"
done

# Three quick ^C end the run as one does.
mkfifo feed3
env --default-signal $EMU "$ZARN_SIM" sig3.wav - <feed3 >.out 2>.err &
pid=$!
exec 3>feed3
head -c 8044 /dev/zero >&3
for _ in $(seq 100); do grep -q ToneSampling .err && break; sleep 0.1; done
sleep 0.3
kill -INT $pid; kill -INT $pid; kill -INT $pid
wait $pid
RC=$?
exec 3>&-
OUT=$(cat .out; printf x); OUT=${OUT%x}
ERR=$(cat .err; printf x); ERR=${ERR%x}
[ "$RC" = 0 ] || fail "three SIGINT: status $RC"
[ "$OUT" = $'exiting\nexiting\n' ] || fail "three SIGINT: standard output [$OUT]"
[[ "$(last_line)" == *"clock off at exit" ]] || fail "three SIGINT: report [$(last_line)]"

# The chip as its earlier users left it. A transmitter's ring left running (its zarn ended by
# SIGKILL) is reset by a run on an empty file, which ends with the clock off; a channel that the
# kernel holds, or another driver's transfer, is refused before the clock is touched.
: >empty.wav
sim --left-running air.wav empty.wav
[ "$RC" = 0 ] || fail "left running: status $RC"
[ "$OUT" = $'exiting\n' ] || fail "left running: standard output [$OUT]"
case "$ERR" in *$'\nReset DMA channel 0: it was still running a transmitter\'s ring (a zarn that was killed?), and the carrier with it\n'*) ;;
*) fail "left running: no reset line in [$ERR]" ;; esac
[[ "$(last_line)" == *"clock off at exit" ]] || fail "left running: report [$(last_line)]"
for who in framebuffer kernel firmware busy; do
	if [ $who = busy ]; then sim --dma-busy air.wav in.wav; else sim --dma-owner=$who air.wav in.wav; fi
	[ "$RC" = 255 ] || fail "DMA channel 0 $who: status $RC"
	[[ "$OUT" == "DMA channel 0 "*$'\n' ]] || fail "DMA channel 0 $who: standard output [$OUT]"
	[ "$(last_line)" = "sim: 0 divider writes, 0.000 s of air, clock off at exit" ] ||
		fail "DMA channel 0 $who: report [$(last_line)]"
	case "$ERR" in *Transmitting*) fail "DMA channel 0 $who: went on to transmit" ;; esac
done

# A killed transmitter's carrier still on, and a channel that is not zarn's: the clock goes off, the
# channel is left to its owner, and the run is refused.
for who in busy framebuffer kernel firmware; do
	if [ $who = busy ]; then sim --left-running --dma-busy air.wav in.wav; else sim --left-running --dma-owner=$who air.wav in.wav; fi
	[ "$RC" = 255 ] || fail "left running, DMA channel 0 $who: status $RC"
	[[ "$OUT" == "DMA channel 0 "*$'\n' ]] || fail "left running, DMA channel 0 $who: standard output [$OUT]"
	case "$ERR" in *$'\nStopped general-purpose clock 0: a transmitter\'s carrier was still on GPIO 4 (a zarn that was killed?); DMA channel 0 is left to its owner\n'*) ;;
	*) fail "left running, DMA channel 0 $who: no line about the clock in [$ERR]" ;; esac
	[[ "$(last_line)" == *"clock off at exit" ]] || fail "left running, DMA channel 0 $who: report [$(last_line)]"
done

# the users' check: a packet from tonebake decodes from the AIR
if command -v multimon-ng >/dev/null && command -v sox >/dev/null; then
	MSG='QZ1ABC-7>QZ9XYZ,QZ2KLM:>on the air from a simulated Pi'
	printf '%s' "$MSG" >msg.txt
	for rate in 22050 44100; do
		run $EMU "$TONEBAKE" -r $rate -n 3 -o pkt.wav msg.txt </dev/null
		[ "$RC" = 0 ] || { fail "tonebake $rate: status $RC"; continue; }
		sim air.wav pkt.wav 144.8 $rate
		[ "$RC" = 0 ] || fail "packet $rate: zarn-sim status $RC"
		sox -V1 air.wav -t raw -r 22050 -e signed-integer -b 16 -c 1 air.raw
		DEC=$(multimon-ng -q -A -t raw -a AFSK1200 air.raw 2>/dev/null)
		WANT="APRS: $MSG"$'\n'"APRS: $MSG"$'\n'"APRS: $MSG"
		[ "$DEC" = "$WANT" ] || fail "packet $rate: decoded [$DEC]"
	done
else
	fail "multimon-ng and sox are needed"
fi

finish zarn-sim
