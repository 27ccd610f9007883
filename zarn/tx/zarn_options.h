// zarn's named options: the table of the options it takes before the WAV name (their name, value,
// reading and the usage line of each), the record they fill, and their reading from the command
// line by hand, in the long form only (--name, --name=value, --name value; a name may be shortened
// while it stays unique; -- ends them), so that "-" and names beginning with a single "-" stay
// the WAV name (standard input). Defined in zarn_options.cpp; read by zarnMain, by zarn-sim (whose
// getopt table takes the same entries) and by the tests.
// Another option is one entry of ZARN_OPTIONS (and its field in ZarnOptions).
#pragma once

#include <cstdio>

// What the named options ask for; the defaults are what zarn does without them.
struct ZarnOptions {
	double timeoutS;  // --timeout=SECONDS: the transmission ends after so long (0: no time-out)
	int pin = 4;      // --pin=N: the GPIO clock 0 comes out on, 4 or 20
	const char *pinText = "4";  // N as typed
	int blocksPerSecond = 800000;  // --blocks-per-second=N: the ring's budget of control blocks
	int mash = 1;     // --mash=1|2|3: the clock's noise shaping
	bool measure = false;  // --measure: time the DMA engine and say what the ring would be, no carrier
};

// One named option: its name, whether it takes a value (no_argument or required_argument, as
// getopt_long has them), what it does with the value (false: a value it refuses; nullptr when it
// takes none), and, for the usage and the refusal, the value's name and the values it takes, and
// what it does.
struct ZarnOption {
	const char *name;
	int hasArg;
	bool (*read)(const char *value, ZarnOptions *o);
	const char *valueName;
	const char *takes;
	const char *does;
};
extern const ZarnOption ZARN_OPTIONS[];
extern const int ZARN_OPTION_COUNT;

// The record without options.
ZarnOptions zarnOptionsDefault(void);

// What zarnOptionsRead returns for an option it refuses: an unknown or ambiguous name (the
// caller adds the usage), or a value missing, given to an option without one, or refused.
constexpr int ZARN_OPTION_UNKNOWN = -2;
constexpr int ZARN_OPTION_REFUSED = -1;
// Reads the named options at the front of argv[1..] into *o, as zarn takes them: up to the first
// argument that does not begin with "--", or past a "--". Returns the index of the first
// positional argument (argc when there is none), or one of the two above, said on standard error
// ("zarn: ..."; a refused value named with the values the option takes).
int zarnOptionsRead(int argc, char **argv, ZarnOptions *o);

// The index of the first of argv[from..argc-1] that begins with "--", or 0 when none does: an
// option after the positional arguments have begun.
int zarnOptionMisplaced(int argc, char **argv, int from);

// The options' lines of the usage text, --help and --version last, their heads in one column.
void zarnOptionsUsage(FILE *to);

// The package's version.
const char *zarnVersion(void);
