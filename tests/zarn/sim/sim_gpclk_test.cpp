// The edge-level clock model on cases with known answers: an integer divider, DIVF 2048 with
// MASH 1 (a pure alternation), a small DIVF (one long cycle every 4096 / DIVF), the MASH 2 and 3
// ranges of the datasheet's table, the exact mean frequency of every stage, when a write takes
// effect and that the accumulators survive it, starting and stopping, and the closed-form skip
// against cycle-by-cycle stepping.
#include "sim_gpclk.h"

#include "bcm283x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr double PLLD = 500e6;

uint32_t ctlWord(int mash, bool on = true)
{
	return CM_PASSWD | CM_CTL_MASH((uint32_t)mash) | (on ? CM_CTL_ENAB : 0) | CM_CTL_SRC_PLLD;
}

uint32_t divWord(uint32_t divi, uint32_t divf)
{
	return CM_PASSWD | CM_DIV_DIVI(divi) | CM_DIV_DIVF(divf);
}

// A running clock from tick 0 with the words given.
SimGpclk started(int mash, uint32_t divi, uint32_t divf)
{
	SimGpclk g;
	simGpclkInit(&g, PLLD);
	simGpclkWriteDiv(&g, 0, divWord(divi, divf));
	simGpclkWriteCtl(&g, 0, ctlWord(mash));
	return g;
}

// The next count cycles.
std::vector<SimGpclkCycle> take(SimGpclk *g, size_t count)
{
	std::vector<SimGpclkCycle> c(count);
	size_t n = simGpclkRun(g, UINT64_MAX, c.data(), count);
	EXPECT_EQ(n, count);
	return c;
}

TEST(SimGpclk, IntegerDividerGivesEqualCyclesHighForHalf)
{
	for (int mash = 0; mash <= 3; mash++)
		for (uint32_t divi : {5u, 6u, 17u}) {
			SimGpclk g = started(mash, divi, mash == 0 ? 1234 : 0);
			std::vector<SimGpclkCycle> c = take(&g, 5000);
			for (size_t i = 0; i < c.size(); i++) {
				ASSERT_EQ(c[i].periodTicks, divi) << "mash " << mash << " cycle " << i;
				ASSERT_EQ(c[i].highTicks, divi / 2);
				ASSERT_EQ(c[i].startTick, i * divi);
			}
		}
}

TEST(SimGpclk, Divf2048WithMash1AlternatesTwoDividers)
{
	SimGpclk g = started(1, 3, 2048);
	std::vector<SimGpclkCycle> c = take(&g, 4096);
	for (size_t i = 0; i < c.size(); i++)
		ASSERT_EQ(c[i].periodTicks, i % 2 == 0 ? 3u : 4u) << i;
}

TEST(SimGpclk, SmallDivfLengthensOneCycleIn4096OverDivf)
{
	for (uint32_t divf : {1u, 16u, 64u, 256u}) {
		SimGpclk g = started(1, 7, divf);
		std::vector<SimGpclkCycle> c = take(&g, 8192);
		uint32_t every = 4096 / divf;
		for (size_t i = 0; i < c.size(); i++)
			ASSERT_EQ(c[i].periodTicks, (i + 1) % every == 0 ? 8u : 7u) << divf << " " << i;
	}
}

// The datasheet's table: the instantaneous divisor of each stage, and its smallest DIVI.
struct MashRange {
	int mash;
	int lo, hi;  // from DIVI + lo to DIVI + hi
	uint32_t minDivi;
};

TEST(SimGpclk, DivisorRangesMatchTheDatasheetTable)
{
	const MashRange table[] = {{0, 0, 0, 1}, {1, 0, 1, 2}, {2, -1, 2, 3}, {3, -3, 4, 5}};
	std::mt19937 rng(7);
	for (const MashRange &r : table) {
		EXPECT_EQ(simGpclkMinDivi(r.mash), r.minDivi);
		const uint32_t divi = 20;
		int seenLo = 100, seenHi = -100;
		for (int trial = 0; trial < 300; trial++) {
			uint32_t divf = trial < 4 ? (uint32_t)trial * 1365 : rng() % 4096;
			SimGpclk g = started(r.mash, divi, divf);
			for (const SimGpclkCycle &c : take(&g, 3000)) {
				int d = (int)c.periodTicks - (int)divi;
				ASSERT_GE(d, r.lo) << "mash " << r.mash << " divf " << divf;
				ASSERT_LE(d, r.hi) << "mash " << r.mash << " divf " << divf;
				seenLo = std::min(seenLo, d);
				seenHi = std::max(seenHi, d);
			}
		}
		EXPECT_EQ(seenLo, r.lo) << "mash " << r.mash;
		EXPECT_EQ(seenHi, r.hi) << "mash " << r.mash;
	}
}

TEST(SimGpclk, DiviBelowTheStagesMinimumIsCounted)
{
	for (int mash = 1; mash <= 3; mash++) {
		uint32_t min = simGpclkMinDivi(mash);
		SimGpclk ok = started(mash, min, 1000), below = started(mash, min - 1, 1000);
		take(&ok, 100);
		take(&below, 100);
		EXPECT_EQ(ok.belowMinimum, 0u) << mash;
		EXPECT_EQ(below.belowMinimum, 100u) << mash;
	}
}

// Over 16384 cycles every stage's accumulators come back, and the mean is exactly
// DIVI + DIVF / 4096 ticks: PLLD x 4096 / (4096 DIVI + DIVF).
TEST(SimGpclk, MeanFrequencyIsExactForEveryStage)
{
	for (int mash = 1; mash <= 3; mash++)
		for (uint32_t divf : {1u, 777u, 2048u, 2049u, 3001u, 4095u}) {
			const uint32_t divi = 6;
			SimGpclk g = started(mash, divi, divf);
			take(&g, 12345);  // from wherever the accumulators stand
			SimGpclk before = g;
			take(&g, 16384);
			EXPECT_EQ((g.ticks - before.ticks) * 4096, 16384ull * (4096 * divi + divf))
				<< "mash " << mash << " divf " << divf;
			EXPECT_EQ(g.acc1, before.acc1);
			EXPECT_EQ(g.acc2, before.acc2);
			EXPECT_EQ(g.acc3, before.acc3);
		}
}

// MASH 1 by hand: a 12-bit accumulator whose carry lengthens a cycle.
struct RefMash1 {
	uint32_t acc = 0;
	uint32_t next(uint32_t divi, uint32_t divf)
	{
		acc += divf;
		uint32_t c = acc >> 12;
		acc &= 4095;
		return divi + c;
	}
};

TEST(SimGpclk, DividerWriteTakesEffectAtTheNextCycleAndKeepsTheAccumulator)
{
	// Switch from (7, 1000) to (9, 3000) by a write landing inside a cycle, then back by one
	// landing on a cycle's first tick.
	SimGpclk g = started(1, 7, 1000);
	RefMash1 ref;
	std::vector<SimGpclkCycle> c = take(&g, 10);
	for (const SimGpclkCycle &x : c)
		ASSERT_EQ(x.periodTicks, ref.next(7, 1000));
	uint64_t end = g.nextTick;  // the 11th cycle starts here
	SimGpclkCycle x;
	ASSERT_EQ(simGpclkRun(&g, end + 1, &x, 1), 1u);  // the 11th cycle, then a write inside it
	ASSERT_EQ(x.periodTicks, ref.next(7, 1000));
	simGpclkWriteDiv(&g, end + 1, divWord(9, 3000));
	EXPECT_EQ(g.nextTick, end + x.periodTicks);
	c = take(&g, 20);
	EXPECT_EQ(c[0].startTick, end + x.periodTicks);
	for (const SimGpclkCycle &y : c)
		ASSERT_EQ(y.periodTicks, ref.next(9, 3000));
	simGpclkWriteDiv(&g, g.nextTick, divWord(7, 1000));
	for (const SimGpclkCycle &y : take(&g, 20))
		ASSERT_EQ(y.periodTicks, ref.next(7, 1000));
	// A write of the same word changes nothing; nor does a word without the password.
	simGpclkWriteDiv(&g, g.nextTick, divWord(7, 1000));
	simGpclkWriteDiv(&g, g.nextTick, CM_DIV_DIVI(3));
	for (const SimGpclkCycle &y : take(&g, 20))
		ASSERT_EQ(y.periodTicks, ref.next(7, 1000));
}

TEST(SimGpclk, StopFinishesTheCycleAndStartWaitsForTheWrite)
{
	SimGpclk g;
	simGpclkInit(&g, PLLD);
	SimGpclkCycle c[4];
	simGpclkWriteDiv(&g, 0, divWord(10, 0));
	EXPECT_EQ(simGpclkRun(&g, 1000, c, 4), 0u);  // not enabled yet
	simGpclkWriteCtl(&g, 1000, ctlWord(1));
	ASSERT_EQ(simGpclkRun(&g, 1001, c, 4), 1u);
	EXPECT_EQ(c[0].startTick, 1000u);
	simGpclkWriteCtl(&g, 1005, ctlWord(1, false));  // inside the cycle
	EXPECT_EQ(simGpclkRun(&g, 5000, c, 4), 0u);
	EXPECT_EQ(g.ticks, 10u);
	simGpclkWriteCtl(&g, 1007, ctlWord(1));  // before that cycle's end: starts at its end
	ASSERT_EQ(simGpclkRun(&g, 1011, c, 4), 1u);
	EXPECT_EQ(c[0].startTick, 1010u);
	simGpclkWriteCtl(&g, 1020, ctlWord(1, false));
	simGpclkWriteCtl(&g, 3333, ctlWord(1));
	ASSERT_EQ(simGpclkRun(&g, 3334, c, 4), 1u);
	EXPECT_EQ(c[0].startTick, 3333u);
	simGpclkWriteDiv(&g, 3343, divWord(0, 0));  // DIVI 0: no output
	EXPECT_EQ(simGpclkRun(&g, 9000, c, 4), 0u);
}

TEST(SimGpclk, TimeLandsOnTheFirstTickAtOrAfterIt)
{
	SimGpclk g;
	simGpclkInit(&g, PLLD);
	EXPECT_EQ(simGpclkTickAt(&g, 0.0), 0u);
	EXPECT_EQ(simGpclkTickAt(&g, 2.0), 1u);
	EXPECT_EQ(simGpclkTickAt(&g, 2.001), 2u);
	EXPECT_EQ(simGpclkTickAt(&g, 1999999.999), 1000000u);
	EXPECT_EQ(simGpclkTickAt(&g, 2000000.0001), 1000000u);  // within 1e-4 ticks: a rounding error
	EXPECT_EQ(simGpclkTickAt(&g, 2000000.001), 1000001u);
	EXPECT_EQ(simGpclkTickAt(&g, 60e9 + 1.0), 30000000001u);  // a minute on, to the tick
	simGpclkInit(&g, 750e6);
	EXPECT_EQ(simGpclkTickAt(&g, 4.0), 3u);
	EXPECT_EQ(simGpclkTickAt(&g, 1e9 / 750e6 * 1234567), 1234567u);
}

TEST(SimGpclk, SkipLeavesTheStateStepsWould)
{
	std::mt19937_64 rng(11);
	for (int trial = 0; trial < 400; trial++) {
		int mash = (int)(rng() % 4);
		uint32_t divi = simGpclkMinDivi(mash) + (uint32_t)(rng() % 30);
		uint32_t divf = (uint32_t)(rng() % 4096);
		SimGpclk a = started(mash, divi, divf);
		take(&a, 1 + rng() % 5000);
		SimGpclk b = a;
		// Long stretches, and short ones where the closed form's margin to the end matters.
		uint64_t end = a.nextTick + rng() % (trial % 2 ? 3000000 : 400);
		uint64_t skipped = simGpclkSkip(&a, end);
		std::vector<SimGpclkCycle> buf(4096);
		uint64_t stepped = 0;
		size_t n;
		do {
			n = simGpclkRun(&b, end, buf.data(), buf.size());
			stepped += n;
		} while (n == buf.size());
		ASSERT_EQ(skipped, stepped) << trial;
		ASSERT_EQ(a.nextTick, b.nextTick) << trial;
		ASSERT_EQ(a.ticks, b.ticks);
		ASSERT_EQ(a.acc1, b.acc1);
		ASSERT_EQ(a.acc2, b.acc2);
		ASSERT_EQ(a.acc3, b.acc3);
		ASSERT_EQ(a.c2Prev, b.c2Prev);
		ASSERT_EQ(a.c3Prev, b.c3Prev);
		ASSERT_EQ(a.c3Prev2, b.c3Prev2);
	}
}

}  // namespace
