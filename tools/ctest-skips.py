#!/usr/bin/env python3
"""The tests a CTest run skipped, against the skips expected of its stage.

usage: ctest-skips.py STAGE EXPECTED JUNIT
  STAGE     the stage that ran the tests (native, sanitize, cross-armhf, cross-arm64)
  EXPECTED  the list of expected skips (tools/expected-skips.txt)
  JUNIT     CTest's JUnit file of the run (ctest --output-junit)
Prints every skipped test with the reason CTest gives, marked expected or not; exits 1 when a test
was skipped that is not expected of the stage, 0 otherwise, and 2 when a file can't be read.

Each line of EXPECTED is a stage (or * for every stage), a test name (a shell pattern) and a
condition under which the skip is expected: always, nonroot (a user other than root runs the
tests) or devicetree (the machine has a device tree, /proc/device-tree); # starts a comment.
"""
import fnmatch
import os
import sys
import xml.etree.ElementTree as ET

CONDITIONS = {
	"always": lambda: True,
	"nonroot": lambda: os.geteuid() != 0,
	"devicetree": lambda: os.path.exists("/proc/device-tree"),
}


def read_expected(path, stage):
	"""The (pattern, condition) pairs expected of the stage; exits 2 on a bad line."""
	found = []
	with open(path) as f:
		for n, line in enumerate(f, 1):
			words = line.split("#", 1)[0].split()
			if not words:
				continue
			if len(words) != 3 or words[2] not in CONDITIONS:
				print("ctest-skips: %s:%d: expected STAGE TEST CONDITION (%s)" %
					  (path, n, ", ".join(CONDITIONS)), file=sys.stderr)
				sys.exit(2)
			if words[0] in ("*", stage):
				found.append((words[1], words[2]))
	return found


def own_reason(out):
	"""What the test said of its skip: GoogleTest's message after "Skipped", else its last line."""
	lines = [l.strip() for l in out.splitlines() if l.strip()]
	for i, l in enumerate(lines[:-1]):
		if l.endswith(": Skipped"):
			return lines[i + 1]
	return lines[-1] if lines else ""


def main(argv):
	if len(argv) != 3:
		print(__doc__.split("\n\n")[1], file=sys.stderr)
		return 2
	stage, expected_path, junit = argv
	try:
		expected = read_expected(expected_path, stage)
		root = ET.parse(junit).getroot()
	except (OSError, ET.ParseError) as e:
		print("ctest-skips: %s" % e, file=sys.stderr)
		return 2
	skipped = []
	for case in root.iter("testcase"):
		mark = case.find("skipped")
		if case.get("status") == "notrun" or mark is not None:
			why = [mark.get("message", "")] if mark is not None else []
			said = own_reason(case.findtext("system-out") or "")
			skipped.append((case.get("name", "?"), ": ".join([w for w in why + [said] if w])))
	unexpected = 0
	for name, why in sorted(skipped):
		ok = any(fnmatch.fnmatchcase(name, p) and CONDITIONS[c]() for p, c in expected)
		unexpected += not ok
		print("skipped%s: %s (%s)" % ("" if ok else ", NOT EXPECTED", name, why or "no reason given"))
	print("ctest-skips: %s: %d test(s) skipped, %d of them not expected" %
		  (stage, len(skipped), unexpected))
	return 1 if unexpected else 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
