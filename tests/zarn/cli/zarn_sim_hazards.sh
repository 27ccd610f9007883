# zarn-sim's hazards of the real chip from outside: the VideoCore mailbox missing or refusing, its
# memory left full by killed runs, a locked page moved, another user's PWM, a sleep that lasts too
# long. Each run's status, its whole standard output, and the report as its last line; where zarn
# goes on, the AIR is the one a run without the hazard gives.
source "$(dirname "$0")/../../lib.sh" zsimhz
: "${ZARN_SIM:?}" "${TONEBAKE:?}"

# sim OPTIONS... -- ARGS...: zarn-sim with the options, air.wav, then zarn's arguments; leaves
# RC, OUT (standard output) and LAST (the last line of standard error).
sim() {
	local opts=()
	while [ "$1" != -- ]; do opts+=("$1"); shift; done
	shift
	$EMU "$ZARN_SIM" "${opts[@]}" air.wav "$@" >.out 2>.err </dev/null
	RC=$?
	OUT=$(cat .out)
	LAST=$(tail -n 1 .err)
}
REPORT_OFF='^sim: [0-9]+ divider writes, [0-9]+\.[0-9]{3} s of air, clock off at exit$'

$EMU "$TONEBAKE" -r 11025 -n 2 -o pkt.wav >/dev/null || fail "tonebake"
sim -- pkt.wav 144.8 11025
[ "$RC" = 0 ] || fail "plain run: status $RC"
cp air.wav plain.wav

# expect_same WHAT: the run went on to the end, and put the plain run's air out.
expect_same() {
	[ "$RC" = 0 ] || fail "$1: status $RC"
	[ "$OUT" = exiting ] || fail "$1: standard output [$OUT]"
	[[ "$LAST" =~ $REPORT_OFF ]] || fail "$1: report [$LAST]"
	cmp -s air.wav plain.wav || fail "$1: another air than the plain run's"
}

# expect_stop WHAT LINE: status 255, the line and "exiting" on standard output, the clock off.
expect_stop() {
	[ "$RC" = 255 ] || fail "$1: status $RC, expected 255"
	[ "$OUT" = "$2"$'\nexiting' ] || fail "$1: standard output [$OUT]"
	[[ "$LAST" =~ $REPORT_OFF ]] || fail "$1: report [$LAST]"
}

# The memory: locked pages instead of a missing mailbox, and VideoCore memory that never moves,
# put the same air out; a mailbox that refuses, or memory left full, is refused.
sim --vcio=missing -- pkt.wav 144.8 11025
expect_same "no /dev/vcio"
sim --move-page=0@0.3 -- pkt.wav 144.8 11025
expect_same "VideoCore memory, a page move asked for"
sim --vc-left-locked=3 -- pkt.wav 144.8 11025
expect_same "three rings left by killed runs"
sim --vcio=refuses -- pkt.wav 144.8 11025
expect_stop "firmware refusal" "can't take VideoCore memory for the DMA ring: the VideoCore firmware did not process the request to allocate memory (reply code 0x80000001)"
sim --vcio=out-of-reach -- pkt.wav 144.8 11025
expect_stop "out of reach" "can't take VideoCore memory for the DMA ring: VideoCore memory at bus address 0x5FFFF000 (516096 bytes) lies outside the first 512 MiB of RAM, which the DMA engine can reach"
sim --vcio=no-access -- pkt.wav 144.8 11025
expect_stop "no access" "can't open /dev/vcio, the VideoCore mailbox: Permission denied"
sim --vc-left-locked=28 -- pkt.wav 144.8 11025
expect_stop "memory left full" "can't take VideoCore memory for the DMA ring: the VideoCore firmware has no 516096 bytes of memory to give (flags 0xC)"
# A number is read whole, as the hazards' numbers are: 1e3 is 1000 (memory full), not 1.
for n in 2.8e1 1e3; do
	sim --vc-left-locked=$n -- pkt.wav 144.8 11025
	expect_stop "memory left full by $n rings" "can't take VideoCore memory for the DMA ring: the VideoCore firmware has no 516096 bytes of memory to give (flags 0xC)"
done

# A locked page that moves mid-run.
for page in 0 4 8; do
	sim --vcio=missing --move-page=$page@0.3 -- pkt.wav 144.8 11025
	line=$(printf '%s' "$OUT" | head -n 1)
	expect_stop "page $page moved" "$line"
	case "$line" in
	"a page of the DMA ring has moved in memory (physical 0x"*", now 0x"*"): stopped before the DMA engine reads memory that is no longer zarn's; sysctl vm.compact_unevictable_allowed=0 keeps locked pages in place") ;;
	*) fail "page $page moved: [$line]" ;;
	esac
done

# Another user of the PWM.
sim --pwm-range=64@0.3 -- pkt.wav 144.8 11025
expect_stop "PWM range taken" "the PWM that paces the DMA ring was changed by another user (PWM_RNG1 reads 0x00000040, zarn set 0x00000020): stopped; the analog audio output shares the PWM, turn it off (dtparam=audio=off) while zarn runs"
sim --pwm-divider=4@0.3 -- pkt.wav 144.8 11025
expect_stop "PWM clock taken" "the PWM that paces the DMA ring was changed by another user (CM_PWMDIV reads 0x5A004000, zarn set 0x5A002800): stopped; the analog audio output shares the PWM, turn it off (dtparam=audio=off) while zarn runs"

# A sleep that lasts too long: the run goes on, and says so once at the end.
sim --oversleep=0.05@0.3 -- pkt.wav 144.8 11025
[ "$RC" = 0 ] || fail "oversleep: status $RC"
[ "$OUT" = exiting ] || fail "oversleep: standard output [$OUT]"
[[ "$LAST" =~ $REPORT_OFF ]] || fail "oversleep: report [$LAST]"
[ "$(grep -c 'overtook' .err)" = 1 ] || fail "oversleep: not one warning"
grep -qx 'Warning: the DMA engine overtook the sample loop in 2 laps of the ring (20.0 ms each), which went out again with old samples: the system was too busy for this sampling rate' .err ||
	fail "oversleep: $(cat .err)"
sim --oversleep=0.005@0.3 -- pkt.wav 144.8 11025
expect_same "a short oversleep"
grep -q overtook .err && fail "a short oversleep: a warning"

# Options it can't read.
for bad in --move-page=129@1 --move-page=1.5@1 --move-page=1 --oversleep=x@1 --oversleep=0.1@-1 \
	--pwm-divider=0@1 --pwm-range=-1@1 --vcio=maybe --vc-left-locked=-1 --vc-left-locked=5x \
	--vc-left-locked=1.5 --vc-left-locked=1001 --move-page=1@2x; do
	sim "$bad" -- pkt.wav
	[ "$RC" = 1 ] || fail "$bad: status $RC"
	# The option and the value named, then what the option takes.
	grep -q "^zarn-sim: $bad: ${bad%%=*} takes [a-zA-Z]" .err || fail "$bad: $(cat .err)"
done

finish "zarn-sim hazard"
