# timeline_dft from outside: its usage, a file it refuses, and its whole output for a constant
# carrier held for 1 ms (the Hann-weighted line at the carrier reads 0 dB, at the next 1 kHz
# -6.02 dB, the window's own neighbour).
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

finish timeline_dft
