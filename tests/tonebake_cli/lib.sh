# tonebake's part of the command-line tests' harness (tests/lib.sh is the rest): the program run
# with standard input from /dev/null, the checks of its outputs, its texts and the WAV's numbers.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh" tbcli
: "${TONEBAKE:?}"
Y=$'\033[1m\033[33m'   # the driver's error style
R=$'\033[1;31m\033[1;47m' # the packet module's message colour

# tb ARGS...: runs tonebake with standard input from /dev/null; leaves OUT, ERR and RC.
tb() { run $EMU "$TONEBAKE" "$@" </dev/null; }

# expect NAME WANT_RC WANT_OUT: compares the last run's status and whole standard output.
expect() {
	[ "$RC" = "$2" ] || fail "$1: status $RC, expected $2"
	if [ "$OUT" != "$3" ]; then
		fail "$1: standard output differs"
		diff <(printf '%s' "$3" | od -c) <(printf '%s' "$OUT" | od -c) | head -20
	fi
}
expect_err() { [ "$ERR" = "$2" ] || fail "$1: standard error is [$ERR], expected [$2]"; }

# The usage text as the program prints it with argv[0] = $1.
usage_text() {
	printf '\033[36m\n'
	printf 'Packet radio to Wav converter v20140902 by QZ1ABC\n'
	printf 'Usage: %s [options] [file]\n' "$1"
	printf 'Options:\n'
	printf '  -a <number>   Signal amplitude in range of 0 - 100%%.  Default 50.\n'
	printf '  -B <number>   bits/second for data. Proper modem selected for 300, 1200, 9600.\n'
	printf '  -r <number>   Audio sample Rate.  Default is 44100.\n'
	printf '  -n <number>   Generate specified number of repeated frames.\n'
	printf '  -o <file>     Send output to .wav file (mandatory).\n'
	printf '  -z <number>   Number of leading zero bits before frame.\n'
	printf '                  Default is 12 which is .01 seconds at 1200 bps.\n'
	printf '\n'
	printf 'An optional file may be specified to provide messages other than\n'
	printf 'the default built-in message. The format should correspond to:\n'
	printf 'CALL1>CALL2,CALL3,CALLn:80ch free text...\n'
	printf 'Example: QZ1ABC-1>APRS,QZ3NOP-2:!4401.14NS08120.83E#\n'
	printf '\n'
	printf 'Example:  %s -o qz1abc.wav\n' "$1"
	printf '  With all defaults, a built-in test message is generated\n'
	printf '  with standard Bell 202 tones used for packet radio on ordinary\n'
	printf '  VHF FM transceivers, and saved to qz1abc.wav\n'
	printf '\n'
	printf 'Example: %s -B 9600\n' "$1"
	printf '  9600 bps G3RUH mode.\n'
	printf '\n'
	printf 'Example: %s -B 300\n' "$1"
	printf '  200 Hz shift, 300 bps, suitable for HF SSB transceiver.\n'
	printf '\n'
	printf 'Example:  echo -n "QZ1ABC>WORLD:Hello, world!" | %s -a 25 -o x.wav -\n' "$1"
	printf '  Read message from stdin and put quarter volume sound into the file x.wav.\n\n\033[0m'
}

BUILTIN='QZ1ABC-1>BEACON,QZ2KLM-2:This is the tonebake + zarn by qz1abc for Raspberry'

# le32 FILE OFFSET: the unsigned little-endian 32-bit number at OFFSET.
le32() { od -A n -t u4 -j "$2" -N 4 --endian=little "$1" | tr -d ' '; }
fsize() { stat -c %s "$1"; }

