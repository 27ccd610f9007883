#!/usr/bin/env bash
# zarn's and zarn-sim's named options from outside: --help and --version alone (the real program
# too, which opens nothing for them), the long forms before the AIR file, "--" and the dash names
# that stay standard input, unknown and misplaced options, standard input that is a terminal, the
# time-out on the simulated chip's clock, and the tone at its own frequency at every rate.
# Usage: options_cli.sh TONE_FIT
source "$(dirname "$0")/../../lib.sh" zarn-options
TONE_FIT=${1:?tone_fit}
: "${ZARN:?}" "${ZARN_SIM:?}"
sim() { run $EMU "$ZARN_SIM" "$@" </dev/null; }
last_line() { printf '%s' "$ERR" | tail -n 1; }
air_of() { printf '%s' "$ERR" | tail -n 1 | sed -E 's/.* ([0-9.]+) s of air.*/\1/'; }
VERSION=$(sed -nE 's/^project\([a-z_]+ VERSION ([0-9.]+).*/\1/p' "$(dirname "$0")/../../../CMakeLists.txt")
[ -n "$VERSION" ] || fail "no version in the top CMakeLists.txt"
SIM_USAGE="Usage: $ZARN_SIM [OPTION]... AIR.wav [wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]]"

# --help and --version, exactly so and first: standard output, status 0, nothing else.
for prog in "$ZARN" "$ZARN_SIM"; do
	name=$(basename "$prog")
	run $EMU "$prog" --version
	[ "$RC" = 0 ] && [ "$OUT" = "$name $VERSION"$'\n' ] && [ -z "$ERR" ] || fail "$name --version: $RC [$OUT] [$ERR]"
	run $EMU "$prog" --help
	[ "$RC" = 0 ] && [ -z "$ERR" ] || fail "$name --help: status $RC [$ERR]"
	case "$OUT" in *$'\n--timeout=SECONDS '*$'\n--help, --version '*) ;; *) fail "$name --help: [$OUT]" ;; esac
done
run $EMU "$ZARN" --help
case "$OUT" in "Usage:"$'\n'"$ZARN wavfile.wav "*) ;; *) fail "zarn --help: [$OUT]" ;; esac
run $EMU "$ZARN_SIM" --help
case "$OUT" in "$SIM_USAGE"$'\n'*$'\n--chip=VALUE: '*) ;; *) fail "zarn-sim --help: [$OUT]" ;; esac
# Not first, or not exactly so: an unknown option (zarn-sim's usage line), or, after the AIR
# file, misplaced.
for args in "--chip=bcm2711 --help air.wav" "--help=1 air.wav" "--version2 air.wav"; do
	# shellcheck disable=SC2086
	sim $args
	set -- $args
	bad=$1; [ "$bad" = "--chip=bcm2711" ] && bad=$2
	[ "$RC" = 1 ] && [ "$ERR" = "zarn-sim: unknown option $bad"$'\n'"$SIM_USAGE"$'\n' ] || fail "$args: $RC [$ERR]"
done

# zarn's options before the AIR file: --name=value, --name value, a name shortened; refusals.
head -c 44100 /dev/zero | sox -t raw -r 11025 -e signed -b 16 -c 1 - two.wav  # 2 s of silence
for args in "--timeout=0.5" "--timeout 0.5" "--timeo=0.5" "--chip bcm2711 --timeout 0.5" "--timeout=9 --timeout=0.5"; do
	# shellcheck disable=SC2086
	sim $args air.wav two.wav
	[ "$RC" = 0 ] && [ "$OUT" = $'exiting\n' ] || fail "$args: status $RC [$OUT]"
	case "$ERR" in *$'\nTime-out: the transmission ends after 0.5 s\n'*) ;; *) fail "$args: no time-out line [$ERR]" ;; esac
	[[ "$(last_line)" == *"clock off at exit" ]] || fail "$args: [$(last_line)]"
	awk -v a="$(air_of)" 'BEGIN { exit !(a >= 0.5 && a < 0.51) }' || fail "$args: $(air_of) s of air"
done
for value in 0 -1 abc 5s 1e7; do
	sim --timeout=$value air.wav two.wav
	[ "$RC" = 1 ] && [ "$ERR" = "zarn-sim: --timeout=$value: --timeout takes a number of seconds above 0 and at most 1000000"$'\n'"$SIM_USAGE"$'\n' ] ||
		fail "--timeout=$value: $RC [$ERR]"
done
sim air.wav --timeout=5
[ "$RC" = 1 ] && [ "$ERR" = "zarn-sim: --timeout=5: options go before the AIR file"$'\n' ] || fail "misplaced --timeout: $RC [$ERR]"
sim --bogus air.wav two.wav
[ "$RC" = 1 ] && [ "$ERR" = "zarn-sim: unknown option --bogus"$'\n'"$SIM_USAGE"$'\n' ] || fail "--bogus: $RC [$ERR]"

# No time-out unless asked, and one longer than the input changes nothing that is sent.
sim plain.wav two.wav
[ "$RC" = 0 ] || fail "without a time-out: status $RC"
case "$ERR" in *Time-out*) fail "a time-out without --timeout" ;; esac
sim --timeout=60 long.wav two.wav
[ "$RC" = 0 ] && cmp -s plain.wav long.wav || fail "a time-out after the input's end changed the AIR"
case "$ERR" in *Time-out*) fail "a time-out after the input's end was said" ;; esac

# The dash names: "-", "-x" and "-" after "--" read standard input (a pipe).
for args in "air.wav -" "air.wav -x" "-- air.wav -" "--timeout=0.25 -- air.wav -x"; do
	# shellcheck disable=SC2086
	run $EMU "$ZARN_SIM" $args <two.wav
	name=${args##* }
	[ "$RC" = 0 ] || fail "$args: status $RC [$ERR]"
	case "$ERR" in *$'\nTransmitting '"$name"' in ZARN on 29.6000 MHz'*) ;; *) fail "$args: [$ERR]" ;; esac
done

# Standard input that is a terminal is refused, for "-" and "-x", before the chip is touched.
if command -v script >/dev/null; then
	for dash in - -x; do
		script -qec "$EMU $ZARN_SIM air.wav $dash 144.8" /dev/null >tty.txt </dev/null
		rc=$?
		tr -d '\r' <tty.txt >tty-lf.txt
		[ "$rc" = 1 ] || fail "terminal on $dash: status $rc"
		grep -qx "standard input is a terminal: pipe a WAV file into zarn, or name one" tty-lf.txt ||
			fail "terminal on $dash: $(cat tty-lf.txt)"
		grep -qx "sim: 0 divider writes, 0.000 s of air, clock off at exit" tty-lf.txt ||
			fail "terminal on $dash: the chip was touched: $(cat tty-lf.txt)"
	done
else
	fail "script (util-linux) is needed"
fi

# The tone at its own frequency at every rate: within 0.01% of ToneF, by a least-squares fit of one
# sine to 1.2 s of the AIR of silence with the tone alone (pre-emphasis off). A phase that
# restarted at each cycle made 254.1 Hz 250.000 Hz at 8000 Hz and 250.568 Hz at 11025 Hz.
printf '%-6s %-6s %-10s %s\n' rate ToneF fitted "off by"
for rate in 8000 11025 48000; do
	head -c $((rate * 3)) /dev/zero | sox -t raw -r $rate -e signed -b 16 -c 1 - sil$rate.wav  # 1.5 s
	for tone in 67.0 110.9 254.1; do
		sim air.wav sil$rate.wav 29.6 $rate 0 5 0 0.5 $tone
		[ "$RC" = 0 ] || { fail "tone $tone at $rate: status $RC"; continue; }
		got=$($EMU "$TONE_FIT" air.wav $tone 0.2 1.2) || { fail "tone $tone at $rate: no fit"; continue; }
		off=$(awk -v g="$got" -v t=$tone 'BEGIN { printf "%+.5f%%", (g / t - 1) * 100 }')
		printf '%-6s %-6s %-10s %s\n' $rate $tone "$got" "$off"
		awk -v g="$got" -v t=$tone 'BEGIN { d = g / t - 1; exit !(d > -1e-4 && d < 1e-4) }' ||
			fail "tone $tone at $rate Hz: $got Hz, off by $off"
	done
done

finish "zarn options"
