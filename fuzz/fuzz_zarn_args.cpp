// Fuzz target: zarn's command line. The input's first byte picks the chip (its PLLD scales the
// deviation); the rest, split at NUL bytes (an empty last piece dropped), are the arguments after
// the program's name. The settings record the arguments as given, and settings that zarn accepts
// are ones the transmitter can work with: a carrier the divider makes, a sampling rate of 1 to
// 200000 Hz, a correction within 1000 ppm, a deviation that is a number other than 0, a tone of
// numbers, and full-scale audio inside the divider table. The same arguments read as named options
// end at a positional argument or a refusal, with a time-out accepted in its range only. The
// refusals' texts go nowhere.
#include "bcm283x.h"
#include "fuzz_check.h"
#include "zarn_chain.h"
#include "zarn_ring.h"
#include "zarn_settings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

static FILE *quiet;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	quiet = fopen("/dev/null", "w");
	FUZZ_CHECK(quiet != nullptr);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	Chip = BCM_CHIPS[data[0] % (sizeof BCM_CHIPS / sizeof BCM_CHIPS[0])];
	std::vector<std::string> args{"zarn"};
	std::string piece;
	for (size_t i = 1; i < size && args.size() < 16; i++) {
		if (data[i] == 0) {
			args.push_back(piece);
			piece.clear();
		} else {
			piece += (char)data[i];
		}
	}
	if (!piece.empty() && args.size() < 16)
		args.push_back(piece);
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	const int argc = (int)args.size();

	ZarnSettings s = zarnSettings(argc, argv.data());
	FUZZ_CHECK(s.given == argc - 1);
	FUZZ_CHECK(s.path == (argc > 1 ? argv[1] : nullptr));
	FUZZ_CHECK(s.tone == (argc > 7));

	FILE *err = stderr;
	stderr = quiet;
	bool usable = settingsUsable(s);
	ZarnOptions o = zarnOptionsDefault();
	int at = zarnOptionsRead(argc, argv.data(), &o);
	stderr = err;
	FUZZ_CHECK(at == ZARN_OPTION_UNKNOWN || at == ZARN_OPTION_REFUSED || (at >= 1 && at <= argc));
	FUZZ_CHECK(o.timeoutS == 0.0 || (o.timeoutS > 0.0 && o.timeoutS <= 1e6));
	if (at >= 1)  // what follows the options is the WAV name, or "--" was read before it
		FUZZ_CHECK(at == argc || std::string(argv[at]).rfind("--", 0) != 0 || std::string(argv[at - 1]) == "--");
	if (!usable)
		return 0;

	constexpr int STEP_LIMIT = STEP_MAX < -STEP_MIN ? STEP_MAX : -STEP_MIN;
	FUZZ_CHECK(std::fabs(s.ppm) <= PPM_MOST);
	FUZZ_CHECK(dividerTableShapes(carrierDivider(s.freqCorr)));
	FUZZ_CHECK(s.rate >= 1.0f && s.rate <= 200000.0f);
	FUZZ_CHECK(std::isfinite(s.devKhz) && s.devKhz != 0.0);
	FUZZ_CHECK(std::isfinite(s.toneLev) && std::isfinite(s.toneFreq));
	FUZZ_CHECK(settingsPeakStep(s, s.preEmph) <= STEP_LIMIT);
	return 0;
}
