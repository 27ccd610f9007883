#!/usr/bin/env bash
# zarn's spectrum in tables: zarn-sim's RF report of tonebake's built-in packet and of 2 s of
# silence on 29.6, 50.5, 144.39 and 144.8 MHz, at 11025 and 48000 samples a second, on the
# BCM2835 (500 MHz PLLD, as the BCM2836 and BCM2837) and the BCM2711 (750 MHz). Per chip a table
# of the packet's 99% bandwidth and adjacent channel power (the worse side of each pair), and of
# silence's strongest line within +-5 MHz, its worst 100 kHz window and its strongest line beyond
# +-5 MHz with the filter that line needs; then silence's lines within +-5 MHz with the clock's
# noise shaping at MASH 2 and 3, at 48000 samples a second ("refused" where the carrier's divider
# doesn't allow the stage). A build whose zarn-sim lacks an option or a figure gives "n/a" there,
# so the same script reads older builds.
# Usage: bench/zarn/rf_tables.sh [--roff] [build-dir]   (default: build)
#   --roff: the same figures as roff tables (.TS/.TE) for the manual.
set -euo pipefail
roff=0
if [ "${1:-}" = --roff ]; then
	roff=1
	shift
fi
BUILD=$(cd "${1:-build}" && pwd)
SIM=$BUILD/zarn-sim
TONEBAKE=$BUILD/tonebake
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp # zarn-sim's scratch run folders

freqs="29.6 50.5 144.39 144.8"
rates="11025 48000"
chips="BCM2835 BCM2711"
help=$("$SIM" --help)
knows() { printf '%s\n' "$help" | grep -q -- "^--$1"; }
# chipOption NAME: chipOpt, --chip=NAME where zarn-sim knows the option (the BCM2835 is its
# default chip), else empty.
chipOption() { chipOpt=(); if knows chip=; then chipOpt=("--chip=$1"); fi; }
chipKnown() { [ "$1" = BCM2835 ] || knows chip=; }

for rate in $rates; do
	"$TONEBAKE" -r "$rate" -o "$tmp/packet-$rate.wav" >/dev/null
	# A canonical header of zeros, which zarn reads as 16-bit mono, and 2 s of zero samples.
	{ head -c 44 /dev/zero; head -c $((rate * 4)) /dev/zero; } >"$tmp/silence-$rate.wav"
done

# run NAME INPUT FREQ RATE OPTION...: zarn-sim's standard error into $tmp/NAME.err, its status
# into $tmp/NAME.rc.
run() {
	local name=$1 input=$2 freq=$3 rate=$4
	shift 4
	local rc=0
	(cd "$tmp" && "$SIM" "$@" "$name.air.wav" "$input-$rate.wav" "$freq" "$rate") \
		>/dev/null 2>"$tmp/$name.err" </dev/null || rc=$?
	echo "$rc" >"$tmp/$name.rc"
	rm -f "$tmp/$name.air.wav"
}
jobs=${JOBS:-$(nproc)}
running=0
start() {
	if [ "$running" -ge "$jobs" ]; then
		wait -n
		running=$((running - 1))
	fi
	run "$@" &
	running=$((running + 1))
}
for chip in $chips; do
	chipKnown "$chip" || continue
	chipOption "$chip"
	for freq in $freqs; do
		for rate in $rates; do
			for input in packet silence; do
				start "$input-$chip-$freq-$rate" "$input" "$freq" "$rate" "${chipOpt[@]}"
			done
		done
		if knows mash=; then
			for mash in 2 3; do
				start "mash$mash-$chip-$freq" silence "$freq" 48000 "${chipOpt[@]}" "--mash=$mash"
			done
		fi
	done
done
wait

# fields NAME: the figures of run NAME's rf: line, tab-separated: 99% bandwidth (kHz), the worse
# adjacent power at +-12.5 and at +-25 kHz (dBc), the strongest line within +-5 MHz (dBc, offset
# kHz), the worst 100 kHz window (dBc, offset kHz), the strongest line beyond +-5 MHz (dBc, MHz,
# filter dB); "n/a" for each figure the line doesn't give, "refused" in every field when zarn
# refused the carrier, "-" for no line beyond +-5 MHz. A run that failed otherwise ends the script.
fields() {
	local name=$1
	[ -e "$tmp/$name.err" ] || { printf 'n/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\tn/a\n'; return; }
	local line
	line=$(grep '^rf: ' "$tmp/$name.err" | tail -n 1 || true)
	if [ -z "$line" ]; then
		if grep -q '^Refused: ' "$tmp/$name.err"; then
			printf 'refused\trefused\trefused\trefused\trefused\trefused\trefused\trefused\trefused\trefused\n'
			return
		fi
		echo "rf_tables: zarn-sim failed on $name (status $(cat "$tmp/$name.rc")):" >&2
		cat "$tmp/$name.err" >&2
		exit 1
	fi
	printf '%s\n' "$line" | awk '
		function grab(re, n,   m, s) {
			if (!match($0, re)) return "n/a"
			s = substr($0, RSTART, RLENGTH)
			# n: the numbers to skip, those in the name of the figure ("99%", "±5 MHz") and before it
			for (m = 0; m < n; m++) sub(/^[^-+0-9]*[-+0-9.]+/, "", s)
			match(s, /[-+]?[0-9]+(\.[0-9]+)?/)
			return substr(s, RSTART, RLENGTH)
		}
		function worse(re,   a, b) {
			a = grab(re, 1); b = grab(re, 2)
			if (a == "n/a" || b == "n/a") return "n/a"
			return sprintf("%.1f", (a + 0 > b + 0) ? a : b)
		}
		{
			num = "[-+]?[0-9]+\\.[0-9]+"
			bw = grab("99% bandwidth " num, 1)
			a12 = worse("adjacent ±12\\.5 kHz " num "/" num)
			a25 = worse("±25 kHz " num "/" num)
			ln = grab("strongest line within ±5 MHz " num " dBc at " num, 1)
			lnAt = grab("strongest line within ±5 MHz " num " dBc at " num, 2)
			w = grab("worst 100 kHz window " num " dBc at " num, 1)
			wAt = grab("worst 100 kHz window " num " dBc at " num, 2)
			if (match($0, /beyond ±5 MHz none/)) { far = farAt = farF = "-" }
			else {
				re = "beyond ±5 MHz " num " dBc at " num " MHz \\(filter " num
				far = grab(re, 1); farAt = grab(re, 2); farF = grab(re, 3)
			}
			printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", bw, a12, a25, ln, lnAt, w, wAt, far, farAt, farF
		}'
}

# For the roff tables: minus signs as \-, and the plain text's ± as \(+-.
rf() { if [ "$roff" = 1 ]; then sed -e 's/-/\\-/g' -e 's/±/\\(+-/g'; else cat; fi; }

chipName() { case $1 in BCM2835) echo "BCM2835 (and BCM2836, BCM2837), PLLD 500 MHz" ;; *) echo "BCM2711, PLLD 750 MHz" ;; esac; }

main_table() {
	local chip=$1
	if [ "$roff" = 1 ]; then
		# Two tables, to fit the width of the manual's page: the packet and silence within
		# +-5 MHz (the worst window without its centre), then silence beyond +-5 MHz.
		echo ".\\\" $(chipName "$chip"): the packet, and silence within ±5 MHz" | rf
		printf '.TS\ntab(;) nokeep;\nl2 l2 l2 l2 l2 l2 l2 l.\n'
		printf 'MHz;Hz;99%%;±12.5;±25;line;at;window\n' | rf
		printf ';;kHz;dBc;dBc;dBc;kHz;dBc\n_\n'
	else
		echo "$(chipName "$chip"): the packet, and silence"
		# (The widths are in bytes: one more for each ±.)
		printf '%-7s %-6s %8s %10s %9s | %22s %22s %33s\n' "" "" "packet:" "adjacent" "adjacent" \
			"silence: strongest" "worst 100 kHz" "strongest beyond ±5 MHz"
		printf '%-7s %-6s %8s %11s %10s | %23s %22s %32s\n' MHz Hz "99% kHz" "±12.5 dBc" "±25 dBc" \
			"within ±5 MHz dBc@kHz" "window dBc@kHz" "dBc@MHz (filter dB)"
	fi
	for freq in $freqs; do
		for rate in $rates; do
			local p s
			IFS=$'\t' read -r -a p <<<"$(fields "packet-$chip-$freq-$rate")"
			IFS=$'\t' read -r -a s <<<"$(fields "silence-$chip-$freq-$rate")"
			if [ "$roff" = 1 ]; then
				printf '%s;%s;%s;%s;%s;%s;%s;%s\n' "$freq" "$rate" "${p[0]}" "${p[1]}" "${p[2]}" \
					"${s[3]}" "${s[4]}" "${s[5]}" | rf
			else
				printf '%-7s %-6s %8s %10s %9s | %22s %22s %32s\n' "$freq" "$rate" "${p[0]}" "${p[1]}" \
					"${p[2]}" "${s[3]}@${s[4]}" "${s[5]}@${s[6]}" "${s[7]}@${s[8]} (${s[9]})"
			fi
		done
	done
	if [ "$roff" = 1 ]; then
		printf '.TE\n'
		echo ".\\\" $(chipName "$chip"): silence's strongest line beyond ±5 MHz" | rf
		printf '.TS\ntab(;) nokeep;\nl2 l2 l2 l2 l.\n'
		printf 'MHz;Hz;beyond;at;filter\n;;dBc;MHz;dB\n_\n'
		# One row for a carrier whose line is the same at every rate.
		for freq in $freqs; do
			local rows="" hz="" s
			for rate in $rates; do
				IFS=$'\t' read -r -a s <<<"$(fields "silence-$chip-$freq-$rate")"
				rows+="$freq;$rate;${s[7]};${s[8]};${s[9]}"$'\n'
				hz+="${hz:+, }$rate"
			done
			if [ "$(cut -d';' -f3- <<<"${rows%$'\n'}" | sort -u | wc -l)" = 1 ]; then
				printf '%s;%s;%s;%s;%s\n' "$freq" "$hz" "${s[7]}" "${s[8]}" "${s[9]}" | rf
			else
				printf '%s' "$rows" | rf
			fi
		done
		printf '.TE\n'
	fi
}

mash_table() {
	local chip=$1 spanned=0
	if [ "$roff" = 1 ]; then
		echo ".\\\" $(chipName "$chip"): silence at 48000 Hz with MASH 2 and 3 (modelled)" | rf
		# The lines beyond +-5 MHz only in the plain text, to fit the width of the manual's page.
		printf '.TS\ntab(;) nokeep;\nl2 l2 l2 l2 l2 l.\n'
		printf 'MHz;MASH;line;at;window;at\n;;dBc;kHz;dBc;kHz\n_\n'
	else
		echo "$(chipName "$chip"): silence at 48000 Hz with the clock's MASH 2 and 3 (modelled)"
		printf '%-7s %-5s %23s %22s %33s\n' MHz MASH "strongest within ±5 MHz" "worst 100 kHz window" \
			"strongest beyond ±5 MHz"
		printf '%-7s %-5s %22s %22s %32s\n' "" "" "dBc@kHz" "dBc@kHz" "dBc@MHz (filter dB)"
	fi
	for freq in $freqs; do
		for mash in 2 3; do
			local s
			IFS=$'\t' read -r -a s <<<"$(fields "mash$mash-$chip-$freq")"
			if [ "$roff" = 1 ]; then
				if [ "${s[3]}" = refused ] || [ "${s[3]}" = n/a ]; then
					# Across the figures' columns (the table's format back before the next row).
					printf '.T&\nl2 l2 l s s s.\n%s;%s;%s\n' "$freq" "$mash" "${s[3]}"
					spanned=1
				else
					[ "$spanned" = 0 ] || printf '.T&\nl2 l2 l2 l2 l2 l.\n'
					spanned=0
					printf '%s;%s;%s;%s;%s;%s\n' "$freq" "$mash" "${s[3]}" "${s[4]}" "${s[5]}" \
						"${s[6]}" | rf
				fi
			elif [ "${s[3]}" = refused ] || [ "${s[3]}" = n/a ]; then
				printf '%-7s %-5s %22s\n' "$freq" "$mash" "${s[3]}"
			else
				printf '%-7s %-5s %22s %22s %32s\n' "$freq" "$mash" "${s[3]}@${s[4]}" "${s[5]}@${s[6]}" \
					"${s[7]}@${s[8]} (${s[9]})"
			fi
		done
	done
	[ "$roff" = 1 ] && printf '.TE\n'
	return 0
}

if [ "$roff" = 1 ]; then
	echo ".\\\" Made by bench/zarn/rf_tables.sh --roff"
else
	echo "zarn-sim's RF report on $BUILD: the built-in packet of tonebake, and 2 s of silence"
	echo "ring's budget: $(knows blocks-per-second= && echo "the default of --blocks-per-second" || echo "n/a (no --blocks-per-second)")"
	echo "clock's noise shaping: $(knows mash= && echo "MASH 1 unless said" || echo "MASH 1 only (no --mash)")"
fi
for chip in BCM2835 BCM2711; do
	echo
	if ! chipKnown "$chip"; then
		if [ "$roff" = 1 ]; then
			echo ".\\\" $(chipName "$chip"): n/a (no --chip)"
		else
			echo "$(chipName "$chip"): n/a (no --chip)"
		fi
		continue
	fi
	main_table "$chip"
done
for chip in BCM2835 BCM2711; do
	echo
	chipKnown "$chip" || continue
	mash_table "$chip"
done
