# The skip check (tools/ctest-skips.py) on a fixture of CTest's JUnit file (skips/): the skipped
# tests named with their reasons, a skip expected of one stage only, a skip expected of a user other
# than root, and lists it can't read.
# Usage: ctest_skips_test.sh CHECKER FIXTURES  (environment: PYTHON)
CHECKER=${1:?}
FIXTURES=${2:?}
source "$(dirname "$0")/../lib.sh" skips
: "${PYTHON:?}"

# skips STAGE [LIST]: the check of the fixture's run for the stage; leaves OUT, ERR and RC.
skips() { capture "$PYTHON" "$CHECKER" "$1" "${2:-$FIXTURES/expected.txt}" "$FIXTURES/junit.xml"; }

if [ "$(id -u)" = 0 ]; then ROOT=", NOT EXPECTED"; ROOT_N=1; else ROOT=""; ROOT_N=0; fi

skips cross-armhf
[ "$RC" = $((ROOT_N > 0)) ] || fail "cross-armhf: status $RC: $ERR"
[ "$OUT" = "skipped$ROOT: area_test.Suite.NeedsRoot (SKIP_REGULAR_EXPRESSION_MATCHED: shown to root only)
skipped: area_test.Suite.NotOnQemu (SKIP_REGULAR_EXPRESSION_MATCHED: no such file under qemu)
skipped: script_big (SKIP_RETURN_CODE=77: too big here)
ctest-skips: cross-armhf: 3 test(s) skipped, $ROOT_N of them not expected
" ] || fail "cross-armhf: report [$OUT]"

skips native
[ "$RC" = 1 ] || fail "native: status $RC, expected 1"
[ "$OUT" = "skipped$ROOT: area_test.Suite.NeedsRoot (SKIP_REGULAR_EXPRESSION_MATCHED: shown to root only)
skipped, NOT EXPECTED: area_test.Suite.NotOnQemu (SKIP_REGULAR_EXPRESSION_MATCHED: no such file under qemu)
skipped, NOT EXPECTED: script_big (SKIP_RETURN_CODE=77: too big here)
ctest-skips: native: 3 test(s) skipped, $((ROOT_N + 2)) of them not expected
" ] || fail "native: report [$OUT]"

printf 'native area_test.* sometimes\n' >bad.txt
skips native bad.txt
[ "$RC" = 2 ] || fail "a bad condition: status $RC, expected 2"
[[ "$ERR" == *"bad.txt:1: expected STAGE TEST CONDITION"* ]] || fail "a bad condition: [$ERR]"

skips native missing.txt
[ "$RC" = 2 ] || fail "no list: status $RC, expected 2"

finish ctest-skips
