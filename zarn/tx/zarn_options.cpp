// zarn's named options: the table (ZARN_OPTIONS), the reading of each value, the reading of the
// options from the command line by hand, and their lines of the usage text. No state of its own.
#include "zarn_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#ifndef ZARN_VERSION
#error "ZARN_VERSION: the package's version, from the build"
#endif

// The longest time-out: more than eleven days.
static constexpr double TIMEOUT_MOST_S = 1e6;

// A number of seconds, the whole text read: greater than 0 and at most TIMEOUT_MOST_S.
static bool readTimeout(const char *value, ZarnOptions *o)
{
	char *end;
	double t = strtod(value, &end);
	if (end == value || *end != 0 || !(t > 0.0 && t <= TIMEOUT_MOST_S))
		return false;
	o->timeoutS = t;
	return true;
}

// GPIO 4 or GPIO 20, the two pins of general-purpose clock 0 on the header.
static bool readPin(const char *value, ZarnOptions *o)
{
	if (strcmp(value, "4") != 0 && strcmp(value, "20") != 0)
		return false;
	o->pin = atoi(value);
	o->pinText = value;
	return true;
}

// The fewest control blocks a second: the four a sample of one sub-period takes at 1 Hz; the
// settings refuse a budget below four a sample at the rate asked for.
static constexpr long BLOCKS_PER_SECOND_LEAST = 4;

// A whole number of control blocks a second, digits only, from BLOCKS_PER_SECOND_LEAST to 800000.
static bool readBlocksPerSecond(const char *value, ZarnOptions *o)
{
	if (*value == 0 || strspn(value, "0123456789") != strlen(value) || strlen(value) > 7)
		return false;
	long n = strtol(value, nullptr, 10);
	if (n < BLOCKS_PER_SECOND_LEAST || n > 800000)
		return false;
	o->blocksPerSecond = (int)n;
	return true;
}

// The clock's noise shaping: MASH 1, 2 or 3.
static bool readMash(const char *value, ZarnOptions *o)
{
	if (strcmp(value, "1") != 0 && strcmp(value, "2") != 0 && strcmp(value, "3") != 0)
		return false;
	o->mash = atoi(value);
	return true;
}

static bool readMeasure(const char *, ZarnOptions *o)
{
	o->measure = true;
	return true;
}

const ZarnOption ZARN_OPTIONS[] = {
	{"timeout", required_argument, readTimeout, "SECONDS", "a number of seconds above 0 and at most 1000000",
	 "end the transmission after SECONDS (default: no time-out)"},
	{"pin", required_argument, readPin, "N", "4 or 20",
	 "the clock's pin: GPIO 4 (header pin 7, the default) or GPIO 20 (header pin 38)"},
	{"blocks-per-second", required_argument, readBlocksPerSecond, "N", "a whole number from 4 to 800000",
	 "the DMA engine's control blocks a second at most (default 800000): fewer divider changes a sample"},
	{"mash", required_argument, readMash, "STAGE", "1, 2 or 3",
	 "the clock's noise shaping, MASH 1 (the default), 2 or 3 (not confirmed on a Pi)"},
	{"measure", no_argument, readMeasure, "", "",
	 "time the DMA engine, with no carrier, and say what the ring would be: [freq [sampling]] follow"},
};
const int ZARN_OPTION_COUNT = sizeof ZARN_OPTIONS / sizeof ZARN_OPTIONS[0];

ZarnOptions zarnOptionsDefault(void)
{
	return ZarnOptions{};
}

// The option of that name, or the one it is the start of; nullptr when none or more than one
// (*ambiguous) are.
static const ZarnOption *optionNamed(const char *name, size_t len, bool *ambiguous)
{
	const ZarnOption *found = nullptr;
	*ambiguous = false;
	if (len == 0)
		return nullptr;
	for (int i = 0; i < ZARN_OPTION_COUNT; i++) {
		const ZarnOption &op = ZARN_OPTIONS[i];
		if (strncmp(op.name, name, len) != 0)
			continue;
		if (op.name[len] == 0)
			return &op;
		if (found != nullptr)
			*ambiguous = true;
		found = &op;
	}
	return *ambiguous ? nullptr : found;
}

int zarnOptionsRead(int argc, char **argv, ZarnOptions *o)
{
	int i = 1;
	while (i < argc && strncmp(argv[i], "--", 2) == 0) {
		const char *arg = argv[i++];
		if (arg[2] == 0)
			break;  // "--": the positional arguments follow
		const char *name = arg + 2;
		const char *eq = strchr(name, '=');
		size_t len = eq != nullptr ? (size_t)(eq - name) : strlen(name);
		bool ambiguous;
		const ZarnOption *op = optionNamed(name, len, &ambiguous);
		if (op == nullptr) {
			fprintf(stderr, "zarn: %s option %.*s\n", ambiguous ? "ambiguous" : "unknown", (int)(len + 2), arg);
			return ZARN_OPTION_UNKNOWN;
		}
		if (op->hasArg == no_argument) {
			if (eq != nullptr) {
				fprintf(stderr, "zarn: %s: --%s takes no value\n", arg, op->name);
				return ZARN_OPTION_REFUSED;
			}
			op->read(nullptr, o);
			continue;
		}
		const char *value = eq != nullptr ? eq + 1 : i < argc ? argv[i++] : nullptr;
		if (value == nullptr) {
			fprintf(stderr, "zarn: --%s needs a value: %s\n", op->name, op->takes);
			return ZARN_OPTION_REFUSED;
		}
		if (!op->read(value, o)) {
			fprintf(stderr, "zarn: --%s=%s: --%s takes %s\n", op->name, value, op->name, op->takes);
			return ZARN_OPTION_REFUSED;
		}
	}
	return i;
}

int zarnOptionMisplaced(int argc, char **argv, int from)
{
	for (int i = from; i < argc; i++) {
		if (strncmp(argv[i], "--", 2) == 0)
			return i;
	}
	return 0;
}

void zarnOptionsUsage(FILE *to)
{
	// Each option's head (--name=VALUE) in a column as wide as the widest, then what it does.
	static const char HELP[] = "--help, --version";
	char heads[ZARN_OPTION_COUNT][64];
	int width = (int)strlen(HELP);
	for (int i = 0; i < ZARN_OPTION_COUNT; i++) {
		const ZarnOption &op = ZARN_OPTIONS[i];
		int n = snprintf(heads[i], sizeof heads[i], "--%s%s%s", op.name, op.hasArg == no_argument ? "" : "=",
				 op.hasArg == no_argument ? "" : op.valueName);
		if (n > width)
			width = n;
	}
	for (int i = 0; i < ZARN_OPTION_COUNT; i++)
		fprintf(to, "%-*s %s\n", width, heads[i], ZARN_OPTIONS[i].does);
	fprintf(to, "%-*s %s\n", width, HELP, "this text, or the version, alone");
}

const char *zarnVersion(void)
{
	return ZARN_VERSION;
}
