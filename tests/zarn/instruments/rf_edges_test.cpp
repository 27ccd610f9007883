// The edge-level spectrum on clocks whose output is known exactly: a constant integer divider (one
// line close in, the square wave's harmonics far out), DIVF 2048 with MASH 1 (a pulse train of
// period 2 DIVI + 1 ticks: lines at +-f/2 only), a small DIVF (lines spaced DIVF / 4096 x f), and
// two words alternating (a periodic tick sequence whose lines a direct Fourier sum gives).
#include "rf_edges.h"

#include "bcm283x.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

namespace {

constexpr double PLLD = 500e6;
constexpr double TICK_NS = 2.0;
constexpr double PI = 3.14159265358979323846;

uint32_t ctlOn(int mash)
{
	return CM_PASSWD | CM_CTL_MASH((uint32_t)mash) | CM_CTL_ENAB | CM_CTL_SRC_PLLD;
}

uint32_t divWord(uint32_t divi, uint32_t divf)
{
	return CM_PASSWD | CM_DIV_DIVI(divi) | CM_DIV_DIVF(divf);
}

double sinc(double x)
{
	return x == 0.0 ? 1.0 : sin(PI * x) / (PI * x);
}

double db(double x)
{
	return 10.0 * log10(x);
}

RfEdges edges;  // large: one for all tests

// A segment and a bit of a constant word.
RfEdgesReport constant(int mash, uint32_t divi, uint32_t divf, double carrierHz)
{
	RfEdgesConfig cfg{PLLD, carrierHz, 0};
	rfEdgesBegin(&edges, &cfg, 0.0, ctlOn(mash), divWord(divi, divf));
	rfEdgesEnd(&edges, 9e6);
	return rfEdgesReport(&edges, NAN);
}

// The far line nearest hz (within 10 kHz), or nullptr.
const RfEdgesLine *farLine(const RfEdgesReport &r, double hz)
{
	for (int i = 0; i < r.farCount; i++)
		if (fabs(r.far[i].hz - hz) < 10e3)
			return &r.far[i];
	return nullptr;
}

// Relative power of the physical lines of a tick sequence of period P whose high ticks are given:
// at k PLLD / P, |sum exp(-j 2 pi k m / P)|^2 sinc^2(k / P).
double linePower(const std::vector<int> &high, int P, int k)
{
	std::complex<double> s = 0.0;
	for (int m : high)
		s += std::polar(1.0, -2 * PI * k * m / P);
	double z = sinc((double)k / P);
	return std::norm(s) * z * z;
}

TEST(RfEdges, IntegerDividerIsOneLineCloseInAndTheSquareWavesHarmonicsFarOut)
{
	// 500 MHz / 5 = 100 MHz, high for 2 ticks of 5: s = 1 1 0 0 0.
	RfEdgesReport r = constant(0, 5, 0, 100e6);
	EXPECT_NEAR(r.measuredHz, 100e6, 1e-6);
	EXPECT_LT(r.spurDbc, -100.0);
	EXPECT_LT(r.windowDbc, -100.0);
	EXPECT_LT(r.adj12Lo, -100.0);
	EXPECT_LT(r.adj25Hi, -100.0);
	// Up to three times the carrier: the 2nd and 3rd harmonics, nothing else.
	std::vector<int> high = {0, 1};
	ASSERT_EQ(r.farCount, 2);
	for (int k : {2, 3}) {
		const RfEdgesLine *l = farLine(r, k * 100e6);
		ASSERT_NE(l, nullptr) << k;
		double want = db(linePower(high, 5, k) / linePower(high, 5, 1));
		EXPECT_NEAR(l->dbc, want, 0.05) << k;
		EXPECT_NEAR(l->filterDb, std::max(0.0, want + 30.0), 0.05);
	}
	EXPECT_GT(r.far[0].dbc, r.far[1].dbc);
}

TEST(RfEdges, Divf2048WithMash1HasLinesAtHalfTheFrequencyOnly)
{
	// Cycles of 3 and 4 ticks in turn, high 1 and 2: s = 1 0 0 1 1 0 0, period 7 ticks; the
	// carrier 500 / 3.5 MHz is line 2 of PLLD / 7, and f / 2 apart lie the others.
	const double f = PLLD / 3.5;
	RfEdgesReport r = constant(1, 3, 2048, f);
	EXPECT_NEAR(r.measuredHz, f, f / (double)r.cycles);  // cycles over their ticks
	EXPECT_LT(r.spurDbc, -100.0);
	EXPECT_LT(r.windowDbc, -100.0);
	std::vector<int> high = {0, 3, 4};
	ASSERT_EQ(r.farCount, 5);
	for (int k : {1, 3, 4, 5, 6}) {
		const RfEdgesLine *l = farLine(r, k * PLLD / 7);
		ASSERT_NE(l, nullptr) << k;
		EXPECT_NEAR(l->dbc, db(linePower(high, 7, k) / linePower(high, 7, 2)), 0.05) << k;
	}
}

// The close-in spectrum file as (offset, power of a line there).
std::vector<std::pair<double, double>> spectrum()
{
	FILE *f = tmpfile();
	EXPECT_NE(f, nullptr);
	EXPECT_TRUE(rfEdgesWriteSpectrum(f, &edges));
	rewind(f);
	std::vector<std::pair<double, double>> s;
	double hz, dbc;
	while (fscanf(f, "%lf %lf", &hz, &dbc) == 2)
		s.push_back({hz, pow(10.0, dbc / 10.0) / 1.5});
	fclose(f);
	return s;
}

TEST(RfEdges, SmallDivfGivesLinesSpacedDivfOver4096TimesTheFrequency)
{
	for (uint32_t divf : {16u, 32u}) {
		const double f = PLLD * 4096.0 / (4096.0 * 7 + divf), spacing = f * divf / 4096.0;
		RfEdgesReport r = constant(1, 7, divf, f);
		// The strongest line close in lies on the grid of lines, one spacing out or more.
		double k = r.spurOffsetHz / spacing;
		EXPECT_NEAR(k, round(k), 200.0 / spacing) << divf;
		EXPECT_GE(fabs(round(k)), 1.0);
		EXPECT_GT(r.spurDbc, -40.0);
		// All but a ten-thousandth of the power lies within 3 bins of the lines.
		double total = 0.0, onGrid = 0.0, bin = edges.fs / RF_EDGES_N;
		for (const auto &[hz, p] : spectrum()) {
			total += p;
			if (fabs(hz - spacing * round(hz / spacing)) <= 3 * bin)
				onGrid += p;
		}
		EXPECT_GT(onGrid / total, 0.9999) << divf;
	}
}

TEST(RfEdges, TwoAlternatingWordsGiveTheLinesOfTheirPeriod)
{
	// DIVI 20 for 500 cycles, DIVI 21 for 500 cycles, each write landing on a cycle's first tick:
	// period 20500 ticks (41 us), lines every 24.39 kHz, the mean 24.39 MHz being line 1000.
	const int P = 20500;
	std::vector<int> high;
	for (int i = 0; i < 500; i++)
		for (int m = 0; m < 10; m++)
			high.push_back(20 * i + m);
	for (int i = 0; i < 500; i++)
		for (int m = 0; m < 10; m++)
			high.push_back(10000 + 21 * i + m);
	const double spacing = PLLD / P, fc = 1000 * spacing;
	RfEdgesConfig cfg{PLLD, fc, 0};
	rfEdgesBegin(&edges, &cfg, 0.0, ctlOn(0), divWord(20, 0));
	double t = 0.0;
	for (int lap = 0; lap < 230; lap++) {
		rfEdgesDiv(&edges, t + 10000 * TICK_NS, divWord(21, 0));
		t += P * TICK_NS;
		rfEdgesDiv(&edges, t, divWord(20, 0));
	}
	rfEdgesEnd(&edges, t);
	RfEdgesReport r = rfEdgesReport(&edges, NAN);
	EXPECT_NEAR(r.measuredHz, fc, 1e-3);
	// The reference: every line within the span.
	double total = 0.0;
	int kMax = (int)(RF_EDGES_SPAN_HZ / spacing);
	std::vector<double> line(2 * kMax + 1);
	for (int k = -kMax; k <= kMax; k++) {
		line[(size_t)(k + kMax)] = linePower(high, P, 1000 + k);
		total += line[(size_t)(k + kMax)];
	}
	// Adjacent channels: the 25 kHz ones hold the lines at +-1 spacing, the 12.5 kHz ones none.
	EXPECT_NEAR(r.adj25Lo, db(line[(size_t)(kMax - 1)] / total), 0.05);
	EXPECT_NEAR(r.adj25Hi, db(line[(size_t)(kMax + 1)] / total), 0.05);
	EXPECT_LT(r.adj12Lo, r.adj25Lo - 30.0);
	EXPECT_LT(r.adj12Hi, r.adj25Hi - 30.0);
	// The strongest line beyond +-3 kHz is the strongest of the sum but the carrier's.
	int best = 1;
	for (int k = -kMax; k <= kMax; k++)
		if (k != 0 && line[(size_t)(k + kMax)] > line[(size_t)(best + kMax)])
			best = k;
	EXPECT_NEAR(r.spurOffsetHz, best * spacing, 200.0);
	EXPECT_NEAR(r.spurDbc, db(line[(size_t)(best + kMax)] / total), 0.05);
	// The worst 100 kHz window wholly beyond 50 kHz: five neighbouring lines (four spacings are
	// 97.6 kHz), from the third line out on either side (the second lies at 48.8 kHz).
	double worst = 0.0;
	for (int k = -kMax; k + 4 <= kMax; k++) {
		if (!(k >= 3 || k + 4 <= -3))
			continue;
		double p = 0.0;
		for (int j = k; j <= k + 4; j++)
			p += line[(size_t)(j + kMax)];
		worst = std::max(worst, p);
	}
	EXPECT_NEAR(r.windowDbc, db(worst / total), 0.05);
}

}  // namespace
