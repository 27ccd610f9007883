# A WAV file's sizes are 32-bit: a run whose audio would pass 4294967259 bytes (filesize would
# wrap) stops at the last whole sample that fits, writes the true sizes, and fails with a message.
# The 4 GB go to /dev/null, which takes the header's rewrite like a file: nothing is stored, and the
# run takes seconds here and about two minutes under an ARM emulator, where the 32-bit build's
# arithmetic is the one that counts the bytes.
source "$(dirname "$0")/lib.sh"

LIMIT=4294967258 # 0xFFFFFFFF - 36, down to whole 2-byte samples
printf 'QZ1ABC>QZ9XYZ:%s' "$(printf '%*s' 385 '' | tr ' ' 'i')" >long.txt
tb -B 300 -r 48000 -n 1 -o one.wav long.txt
per=$(($(fsize one.wav) - 44))
want_frame=$(((LIMIT + per - 1) / per))

$EMU "$TONEBAKE" -B 300 -r 48000 -n 100000 -o /dev/null long.txt >big.out 2>big.err </dev/null
rc=$?
[ "$rc" = 1 ] || fail "status $rc, expected 1"
frames=$(grep -c '^QZ1ABC>QZ9XYZ:' big.out)
last=$(tail -n 1 big.out)
want="${Y}ERROR - The audio reached the largest size a WAV file can describe ($LIMIT bytes); the file ends in frame $frames of 100000."
[ "$last" = "$want" ] || fail "last line is [$last], expected [$want]"
[ $((frames - want_frame)) -ge -1 ] && [ $((frames - want_frame)) -le 1 ] ||
	fail "stopped in frame $frames; $per bytes per frame reach the limit in frame $want_frame"
[ -s big.err ] && fail "standard error: $(cat big.err)"

finish
