// The receiver's discriminator on hand-made timelines of clock 0: constant dividers against the
// reference, the low-pass's step response and where it is centred, dither at the rate filtered
// out, a tone in the passband and one that would alias, disabled stretches, the sample count,
// scaling and clipping.
#include "periph_sim.h"
#include "sim_air.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// 29.6 MHz: the carrier divider 69189 (0x10E45); one step of 1/4096 is about 427.8 Hz, which at
// 5 kHz full scale reads 2803.6.
constexpr uint32_t CARRIER = 0x5A010E45;

std::vector<int16_t> got;
void put(int16_t s, void *) { got.push_back(s); }

struct Air {
	SimAir air;
	double t0, rate;

	// reference_hz 0: the carrier word's own frequency.
	Air(double t0_, double rate_, uint32_t div, bool on = true, double dev_khz = 5.0,
	    double reference_hz = 0.0)
		: t0(t0_), rate(rate_)
	{
		got.clear();
		SimAirConfig cfg{rate, dev_khz, reference_hz > 0.0 ? reference_hz : simDividerHz(CARRIER),
				 periphChip()->plldHz, put, nullptr};
		simAirBegin(&air, &cfg, t0, CARRIER, div, on);
	}
	// Time of a point inside sample period k: k + frac periods after t0.
	double at(double k) const { return t0 + k / rate; }
};

TEST(SimAir, ConstantDividerReadsItsOffsetFromTheReference)
{
	struct Case {
		uint32_t div;
		double reference_hz;
		int16_t expect;
	} cases[] = {
		{CARRIER, 0, 0},
		{CARRIER + 1, 0, -2804},   // larger divider, lower frequency
		{CARRIER - 1, 0, 2804},
		{CARRIER + 2, 0, -5607},
		{0x5A001000, 0, 32767},    // 500 MHz: clipped
		{0x5A021C8A, 0, -32767},   // half the carrier: clipped
		// The carrier word against the 29.6 MHz asked for: 80.9 Hz high.
		{CARRIER, 29.6e6, 530},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.div);
		Air a(0.25, 11025, c.div, true, 5.0, c.reference_hz);
		simAirEnd(&a.air, a.at(30.5));
		ASSERT_EQ(got.size(), 30u);
		for (int16_t s : got)
			EXPECT_EQ(s, c.expect);
	}
}

TEST(SimAir, StepResponseIsCentredOnTheSample)
{
	// The low-pass's step response: 0 before its span, 1 after, a half at its middle, the mirror
	// of itself about the middle, rising from 0 to 1 over the period around the middle with the
	// ripples of a sharp low-pass on either side (8% at most, half a period out).
	EXPECT_EQ(simAirStep(0.0), 0.0);
	EXPECT_EQ(simAirStep(SIM_AIR_TAPS), 1.0);
	EXPECT_NEAR(simAirStep(SIM_AIR_TAPS / 2.0), 0.5, 1e-6);
	for (double x = 0.0; x <= SIM_AIR_TAPS; x += 0.01) {
		ASSERT_NEAR(simAirStep(x) + simAirStep(SIM_AIR_TAPS - x), 1.0, 1e-5) << x;
		ASSERT_GT(simAirStep(x), -0.09) << x;
		ASSERT_LT(simAirStep(x), 1.09) << x;
	}
	for (double x = SIM_AIR_TAPS / 2.0 - 0.9; x < SIM_AIR_TAPS / 2.0 + 0.9; x += 0.01)
		ASSERT_LT(simAirStep(x), simAirStep(x + 0.01)) << x;
	for (double x : {0.5, 2.5, 4.5, 8.5, 10.5, 12.5}) {
		double settled = x < SIM_AIR_TAPS / 2.0 ? 0.0 : 1.0;
		EXPECT_NEAR(simAirStep(x), settled, 0.035) << x;
	}
	// A step of 2 steps of the divider exactly at the middle of sample 20 reads half its size
	// there; samples far enough before and after read 0 and the full step.
	Air a(0.0, 11025, CARRIER);
	simAirDivider(&a.air, a.at(20.5), CARRIER - 2);
	simAirEnd(&a.air, a.at(60.0));
	ASSERT_EQ(got.size(), 60u);
	EXPECT_EQ(got[13], 0);
	EXPECT_NEAR(got[20], 2804, 1);
	EXPECT_EQ(got[27], 5607);
	EXPECT_EQ(got[59], 5607);
	// The samples beside it: half the step less and more the response's ripples.
	for (int j = 1; j <= 6; j++) {
		EXPECT_NEAR(got[20 + j], 5607 * (1.0 - simAirStep(6.5 - j)), 1) << j;
		EXPECT_NEAR(got[20 + j] + got[20 - j], 5607, 2) << j;
	}
}

// The AIR of a tone of the given frequency and peak offset in divider steps, rendered in 64 pieces
// a sample period, each shared between the two neighbouring words around the tone's value then
// (whose mean over the piece it is): the amplitude of the AIR at read_hz and the rms of what a
// fit of that frequency leaves.
struct ToneFit {
	double at_tone;
	double residual;
};

ToneFit tone(double hz, double peak_steps, double rate, double read_hz)
{
	Air a(0.0, rate, CARRIER);
	const int samples = 4000, pieces = 64;
	for (int k = 0; k < samples * pieces; k++) {
		double v = peak_steps * sin(2 * M_PI * hz * (k + 0.5) / (rate * pieces));
		double lo = floor(v);
		// Higher frequencies are smaller dividers.
		simAirDivider(&a.air, a.at((double)k / pieces), CARRIER - (uint32_t)(int)lo - 1);
		simAirDivider(&a.air, a.at((k + (v - lo)) / pieces), CARRIER - (uint32_t)(int)lo);
	}
	simAirEnd(&a.air, a.at(samples));
	// Least squares of sine, cosine and a constant over samples 100 to 3900.
	const int from = 100, to = samples - 100;
	auto basis = [&](int j, double b[3]) {
		double w = 2 * M_PI * read_hz * (j + 0.5) / rate;
		b[0] = sin(w);
		b[1] = cos(w);
		b[2] = 1.0;
	};
	double m[3][4] = {};
	for (int j = from; j < to; j++) {
		double b[3];
		basis(j, b);
		for (int r = 0; r < 3; r++) {
			for (int c = 0; c < 3; c++)
				m[r][c] += b[r] * b[c];
			m[r][3] += b[r] * got[j];
		}
	}
	for (int c = 0; c < 3; c++)
		for (int r = 0; r < 3; r++)
			if (r != c) {
				double f = m[r][c] / m[c][c];
				for (int k = c; k < 4; k++)
					m[r][k] -= f * m[c][k];
			}
	double x[3] = {m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
	double e = 0;
	for (int j = from; j < to; j++) {
		double b[3];
		basis(j, b);
		double d = got[j] - x[0] * b[0] - x[1] * b[1] - x[2] * b[2];
		e += d * d;
	}
	double s = x[0], c = x[1];
	int n = to - from;
	return ToneFit{sqrt(s * s + c * c), sqrt(e / n)};
}

TEST(SimAir, PassbandIsFlatAndWhatWouldAliasIsRemoved)
{
	// 10 steps peak: 28036 at 5 kHz full scale, within 0.1 dB up to 0.35 x rate; what the fit
	// leaves is the rounding of the AIR and the curvature of frequency against divider (d steps
	// lie d^2 / 69189 further out).
	const double full = 10 * 2803.6;
	struct Case {
		double hz, rate;
		bool passed;
	} cases[] = {
		{500, 11025, true}, {2200, 11025, true}, {2200, 8000, true}, {3800, 11025, true},
		{9600, 48000, true},
		// Above half the rate: would come back at rate - hz, 57 dB down at least.
		{7000, 11025, false}, {10000, 11025, false}, {12000, 11025, false}, {5200, 8000, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate);
		double alias = c.hz > c.rate / 2 ? (c.hz < c.rate ? c.rate - c.hz : c.hz - c.rate) : c.hz;
		ToneFit f = tone(c.hz, 10, c.rate, alias);
		if (c.passed) {
			EXPECT_NEAR(f.at_tone, full, full * 0.012);
			EXPECT_LT(f.residual, 3.0);
		} else {
			EXPECT_LT(f.at_tone, full * 0.002);
		}
	}
}

TEST(SimAir, DitherAtTheRateIsFilteredOut)
{
	// Every sample period shares its time between the neighbours one step above and below the
	// carrier, a quarter below and three above: the discriminator hears the mean, +1402, with the
	// square wave at the rate (2524 peak at its fundamental) 57 dB down.
	Air a(1.0, 8000, CARRIER + 1);
	for (int k = 0; k < 200; k++) {
		simAirDivider(&a.air, a.at(k + 0.25), CARRIER - 1);
		simAirDivider(&a.air, a.at(k + 1.0), CARRIER + 1);
	}
	simAirEnd(&a.air, a.at(200));
	ASSERT_EQ(got.size(), 200u);
	for (size_t j = 10; j < 190; j++)
		ASSERT_NEAR(got[j], 1402, 6) << j;

	// A long run keeps its periods in place: sample k is still centred at t0 + (k + 1/2) / rate.
	Air b(3.0, 11025, CARRIER);
	const int n = 11025 * 60;
	for (int k = 0; k < n; k++) {
		simAirDivider(&b.air, b.at(k + 0.25), CARRIER + 1);
		simAirDivider(&b.air, b.at(k + 0.75), CARRIER);
	}
	simAirEnd(&b.air, b.at(n));
	ASSERT_EQ(got.size(), (size_t)n);
	EXPECT_NEAR(got[n / 2], -1402, 6);
	EXPECT_NEAR(got[n - 20], -1402, 6);
}

TEST(SimAir, DisabledClockAndZeroDividerReadZero)
{
	Air a(0.0, 11025, CARRIER + 1);
	simAirClock(&a.air, a.at(20.0), false);
	simAirClock(&a.air, a.at(40.0), true);
	simAirDivider(&a.air, a.at(60.0), 0x5A000000);  // no output
	simAirDivider(&a.air, a.at(80.0), CARRIER + 1);
	simAirEnd(&a.air, a.at(100.0));
	ASSERT_EQ(got.size(), 100u);
	for (int j : {5, 12, 47, 52, 87, 99})
		EXPECT_EQ(got[j], -2804) << j;
	for (int j : {27, 32, 67, 72})
		EXPECT_EQ(got[j], 0) << j;

	Air off(0.0, 11025, CARRIER + 1, false);
	simAirEnd(&off.air, off.at(30.0));
	EXPECT_EQ(got, std::vector<int16_t>(30, 0));
}

TEST(SimAir, EverySamplePeriodCompleteByTheEndIsWritten)
{
	// The samples trail the clock by half the filter's span, and the end makes up for it: the
	// clock holds what it does at the end.
	for (double end : {0.0, 0.999, 1.0, 2.5, 6.999, 7.0, 29.999, 30.0}) {
		Air a(0.5, 48000, CARRIER + 1);
		simAirEnd(&a.air, a.at(end));
		EXPECT_EQ(got.size(), (size_t)end) << end;
		for (int16_t s : got)
			EXPECT_EQ(s, -2804) << end;
	}
	Air a(0.5, 48000, CARRIER + 1);
	simAirDivider(&a.air, a.at(9.0), CARRIER);
	EXPECT_EQ(got.size(), 3u);  // sample k once period k + 6 is past
	simAirEnd(&a.air, a.at(9.5));
	ASSERT_EQ(got.size(), 9u);
	EXPECT_EQ(got[0], -2804);
}

TEST(SimAir, DeviationSetsTheScale)
{
	struct Case {
		double dev_khz;
		int16_t expect;
	} cases[] = {{5.0, -2804}, {10.0, -1402}, {0.4, -32767}, {0.0, -32767}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.dev_khz);
		Air a(0.0, 11025, CARRIER + 1, true, c.dev_khz);
		simAirEnd(&a.air, a.at(1.0));
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0], c.expect);
	}
}

TEST(SimAir, ValueRoundsAndClips)
{
	struct Case {
		double hz, dev_khz;
		int16_t expect;
	} cases[] = {
		{5000, 5, 32767}, {9000, 5, 32767}, {-5000, 5, -32767}, {-9000, 5, -32767},
		{2500, 5, 16384},       // 16383.5 rounds away from zero
		{-2500, 5, -16384},
		{0.07, 5, 0},           // 0.46
		{0, 0, 0}, {1, 0, 32767}, {-1, 0, -32767}, {NAN, 5, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(simAirValue(c.hz, c.dev_khz), c.expect) << c.hz << " Hz at " << c.dev_khz << " kHz";
}

TEST(SimAir, DividerFrequency)
{
	EXPECT_DOUBLE_EQ(simDividerHz(0x5A001000), 500e6);
	EXPECT_DOUBLE_EQ(simDividerHz(0x5A002000), 250e6);
	EXPECT_NEAR(simDividerHz(CARRIER), 29.6e6, 100);
	EXPECT_EQ(simDividerHz(0x5A000000), 0.0);
}

}  // namespace
