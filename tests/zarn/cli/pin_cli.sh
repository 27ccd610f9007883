# zarn-sim and the clock pin from outside: the pin's function given back on every way out (the
# normal end, a refusal after the set-up, SIGTERM, a fault, and the next run after SIGKILL through
# the record in the run folder), a line that the kernel says a driver holds refused before the
# clock is touched, and the clock on GPIO 20 putting the same air out as on GPIO 4.
source "$(dirname "$0")/../../lib.sh" zpin
: "${ZARN_SIM:?}" "${TONEBAKE:?}"
sim() { run $EMU "$ZARN_SIM" "$@" </dev/null; }
pin_line() { printf '%s' "$ERR" | tail -n 2 | head -n 1; }
last_line() { printf '%s' "$ERR" | tail -n 1; }

$EMU "$TONEBAKE" -r 11025 -n 1 -o pkt.wav >/dev/null || fail "tonebake"
: >empty.wav

# The normal end, on either pin, from any function: the pin has it back, the air is the same.
sim air4.wav pkt.wav 144.8 11025
[ "$RC" = 0 ] || fail "plain run: status $RC"
for pin in 4 20; do
	for fn in input output alt3 alt5; do
		sim --pin=$pin --gpio-function=$fn air.wav pkt.wav 144.8 11025
		[ "$RC" = 0 ] || fail "GPIO $pin from $fn: status $RC"
		[ "$(pin_line)" = "sim: GPIO $pin $fn at exit" ] || fail "GPIO $pin from $fn: [$(pin_line)]"
		[[ "$(last_line)" == *"clock off at exit" ]] || fail "GPIO $pin from $fn: report [$(last_line)]"
		cmp -s air.wav air4.wav || fail "GPIO $pin from $fn: another air than GPIO 4's"
	done
done
# Without --gpio-function the report stands alone, as before.
sim air.wav pkt.wav 144.8 11025
[[ "$(pin_line)" != *GPIO* ]] || fail "a pin line without --gpio-function: [$(pin_line)]"

# A refusal once the pin is taken: the pin is given back all the same.
sim --gpio-function=output --vcio=refuses air.wav pkt.wav 144.8 11025
[ "$RC" = 255 ] || fail "firmware refusal: status $RC"
[ "$(pin_line)" = "sim: GPIO 4 output at exit" ] || fail "firmware refusal: [$(pin_line)]"

# Other pins are refused.
for pin in 0 5 21 32 x; do
	sim --pin=$pin air.wav pkt.wav
	[ "$RC" = 1 ] || fail "--pin=$pin: status $RC"
	[[ "$ERR" == "zarn-sim: --pin=$pin: --pin takes 4 or 20"$'\n'* ]] || fail "--pin=$pin: [$ERR]"
done

# A line the kernel says a driver holds: refused with status 255 naming the driver, before the
# clock or the pin is touched.
for pin in 4 20; do
	sim --pin=$pin --gpio-function=alt2 --gpio-held=onewire@0 air.wav pkt.wav 144.8 11025
	[ "$RC" = 255 ] || fail "held GPIO $pin: status $RC"
	[[ "$OUT" == "GPIO $pin is held by \"onewire@0\", says the kernel: "*$'\n' ]] ||
		fail "held GPIO $pin: standard output [$OUT]"
	case "$ERR" in *Transmitting*) fail "held GPIO $pin: went on to transmit" ;; esac
	[ "$(pin_line)" = "sim: GPIO $pin alt2 at exit" ] || fail "held GPIO $pin: [$(pin_line)]"
	[ "$(last_line)" = "sim: 0 divider writes, 0.000 s of air, clock off at exit" ] ||
		fail "held GPIO $pin: report [$(last_line)]"
done

# start NAME OPTIONS...: zarn-sim in the background on a pipe kept open, on the air once it has
# printed its parameters; leaves PID and the pipe on descriptor 3.
start() {
	local name=$1
	shift
	rm -f "feed.$name"
	mkfifo "feed.$name"
	env --default-signal $EMU "$ZARN_SIM" "$@" "air.$name.wav" - 144.8 11025 <"feed.$name" >"out.$name" \
		2>"err.$name" &
	PID=$!
	exec 3>"feed.$name"
	head -c 8044 /dev/zero >&3
	for _ in $(seq 100); do grep -q ToneSampling "err.$name" && break; sleep 0.1; done
	sleep 0.2
}
# stop NAME SIGNAL: sends it, waits; leaves RC and ERR.
stop() {
	kill -"$2" "$PID"
	wait "$PID"
	RC=$?
	exec 3>&-
	ERR=$(grep -v '^qemu: uncaught target signal' "err.$1"; printf x); ERR=${ERR%x}
}

# SIGTERM and a fault: the handler gives the pin back beside the stores that stop the carrier.
for sig in TERM SEGV; do
	start $sig --pin=20 --gpio-function=output
	stop $sig $sig
	[ "$(pin_line)" = "sim: GPIO 20 output at exit" ] || fail "SIG$sig: [$(pin_line)]"
	[[ "$(last_line)" == *"clock off at exit" ]] || fail "SIG$sig: report [$(last_line)]"
done

# SIGKILL: the record stays in the run folder, and the next run, finding the killed run's ring
# still going (--left-running leaves the pin on the clock), gives the pin back the function it
# names, then takes the pin afresh and gives it back at its end.
mkdir -m 700 run
start kill --run-dir=run --gpio-function=output
[ "$(cat run/clock-pin 2>/dev/null)" = "gpio 4 function 1" ] || fail "record while on the air: [$(cat run/clock-pin)]"
stop kill KILL
[ -f run/clock-pin ] || fail "SIGKILL: no record left"
sim --run-dir=run --gpio-function=alt3 --left-running air.wav empty.wav
[ "$RC" = 0 ] || fail "after SIGKILL: status $RC"
case "$ERR" in *$'\nGave GPIO 4 back its function from before a run that did not end (output)\n'*) ;;
*) fail "after SIGKILL: no line giving the pin back in [$ERR]" ;; esac
[ "$(pin_line)" = "sim: GPIO 4 output at exit" ] || fail "after SIGKILL: [$(pin_line)]"
[ ! -e run/clock-pin ] || fail "after SIGKILL: the record is still there"

# A record that this program did not write is not trusted: the pin stays as the killed run left it
# (on the clock, the clock now off), and the file is left alone.
record_case() {
	sim --run-dir=run --left-running --gpio-function=input air.wav empty.wav
	[ "$RC" = 0 ] || fail "$1: status $RC"
	[ "$(pin_line)" = "sim: GPIO 4 alt0 at exit" ] || fail "$1: [$(pin_line)]"
	case "$ERR" in *Gave*) fail "$1: trusted [$ERR]" ;; esac
	rm -f run/clock-pin
}
record_case "no record"
printf 'gpio 4 function 1\n' >other && ln -s "$PWD/other" run/clock-pin
record_case "a symbolic link"
for text in 'gpio 4 function 1' 'gpio 4 function 1\n\n' 'gpio 5 function 1\n' 'gpio 4 function 8\n' \
            'gpio 04 function 1\n' 'gpio 4  function 1\n' 'gpio 4 function 1 \n'; do
	printf "$text" >run/clock-pin
	record_case "record [$text]"
done
printf 'gpio 4 function 1\n' >run/clock-pin && chmod 666 run/clock-pin
record_case "a record others can write"
mkfifo run/clock-pin
record_case "a pipe"
chmod 777 run && printf 'gpio 4 function 1\n' >run/clock-pin
record_case "a folder others can write"
chmod 700 run

finish "clock pin"
