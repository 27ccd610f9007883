// The receiver's discriminator on hand-made timelines of clock 0: constant dividers around the
// carrier, dithering inside a sample period, disabled stretches, period boundaries, scaling and
// clipping.
#include "periph_sim.h"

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

	Air(double t0_, double rate_, uint32_t div, bool on = true, double dev_khz = 5.0)
		: t0(t0_), rate(rate_)
	{
		got.clear();
		simAirBegin(&air, t0, CARRIER, div, on, rate, dev_khz, put, nullptr);
	}
	// Time of a point inside sample k: k + frac periods after t0.
	double at(double k) const { return t0 + k / rate; }
};

TEST(SimAir, ConstantDividerReadsItsOffsetFromTheCarrier)
{
	struct Case {
		uint32_t div;
		int16_t expect;
	} cases[] = {
		{CARRIER, 0},
		{CARRIER + 1, -2804},   // larger divider, lower frequency
		{CARRIER - 1, 2804},
		{CARRIER + 2, -5607},
		{0x5A001000, 32767},    // 500 MHz: clipped
		{0x5A021C8A, -32767},   // half the carrier: clipped
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.div);
		Air a(0.25, 11025, c.div);
		simAirEnd(&a.air, a.at(10.5));
		ASSERT_EQ(got.size(), 10u);
		for (int16_t s : got)
			EXPECT_EQ(s, c.expect);
	}
}

TEST(SimAir, ShareOfTimeBetweenNeighboursSetsTheMean)
{
	Air a(1.0, 8000, CARRIER - 1);
	// Sample 0: halves below and above the carrier. Sample 1: a quarter below, three above.
	simAirDivider(&a.air, a.at(0.5), CARRIER + 1);
	simAirDivider(&a.air, a.at(1.0), CARRIER - 1);
	simAirDivider(&a.air, a.at(1.25), CARRIER + 1);
	// Sample 2: the change falls exactly on its end; sample 3 is wholly below.
	simAirDivider(&a.air, a.at(3.0), CARRIER - 1);
	simAirEnd(&a.air, a.at(4.0));
	std::vector<int16_t> want = {0, -1402, -2804, 2804};
	EXPECT_EQ(got, want);
}

TEST(SimAir, DisabledClockAndZeroDividerReadZero)
{
	Air a(0.0, 11025, CARRIER + 1);
	simAirClock(&a.air, a.at(1.0), false);   // sample 1 silent
	simAirClock(&a.air, a.at(2.5), true);    // sample 2 half silent
	simAirDivider(&a.air, a.at(3.0), 0x5A000000);  // sample 3: no output
	simAirDivider(&a.air, a.at(4.0), CARRIER + 1);
	simAirEnd(&a.air, a.at(5.0));
	std::vector<int16_t> want = {-2804, 0, -1402, 0, -2804};
	EXPECT_EQ(got, want);

	Air off(0.0, 11025, CARRIER + 1, false);
	simAirEnd(&off.air, off.at(3.0));
	EXPECT_EQ(got, std::vector<int16_t>(3, 0));
}

TEST(SimAir, OnlyCompletePeriodsAreWritten)
{
	Air a(0.5, 48000, CARRIER + 1);
	simAirEnd(&a.air, a.at(2.999));
	EXPECT_EQ(got.size(), 2u);
	simAirEnd(&a.air, a.at(3.0));
	EXPECT_EQ(got.size(), 3u);
	simAirDivider(&a.air, 0.1, CARRIER);  // a time already past changes nothing behind it
	simAirEnd(&a.air, a.at(4.0));
	std::vector<int16_t> want = {-2804, -2804, -2804, 0};
	EXPECT_EQ(got, want);

	// A long run keeps its periods in place: sample k still starts at t0 + k / rate.
	Air b(3.0, 11025, CARRIER);
	const int n = 11025 * 60;
	for (int k = 0; k < n; k++) {
		simAirDivider(&b.air, b.at(k + 0.25), CARRIER + 1);
		simAirDivider(&b.air, b.at(k + 0.75), CARRIER);
	}
	simAirEnd(&b.air, b.at(n));
	ASSERT_EQ(got.size(), (size_t)n);
	EXPECT_EQ(got.front(), -1402);
	EXPECT_EQ(got.back(), -1402);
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
