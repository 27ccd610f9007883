// The modelled NBFM receiver on synthetic timelines: the squelch's timing and its exact zeros, a
// steady carrier's silence, tone levels on the flat path and through de-emphasis, the channel
// filter's selectivity, the divider's dither averaged out, and the noise against the
// carrier-to-noise ratio, repeatable by its seed.
#include "sim_radio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double PLLD = 500e6;
constexpr double FC = 1e6;  // a carrier where a divider step is half a hertz: any offset is near
constexpr double FULL = 32767.0;

uint32_t wordFor(double hz)
{
	return (uint32_t)llround(PLLD * 4096.0 / hz);
}

// What the flat path reads for a steady carrier at FC + offsetHz, in whole divider steps.
int reading(double offsetHz)
{
	return (int)lround((PLLD * 4096.0 / wordFor(FC + offsetHz) - FC) / 5000.0 * 32767.0);
}

void take(int16_t s, void *ctx)
{
	static_cast<std::vector<int16_t> *>(ctx)->push_back(s);
}

struct Reception {
	std::vector<int16_t> audio;
	std::unique_ptr<SimRadio> radio{new SimRadio};
};

// The carrier FC + offset(t), its word rewritten every stepNs, the clock on from onS to offS,
// received up to endS; the clock off (and the word FC's) from 0.
void receive(Reception *rx, SimRadioConfig cfg, double onS, double offS, double endS,
	     const std::function<double(double)> &offset, double stepNs = 2000.0)
{
	cfg.put = take;
	cfg.ctx = &rx->audio;
	SimRadio *r = rx->radio.get();
	simRadioBegin(r, &cfg, 0.0, wordFor(FC), false);
	bool on = false;
	long steps = (long)llround(endS * 1e9 / stepNs);
	for (long i = 1; i < steps; i++) {
		double t = i * stepNs;
		bool want = t >= onS * 1e9 && t < offS * 1e9;
		if (want != on) {
			simRadioClock(r, t, want);
			on = want;
		}
		if (on)
			simRadioDivider(r, t, wordFor(FC + offset(t * 1e-9)));
	}
	simRadioEnd(r, endS * 1e9);
}

SimRadioConfig config(double rate, bool flat)
{
	return simRadioDefaults(PLLD, FC, rate, flat);
}

// The amplitude of the sine at hz in audio[from, to), by least squares with a constant.
double toneAmplitude(const std::vector<int16_t> &audio, double rate, double hz, size_t from,
		     size_t to)
{
	// Normal equations of x ~ a cos + b sin + c.
	double m[3][4] = {};
	for (size_t i = from; i < to; i++) {
		double w = 2 * M_PI * hz * (double)i / rate;
		double v[3] = {cos(w), sin(w), 1.0};
		for (int r = 0; r < 3; r++) {
			for (int c = 0; c < 3; c++)
				m[r][c] += v[r] * v[c];
			m[r][3] += v[r] * audio[i];
		}
	}
	for (int c = 0; c < 3; c++)
		for (int r = 0; r < 3; r++) {
			if (r == c)
				continue;
			double f = m[r][c] / m[c][c];
			for (int k = c; k < 4; k++)
				m[r][k] -= f * m[c][k];
		}
	double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1];
	return hypot(a, b);
}

double rms(const std::vector<int16_t> &audio, size_t from, size_t to)
{
	double s = 0.0;
	for (size_t i = from; i < to; i++)
		s += (double)audio[i] * audio[i];
	return sqrt(s / (double)(to - from));
}

size_t at(double s, double rate)
{
	return (size_t)(s * rate);
}

double db(double ratio)
{
	return 20.0 * log10(ratio);
}

}  // namespace

// Exact zeros until the set time after the carrier appears, then the carrier's steady reading (on
// the flat path, its offset: 50 Hz asked, 49.8 Hz in whole divider steps, of 5 kHz: 326.4); zeros
// again soon after it goes away.
TEST(SimRadio, SquelchOpensTheSetTimeAfterTheCarrierAndClosesWhenItGoes)
{
	const double rate = 48000.0, onS = 0.020, offS = 0.300;
	for (double squelchMs : {0.0, 30.0, 100.0}) {
		SCOPED_TRACE(squelchMs);
		SimRadioConfig cfg = config(rate, true);
		cfg.squelchMs = squelchMs;
		Reception rx;
		receive(&rx, cfg, onS, offS, 0.4, [](double) { return 50.0; });
		const std::vector<int16_t> &a = rx.audio;
		ASSERT_NEAR((double)a.size(), (0.4 + rx.radio->delayNs * 1e-9) * rate, 1.0);
		size_t opens = at(onS + squelchMs * 1e-3, rate);
		for (size_t i = 0; i < opens; i++)
			ASSERT_EQ(a[i], 0) << "sample " << i;
		size_t first = opens;
		while (first < a.size() && a[first] == 0)
			first++;
		EXPECT_LE(first, opens + at(0.004, rate));
		for (size_t i = first + at(0.010, rate); i < at(offS, rate); i++)
			ASSERT_EQ(a[i], reading(50.0)) << "sample " << i;
		size_t last = a.size() - 1;
		while (a[last] == 0)
			last--;
		EXPECT_GE(last, at(offS, rate));
		EXPECT_LE(last, at(offS + 0.016, rate));
	}
}

// The end of the record runs on for the receiver's delay: a change 1 ms before the end is heard
// whole (on the flat path the carrier's offset in whole divider steps).
TEST(SimRadio, TheLastMomentsOfTheRecordAreHeard)
{
	const double rate = 48000.0;
	SimRadioConfig cfg = config(rate, true);
	Reception rx;
	receive(&rx, cfg, 0.0, 1.0, 0.2, [](double t) { return t < 0.199 ? 50.0 : -50.0; });
	size_t n = rx.audio.size();
	EXPECT_EQ(rx.audio[at(0.19, rate)], reading(50.0));
	for (size_t i = n - 5; i < n; i++)
		EXPECT_EQ(rx.audio[i], reading(-50.0)) << "sample " << i << " of " << n;
}

// On the voice path the high-pass takes the offset away: silence once it has settled, and no
// squelch means no zeros waited for (the carrier's first samples pass at once).
TEST(SimRadio, SteadyCarrierIsSilentOnTheVoicePath)
{
	const double rate = 48000.0;
	SimRadioConfig cfg = config(rate, false);
	Reception rx;
	receive(&rx, cfg, 0.010, 1.0, 0.4, [](double) { return 50.0; });
	for (size_t i = 0; i < at(0.110, rate); i++)
		ASSERT_EQ(rx.audio[i], 0);
	for (size_t i = at(0.2, rate); i < rx.audio.size(); i++)
		ASSERT_LE(abs(rx.audio[i]), 1) << "sample " << i;

	cfg.squelchMs = -1.0;
	Reception open;
	receive(&open, cfg, 0.010, 1.0, 0.05, [](double) { return 50.0; });
	size_t first = 0;
	while (first < open.audio.size() && open.audio[first] == 0)
		first++;
	EXPECT_LE(first, at(0.014, rate));
}

// A tone of known deviation: on the flat path +dev reads full scale at every rate; through the
// de-emphasis the gain follows 1 / (1 + j f / 212.2 Hz) relative to 1 kHz.
TEST(SimRadio, ToneLevelsFlatAndDeemphasised)
{
	struct Case {
		double rate;
		bool flat;
		double hz, devHz;
		double gainDb, tolDb;
	};
	const double tau = 750e-6;
	auto deemph = [tau](double f) {
		return db(sqrt(1 + pow(2 * M_PI * 1000 * tau, 2)) / sqrt(1 + pow(2 * M_PI * f * tau, 2)));
	};
	const Case cases[] = {
		{48000, true, 1000, 3000, 0.0, 0.02},
		{48000, true, 3000, 1000, 0.0, 0.02},
		{48000, true, 5000, 500, 0.0, 0.03},
		{8000, true, 1000, 3000, 0.0, 0.02},
		{11025, true, 2200, 2500, 0.0, 0.02},
		{48000, false, 1000, 2000, deemph(1000), 0.02},
		{48000, false, 3000, 1000, deemph(3000), 0.15},
		{48000, false, 500, 2000, deemph(500), 0.05},
		{22050, false, 3000, 1000, deemph(3000), 0.15},
		{8000, false, 3000, 1000, deemph(3000), 0.2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << (c.flat ? "flat" : "de-emphasis")
						<< ", tone " << c.hz);
		SimRadioConfig cfg = config(c.rate, c.flat);
		cfg.highPassHz = 0.0;
		cfg.squelchMs = -1.0;
		Reception rx;
		double hz = c.hz, dev = c.devHz;
		receive(&rx, cfg, 0.0, 1.0, 0.25, [hz, dev](double t) { return dev * sin(2 * M_PI * hz * t); });
		double got = toneAmplitude(rx.audio, c.rate, c.hz, at(0.05, c.rate), at(0.25, c.rate));
		// The discriminator reads the mean frequency over each of its samples: sinc(f / fd).
		double x = M_PI * c.hz / rx.radio->fd;
		double want = c.devHz / 5000.0 * FULL * sin(x) / x;
		EXPECT_NEAR(db(got / want), c.gainDb, c.tolDb) << "amplitude " << got;
	}
	// The high-pass of the voice path: second-order Butterworth at 300 Hz.
	SimRadioConfig cfg = config(48000, false);
	cfg.squelchMs = -1.0;
	cfg.deemphUs = 0.0;
	for (double hz : {150.0, 300.0, 1000.0}) {
		SCOPED_TRACE(hz);
		Reception rx;
		receive(&rx, cfg, 0.0, 1.0, 0.3, [hz](double t) { return 2000.0 * sin(2 * M_PI * hz * t); });
		double got = toneAmplitude(rx.audio, 48000, hz, at(0.1, 48000), at(0.3, 48000));
		EXPECT_NEAR(db(got / (0.4 * FULL)), db(1 / sqrt(1 + pow(300.0 / hz, 4))), 0.05);
	}
}

// The carrier's power at the channel filter's output: all of it on the channel, next to nothing
// from the adjacent channel or farther; the squelch stays shut for a carrier off the channel,
// with noise that would hide its residue.
TEST(SimRadio, ChannelFilterStopsWhatIsOffTheChannel)
{
	struct Case {
		double channelKhz, offsetHz;
		double minDb, maxDb;
	};
	const Case cases[] = {
		{25, 0, -0.05, 0.05},      {25, 5000, -0.05, 0.05},   {25, 25000, -300, -58},
		{25, -25000, -300, -58},   {25, 60000, -300, -55},    {12.5, 0, -0.05, 0.05},
		{12.5, 3000, -0.05, 0.05}, {12.5, 12500, -300, -58},  {12.5, -12500, -300, -58},
		{12.5, 25000, -300, -58},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.channelKhz << " kHz plan, offset " << c.offsetHz);
		SimRadioConfig cfg = config(48000, true);
		cfg.channelKhz = c.channelKhz;
		Reception rx;
		double off = c.offsetHz;
		receive(&rx, cfg, 0.0, 1.0, 0.05, [off](double) { return off; }, 20000.0);
		double levelDb = 10 * log10(fabs(rx.radio->level) + 1e-30);
		EXPECT_GE(levelDb, c.minDb);
		EXPECT_LE(levelDb, c.maxDb);
	}
	for (double off : {0.0, 25000.0}) {
		SCOPED_TRACE(off);
		SimRadioConfig cfg = config(48000, true);
		cfg.cnrDb = 20.0;
		Reception rx;
		receive(&rx, cfg, 0.0, 1.0, 0.5, [off](double t) { return off + 3000 * sin(2 * M_PI * 1000 * t); });
		double tone = toneAmplitude(rx.audio, 48000, 1000, at(0.2, 48000), at(0.5, 48000));
		if (off == 0.0)
			EXPECT_NEAR(tone, 0.6 * FULL, 0.01 * FULL);
		else
			EXPECT_EQ(rms(rx.audio, 0, rx.audio.size()), 0.0);
	}
}

// zarn's carrier on 2 m: two words 10 kHz apart, their shares set within each audio period. The
// receiver hears their mean, the dither's own frequency filtered away.
TEST(SimRadio, DitherBetweenTwoWordsAveragesOut)
{
	const double fc = 144.8e6, rate = 48000.0;
	const uint32_t lo = 0x5A003740, hi = 0x5A00373F;  // d = 14144 and 14143
	const double loHz = PLLD * 4096 / 14144 - fc, hiHz = PLLD * 4096 / 14143 - fc;
	for (double share : {0.25, 0.5, 0.8}) {
		SCOPED_TRACE(share);
		SimRadioConfig cfg = simRadioDefaults(PLLD, fc, rate, true);
		cfg.squelchMs = -1.0;
		cfg.devKhz = 10.0;
		std::vector<int16_t> audio;
		cfg.put = take;
		cfg.ctx = &audio;
		std::unique_ptr<SimRadio> r(new SimRadio);
		const double period = 1e9 / rate;
		simRadioBegin(r.get(), &cfg, 0.0, hi, true);
		for (int p = 0; p < 4800; p++) {
			if (p > 0)
				simRadioDivider(r.get(), p * period, hi);
			simRadioDivider(r.get(), (p + share) * period, lo);
		}
		simRadioEnd(r.get(), 0.1e9);
		double mean = share * hiHz + (1 - share) * loHz;
		double want = mean / 10000.0 * FULL;
		for (size_t i = at(0.01, rate); i < at(0.1, rate); i++)
			ASSERT_NEAR(audio[i], want, 2.0) << "sample " << i;
	}
}

// The noise: repeatable with its seed, another seed another noise; its rms rises as the
// carrier-to-noise ratio falls, 10 dB of it for 10 dB above the threshold.
TEST(SimRadio, NoiseRisesAsTheCarrierToNoiseRatioFalls)
{
	const double rate = 48000.0;
	auto noise = [rate](double cnr, uint64_t seed, std::vector<int16_t> *keep) {
		SimRadioConfig cfg = config(rate, false);
		cfg.squelchMs = -1.0;
		cfg.cnrDb = cnr;
		cfg.seed = seed;
		Reception rx;
		receive(&rx, cfg, 0.0, 1.0, 0.5, [](double) { return 0.0; }, 20000.0);
		if (keep != nullptr)
			*keep = rx.audio;
		return rms(rx.audio, at(0.1, rate), at(0.5, rate));
	};
	std::vector<int16_t> a, b, c;
	double r40 = noise(40, 1, &a), r30 = noise(30, 1, nullptr), r20 = noise(20, 1, nullptr);
	double r10 = noise(10, 1, nullptr), r3 = noise(3, 1, nullptr);
	EXPECT_GT(r40, 0.0);
	EXPECT_NEAR(db(r30 / r40), 10.0, 1.0);
	EXPECT_NEAR(db(r20 / r30), 10.0, 1.0);
	EXPECT_GT(r10, r20 * 2.5);
	EXPECT_GT(r3, r10);
	EXPECT_EQ(noise(INFINITY, 1, nullptr), 0.0);

	noise(40, 1, &b);
	EXPECT_EQ(a, b);
	double other = noise(40, 2, &c);
	EXPECT_NE(a, c);
	EXPECT_NEAR(db(other / r40), 0.0, 0.5);
}

// As a sink of the chip's clock the receiver hears the same timeline as when it is fed by hand in
// ns: begun only at the start, with the chip's clock source in place of the configuration's, and
// every sample the same.
TEST(SimRadio, AsAClockSinkItHearsTheChipsTimelineInSeconds)
{
	const double rate = 22050.0;
	SimRadioConfig cfg = config(rate, false);
	cfg.plldHz = 1.0;  // replaced by the chip's at the start
	cfg.squelchMs = 10.0;
	Reception bySink, byHand;
	cfg.put = take;
	cfg.ctx = &bySink.audio;
	SimClockSink sink = simRadioSink(bySink.radio.get(), &cfg);
	EXPECT_FALSE(bySink.radio->begun);
	SimClockStart start{0.0015, wordFor(FC), wordFor(FC), false, PLLD, 0};
	sink.start(sink.ctx, &start);
	EXPECT_TRUE(bySink.radio->begun);

	SimRadioConfig hand = cfg;
	hand.plldHz = PLLD;
	hand.ctx = &byHand.audio;
	simRadioBegin(byHand.radio.get(), &hand, start.t * 1e9, start.divider, start.enabled);
	auto clock = [&](double t, bool on) {
		sink.clock(sink.ctx, t, on);
		simRadioClock(byHand.radio.get(), t * 1e9, on);
	};
	auto divider = [&](double t, uint32_t w) {
		sink.divider(sink.ctx, t, w);
		simRadioDivider(byHand.radio.get(), t * 1e9, w);
	};
	clock(0.002, true);
	for (int i = 1; i < 20000; i++) {
		double t = 0.002 + i * 1e-5;
		divider(t, wordFor(FC + 2500.0 * sin(2 * M_PI * 1000.0 * t)));
	}
	clock(0.21, false);
	simRadioEnd(bySink.radio.get(), 0.25 * 1e9);
	simRadioEnd(byHand.radio.get(), 0.25 * 1e9);
	ASSERT_GT(byHand.audio.size(), at(0.2, rate));
	EXPECT_EQ(bySink.audio, byHand.audio);
	// The tone came through the squelch: the comparison is not one of two silences.
	EXPECT_GT(toneAmplitude(byHand.audio, rate, 1000.0, at(0.05, rate), at(0.2, rate)), 0.3 * FULL);
}
