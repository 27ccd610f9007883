// radio_timeline: the modelled NBFM receiver (sim_radio.h) listening to a timeline file written by
// zarn-sim --timeline: writes the receiver's audio as a 16-bit mono WAV at the given rate, and on
// standard error the time the receiver took.
// Usage: radio_timeline [OPTION]... TIMELINE OUT.wav FREQ_MHZ RATE
#include "sim_radio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <string>
#include <vector>

// One divider word and the time in nanoseconds at which it takes effect. In the last point only
// the time counts: main ends the run there and never passes its word on.
struct Point {
	double tNs;
	uint32_t word;
};

static void usage(const char *prog)
{
	fprintf(stderr,
		"Usage: %s [OPTION]... TIMELINE OUT.wav FREQ_MHZ RATE\n"
		"  --chip=bcm2835|bcm2711  the clock source (500 or 750 MHz) [bcm2835]\n"
		"  --dev=KHZ       deviation that reads full scale [5]\n"
		"  --channel=KHZ   channel plan, 12.5 or 25 [25]\n"
		"  --flat          data port: no de-emphasis, no high-pass, 6000 Hz low-pass\n"
		"  --deemph=US     de-emphasis time constant, 0 for none [750]\n"
		"  --lowpass=HZ    top of the audio band [3000; flat 6000]\n"
		"  --highpass=HZ   bottom of the audio band, 0 for none [300; flat 0]\n"
		"  --squelch=MS    opening time after the carrier appears, or none [100]\n"
		"  --cnr=DB        carrier-to-noise ratio in the channel, or none [none]\n"
		"  --seed=N        of the noise [1]\n",
		prog);
}

// A number from text, all of it; false when it is not one.
static bool number(const char *s, double *v)
{
	// The whole text must be the number: "5" passes, while "5kHz" leaves end on the k and an empty
	// text leaves end at s. errno is cleared first because strtod sets it when a value overflows
	// but never resets it, and isfinite refuses "inf" and "nan", which strtod reads as numbers.
	char *end;
	errno = 0;
	*v = strtod(s, &end);
	return end != s && *end == '\0' && errno == 0 && std::isfinite(*v);
}

// Loads the file whole, then walks the text with one pointer. On failure err says why, and points
// may already hold the lines read before the bad one.
static bool readTimeline(const char *path, std::vector<Point> *points, std::string *err)
{
	FILE *f = fopen(path, "rb");
	if (f == nullptr) {
		*err = std::string("can't open ") + path + ": " + strerror(errno);
		return false;
	}
	std::string text;
	char buf[1 << 16];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	fclose(f);
	const char *p = text.c_str();
	int line = 0;
	while (*p != '\0') {
		line++;
		if (*p == '#') {  // a control word: the radio hears the divider's only
			const char *nl = strchr(p, '\n');
			p = nl == nullptr ? p + strlen(p) : nl + 1;
			continue;
		}
		char *end;
		double t = strtod(p, &end);
		// Exactly the character after the time must be a space, so a tab there is refused.
		if (end == p || *end != ' ') {
			*err = "line " + std::to_string(line) + ": no time";
			return false;
		}
		p = end + 1;
		unsigned long w = strtoul(p, &end, 16);
		// The word may end at the end of the text, so the last line needs no newline. The upper
		// bound matters where unsigned long has 64 bits: the cast below would drop the high ones.
		if (end == p || (*end != '\n' && *end != '\0') || w > 0xFFFFFFFFul) {
			*err = "line " + std::to_string(line) + ": no divider word";
			return false;
		}
		// Equal times pass; only a step back is refused.
		if (!points->empty() && t < points->back().tNs) {
			*err = "line " + std::to_string(line) + ": the time goes back";
			return false;
		}
		points->push_back(Point{t, (uint32_t)w});
		p = *end == '\n' ? end + 1 : end;
	}
	if (points->size() < 2) {
		*err = "fewer than two lines";
		return false;
	}
	return true;
}

// The receiver's output, collected by take while the radio runs and written out by writeWav
// afterwards.
static std::vector<int16_t> audio;

static void take(int16_t s, void *)
{
	audio.push_back(s);
}

// Stores v low byte first whatever the host's byte order: 48000, which is 0xBB80, becomes 80 BB 00
// 00.
static void put32(unsigned char *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

static bool writeWav(const char *path, uint32_t rate)
{
	FILE *f = fopen(path, "wb");
	if (f == nullptr)
		return false;
	unsigned char h[44];
	// Two bytes a sample: one second at 48000 gives 96000 here and 96036 in the RIFF size, which
	// counts the 44-byte header less its first 8 bytes.
	uint32_t data = (uint32_t)(audio.size() * 2);
	memcpy(h, "RIFF", 4);
	put32(h + 4, 36 + data);
	memcpy(h + 8, "WAVEfmt ", 8);
	put32(h + 16, 16);
	h[20] = 1; h[21] = 0;
	h[22] = 1; h[23] = 0;
	put32(h + 24, rate);
	put32(h + 28, rate * 2);
	h[32] = 2; h[33] = 0;
	h[34] = 16; h[35] = 0;
	memcpy(h + 36, "data", 4);
	put32(h + 40, data);
	bool ok = fwrite(h, 1, sizeof h, f) == sizeof h;
	for (int16_t s : audio) {
		// Going through uint16_t gives the two's complement bytes: -2 is 0xFFFE, written FE FF.
		unsigned char b[2] = {(unsigned char)((uint16_t)s & 0xFF), (unsigned char)((uint16_t)s >> 8)};
		ok = ok && fwrite(b, 1, 2, f) == 2;
	}
	// fclose comes first so that the file is closed even after a failed write; its own result
	// counts too, as buffered bytes may fail only then.
	return fclose(f) == 0 && ok;
}

static double seconds(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
	// Numbered from 1 in the order of longOpts, so that value - 1 is the option's row there; the
	// range error below takes its name that way. Keep both lists in step.
	enum { CHIP = 1, DEV, CHANNEL, FLAT, DEEMPH, LOWPASS, HIGHPASS, SQUELCH, CNR, SEED };
	static const option longOpts[] = {
		{"chip", required_argument, nullptr, CHIP},
		{"dev", required_argument, nullptr, DEV},
		{"channel", required_argument, nullptr, CHANNEL},
		{"flat", no_argument, nullptr, FLAT},
		{"deemph", required_argument, nullptr, DEEMPH},
		{"lowpass", required_argument, nullptr, LOWPASS},
		{"highpass", required_argument, nullptr, HIGHPASS},
		{"squelch", required_argument, nullptr, SQUELCH},
		{"cnr", required_argument, nullptr, CNR},
		{"seed", required_argument, nullptr, SEED},
		{nullptr, 0, nullptr, 0}};
	// Each option's text, applied after --flat whatever the order.
	const char *given[SEED + 1] = {};
	bool flat = false;
	int c;
	while ((c = getopt_long(argc, argv, "", longOpts, nullptr)) != -1) {
		if (c == FLAT)
			flat = true;
		else if (c >= CHIP && c <= SEED)
			given[c] = optarg;
		else {
			usage(argv[0]);
			return 1;
		}
	}
	if (argc - optind != 4) {
		usage(argv[0]);
		return 1;
	}
	double mhz, rate;
	if (!number(argv[optind + 2], &mhz) || !(mhz > 0.0) || !number(argv[optind + 3], &rate) ||
	    rate < 1000.0 || rate > SIM_RADIO_MAX_RATE || rate != floor(rate)) {
		fprintf(stderr, "radio_timeline: the frequency must be above 0 MHz and the rate a whole "
				"number from 1000 to %.0f\n", SIM_RADIO_MAX_RATE);
		return 1;
	}
	double plld = 500e6;
	if (given[CHIP] != nullptr) {
		if (strcmp(given[CHIP], "bcm2711") == 0)
			plld = 750e6;
		else if (strcmp(given[CHIP], "bcm2835") != 0) {
			fprintf(stderr, "radio_timeline: --chip is bcm2835 or bcm2711\n");
			return 1;
		}
	}
	// The defaults already depend on flat, so the options given must overwrite them afterwards.
	SimRadioConfig cfg = simRadioDefaults(plld, mhz * 1e6, rate, flat);
	// Options that set one number of cfg, with inclusive bounds.
	struct {
		int opt;
		double *field;
		double min, max;
		bool noneOk;  // "none" gives the field's meaning of none
		double none;
	} nums[] = {
		{DEV, &cfg.devKhz, 1e-3, 1e3, false, 0},
		{CHANNEL, &cfg.channelKhz, 12.5, 25, false, 0},
		{DEEMPH, &cfg.deemphUs, 0, 1e4, false, 0},
		{LOWPASS, &cfg.lowPassHz, 100, 1e5, false, 0},
		{HIGHPASS, &cfg.highPassHz, 0, 1e4, false, 0},
		{SQUELCH, &cfg.squelchMs, 0, 1e5, true, -1.0},
		{CNR, &cfg.cnrDb, -50, 200, true, INFINITY},
	};
	for (auto &n : nums) {
		const char *s = given[n.opt];
		if (s == nullptr)
			continue;
		if (n.noneOk && strcmp(s, "none") == 0) {
			*n.field = n.none;
			continue;
		}
		if (!number(s, n.field) || *n.field < n.min || *n.field > n.max) {
			fprintf(stderr, "radio_timeline: --%s=%s: not a number from %g to %g%s\n",
				longOpts[n.opt - 1].name, s, n.min, n.max, n.noneOk ? " or none" : "");
			return 1;
		}
	}
	// The table only bounds the channel, so 20 would get this far.
	if (cfg.channelKhz != 12.5 && cfg.channelKhz != 25.0) {
		fprintf(stderr, "radio_timeline: --channel is 12.5 or 25\n");
		return 1;
	}
	// At a rate of 8000 the limit is 3600 Hz. Checked after the table so that a default is held to
	// it as well.
	if (cfg.highPassHz >= 0.45 * rate) {
		fprintf(stderr, "radio_timeline: --highpass must lie below 0.45 of the rate\n");
		return 1;
	}
	if (given[SEED] != nullptr) {
		char *end;
		cfg.seed = strtoull(given[SEED], &end, 10);
		if (*end != '\0' || end == given[SEED]) {
			fprintf(stderr, "radio_timeline: --seed is a whole number\n");
			return 1;
		}
	}
	cfg.put = take;

	std::vector<Point> points;
	std::string err;
	if (!readTimeline(argv[optind], &points, &err)) {
		fprintf(stderr, "radio_timeline: %s: %s\n", argv[optind], err.c_str());
		return 1;
	}
	static SimRadio radio;
	double start = seconds();
	// The first point starts the receiver, those between change its divider, and the last gives
	// the end. With just two points the loop does nothing.
	simRadioBegin(&radio, &cfg, points[0].tNs, points[0].word, true);
	for (size_t i = 1; i + 1 < points.size(); i++)
		simRadioDivider(&radio, points[i].tNs, points[i].word);
	simRadioEnd(&radio, points.back().tNs);
	double took = seconds() - start;
	if (!writeWav(argv[optind + 1], (uint32_t)rate)) {
		fprintf(stderr, "radio_timeline: can't write %s: %s\n", argv[optind + 1], strerror(errno));
		return 1;
	}
	double air = (points.back().tNs - points[0].tNs) * 1e-9;
	fprintf(stderr, "radio: %.3f s of air received in %.3f s; channel noise bandwidth %.0f Hz\n",
		air, took, radio.noiseBwHz);
	return 0;
}
