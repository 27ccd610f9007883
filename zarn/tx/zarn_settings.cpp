// zarn's settings: converts the positional arguments once into a ZarnSettings record, refuses
// what the transmitter can't work with, prints the usage text, and owns the program parameters
// (the globals below) and the record in force, which settingsApply fills.
#include "zarn_settings.h"

#include "zarn_ring.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

float FreqCorr;
float Deviation;
int PreEmph;
float ToneLev;
float ToneFreq;
float ToneSampling;

static ZarnSettings inForce;

// Divider steps of 1/4096 per unit of normalised audio, in single precision. The constant is 2368
// from PLLD's 500 MHz, in proportion to the chip's PLLD (one divider step of 1/4096 moves a carrier
// f by f^2 / (PLLD x 4096)), so that the same dev gives the same swing in Hz on every chip: 3552
// from 750 MHz; both exact in single precision.
static float deviationFactor(double devKhz, float freqCorr)
{
	float steps = (float)(2368.0 * Chip->plldHz / 500e6);
	return ((float)devKhz * steps) / (freqCorr * freqCorr);
}

ZarnSettings zarnSettings(int argc, char **argv)
{
	ZarnSettings s;
	s.pinText = "4";
	int given = argc - 1;
	s.given = given;
	s.path = given >= 1 ? argv[1] : nullptr;
	s.freqTyped = given >= 2 ? atof(argv[2]) : 29.6;
	s.freq = given >= 2 ? (float)s.freqTyped : 29.6f;
	s.rateText = given >= 3 ? argv[3] : "11025";
	s.rateHz = given >= 3 ? atof(argv[3]) : 11025.0;
	s.rate = (float)s.rateHz;
	s.ppmText = given >= 4 ? argv[4] : "0";
	s.ppm = given >= 4 ? atof(argv[4]) : 0.0;
	s.freqCorr = (float)((double)s.freq + (double)s.freq * s.ppm / 1000000.0);
	s.carrierHz = s.freqTyped * 1e6 + s.freqTyped * s.ppm;
	s.devText = given >= 5 ? argv[5] : "5";
	s.devKhz = given >= 5 ? atof(argv[5]) : 5.0;
	s.deviation = deviationFactor(s.devKhz, s.freqCorr);
	s.preEmph = given >= 6 ? atoi(argv[6]) : 400;
	s.tone = given >= 7;
	s.toneLev = given >= 7 ? (float)atof(argv[7]) : 0.0f;
	s.toneFreq = given >= 8 ? (float)atof(argv[8]) : 110.9f;
	s.toneSampling = (float)((double)s.toneFreq / s.rateHz);
	s.options = zarnOptionsDefault();
	return s;
}

void settingsApply(const ZarnSettings &s)
{
	PreEmph = s.preEmph;
	FreqCorr = s.freqCorr;
	Deviation = s.deviation;
	ToneLev = s.toneLev;
	ToneFreq = s.toneFreq;
	ToneSampling = s.toneSampling;
	Ring = ringShape(s.rate, s.options.blocksPerSecond, s.subsMost);
	inForce = s;
}

const ZarnSettings &settingsInForce(void)
{
	return inForce;
}

// The largest step either side of the carrier that keeps both neighbour words in the table.
static constexpr int STEP_LIMIT = STEP_MAX < -STEP_MIN ? STEP_MAX : -STEP_MIN;

// The time constant in sample periods, in the chain's own arithmetic.
static float preEmphK(int preEmph, float rate)
{
	return ((float)preEmph * rate) / 1000000.0f;
}

double settingsPeakStep(const ZarnSettings &s, int preEmph)
{
	float k = preEmphK(preEmph, s.rate);
	if (1.0f - k == 0.0f)
		return INFINITY;
	// Audio of -32768 weighs a little more than 1; the tone adds its own level.
	double audio = std::fabs(1.0 - (double)s.toneLev) * 32768.0 / 32767.0 + std::fabs((double)s.toneLev);
	double lift = (1.0 + std::fabs((double)k)) / std::fabs(1.0 - (double)k);
	return std::fabs((double)s.deviation) * audio * lift;
}

static bool peakFits(const ZarnSettings &s, long preEmph)
{
	return preEmph >= INT_MIN && preEmph <= INT_MAX && settingsPeakStep(s, (int)preEmph) <= STEP_LIMIT;
}

static bool devFits(const ZarnSettings &s, double devKhz)
{
	ZarnSettings t = s;
	t.devKhz = devKhz;
	t.deviation = deviationFactor(devKhz, s.freqCorr);
	return settingsPeakStep(t, s.preEmph) <= STEP_LIMIT;
}

// The step of the fourth significant digit of v (not 0).
static double fourthDigit(double v)
{
	return std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 3.0);
}

// The largest deviation in kHz, to four significant digits, that these settings accept. A
// deviation whose factor is not finite (beyond the range of a float) scales from 1 kHz's.
static double devMost(const ZarnSettings &s, double peak)
{
	double v = STEP_LIMIT / peak * std::fabs(s.devKhz);
	if (!std::isfinite(v) || v <= 0.0) {
		ZarnSettings one = s;
		one.deviation = deviationFactor(1.0, s.freqCorr);
		v = STEP_LIMIT / settingsPeakStep(one, s.preEmph);
	}
	double unit = fourthDigit(v);
	double most = std::floor(v / unit) * unit;
	while (most > 0.0 && !devFits(s, most))
		most -= unit;
	return most;
}

static bool toneFits(const ZarnSettings &s, double level)
{
	ZarnSettings t = s;
	t.toneLev = (float)level;
	return settingsPeakStep(t, s.preEmph) <= STEP_LIMIT;
}

// Refuses a tone level that takes full-scale audio out of the table where the settings fit without
// the tone, with the levels that work, to four significant digits (the audio weighs |1 - ToneL| x
// 32768 / 32767 and the tone |ToneL|, so every level from 0 to 1 works, and the range runs out on
// both sides from there), and the deviation that works with the level as it is.
static void toneRefused(const ZarnSettings &s, double devMostKhz)
{
	const double a = 32768.0 / 32767.0;
	ZarnSettings none = s;
	none.toneLev = 0.0f;
	double perWeight = settingsPeakStep(none, s.preEmph) / a;  // steps per unit of audio weight
	double w = STEP_LIMIT / perWeight;
	double hi = (w + a) / (1.0 + a);
	double lo = (a - w) / (1.0 + a);
	double hiUnit = fourthDigit(hi);
	hi = std::floor(hi / hiUnit) * hiUnit;
	while (hi > 1.0 && !toneFits(s, hi))
		hi -= hiUnit;
	if (lo < 0.0) {
		double loUnit = fourthDigit(lo);
		lo = std::ceil(lo / loUnit) * loUnit;
		while (lo < 0.0 && !toneFits(s, lo))
			lo += loUnit;
	}
	if (lo >= 0.0)
		lo = 0.0;
	fprintf(stderr, "Refused: a deviation of %s kHz with a tone of level %g takes full-scale audio out of the "
	                "divider table at %.4f MHz; ToneL must be from %g to %g, or dev at most %g kHz\n",
	        s.devText, (double)s.toneLev, (double)s.freqCorr, lo, hi, devMostKhz);
}

// Refuses a deviation, or a pre-emphasis near the sample period, that takes full-scale audio out of
// the table, with the ranges that work: of the tone level when the settings fit without the tone,
// of the deviation alone when it is too large even without the pre-emphasis' lift, else of both.
static bool peakUsable(const ZarnSettings &s)
{
	double peak = settingsPeakStep(s, s.preEmph);
	if (peak <= STEP_LIMIT)
		return true;
	if (s.tone && toneFits(s, 0.0)) {
		toneRefused(s, devMost(s, peak));
		return false;
	}
	double unlifted = settingsPeakStep(s, 0);  // k = 0: no lift
	double most = devMost(s, peak);
	if (unlifted > STEP_LIMIT) {
		fprintf(stderr, "Refused: a deviation of %s kHz takes full-scale audio out of the divider table at "
		                "%.4f MHz; dev must be non-zero and at most %g kHz\n",
		        s.devText, (double)s.freqCorr, most);
		return false;
	}
	// The lift (1 + k) / |1 - k| may reach g = limit / unlifted: k at most (g - 1) / (g + 1) or at
	// least (g + 1) / (g - 1), nudged to the whole microseconds that the chain's arithmetic accepts.
	double g = STEP_LIMIT / unlifted;
	double usPerK = 1000000.0 / (double)s.rate;
	long below = (long)std::floor((g - 1.0) / (g + 1.0) * usPerK);
	while (below > 0 && !peakFits(s, below))
		below--;
	while (below + 1 < s.preEmph && peakFits(s, below + 1))
		below++;
	fprintf(stderr, "Refused: a pre-emphasis of %d us at %s Hz lifts full-scale audio at a deviation of %s kHz "
	                "out of the divider table at %.4f MHz; p-emph must be at most %ld", s.preEmph,
	        s.rateText, s.devText, (double)s.freqCorr, below);
	double kAbove = (g + 1.0) / (g - 1.0) * usPerK;
	if (kAbove < (double)INT_MAX) {
		long above = (long)std::ceil(kAbove);
		while (!peakFits(s, above))
			above++;
		while (above - 1 > s.preEmph && peakFits(s, above - 1))
			above--;
		fprintf(stderr, " or at least %ld", above);
	}
	fprintf(stderr, " us (0 for none), or dev at most %g kHz\n", most);
	return false;
}

bool settingsUsable(const ZarnSettings &s)
{
	bool ok = true;
	if (!(std::fabs(s.ppm) <= PPM_MOST)) {
		fprintf(stderr, "Refused: a correction of %s ppM is outside -%g to %g ppM\n", s.ppmText, PPM_MOST,
		        PPM_MOST);
		ok = false;
	}
	if (clockPin(s.pin) == nullptr) {
		fprintf(stderr, "Refused: --pin=%s: general-purpose clock 0 comes out on GPIO 4 or GPIO 20 "
		                "only\n", s.pinText);
		ok = false;
	}
	bool carrierOk = !ok || dividerTableShapes(carrierDivider(s.freqCorr));
	if (!carrierOk) {
		double lowest, highest;
		carrierRange(&lowest, &highest);
		fprintf(stderr, "Refused: carrier %.4f MHz is outside the range of the clock divider "
		                "(%.4f to %.1f MHz)\n", (double)s.freqCorr, lowest, highest);
		ok = false;
	}
	if (carrierOk && s.options.mash != 1 && !dividerTableShapes(carrierDivider(s.freqCorr), s.options.mash)) {
		double lowest, highest;
		carrierRange(&lowest, &highest, s.options.mash);
		fprintf(stderr, "Refused: --mash=%d: carrier %.4f MHz takes the clock's divider outside the range "
		                "that noise shaping of that stage allows (%.4f to %.1f MHz)\n", s.options.mash,
		        (double)s.freqCorr, lowest, highest);
		ok = false;
	}
	if (!(s.rate >= 1.0f && s.rate <= 200000.0f)) {
		fprintf(stderr, "Refused: sampling rate %s Hz is outside 1 to 200000 Hz\n", s.rateText);
		return false;
	}
	// One sub-period a sample takes four control blocks.
	double leastBlocks = std::ceil(BLOCKS_PER_SUB * (double)s.rate);
	if (s.options.blocksPerSecond < leastBlocks) {
		fprintf(stderr, "Refused: --blocks-per-second=%d is too few for %s Hz: it takes %.0f to %d at that "
		                "rate\n", s.options.blocksPerSecond, s.rateText, leastBlocks, RING_BLOCKS_PER_SECOND_MOST);
		ok = false;
	}
	// The pre-emphasis divides by 1 - k, k being the time constant in sample periods.
	float k = preEmphK(s.preEmph, s.rate);
	if (1.0f - k == 0.0f) {
		fprintf(stderr, "Refused: a pre-emphasis of %d us at %s Hz equals the sample period; "
		                "choose another (0 for none)\n", s.preEmph, s.rateText);
		ok = false;
	}
	bool devOk = std::isfinite(s.devKhz) && s.devKhz != 0.0;
	if (!devOk) {
		fprintf(stderr, "Refused: a deviation of %s kHz can't be sent; dev must be a number other than 0\n",
		        s.devText);
		ok = false;
	}
	bool toneOk = std::isfinite(s.toneLev) && std::isfinite(s.toneFreq);
	if (!toneOk) {
		fprintf(stderr, "Refused: a tone of level %g at %g Hz can't be sent; ToneL and ToneF must be numbers\n",
		        (double)s.toneLev, (double)s.toneFreq);
		ok = false;
	}
	if (ok && devOk && toneOk && !peakUsable(s))
		ok = false;
	return ok;
}

void zarnUsage(const char *prog, FILE *to)
{
	fprintf(to, "Usage:\n%s wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]\n\n", prog);
	zarnUsageArguments(to);
	fprintf(to, "\nOptions, before wavfile (--name=value or --name value; -- ends them):\n");
	zarnOptionsUsage(to);
}

void zarnUsageArguments(FILE *to)
{
	fprintf(to, "Where:\nwavfile is 16 bit 11025Hz Mono.  Set wavfile to '-' to use stdin.\n");
	fprintf(to, "freq is in Mhz (default 29.6)\n");
	fprintf(to, "sample rate of wav file in Hz (default 11025)\n");
	fprintf(to, "ppM is the frequency correction in parts per Million (default 0)\n");
	fprintf(to, "Deviation in kHz to set FM index (default 5)\n");
	fprintf(to, "pre-emphasys in us (default 400)\n");
	fprintf(to, "ToneL is the tone level (default 0.0)\n");
	fprintf(to, "ToneF is the tone frequency in Hz for CTCSS or tests (default: 110.9)\n");
	fprintf(to, "\nPlay an empty file to transmit silence (or for frequency calibration)\n");
}
