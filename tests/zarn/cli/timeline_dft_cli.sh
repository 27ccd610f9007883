# timeline_dft from outside: its usage, a file it refuses, and its whole output for a constant
# carrier held for 1 ms (the Hann-weighted line at the carrier reads 0 dB, at the next 1 kHz
# -6.02 dB, the window's own neighbour); and at the level of the clock's edges, a pulse train
# worked out by hand.
# Usage: timeline_dft_cli.sh TIMELINE_DFT
DFT=${1:?}
source "$(dirname "$0")/../../lib.sh" tdft

# run ARGS...: timeline_dft; leaves OUT, ERR (trailing line feeds dropped) and RC.
run() { capture $EMU "$DFT" "$@"; trim_output; }

run
[ "$RC" = 1 ] || fail "no arguments: status $RC"
[ "$ERR" = "Usage: $DFT [--edges] TIMELINE PLLD_HZ CARRIER_HZ [OFFSET_HZ...]" ] || fail "usage: $ERR"

printf '0 0x5A010E45\n' >one.txt
run one.txt 500e6 29.6e6
[ "$RC" = 1 ] || fail "one line: status $RC"
[ "$ERR" = "timeline_dft: one.txt: fewer than two lines" ] || fail "one line: $ERR"
[ -z "$OUT" ] || fail "one line: printed $OUT"

# 29.6 MHz: 2.048e12 / 69189 = 29600080.9377 Hz.
printf '0 0x5A010E45\n1000000 0x5A010E45\n' >carrier.txt
run carrier.txt 500e6 29600080.937721316 0 1000
[ "$RC" = 0 ] || fail "carrier: status $RC ($ERR)"
[ "$OUT" = "carrier 29600080.938 Hz (error +0.000 Hz)
line at +0 Hz: 0.00 dBc
line at +1000 Hz: -6.02 dBc" ] || fail "carrier: $OUT"

# The edges of DIVI 3, DIVF 2048 with MASH 1 ("# " the control word): cycles of 3 and 4 ticks by
# turns, high for 1 and 2, the pattern 1001100 every 7 ticks (whole in the record's 50001). Its
# lines at k x 500/7 MHz: |1 + exp(-j 6 pi k / 7) + exp(-j 8 pi k / 7)| times the tick's sinc(k / 7);
# the carrier is k = 2, k = 1 lies 8.04 dB under it, k = 3 13.75 dB, and between them nothing.
# With MASH 0 the fraction is dropped: the cycles are 3 ticks, 166.67 MHz, nothing at k = 1.
printf '# 0 0x5A000216\n0 0x5A003800\n100002 0x5A003800\n' >alt.txt
run --edges alt.txt 500e6 142857142.857142857 -71428571.428571 1000000 71428571.428571
[ "$RC" = 0 ] || fail "edges: status $RC ($ERR)"
[ "$OUT" = "carrier 142857142.857 Hz (error +0.000 Hz)
line at -71428571 Hz: -8.04 dBc
line at +1000000 Hz: -173.98 dBc
line at +71428571 Hz: -13.75 dBc" ] || fail "edges: $OUT"
printf '# 0 0x5A000016\n0 0x5A003800\n100002 0x5A003800\n' >alt0.txt
run --edges alt0.txt 500e6 166666666.6666667 -71428571.428571
[ "$RC" = 0 ] && [ "$(printf '%s\n' "$OUT" | head -n 1)" = "carrier 166666666.667 Hz (error +0.000 Hz)" ] ||
	fail "edges, MASH 0: $OUT"
awk -v d="$(printf '%s\n' "$OUT" | sed -nE 's/^line at .*: (-?[0-9.]+) dBc$/\1/p')" 'BEGIN { exit !(d < -150) }' ||
	fail "edges, MASH 0: a line at -71.4 MHz [$OUT]"
# MASH 2 and 3 are not rebuilt: refused.
printf '# 0 0x5A000616\n0 0x5A003800\n100002 0x5A003800\n' >alt3.txt
run --edges alt3.txt 500e6 1e8
[ "$RC" = 1 ] && [ "$ERR" = "timeline_dft: MASH 3 is not rebuilt" ] || fail "edges, MASH 3: status $RC [$ERR]"

finish timeline_dft
