#!/usr/bin/env bash
# WAV files as other programs write them: an 18-byte format chunk, a LIST or fact chunk before the
# data, from a file and from standard input. zarn-sim plays from the data chunk, so the AIR is the
# very AIR of the same samples behind the canonical header (no header byte goes on the air), and
# one warning line names the byte the audio begins at. A file of endless chunks is given up on
# within the bound: one warning, and nothing of it on the air.
source "$(dirname "$0")/../../lib.sh" zarn-wav-layout
set -o pipefail

# layout NAME RATE BITS CHANNELS: in NAME, the samples of tone.raw behind the chunks that NAME
# stands for.
layout() {
	python3 - "$@" <<'PY'
import struct, sys
name, rate, bits, ch = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
audio = open("tone.raw", "rb").read()
def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")
fmt = struct.pack("<HHIIHH", 1, ch, rate, rate * ch * bits // 8, ch * bits // 8, bits)
chunks = {
    "canonical": [chunk(b"fmt ", fmt)],
    "fmt18": [chunk(b"fmt ", fmt + b"\0\0")],
    "list": [chunk(b"fmt ", fmt), chunk(b"LIST", b"INFOISFT\x0d\0\0\0Lavf59.27.100\0")],
    "fact": [chunk(b"fmt ", fmt + b"\0\0"), chunk(b"fact", struct.pack("<I", len(audio) // 2)),
             chunk(b"JUNK", b"odd")],
    "junkfirst": [chunk(b"JUNK", b"\xff" * 28), chunk(b"fmt ", fmt)],
    "endless": [chunk(b"JUNK", b"\x7f" * 30)] * 100000,
}[name.split(".")[0].split("-")[0]]
body = b"".join(chunks) + chunk(b"data", audio)
open(name, "wb").write(b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body)
PY
}

# Full deviation's worth of header bytes would show: a tone at a quarter of full scale.
sox -n -r 11025 -b 16 -c 1 -t raw tone.raw synth 0.1 sine 700 vol 0.25
layout canonical.wav 11025 16 1
$EMU "$ZARN_SIM" air-canonical.wav canonical.wav >/dev/null 2>err.txt </dev/null || fail "canonical: $(cat err.txt)"
grep -q Warning err.txt && fail "canonical: $(grep Warning err.txt)"

# name, rate of its header, bits, channels, the warning (FILE stands for the name)
while IFS='|' read -r name rate bits ch warning; do
	layout "$name" "$rate" "$bits" "$ch"
	for from in file stdin; do
		if [ $from = file ]; then
			$EMU "$ZARN_SIM" "air-$name.wav" "$name" >out.txt 2>err.txt </dev/null
			who=$name
		else
			$EMU "$ZARN_SIM" "air-$name.wav" - <"$name" >out.txt 2>err.txt
			who="standard input"
		fi
		rc=$?
		[ "$rc" -eq 0 ] || fail "$name from $from: status $rc: $(cat err.txt)"
		want="Warning: ${warning//FILE/$who}"
		[ "$(grep -c Warning err.txt)" -eq 1 ] && grep -qxF "$want" err.txt ||
			fail "$name from $from: warning: $(grep Warning err.txt), expected $want"
		cmp -s air-canonical.wav "air-$name.wav" || fail "$name from $from: AIR differs from the canonical file's"
	done
done <<'CASES'
fmt18.wav|11025|16|1|FILE has its audio at byte 46, not 44; it is played from there as 16-bit mono PCM at 11025 Hz
list.wav|11025|16|1|FILE has its audio at byte 78, not 44; it is played from there as 16-bit mono PCM at 11025 Hz
fact.wav|11025|16|1|FILE has its audio at byte 70, not 44; it is played from there as 16-bit mono PCM at 11025 Hz
list-44k.wav|44100|16|1|FILE says 16-bit mono PCM at 44100 Hz, its audio at byte 78, not 44; it is played from there as 16-bit mono PCM at 11025 Hz
fmt18-stereo.wav|11025|8|2|FILE says 8-bit stereo PCM at 11025 Hz, its audio at byte 46, not 44; it is played from there as 16-bit mono PCM at 11025 Hz
junkfirst.wav|11025|16|1|FILE has its audio at byte 80, not 44; it is played from there as 16-bit mono PCM at 11025 Hz
CASES

# Endless chunks: the walk stops at its bound (long before the file's 3.8 MB are read), one
# warning, and the AIR is that of a file with no samples at all.
layout endless.wav 11025 16 1
: >tone.raw
layout canonical-empty.wav 11025 16 1
$EMU "$ZARN_SIM" air-empty.wav canonical-empty.wav >/dev/null 2>&1 </dev/null
for from in file stdin; do
	if [ $from = file ]; then
		$EMU "$ZARN_SIM" air-endless.wav endless.wav >out.txt 2>err.txt </dev/null; who=endless.wav
	else
		$EMU "$ZARN_SIM" air-endless.wav - <endless.wav >out.txt 2>err.txt; who="standard input"
	fi
	rc=$?
	[ "$rc" -eq 0 ] || fail "endless from $from: status $rc"
	grep -qxF "Warning: $who has a WAV header but no data chunk to be found in its first 64 chunks and 1048576 bytes; none of it is played" err.txt ||
		fail "endless from $from: $(grep Warning err.txt)"
	cmp -s air-empty.wav air-endless.wav || fail "endless from $from: something went on the air"
done

finish "zarn WAV layout"
