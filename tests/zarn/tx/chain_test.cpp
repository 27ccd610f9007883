// The per-sample chain of the transmitter: the sample period in paced words and its carried
// fraction, the sub-periods a sample and the ramp across them, the carrier held on average between
// two neighbouring words, holds of at least one word, pre-emphasis, the tone's phase running on and
// the limit that keeps both words inside the table.
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

ChainPlan plan;

// The plan of a sample loop with these settings.
void setUp(const ZarnSettings &s)
{
	chainPlan(&plan, s, *Chip);
}

// The plan of a run with the given arguments.
void setUp(std::vector<const char *> args)
{
	setUp(settingsOf(args));
}

// The settings of a run with no argument but the file, changed by the case.
ZarnSettings defaults(void)
{
	return settingsOf({"in.wav"});
}

// One sample's sub-periods.
using Sample = std::vector<ChainOut>;

std::vector<Sample> run(const std::vector<int16_t> &samples)
{
	ChainState st = chainStart(&plan);
	std::vector<Sample> out;
	for (int16_t s : samples) {
		Sample subs(RING_SUBS_MOST);
		chainSample(s, &plan, &st, subs.data());
		subs.resize((size_t)plan.subs);
		out.push_back(subs);
	}
	return out;
}

// The divider offset in steps that one sub-period stands for: the cycles it sends off the
// carrier's, over the exact sub-period (one a word longer than that counts its carrier's cycles
// for that word, not its offset's).
double rendered(ChainOut o)
{
	double offCycles = 0.0;
	for (int h = 0; h < 2; h++)
		offCycles += (plan.tableHz[TABLE_CARRIER + o.step[h]] - plan.carrierHz) * o.words[h];
	return -offCycles / plan.subWords / plan.stepHz;
}

// What a sample stands for: its last sub-period, at the end of the ramp, carries its own value.
double rendered(const Sample &o)
{
	return rendered(o.back());
}

uint32_t period(ChainOut o)
{
	return o.words[0] + o.words[1];
}

uint32_t period(const Sample &o)
{
	uint32_t words = 0;
	for (ChainOut sub : o)
		words += period(sub);
	return words;
}

// How far one sub-period's mean may lie from what was wanted: what the rounding to whole words
// carries in from the one before and on to the next, at most half the least hold of one step each
// (a share nearer none or all than that goes to none or all), and a thousandth for the steps'
// sizes, which differ a little from one pair to the next.
double slack(ChainOut o)
{
	return HOLD_WORDS_LEAST / period(o) + 1e-3;
}

// A sub-period is two neighbouring words or one word named twice, each held the least hold or
// more.
void expectShape(ChainOut o)
{
	EXPECT_TRUE(o.step[1] == o.step[0] || o.step[1] == o.step[0] + 1) << o.step[0] << " " << o.step[1];
	EXPECT_GE(o.words[0], HOLD_WORDS_LEAST);
	EXPECT_GE(o.words[1], HOLD_WORDS_LEAST);
}

double slack(const Sample &o)
{
	return slack(o.back());
}

// Mean frequency over a run of samples, each sub-period weighted by its length.
double meanHz(const std::vector<Sample> &out)
{
	double cycles = 0.0, words = 0.0;
	for (const Sample &o : out) {
		cycles += chainMeanHz(&plan, o.data(), (int)o.size()) * period(o);
		words += period(o);
	}
	return cycles / words;
}

TEST(SamplePeriod, PacedWordsPerSample)
{
	const struct { float rate; double words; } cases[] = {
		{11025.0f, 708.6167800}, {22050.0f, 354.3083900}, {44100.0f, 177.1541950},
		{48000.0f, 162.7604167}, {8000.0f, 976.5625},
	};
	for (auto c : cases)
		EXPECT_NEAR(samplePeriodWords(c.rate, CHIP_BCM2835), c.words, 1e-7) << c.rate;
	EXPECT_EQ(ringPacingWordHz(CHIP_BCM2835), 7812500.0);  // PLLD 500 MHz / 2 / 32
}

TEST(SamplePeriod, FractionIsCarriedSoThatTheMeanPeriodIsExact)
{
	for (const char *rate : {"8000", "11025", "22050", "44100", "48000", "11025.3"}) {
		setUp({"in.wav", "29.6", rate});
		const int n = 100000;
		double words = 0.0;
		uint32_t shortest = UINT32_MAX, longest = 0;
		for (const Sample &o : run(std::vector<int16_t>(n, 0))) {
			words += period(o);
			shortest = std::min(shortest, period(o));
			longest = std::max(longest, period(o));
		}
		// Each period is the exact one rounded down or up, and their sum stays within a word.
		EXPECT_EQ(shortest, (uint32_t)std::floor(plan.periodWords)) << rate;
		EXPECT_LE(longest, (uint32_t)std::ceil(plan.periodWords)) << rate;
		EXPECT_NEAR(words, n * plan.periodWords, 1.0) << rate;
	}
}

TEST(Chain, CarrierOnAverageBetweenItsNeighboursAtEveryRate)
{
	// Silence and a 1 kHz sine of whole cycles: the mean frequency over one second is the carrier
	// asked for, though the table's words lie a fraction of a step away from it. 50 MHz lies on a
	// word exactly; 29.6 MHz with -10 ppm is corrected first.
	const char *carriers[] = {"29.6", "50.5", "144.39", "144.8", "145.5", "50", "7.1", "235"};
	for (const char *f : carriers) {
		for (const char *rate : {"8000", "11025", "48000"}) {
			SCOPED_TRACE(std::string(f) + " MHz at " + rate + " Hz");
			setUp({"in.wav", f, rate});
			// The sine starts and ends on 0, so that its pre-emphasis adds nothing either, and a
			// sample of silence follows it: the ramp of the last sample ends a sample later.
			int n = atoi(rate);
			std::vector<int16_t> sine(n + 2, 0);
			for (int j = 0; j <= n; j++)
				sine[j] = (int16_t)lrint(20000.0 * sin(2 * M_PI * 1000.0 * j / n));
			// What is carried at the end is at most half a least hold of one step.
			double words = n * plan.periodWords;
			for (const std::vector<int16_t> &in : {std::vector<int16_t>(n, 0), sine})
				EXPECT_NEAR(meanHz(run(in)), atof(f) * 1e6, HOLD_WORDS_LEAST / 2 * plan.stepHz / words + 1e-4);
			// The words of silence are the two around the carrier.
			for (const Sample &sample : run(std::vector<int16_t>(300, 0))) {
				for (ChainOut o : sample) {
				double reach = slack(o) * plan.stepHz;
				expectShape(o);
				ASSERT_GE(plan.tableHz[TABLE_CARRIER + o.step[0]], plan.carrierHz - reach);
				ASSERT_LE(plan.tableHz[TABLE_CARRIER + o.step[1]], plan.carrierHz + reach);
				}
			}
		}
	}
	setUp({"in.wav", "29.6", "11025", "-10"});
	EXPECT_NEAR(meanHz(run(std::vector<int16_t>(11025, 0))), 29.6e6 - 296.0, 0.01);
}

// Every hold lasts the least hold at least, and so does every stretch on one word that ends in a
// change (inside a sub-period or across two): the engine reaches each change of divider on the
// FIFO's pace.
TEST(Chain, EveryHoldLastsTheLeastHold)
{
	// Carriers on a word (50 MHz) and just beside one, where the share of a word rounds to none,
	// with silence, full-swing audio and a slow sweep across many pairs.
	std::vector<int16_t> swing, sweep;
	for (int j = 0; j < 20000; j++) {
		swing.push_back((int16_t)(j % 7 == 0 ? 0 : j % 2 ? 32767 : -32768));
		sweep.push_back((int16_t)lrint(30000.0 * sin(2 * M_PI * j / 20000.0)));
	}
	for (const char *f : {"50", "50.0001", "49.9999", "29.6", "144.8", "145.5", "235.3"}) {
		for (const char *rate : {"8000", "11025", "48000", "200000"}) {
			SCOPED_TRACE(std::string(f) + " MHz at " + rate + " Hz");
			setUp({"in.wav", f, rate});
			const std::vector<int16_t> silence(20000, 0);
			for (const std::vector<int16_t> &in : {silence, swing, sweep}) {
				int word = INT32_MIN;
				uint32_t held = UINT32_MAX, changes = 0, shortChanges = 0, shortest = UINT32_MAX;
				for (const Sample &sample : run(in)) {
					for (ChainOut o : sample) {
						for (int h = 0; h < 2; h++) {
							ASSERT_GE(o.words[h], HOLD_WORDS_LEAST);
							if (o.step[h] != word) {
								changes++;
								shortChanges += held < HOLD_WORDS_LEAST;
								shortest = std::min(shortest, held);
								word = o.step[h];
								held = 0;
							}
							held += o.words[h];
						}
					}
				}
				EXPECT_EQ(shortChanges, 0u) << "shortest hold before a change: " << shortest;
				if (in != silence) {
					EXPECT_GT(changes, 20000u);  // the audio moves the words
				}
			}
		}
	}
}

TEST(Chain, SteadyInputsGiveTheirOffsetOnAverage)
{
	ZarnSettings s = defaults();
	s.deviation = 12.5f;
	s.preEmph = 0;  // steady input after the first sample: y = x exactly
	setUp(s);
	struct Case { int16_t s; double d; };
	const Case cases[] = {{32767, 12.5}, {-32767, -12.5}, {16384, 6.2501907}, {0, 0.0}};
	for (const Case &c : cases) {
		std::vector<Sample> out = run(std::vector<int16_t>(11026, c.s));
		out.erase(out.begin(), out.begin() + 2);  // the first sample and the ramp up from it
		EXPECT_NEAR((plan.carrierHz - meanHz(out)) / plan.stepHz, c.d, 1e-5) << c.s;
		for (const Sample &sample : out) {
			for (ChainOut o : sample)
				ASSERT_NEAR(rendered(o), c.d, slack(o)) << c.s;
		}
	}
}

TEST(Chain, WithoutPreEmphasisEachSampleComesOneSampleLate)
{
	ZarnSettings s = defaults();
	s.preEmph = 0;
	s.deviation = 100.0f;
	setUp(s);
	const std::vector<int16_t> in = {16384, -8000, 32767, -32767, 1234, 0};
	std::vector<Sample> out = run(in);
	EXPECT_NEAR(rendered(out[0]), 0.0, slack(out[0]));
	for (size_t j = 1; j < in.size(); j++)
		EXPECT_NEAR(rendered(out[j]), in[j - 1] / 32767.0 * 100.0, slack(out[j])) << j;
}

TEST(Chain, DefaultPreEmphasisRaisesChangesBy1Over3_41)
{
	ZarnSettings s = defaults();
	s.deviation = 100.0f;
	setUp(s);
	const std::vector<int16_t> in = {0, 32767, 32767, -16384, 8000, 8000, 8000};
	std::vector<Sample> out = run(in);
	double prev = 0.0;
	for (size_t j = 0; j < in.size(); j++) {
		double x = in[j] / 32767.0;
		EXPECT_NEAR(rendered(out[j]), 100.0 * (x + (x - prev) / 3.41), slack(out[j]) + 1e-3) << j;
		prev = x;
	}
	// A steady input passes unchanged.
	EXPECT_NEAR(rendered(out.back()), 100.0 * 8000 / 32767.0, slack(out.back()));
}

// The tone's phase runs on across its cycles: sample j is at (j + 1) steps, whole cycles aside,
// however the steps fall against the cycle's end (a phase that restarted at its first step would
// be off by up to a step after every cycle); a step of more than a cycle too.
TEST(Chain, TonePhaseRunsOnAcrossCycles)
{
	for (float step : {0.0f, 0.3f, 1.25f}) {
		ZarnSettings s = defaults();
		s.preEmph = 0;
		s.toneLev = 1.0f;
		s.deviation = 40.0f;
		if (step != 0.0f)
			s.toneSampling = step;  // else the default's, 110.9 / 11025
		setUp(s);
		std::vector<Sample> out = run(std::vector<int16_t>(3001, 0));
		// Output j + 1 carries sample j. The phase in single precision strays by at most half
		// its last place a sample: a few 1e-4 cycles over the run.
		for (int j = 0; j < 3000; j++) {
			double c = std::fmod((j + 1) * (double)s.toneSampling, 1.0);
			ASSERT_NEAR(rendered(out[j + 1]), 40.0 * sin(c * 2 * M_PI), slack(out[j + 1]) + 0.1)
				<< "step " << s.toneSampling << ", sample " << j;
		}
	}
}

TEST(Chain, ToneAndAudioAreWeighted)
{
	ZarnSettings s = defaults();
	s.preEmph = 0;
	s.toneLev = 0.25f;
	s.toneSampling = 0.25f;  // first sample at a quarter cycle: the tone at its peak
	s.deviation = 100.0f;
	setUp(s);
	std::vector<Sample> out = run({32767, 0});
	EXPECT_NEAR(rendered(out[1]), 100.0 * (0.75 + 0.25), slack(out[1]));
}

// The sub-periods a sample: as many four-block sub-periods as the budget of blocks a second allows
// at the rate, at least one; a lap of at least 20 ms of whole samples.
TEST(Ring, SubPeriodsFromTheBudgetAndTheLapFromTime)
{
	const struct { float rate; int budget; int subs; } cases[] = {
		{11025.0f, 800000, 18}, {48000.0f, 800000, 4}, {44100.0f, 800000, 4}, {8000.0f, 800000, 25},
		{48000.0f, 192000, 1}, {48000.0f, 191999, 1}, {11025.0f, 88200, 2}, {200000.0f, 800000, 1},
		{1000.0f, 800000, RING_SUBS_MOST}, {1.0f, 4, 1},
	};
	for (auto c : cases) {
		SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.budget << " blocks a second");
		RingShape r = ringShape(c.rate, c.budget);
		EXPECT_EQ(r.subs, c.subs);
		EXPECT_EQ(r.blocksPerSample, 4 * c.subs);
		EXPECT_EQ(r.blocks, r.samplesPerLap * r.blocksPerSample);
		EXPECT_GE(r.samplesPerLap / (double)c.rate, 0.020);
		EXPECT_LE(r.blocks, RING_BLOCKS_MOST);
		EXPECT_EQ(r.pages, 1 + (r.blocks + 127) / 128);
		EXPECT_EQ(r.bytes, 4096u * (uint32_t)r.pages);
		if (c.subs > 1 && c.subs < RING_SUBS_MOST) {
			EXPECT_LE(r.blocksPerSample * (double)c.rate, c.budget);
		}
	}
	ZarnSettings s = defaults();
	s.options.blocksPerSecond = 88200;
	setUp(s);
	EXPECT_EQ(plan.subs, 2);
	EXPECT_NEAR(plan.subWords * 2, plan.periodWords, 1e-9);
}

// Sub-period i of a sample carries the previous sample's value plus (i + 1) / K of the way to its
// own, each within the rounding it carries; the last one carries its own.
TEST(Chain, SubPeriodsRampFromThePreviousSampleToThisOne)
{
	ZarnSettings s = defaults();
	s.preEmph = 0;  // each sample one sample late, unchanged
	s.deviation = 100.0f;
	setUp(s);
	ASSERT_EQ(plan.subs, 18);
	const std::vector<int16_t> in = {16384, -8000, 32767, -32767, 1234, 0, 0};
	std::vector<Sample> out = run(in);
	double prev = 0.0;
	for (size_t j = 1; j < in.size(); j++) {
		double d = in[j - 1] / 32767.0 * 100.0;
		for (int i = 0; i < plan.subs; i++) {
			double want = prev + (d - prev) * (i + 1) / plan.subs;
			ASSERT_NEAR(rendered(out[j][(size_t)i]), want, slack(out[j][(size_t)i])) << j << " " << i;
		}
		prev = d;
	}
}

TEST(Chain, WordsStayInsideTheDividerTable)
{
	const double D_CLIP = TABLE_WORDS - TABLE_CARRIER - 2;  // the chain's clip of the wanted offset
	ZarnSettings s = defaults();
	setUp(s);
	uint32_t P = (uint32_t)plan.periodWords;
	struct Case {
		float deviation;
		int preEmph;
		std::vector<int16_t> in;
		int first;          // the last sample's first step, or
		double rendered;    // when first is 0, its mean offset in steps
	};
	// At 29.6 MHz d steps of the carrier's own step size reach a divider d + d^2 / 69189 steps
	// away: the top of the table (511, the pair from 510) is reached a little before d = 510.
	const Case cases[] = {
		{2000.0f, 0, {32767, 32767}, 510, 0},
		{2000.0f, 0, {-32768, -32768}, 0, -511.0},
		{505.0f, 0, {32767, 32767}, 0, 505.0},
		{400.0f, 400, {-32767, 32767}, 510, 0},   // the emphasis of a full swing overshoots
		{400.0f, 400, {32767, -32767}, 0, -511.0},
		{NAN, 400, {1000, 1000}, 0, 0.0},           // a deviation that is not a number: the carrier
		{INFINITY, 400, {1000, 1000}, 510, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.deviation << " " << c.preEmph);
		s.deviation = c.deviation;
		s.preEmph = c.preEmph;
		setUp(s);
		std::vector<Sample> out = run(c.in);
		for (const Sample &sample : out) {
			for (ChainOut o : sample) {
				ASSERT_GE(o.step[0], -512);
				expectShape(o);
				ASSERT_LE(o.step[1], 511);
			}
			ASSERT_GE(period(sample), P);
			ASSERT_LE(period(sample), P + 1);
		}
		if (c.first != 0) {
			// Past the end of the table: all on its last word, or, where the sub-period is a
			// word longer than its exact length and spreads the offset thinner, the offset
			// clipped at the table's end.
			ChainOut o = out.back().back();
			if (o.step[0] != c.first + 1 || o.step[1] != c.first + 1) {
				EXPECT_NEAR(rendered(o), D_CLIP, slack(o));
			}
		} else {
			EXPECT_NEAR(rendered(out.back()), c.rendered, slack(out.back()));
		}
	}
}

}  // namespace
