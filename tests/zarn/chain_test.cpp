// The per-sample chain of the transmitter: sample period, silence, rounding and share, pre-emphasis,
// the tone's phase rule and the limit that keeps both neighbour words inside the divider table.
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The parameters a run with the default arguments at 29.6 MHz derives.
void defaults(void)
{
	useSettings({"in.wav"});
}

// Mean divider offset the ring renders for one sample: n - 1 for P - m bytes, n + 1 for m bytes.
double rendered(ChainOut o, int P)
{
	return o.n - 1 + 2.0 * o.m / P;
}

std::vector<ChainOut> run(const std::vector<int16_t> &samples, float rate)
{
	int P = samplePeriodBytes(rate);
	ChainState st = chainStart();
	std::vector<ChainOut> out;
	for (int16_t s : samples)
		out.push_back(chainSample(s, rate, P, &st));
	return out;
}

TEST(SamplePeriod, BytesOfPacedTransferPerSample)
{
	const struct { float rate; int P; } cases[] = {
		{11025.0f, 2834}, {22050.0f, 1417}, {44100.0f, 708}, {48000.0f, 651}, {8000.0f, 3906},
	};
	for (auto c : cases)
		EXPECT_EQ(samplePeriodBytes(c.rate), c.P) << c.rate;
}

TEST(Chain, SilenceSplitsTheSampleBetweenTheCarriersNeighbours)
{
	defaults();
	// 11025 Hz: 2834 bytes, halves of 1417; 22050 Hz: 1417 bytes, the odd byte on the lower side.
	for (ChainOut o : run(std::vector<int16_t>(300, 0), 11025.0f)) {
		ASSERT_EQ(o.n, 0);
		ASSERT_EQ(o.m, 1417u);
	}
	useSettings({"in.wav", "29.6", "22050"});
	for (ChainOut o : run(std::vector<int16_t>(300, 0), 22050.0f)) {
		ASSERT_EQ(o.n, 0);
		ASSERT_EQ(o.m, 708u);
	}
}

TEST(Chain, RoundsHalvesAwayFromZeroAndSharesTheRemainder)
{
	defaults();
	Deviation = 12.5f;
	PreEmph = 0;  // steady input after the first sample: y = x exactly
	struct Case { int16_t s; int n; uint32_t m; };
	const Case cases[] = {
		{32767, 13, 708},    // d = 12.5: n = 13, q = 0.25, m = 2834 / 4 truncated
		{-32767, -13, 2125}, // d = -12.5: n = -13, q = 0.75
		{0, 0, 1417},
	};
	for (const Case &c : cases) {
		std::vector<ChainOut> out = run({c.s, c.s, c.s}, 11025.0f);
		EXPECT_EQ(out[2].n, c.n) << c.s;
		EXPECT_EQ(out[2].m, c.m) << c.s;
	}
}

TEST(Chain, WithoutPreEmphasisEachSampleComesOneSampleLate)
{
	defaults();
	PreEmph = 0;
	Deviation = 100.0f;
	const std::vector<int16_t> in = {16384, -8000, 32767, -32767, 1234, 0};
	std::vector<ChainOut> out = run(in, 11025.0f);
	int P = samplePeriodBytes(11025.0f);
	EXPECT_EQ(out[0].n, 0);
	EXPECT_EQ(out[0].m, 1417u);
	for (size_t j = 1; j < in.size(); j++)
		EXPECT_NEAR(rendered(out[j], P), in[j - 1] / 32767.0 * 100.0, 2.0 / P) << j;
}

TEST(Chain, DefaultPreEmphasisRaisesChangesBy1Over3_41)
{
	defaults();
	Deviation = 100.0f;
	const std::vector<int16_t> in = {0, 32767, 32767, -16384, 8000, 8000, 8000};
	std::vector<ChainOut> out = run(in, 11025.0f);
	int P = samplePeriodBytes(11025.0f);
	double prev = 0.0;
	for (size_t j = 0; j < in.size(); j++) {
		double x = in[j] / 32767.0;
		EXPECT_NEAR(rendered(out[j], P), 100.0 * (x + (x - prev) / 3.41), 2.0 / P + 1e-3) << j;
		prev = x;
	}
	// A steady input passes unchanged.
	EXPECT_NEAR(rendered(out.back(), P), 100.0 * 8000 / 32767.0, 2.0 / P);
}

TEST(Chain, ToneRestartsEveryHundredSamplesAtItsFirstStep)
{
	defaults();
	PreEmph = 0;
	ToneLev = 1.0f;
	Deviation = 40.0f;
	std::vector<ChainOut> out = run(std::vector<int16_t>(401, 0), 11025.0f);
	int P = samplePeriodBytes(11025.0f);
	// Output j + 1 carries sample j, whose phase is (j mod 100 + 1) steps.
	for (int j = 0; j < 400; j++) {
		double c = (j % 100 + 1) * (double)ToneSampling;
		ASSERT_NEAR(rendered(out[j + 1], P), 40.0 * sin(c * 2 * M_PI), 5e-3) << j;
	}
}

TEST(Chain, ToneAndAudioAreWeighted)
{
	defaults();
	PreEmph = 0;
	ToneLev = 0.25f;
	ToneSampling = 0.25f;  // first sample at a quarter cycle: the tone at its peak
	Deviation = 100.0f;
	std::vector<ChainOut> out = run({32767, 0}, 11025.0f);
	int P = samplePeriodBytes(11025.0f);
	EXPECT_NEAR(rendered(out[1], P), 100.0 * (0.75 + 0.25), 2.0 / P);
}

TEST(Chain, StepStaysInsideTheDividerTable)
{
	defaults();
	struct Case { float deviation; int preEmph; std::vector<int16_t> in; int n; };
	const Case cases[] = {
		{2000.0f, 0, {32767, 32767}, 510},
		{2000.0f, 0, {-32768, -32768}, -511},
		{510.6f, 0, {32767, 32767}, 510},     // would round to 511
		{400.0f, 400, {-32767, 32767}, 510},   // the emphasis of a full swing overshoots
		{400.0f, 400, {32767, -32767}, -511},
		{NAN, 400, {1000, 1000}, 0},           // a deviation that is not a number: the carrier
		{INFINITY, 400, {1000, 1000}, 510},
	};
	for (const Case &c : cases) {
		Deviation = c.deviation;
		PreEmph = c.preEmph;
		int P = samplePeriodBytes(11025.0f);
		for (ChainOut o : run(c.in, 11025.0f)) {
			ASSERT_GE(o.n, -511);
			ASSERT_LE(o.n, 510);
			ASSERT_LE(o.m, (uint32_t)P);
		}
		EXPECT_EQ(run(c.in, 11025.0f).back().n, c.n) << c.deviation << " " << c.preEmph;
	}
}

}  // namespace
