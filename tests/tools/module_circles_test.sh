# The circle check (tools/module-circles.py) on planted fixtures (circles/): two modules in a
# circle through a symbol alone, two in a circle through includes alone (constants in headers), a
# clean chain, the circle's folder left out, and an object it can't read.
# Usage: module_circles_test.sh CHECKER FIXTURES  (environment: CXX, NM, PYTHON)
CHECKER=${1:?}
FIXTURES=${2:?}
source "$(dirname "$0")/../lib.sh" circles
: "${CXX:?}" "${NM:?}" "${PYTHON:?}"

# objects FIXTURE: compiles the fixture's sources into obj/FIXTURE/; prints the object paths.
objects() {
	local src obj
	for src in $(cd "$FIXTURES/$1" && find . -name '*.cpp' | sort); do
		obj="obj/$1/${src#./}.o"
		mkdir -p "$(dirname "$obj")"
		$CXX -std=c++20 -O0 -c "$FIXTURES/$1/$src" -o "$obj" || fail "$1: $src does not compile"
		echo "$obj"
	done
}

# check FIXTURE [OPTIONS...]: the checker over the fixture's objects; leaves OUT, ERR and RC.
check() {
	local fixture=$1
	shift
	mapfile -t objs < <(objects "$fixture")
	capture "$PYTHON" "$CHECKER" --root "$FIXTURES/$fixture" --nm "$NM" "$@" "${objs[@]}"
}

# expect_circle NAME WANT: status 1, and the report is WANT, line for line.
expect_circle() {
	[ "$RC" = 1 ] || fail "$1: status $RC, expected 1 (a circle): $ERR"
	[ "$OUT" = "$2" ] || fail "$1: report
$OUT
expected
$2"
}

check symbol
expect_circle "circle through a symbol" "circle 1 of 1: a low/b
  a -> low/b
      a.cpp includes low/b.h
      a uses bValue()
  low/b -> a
      low/b uses aValue()
module-circles: 1 circle(s) between modules
"

check include
expect_circle "circle through includes" "circle 1 of 1: a b
  a -> b
      a.cpp includes b.h
  b -> a
      b.cpp includes a.h
module-circles: 1 circle(s) between modules
"

check chain
[ "$RC" = 0 ] || fail "clean chain: status $RC: $OUT$ERR"
[ "$OUT" = "module-circles: 3 modules, 3 ties, no circle
" ] || fail "clean chain: report [$OUT]"

check symbol --skip low
[ "$RC" = 0 ] || fail "circle with a folder left out: status $RC: $OUT$ERR"

capture "$PYTHON" "$CHECKER" --root "$FIXTURES/chain" --nm "$NM" obj/chain/none.cpp.o
[ "$RC" = 2 ] || fail "no such object: status $RC, expected 2"
[ "$ERR" = "module-circles: obj/chain/none.cpp.o: no source in the tree for it
" ] || fail "no such object: standard error [$ERR]"

finish module-circles
