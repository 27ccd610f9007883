# zarn-sim and the VideoCore memory of a killed run, from outside: the memory a killed zarn left
# (--left-allocated) given back, or left alone while its owner runs or where its handle no longer
# locks; the record of a run's own memory in the directory named (--run-dir), there while the ring
# runs and gone at every way out but SIGKILL, after which the next run finds it; the scratch
# directory zarn-sim makes by default, gone after the run.
set -u
: "${EMU:=}" "${ZARN_SIM:?}" "${TONEBAKE:?}" "${WORKDIR:?}"
SCRATCH=$(mktemp -d "$WORKDIR/zsimlo.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
cd "$SCRATCH"
mkdir tmp run
export TMPDIR="$SCRATCH/tmp"
FAILS=0
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }

# sim OPTIONS... -- ARGS...: as zarn_sim_hazards.sh; ERR is the whole standard error.
sim() {
	local opts=()
	while [ "$1" != -- ]; do opts+=("$1"); shift; done
	shift
	$EMU "$ZARN_SIM" "${opts[@]}" air.wav "$@" >.out 2>.err </dev/null
	RC=$?
	OUT=$(cat .out)
	ERR=$(cat .err)
	LAST=$(tail -n 1 .err)
}
REPORT_OFF='^sim: [0-9]+ divider writes, [0-9]+\.[0-9]{3} s of air, clock off at exit$'
GAVE='Gave back 516096 bytes of VideoCore memory (handle 1, bus address 0x5F000000) that zarn PID 4321 left allocated when it ended (killed?)'
RESET="Reset DMA channel 0: it was still running a transmitter's ring (a zarn that was killed?), and the carrier with it"

$EMU "$TONEBAKE" -r 11025 -n 2 -o pkt.wav >/dev/null || fail "tonebake"
sim -- pkt.wav 144.8 11025
[ "$RC" = 0 ] || fail "plain run: status $RC"
cp air.wav plain.wav
[ -z "$(ls tmp)" ] || fail "plain run: its scratch directory is left: $(ls tmp)"

# A gone owner, or its PID now another process's: the memory given back, the run as a plain one.
# The rings' worth left by other killed runs and the recorded one fill the memory (8 MiB, rings of
# 516096 bytes: 16 of them): room again.
OTHERS=$(((8 << 20) / 516096 - 1))
for how in gone reused; do
	sim --vc-left-locked=$OTHERS --left-allocated=$how -- pkt.wav 144.8 11025
	[ "$RC" = 0 ] || fail "$how: status $RC"
	[ "$OUT" = exiting ] || fail "$how: standard output [$OUT]"
	grep -qxF "$GAVE" .err || fail "$how: no line of the memory given back: $ERR"
	[[ "$LAST" =~ $REPORT_OFF ]] || fail "$how: report [$LAST]"
	cmp -s air.wav plain.wav || fail "$how: another air than the plain run's"
done
# With its ring still running: reset first, then its memory given back; an empty file clears both.
sim --left-running --left-allocated=gone -- /dev/null
[ "$RC" = 0 ] || fail "ring and memory left: status $RC"
[ "$(grep -xF -A1 "$RESET" .err)" = "$RESET"$'\n'"$GAVE" ] ||
	fail "ring and memory left: not the reset, then the memory given back: $ERR"
[[ "$LAST" =~ $REPORT_OFF ]] || fail "ring and memory left: report [$LAST]"

# The owner still runs: its ring, its carrier and its memory are left alone, and the run refused.
sim --run-dir=run --left-running --left-allocated=alive -- /dev/null
[ "$RC" = 255 ] || fail "alive: status $RC"
[ "$OUT" = "zarn PID 4321 is still running and holds the DMA ring's VideoCore memory (handle 1, recorded in run/vcmem): one zarn at a time drives DMA channel 0; stop that one first" ] ||
	fail "alive: standard output [$OUT]"
[[ "$LAST" =~ clock\ on\ at\ exit$ ]] || fail "alive: report [$LAST]"
[ "$(cat run/vcmem)" = "zarn-vcmem pid=4321 start=1234567 handle=1 bus=0x5F000000 bytes=516096" ] ||
	fail "alive: the record is not left as it was"
rm -f run/vcmem

# The handle no longer locks at the recorded address: left alone, the stale record removed.
sim --run-dir=run --left-allocated=moved -- pkt.wav 144.8 11025
[ "$RC" = 0 ] || fail "moved: status $RC"
grep -qxF "Left VideoCore handle 1 alone: zarn PID 4321 had its ring at bus address 0x5F07E000, but the handle now locks at 0x5F000000; removed the stale record" .err ||
	fail "moved: $ERR"
[ -z "$(ls run)" ] || fail "moved: left in the directory: $(ls run)"

# The record of a run's own memory: there while the ring runs, naming zarn-sim's process.
# start_on FILE OPTIONS...: zarn-sim on standard input from /dev/zero (it runs until it is
# stopped), in the background as PID, until the records are in run/ (the memory's as the ring is
# built, the clock pin's once the engine is measured and the clock starts).
start_on() {
	$EMU "$ZARN_SIM" --run-dir=run "$@" air.wav - >.out 2>.err </dev/zero &
	PID=$!
	for _ in $(seq 1 400); do
		[ -s run/vcmem ] && [ -s run/clock-pin ] && return 0
		sleep 0.05
	done
	fail "no record while the ring runs"
}
start_on
grep -qE "^zarn-vcmem pid=$PID start=[0-9]+ handle=1 bus=0x5F000000 bytes=516096$" run/vcmem ||
	fail "record while running: [$(cat run/vcmem)], PID $PID"
[ "$(cat run/clock-pin 2>/dev/null)" = "gpio 4 function 0" ] ||
	fail "the pin's record beside it: [$(ls run)]"
kill -TERM "$PID"
wait "$PID"
RC=$?
[ "$RC" = 0 ] || fail "SIGTERM: status $RC"
[ -z "$(ls run)" ] || fail "SIGTERM: left in the directory: $(ls run)"
# The normal end, and an end by a hazard on the air.
sim --run-dir=run -- pkt.wav 144.8 11025
[ "$RC" = 0 ] && [ -z "$(ls run)" ] || fail "normal end: status $RC, left $(ls run)"
sim --run-dir=run --pwm-range=64@0.3 -- pkt.wav 144.8 11025
[ "$RC" = 255 ] && [ -z "$(ls run)" ] || fail "a hazard: status $RC, left $(ls run)"
# SIGKILL leaves the record; the next run finds its owner gone, and the handle unknown to a
# firmware that started afresh (as after a reboot: the simulated one lives in one process).
start_on
kill -KILL "$PID"
wait "$PID" 2>/dev/null
grep -q "^zarn-vcmem pid=$PID " run/vcmem || fail "SIGKILL: the record is gone"
sim --run-dir=run -- /dev/null
[ "$RC" = 0 ] || fail "after SIGKILL: status $RC"
grep -qxF "Left VideoCore handle 1 alone: zarn PID $PID had its ring at bus address 0x5F000000, but the handle now locks nowhere (the firmware knows no such handle); removed the stale record" .err ||
	fail "after SIGKILL: $ERR"
[ -z "$(ls run)" ] || fail "after SIGKILL: left in the directory: $(ls run)"
# A link in the record's place is not followed, and the run's own record replaces it.
echo "zarn-vcmem pid=1 start=1 handle=1 bus=0x5F000000 bytes=516096" >target
ln -s "$SCRATCH/target" run/vcmem
sim --run-dir=run -- /dev/null
[ "$RC" = 0 ] || fail "link: status $RC"
grep -qxF "Ignored the record of VideoCore memory: run/vcmem can't be opened as a file: it is a symbolic link; no memory given back" .err ||
	fail "link: $ERR"
[ -z "$(ls run)" ] && [ -f target ] || fail "link: the link is left, or its target gone"

# The default scratch directory goes with every run above.
[ -z "$(ls tmp)" ] || fail "scratch directories left: $(ls tmp)"

# Values it can't read.
for bad in "--left-allocated=maybe:gone, alive, reused or moved" "--run-dir=:the name of a folder"; do
	opt=${bad%%:*}
	sim "$opt" -- pkt.wav
	[ "$RC" = 1 ] || fail "$opt: status $RC"
	grep -qx -- "zarn-sim: $opt: ${opt%%=*} takes ${bad#*:}" .err || fail "$opt: $ERR"
done

[ "$FAILS" = 0 ] || { echo "$FAILS check(s) failed"; exit 1; }
