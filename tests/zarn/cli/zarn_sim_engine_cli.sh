# zarn-sim's DMA engine from outside: the line that names it at the start of a run (each chip's
# model, the ideal engine, a figure given alone whatever the order of the options, the bus's
# hazards), the values its options refuse, the same AIR run after run with jitter, stalls and
# bursts, and the lines at the end for the divider writes that landed late and for the words a
# full PWM FIFO lost.
source "$(dirname "$0")/../../lib.sh" zsimeng
: "${ZARN_SIM:?}"

first_line() { printf '%s\n' "$ERR" | head -n 1; }
REPORT='^sim: [0-9]+ divider writes, [0-9]+\.[0-9]{3} s of air, clock off at exit$'
LATE='^sim: [0-9]+ divider writes landed late, the worst by [0-9]+\.[0-9] ns: the DMA engine fell behind the PWM FIFO, or another bus master held its block$'
LOST='^sim: [0-9]+ words came into a full PWM FIFO on the air and were lost$'

# The engine's line, from the options alone (AIR.wav without zarn's arguments: zarn's usage).
MODEL="transfer 50 ns, FIFO 16 words, DREQ as the PWM sets it, 2 writes in flight"
while IFS='|' read -r opts want; do
	# shellcheck disable=SC2086
	zarn_sim $opts air.wav
	[ "$RC" = 0 ] || fail "$opts: status $RC"
	[ "$(first_line)" = "sim: DMA engine: $want" ] || fail "$opts: [$(first_line)], expected [$want]"
done <<EOF
--engine=chip --chip=bcm2835|BCM2835 model, block load 260 ns (jitter ±30 ns), $MODEL
--engine=chip --chip=bcm2836|BCM2836 model, block load 340 ns (jitter ±30 ns), $MODEL
--engine=chip --chip=bcm2837|BCM2837 model, block load 340 ns (jitter ±30 ns), $MODEL
--engine=chip --chip=bcm2711|BCM2711 model, block load 450 ns (jitter ±30 ns), $MODEL
--engine=ideal|ideal (no load or transfer time, no FIFO)
--engine=chip --engine=ideal|ideal (no load or transfer time, no FIFO)
--block-load-ns=500 --engine=chip --chip=bcm2711|BCM2711 model, block load 500 ns (jitter ±30 ns), $MODEL
--chip=bcm2711 --engine=chip --block-load-ns=500|BCM2711 model, block load 500 ns (jitter ±30 ns), $MODEL
--jitter-ns=0 --transfer-ns=60 --fifo-depth=8 --dreq=7 --in-flight=1 --engine=chip|BCM2835 model, block load 260 ns, transfer 60 ns, FIFO 8 words, DREQ at 7 words, 1 write in flight
--engine=chip --fifo-depth=0|BCM2835 model, block load 260 ns (jitter ±30 ns), transfer 50 ns, no FIFO
--engine=ideal --transfer-ns=50 --fifo-depth=16|as given, block load 0 ns, transfer 50 ns, FIFO 16 words, DREQ as the PWM sets it, no writes in flight
--engine=ideal --bus-stall=0.001@1000 --bus-burst=2000@8000 --engine-change=2@600|ideal (no load or transfer time, no FIFO); bus stalls 1000 ns with probability 0.001; bus bursts 2000 ns 8000 times a second; loads 600 ns from 2 s of air
--engine=ideal --bus-stall=1@100000 --bus-burst=100000@1e6 --engine-change=0@0|ideal (no load or transfer time, no FIFO); bus stalls 100000 ns with probability 1; bus bursts 100000 ns 1000000 times a second; loads 0 ns from 0 s of air
--engine=ideal --bus-stall=0@1000 --bus-burst=0@8000 --jitter-ns=100000 --in-flight=255|as given, block load 0 ns (jitter ±100000 ns), transfer 0 ns, no FIFO
EOF

# Values the options refuse: the option and the value named, then what it takes; no AIR made.
rm -f air.wav
for bad in --engine=fast --jitter-ns=-1 --jitter-ns=100001 --jitter-ns=5x --in-flight=-1 --in-flight=1.5 \
	--in-flight=256 --bus-stall=1.5@100 --bus-stall=0.5@-1 --bus-stall=0.5@100001 --bus-stall=0.5 \
	--bus-stall=0.5@10x --bus-burst=100@0 --bus-burst=100@1000001 --bus-burst=100001@10 --bus-burst=-1@10 \
	--engine-change=-1@100 --engine-change=1@100001 --engine-change=1e6@100 --engine-change=1@x; do
	zarn_sim "$bad" air.wav
	[ "$RC" = 1 ] || fail "$bad: status $RC"
	[[ "$(first_line)" == "zarn-sim: $bad: ${bad%%=*} takes "[a-zA-Z]* ]] || fail "$bad: [$ERR]"
	[ ! -e air.wav ] || fail "$bad: the AIR file was made"
done

# The loads that vary come from the simulated engine's own sequence: the same AIR run after run.
sox -n -r 48000 -b 16 -c 1 tone.wav synth 0.3 sine 1000 vol 0.5
for n in 1 2; do
	zarn_sim --engine=chip --chip=bcm2711 --bus-stall=0.01@1000 --bus-burst=500@20000 "air$n.wav" tone.wav 144.8 48000
	[ "$RC" = 0 ] || fail "hazards, run $n: status $RC [$ERR]"
done
cmp -s air1.wav air2.wav || fail "hazards: two runs, two AIRs"

# The lines at the end, before the last one: an engine that slows on the air to loads of 1.5 us,
# two of them longer than 16 FIFO words of lead, writes dividers late; a DREQ of 15 and 2 writes
# in flight overfill the FIFO. The chip's model as zarn meets it, and the ideal engine, have
# neither.
for c in "late --engine=chip --engine-change=0.1@1500" "lost --engine=chip --dreq=15" \
	"none --engine=chip --chip=bcm2711" "none --engine=ideal"; do
	read -r what opts <<<"$c"
	# shellcheck disable=SC2086
	zarn_sim $opts air.wav tone.wav 144.8 48000
	[[ "$(printf '%s' "$ERR" | tail -n 1)" =~ $REPORT ]] || fail "$opts: last line [$ERR]"
	late=$(printf '%s\n' "$ERR" | grep -cE "$LATE")
	lost=$(printf '%s\n' "$ERR" | grep -cE "$LOST")
	case "$what" in
	late) [ "$late" = 1 ] || fail "$opts: no late line [$ERR]" ;;
	lost) [ "$lost" = 1 ] || fail "$opts: no line of lost words [$ERR]" ;;
	none) [ "$late$lost" = 00 ] || fail "$opts: [$ERR]" ;;
	esac
	printf '%s\n' "$ERR" | grep -E 'landed late|full PWM FIFO' | grep -vqE "$LATE|$LOST" && fail "$opts: [$ERR]"
done

finish "zarn-sim engine"
