#!/usr/bin/env bash
# The progress line: with standard error on a terminal (a pseudo-terminal here), zarn-sim's zarn
# rewrites one line once a second of (virtual) air, the time sent and, for a file, its length, and
# erases it at the end; everything else it writes there is what it writes to a file, byte for byte.
# With standard error not a terminal, nothing of it appears.
source "$(dirname "$0")/../../lib.sh" zarn-progress
set -o pipefail

# on_pty OUTFILE ERRFILE INPUT ARGS...: runs ARGS with standard error on a pseudo-terminal (its
# output, line feeds as written, into ERRFILE), standard output into OUTFILE, standard input from
# INPUT.
on_pty() {
	python3 - "$@" <<'PY'
import os, pty, subprocess, sys, termios
out, err, inp, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
master, slave = pty.openpty()
attrs = termios.tcgetattr(slave)
attrs[1] &= ~termios.ONLCR  # the terminal passes line feeds as written
termios.tcsetattr(slave, termios.TCSANOW, attrs)
with open(out, "wb") as o, open(inp, "rb") as i:
    p = subprocess.Popen(args, stdin=i, stdout=o, stderr=slave)
    os.close(slave)
    got = b""
    while True:
        try:
            b = os.read(master, 65536)
        except OSError:
            break
        if not b:
            break
        got += b
    sys.exit_code = p.wait()
open(err, "wb").write(got)
sys.exit(sys.exit_code)
PY
}

# progress_of FILE: the texts of the progress line, one a line ("" for the erase), and in FILE.rest
# what is left of FILE without them.
progress_of() {
	python3 - "$1" <<'PY'
import re, sys
b = open(sys.argv[1], "rb").read()
pat = re.compile(rb"\r\x1b\[K(Sent [0-9:]+(?: of [0-9:]+)?)?")
for m in pat.finditer(b):
    print((m.group(1) or b"").decode())
open(sys.argv[1] + ".rest", "wb").write(pat.sub(b"", b))
PY
}

sox -n -r 11025 -b 16 -c 1 in.wav synth 3.2 sine 400 vol 0.2
: >empty
$EMU "$ZARN_SIM" air-file.wav in.wav >out-file.txt 2>err-file.txt </dev/null || fail "to a file: status $?"
grep -q $'\e' err-file.txt && fail "to a file: a terminal's control sequence on standard error"

on_pty out-pty.txt err-pty.txt empty $EMU "$ZARN_SIM" air-pty.wav in.wav || fail "on a terminal: status $?"
# Each second's line, then the erase (an empty text).
[ "$(progress_of err-pty.txt; echo .)" == $'Sent 0:00 of 0:03\nSent 0:01 of 0:03\nSent 0:02 of 0:03\nSent 0:03 of 0:03\n\n.' ] ||
	fail "on a terminal, the line: $(progress_of err-pty.txt | tr '\n' '|')"
cmp -s err-pty.txt.rest err-file.txt || fail "on a terminal, the rest of standard error differs:"$'\n'"$(diff err-pty.txt.rest err-file.txt)"
cmp -s out-pty.txt out-file.txt || fail "on a terminal, standard output differs"
cmp -s air-pty.wav air-file.wav || fail "on a terminal, the AIR differs"

# From a pipe: no length to tell.
cat in.wav | $EMU "$ZARN_SIM" air-file.wav - >out-file.txt 2>err-file.txt || fail "a pipe to a file: status $?"
mkfifo fifo
cat in.wav >fifo &
on_pty out-pty.txt err-pty.txt fifo $EMU "$ZARN_SIM" air-pty.wav - || fail "a pipe on a terminal: status $?"
wait
[ "$(progress_of err-pty.txt; echo .)" == $'Sent 0:00\nSent 0:01\nSent 0:02\nSent 0:03\n\n.' ] ||
	fail "a pipe on a terminal, the line: $(progress_of err-pty.txt | tr '\n' '|')"
cmp -s err-pty.txt.rest err-file.txt || fail "a pipe on a terminal, the rest differs:"$'\n'"$(diff err-pty.txt.rest err-file.txt)"

finish "zarn progress"
