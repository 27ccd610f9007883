#!/usr/bin/env bash
# What a real receiver makes of zarn's packets, as tables (run by hand, not a test): tonebake's
# packets sent by zarn-sim on 144.8 MHz at 48000 Hz, heard by its modelled NBFM receiver
# (--radio) and decoded by multimon-ng.
#  (a) packets decoded against tonebake's transmit delay (-z, zero bits before the flags), with a
#      squelch that opens 100 ms after the carrier;
#  (b) a 9600 bit/s packet through the data port and through 750 us de-emphasis;
#  (c) packets decoded against the carrier-to-noise ratio in the channel (1200 bit/s).
# Usage: tests/zarn/cli/radio_tables.sh [BUILD_DIR]   (default: build)
set -uo pipefail
build=$(cd "${1:-build}" && pwd) || exit 1
TONEBAKE=$build/tonebake
ZARN_SIM=$build/zarn-sim
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
printf '%s' 'QZ7RAT-9>APZRN,WIDE1-1:>a packet through a modelled radio 0123456789' >msg.txt

# decoded MODEM WAV: how many frames multimon-ng decodes from the WAV (resampled to 22050 Hz, sox
# repeatable: its dither from a fixed seed).
decoded() {
	sox -R -V1 "$2" -t raw -r 22050 -e signed-integer -b 16 -c 1 rx.raw || return 1
	multimon-ng -q -t raw -a "$1" rx.raw 2>/dev/null | grep -c "^$1: fm"
}

# packet RATE_BPS COUNT [tonebake options...]: pkt.wav.
packet() {
	local bps=$1 n=$2
	shift 2
	"$TONEBAKE" -B "$bps" -r 48000 -n "$n" "$@" -o pkt.wav msg.txt >/dev/null 2>&1
}

# receive [radio options...]: pkt.wav sent by zarn-sim, air.wav and the radio's rx.wav.
receive() {
	"$ZARN_SIM" --radio rx.wav "$@" air.wav pkt.wav 144.8 48000 >/dev/null 2>&1
}

echo "(a) 1200 bit/s, squelch opening 100 ms after the carrier, 25 kHz plan, 750 us de-emphasis"
echo "    (the five frames are one transmission: the carrier stays up, only the first meets the squelch)"
echo "    -z bits | run-in ms | one packet alone | of 5 decoded | AIR of 5"
for z in none 24 48 60 72 84 96 108 120 144 240; do
	opt=()
	[ "$z" = none ] || opt=(-z "$z")
	{ packet 1200 5 "${opt[@]}" && receive; } || { echo "tonebake/zarn-sim failed at -z $z"; continue; }
	air=$(decoded AFSK1200 air.wav)
	five=$(decoded AFSK1200 rx.wav)
	packet 1200 1 "${opt[@]}" && receive
	one=$(decoded AFSK1200 rx.wav)
	ms=$([ "$z" = none ] && echo 0 || echo "scale=1; $z * 1000 / 1200" | bc)
	printf "    %7s | %9s | %16s | %12s | %8s\n" "$z" "$ms" "$one/1" "$five/5" "$air/5"
done

echo
echo "(b) 9600 bit/s, -z 960 (100 ms run-in), squelch 100 ms, 25 kHz plan"
echo "    receiver                                                       | of 5 decoded"
packet 9600 5 -z 960 || echo "tonebake failed"
receive || echo "zarn-sim failed"
printf "    %-62s | %s/5\n" "AIR (ideal discriminator)" "$(decoded FSK9600 air.wav)"
for setting in "--radio-port data" "--radio-port data --radio-lowpass 4800" \
	"--radio-deemph 750 --radio-highpass 0 --radio-lowpass 6000" "(voice defaults)" \
	"--radio-port data --radio-channel 12.5"; do
	opts=()
	[ "$setting" = "(voice defaults)" ] || read -ra opts <<<"$setting"
	receive "${opts[@]}"
	printf "    %-62s | %s/5\n" "$setting" "$(decoded FSK9600 rx.wav)"
done

echo
echo "(c) 1200 bit/s, 20 packets, -z 240 (200 ms run-in), squelch 100 ms, 25 kHz plan,"
echo "    noise in the channel filter's noise bandwidth; decoded of 20 (seeds 1, 2, 3)"
packet 1200 20 -z 240 || echo "tonebake failed"
echo "    CNR dB | voice (750 us) | data port"
for cnr in none 30 20 15 12 10 8 6 5 4 3 2 0; do
	voice="" data=""
	for seed in 1 2 3; do
		receive --radio-cnr "$cnr" --radio-seed "$seed"
		voice="$voice $(decoded AFSK1200 rx.wav)"
		receive --radio-port data --radio-cnr "$cnr" --radio-seed "$seed"
		data="$data $(decoded AFSK1200 rx.wav)"
	done
	printf "    %6s | %14s | %s\n" "$cnr" "$voice" "$data"
done
