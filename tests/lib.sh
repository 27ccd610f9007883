# The command-line tests' harness, sourced by every test script: unset variables are errors, a
# private scratch folder (the current folder, removed at exit), checks that count their failures
# instead of stopping at the first, a command run with its outputs captured (zarn-sim's among
# them), and the verdict.
# Usage: source tests/lib.sh NAME   (the scratch folder is $WORKDIR/NAME.XXXXXX)
set -u
: "${EMU:=}" "${WORKDIR:?}"
SCRATCH=$(mktemp -d "$WORKDIR/${1:?a name for the scratch folder}.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
cd "$SCRATCH"
FAILS=0

# fail MESSAGE: one check failed; says so on standard output and counts it.
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }

# capture ARGS...: runs the command; leaves OUT, ERR (its texts, trailing line feeds kept) and RC.
capture() {
	"$@" >"$SCRATCH/.out" 2>"$SCRATCH/.err"
	RC=$?
	OUT=$(cat "$SCRATCH/.out"; printf x); OUT=${OUT%x}
	ERR=$(cat "$SCRATCH/.err"; printf x); ERR=${ERR%x}
}
# run ARGS...: the same; a script may define its own run over capture.
run() { capture "$@"; }

# zarn_sim ARGS...: zarn-sim ($ZARN_SIM, under $EMU) with the arguments and standard input from
# /dev/null, as capture runs it: the one place that knows how zarn-sim is called.
zarn_sim() { capture $EMU "${ZARN_SIM:?}" "$@" </dev/null; }

# trim_output: drops the trailing line feeds of OUT and ERR, as $(...) does.
trim_output() { OUT=$(printf '%s' "$OUT"); ERR=$(printf '%s' "$ERR"); }

# wait_idle PID: waits until the process has used no processor time for a second (it waits for
# input that has not come: a stalled pipe), at most a minute; however slow the machine or its
# emulator, what it could do with the input so far is done.
wait_idle() {
	local before now
	for _ in $(seq 60); do
		before=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null) || return 0
		sleep 1
		now=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null) || return 0
		[ "$now" = "$before" ] && return 0
	done
}

# finish [WHAT]: ends the script, with status 1 and the number of failed checks when a check
# failed, else with status 0 and "all [WHAT ]checks passed".
finish() {
	if [ "$FAILS" -ne 0 ]; then
		echo "$FAILS check(s) failed"
		exit 1
	fi
	echo "all ${1:+$1 }checks passed"
	exit 0
}
