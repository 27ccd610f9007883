// The DMA engine as zarn measures it on the simulated chip before the carrier: the load, the
// transfer and the paced word within 10% of what the engine was given, the stalls of other bus
// masters seen; the ring sized from it (holds, sub-periods, DREQ) or the rate refused with the
// highest that works; zarn --measure's line with no carrier; the watch of a running engine that
// slows down, or loses its FIFO's slots to other bus masters.
#include "periph_sim.h"
#include "child_util.h"
#include "zarn_engine.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using testing::ExitedWithCode;

// The engine timed as zarn's set-up times it, at 144.8 MHz and 48000 Hz, on a fresh chip with
// that engine (and other bus masters' stalls of ns with probability p, or bursts of ns at hz).
EngineFigures measured(const SimEngineTiming &engine, double pacedSeconds = ENGINE_PACED_START_S,
		       double p = 0.0, double ns = 0.0, double hz = 0.0)
{
	freshChip();
	simSetEngineTiming(engine);
	if (p > 0.0)
		simBusStall(p, ns);
	if (hz > 0.0)
		simBusBurst(ns, hz);
	EXPECT_EQ(windowMap().kind, ZARN_OK);
	useSettings({"x.wav", "144.8", "48000"});
	EXPECT_EQ(ringBuild(FreqCorr).kind, ZARN_OK);
	ringPacerStart();
	EngineFigures f{};
	EXPECT_EQ(engineMeasure(&f, pacedSeconds).kind, ZARN_OK);
	EXPECT_FALSE(simBusFault());
	EXPECT_FALSE(simClockEnabled());
	return f;
}

SimEngineTiming engine(double load, double transfer)
{
	SimEngineTiming e = SIM_ENGINE_TIMING_DEFAULT;
	e.block_load_ns = load;
	e.transfer_ns = transfer;
	e.fifo_depth = 16;
	return e;
}

TEST(Measure, LoadTransferAndPacedWordWithinTenPercentOfTheEngine)
{
	const struct { double load, transfer; } cases[] = {
		{260, 50}, {340, 50}, {450, 50}, {100, 100}, {800, 50}, {1600, 100},
	};
	for (auto c : cases) {
		EngineFigures f = measured(engine(c.load, c.transfer));
		EXPECT_NEAR(f.loadNs, c.load, 0.1 * c.load) << c.load << "/" << c.transfer;
		EXPECT_NEAR(f.wordNs, c.transfer, 0.1 * c.transfer) << c.load << "/" << c.transfer;
		EXPECT_NEAR(f.pacedNs, 128.0, 1.0) << c.load << "/" << c.transfer;
		EXPECT_NEAR(f.clockPpm, 0.0, 100.0) << c.load << "/" << c.transfer;
		EXPECT_EQ(f.spreadNs, 0.0) << c.load << "/" << c.transfer;
	}
}

TEST(Measure, TheSampleClockOverASecondIsExact)
{
	EngineFigures f = measured(engine(260, 50), ENGINE_PACED_MEASURE_S);
	EXPECT_NEAR(f.clockPpm, 0.0, 1.0);
	EXPECT_DOUBLE_EQ(f.pacedSeconds, 1.0);
}

TEST(Measure, StallsOfOtherBusMastersAreSeenAndAskForADeeperFifo)
{
	const struct { double p, ns, burstNs, burstHz; } cases[] = {
		{0.001, 1000, 0, 0},
		{0.0, 0, 2000, 8000},
	};
	for (auto c : cases) {
		SimEngineTiming e = engine(260, 50);
		e.in_flight = 2;
		EngineFigures f = c.p > 0 ? measured(e, ENGINE_PACED_START_S, c.p, c.ns)
					  : measured(e, ENGINE_PACED_START_S, 0.0, c.burstNs, c.burstHz);
		double stall = c.p > 0 ? c.ns : c.burstNs;
		EXPECT_GE(f.spreadNs, stall - 500) << stall;
		EXPECT_LE(f.spreadNs, stall + 1000) << stall;
		// As deep as the FIFO takes: 16 words less the 2 in flight.
		EXPECT_EQ(PacerDreq, 14) << stall;
		EXPECT_FALSE(f.overflow) << stall;
	}
}

TEST(Plan, HoldsAndSubPeriodsFromTheFiguresOrTheHighestRateThatWorks)
{
	freshChip();
	const struct {
		double load, spread, word;
		float rate;
		bool fits;
		int hold, subs;
	} cases[] = {
		{0, 0, 0, 48000, true, 7, 4},          // the ideal engine: the least hold, the budget's
		{0, 0, 0, 11025, true, 7, 18},
		{260, 0, 50, 48000, true, 10, 4},      // the BCM2835's model
		{450, 0, 50, 48000, true, 16, 4},      // the BCM2711's
		{450, 0, 50, 11025, true, 16, 18},
		{260, 2000, 50, 48000, true, 36, 2},   // a stall of 2 us to absorb in every hold
		{800, 0, 100, 48000, false, 92, 1},    // too slow for 48000 ...
		{800, 0, 100, 11025, true, 92, 3},     // ... not for 11025
	};
	PacerDreq = 14;
	for (auto c : cases) {
		EngineFigures f{c.load, c.spread, c.word, 128.0, 0.0, 0.02, false, 15};
		EnginePlan p = enginePlan(f, c.rate, 800000);
		EXPECT_FALSE(p.fifoShort) << c.load << " " << c.rate;
		EXPECT_EQ(p.fits, c.fits) << c.load << " " << c.rate;
		EXPECT_EQ(p.holdWords, c.hold) << c.load << " " << c.rate;
		EXPECT_EQ(p.subs, c.subs) << c.load << " " << c.rate;
		// Two holds of the least fit a sub-period; the highest rate is the one where they just fit.
		if (p.fits) {
			EXPECT_LE(2.0 * p.holdWords, p.periodWords / p.subs) << c.load << " " << c.rate;
		}
		EXPECT_LE(2.0 * p.holdWords * p.highestRate, 7812500.0);
		EXPECT_GT(2.0 * p.holdWords * (p.highestRate + 1), 7812500.0);
	}
	// A word as slow as the pacing: nothing keeps it. Loads that outlast the FIFO: no rate does.
	EngineFigures slow{100, 0, 125, 128.0, 0.0, 0.02, false, 15};
	EXPECT_FALSE(enginePlan(slow, 8000, 800000).fits);
	EXPECT_LT(enginePlan(slow, 8000, 800000).holdWords, 0);
	EngineFigures longLoads{1600, 0, 100, 128.0, 0.0, 0.02, false, 15};
	EXPECT_FALSE(enginePlan(longLoads, 8000, 800000).fits);
	EXPECT_TRUE(enginePlan(longLoads, 8000, 800000).fifoShort);
	PacerDreq = PACER_DREQ;
}

// zarn --measure: one line, no carrier ever, the channel stopped at the end.
TEST(MeasureDeathTest, MeasureSaysItsFiguresWithNoCarrier)
{
	EXPECT_EXIT(
		{
			child();
			simSetEngineTiming(engine(260, 50));
			runZarn({"--measure", "144.8", "48000"});
		},
		ExitedWithCode(0),
		"measure: chip BCM2835, PLLD 500 MHz, DMA channel 0, block load 2[3-8][0-9] ns \\(spread 0 ns\\), word "
		"[45][0-9] ns, sample clock [-+]0\\.[0-9] ppm over 1 s; at 144\\.8 MHz and 48000 Hz: 4 sub-periods, "
		"least hold 10 words, DREQ 7\n\\[dma never started, clock off, [0-9]+ writes\\]\n$");
}

// A rate the engine can't keep, or loads that outlast the FIFO: refused with the figures (and the
// highest rate that works), nothing on the air.
TEST(MeasureDeathTest, AnEngineTooSlowForTheRateIsRefusedBeforeTheCarrier)
{
	WavFile wav(std::vector<int16_t>(4800, 0), 48000);
	const struct { double load, transfer; const char *says; } cases[] = {
		{800, 100, "the DMA engine is too slow for 48000 samples a second: block load [78][0-9][0-9] ns \\(spread 0 "
			   "ns\\), word 1[0-9][0-9] ns need holds of at least 9[0-9] paced words, and a sample of 162\\.8 holds two of at "
			   "most 81; the highest sampling rate it keeps is 4[0-9]{4} Hz; nothing was transmitted\n"},
		{1600, 100, "the DMA engine is too slow for the PWM's FIFO: block load 1[5-7][0-9][0-9] ns \\(spread 0 ns\\), "
			    "word 1[0-9][0-9] ns; two loads and their transfers take 3[0-9]{3} ns, longer than the 1[0-9] paced "
			    "words of 128\\.0 ns that the FIFO holds at its deepest threshold, so it would run dry at every "
			    "change of divider; nothing was transmitted\n"},
	};
	for (auto c : cases) {
		EXPECT_EXIT(
			{
				child();
				simSetEngineTiming(engine(c.load, c.transfer));
				runZarn({wav.path, "144.8", "48000"});
			},
			ExitedWithCode(255), std::string(c.says) + "exiting\n\\[dma never started, clock off, [0-9]+ writes\\]\n$")
			<< c.load;
	}
}

// The sample clock between two full-scale samples a known number of samples apart (markAt and
// markAt + MARK_SPAN_S into the input): the engine's first write of a word more than 3 steps
// below the carrier after each, their distance against the samples' at the rate. Both come through the same chain, so
// what delays one delays the other alike.
double markAt = 0.3;  // seconds into the input
constexpr double MARK_SPAN_S = 1.2;

double markerRateError(double rate, uint32_t carrierWord)
{
	// Each mark's time: the centroid of the time its words spend beyond the carrier's neighbours,
	// weighted by how far beyond, over the writes within 0.1 s of its first.
	std::vector<double> at, weight;
	const std::vector<SimDivWrite> &log = simDivWrites();
	const uint32_t carrier = carrierWord & 0xFFFFFF;
	double first = -1.0;
	for (size_t i = 0; i + 1 < log.size(); i++) {
		uint32_t v = log[i].value & 0xFFFFFF;
		if (v <= carrier + 3)
			continue;
		if (first < 0.0 || log[i].t - first > 0.1) {
			first = log[i].t;
			at.push_back(0.0);
			weight.push_back(0.0);
		}
		double w = (double)(v - carrier - 1) * (log[i + 1].t - log[i].t);
		at.back() += w * 0.5 * (log[i].t + log[i + 1].t);
		weight.back() += w;
	}
	if (at.size() != 2)
		return NAN;
	double expected = std::round(MARK_SPAN_S * rate) / rate;
	return (at[1] / weight[1] - at[0] / weight[0]) / expected - 1.0;
}

// A transmission set up as zarn's is (the engine measured first) on a fresh chip with that engine
// and the hazards, of seconds of silence or of a 1 kHz tone at half scale.
struct Hazards {
	double stallP, stallNs, burstNs, burstHz, changeAt, changeNs;
};

ZarnFailure transmit(const char *mhz, const char *rate, const SimEngineTiming &e, const Hazards &h, bool tone,
		     double seconds)
{
	freshChip();
	simSetEngineTiming(e);
	if (h.stallP > 0)
		simBusStall(h.stallP, h.stallNs);
	if (h.burstHz > 0)
		simBusBurst(h.burstNs, h.burstHz);
	if (h.changeNs > 0)
		simEngineChangeAt(h.changeAt, h.changeNs);
	// The marks at a deviation of 50 kHz: several divider steps from the carrier on every band.
	ZarnSettings s = settingsOf({"in.wav", mhz, rate, "0", tone ? "5" : "50"});
	EXPECT_TRUE(settingsUsable(s));
	if (ZarnFailure f = zarnSetUp(s); f.kind != ZARN_OK)
		return f;
	int r = atoi(rate);
	std::vector<int16_t> samples((size_t)(r * seconds), 0);
	for (size_t j = 0; tone && j < samples.size(); j++)
		samples[j] = (int16_t)lrint(16384.0 * sin(2 * M_PI * 1000.0 * (double)j / r));
	if (!tone) {
		size_t mark = (size_t)std::round(markAt * r), span = (size_t)std::round(MARK_SPAN_S * r);
		EXPECT_LT(mark + span, samples.size());
		if (mark + span < samples.size())
			samples[mark] = samples[mark + span] = 32767;
	}
	WavFile wav(samples, (uint32_t)r);
	ZarnFailure f = playWav(wav.path, s.rate);
	EXPECT_FALSE(simBusFault());
	return f;
}

// On engines like the real ones, and on slower ones, the carrier stays within 1 Hz and the sample
// clock within 1 ppm; an engine that can't keep the rate is refused before the carrier.
TEST(OnAirMeasured, CarrierAndSampleClockExactOnEveryEngineThatKeepsTheRate)
{
	struct Case {
		const char *mhz, *rate;
		double load, transfer;
		bool refused;
	};
	const Case cases[] = {
		{"144.8", "48000", 260, 50, false}, {"144.8", "48000", 450, 50, false},
		{"29.6", "11025", 340, 50, false},  {"144.8", "11025", 400, 50, false},
		{"144.8", "48000", 800, 50, false}, {"144.8", "48000", 200, 100, false},
		{"144.8", "11025", 800, 100, false}, {"144.8", "48000", 800, 100, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.mhz) + " MHz at " + c.rate + " Hz, loads of " + std::to_string(c.load) +
			     " ns, transfers of " + std::to_string(c.transfer) + " ns");
		SimEngineTiming e = engine(c.load, c.transfer);
		e.jitter_ns = 30;
		e.in_flight = 2;
		ZarnFailure f = transmit(c.mhz, c.rate, e, Hazards{}, false, 2.0);
		if (c.refused) {
			EXPECT_EQ(f.kind, ZARN_FAIL_CHIP);
			EXPECT_NE(strstr(f.line, "too slow for 48000 samples a second"), nullptr) << f.line;
			EXPECT_LT(simDmaStartTime(), 0.0);  // never on the air
			continue;
		}
		ASSERT_EQ(f.kind, ZARN_OK) << f.line;
		double t0 = simDmaStartTime() + 0.2, t1 = t0 + 1.0;
		EXPECT_NEAR(markerRateError(atof(c.rate), simDivWrites().front().value), 0.0, 1e-6);
		EXPECT_EQ(simLateDividerWrites(), 0u);
		ASSERT_EQ(transmit(c.mhz, c.rate, e, Hazards{}, true, 1.5).kind, ZARN_OK);
		EXPECT_NEAR(meanHz(t0, t1), atof(c.mhz) * 1e6, 1.0);
		EXPECT_EQ(simLateDividerWrites(), 0u);
	}
}

// Other bus masters and a mid-run slowdown: the holds take the stalls seen at the start, the watch
// lengthens them when the engine slows, and takes off what the PWM FIFO loses.
TEST(OnAirMeasured, StallsBurstsAndASlowdownKeepTheBounds)
{
	struct Case {
		const char *rate;
		Hazards h;
		double from;  // seconds of air from which the bounds hold
		double hz, ppm;  // the bounds
	};
	// Bursts of 2 us outlast what the FIFO holds (16 words of 128 ns): the words held through
	// them come out a little longer than planned, which the bounds allow for there.
	const Case cases[] = {
		{"48000", {0.001, 1000, 0, 0, 0, 0}, 3.0, 1.0, 1.0},
		{"11025", {0.0, 0, 2000, 8000, 0, 0}, 3.0, 2.0, 2.0},
		{"48000", {0.0, 0, 0, 0, 2.0, 600}, 4.0, 1.0, 1.0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.rate) + " Hz, stalls " + std::to_string(c.h.stallNs) + " bursts " +
			     std::to_string(c.h.burstNs) + " change " + std::to_string(c.h.changeNs));
		SimEngineTiming e = engine(260, 50);
		e.jitter_ns = 30;
		e.in_flight = 2;
		ASSERT_EQ(transmit("144.8", c.rate, e, c.h, true, c.from + 1.5).kind, ZARN_OK);
		double t0 = simDmaStartTime() + c.from, t1 = t0 + 1.0;
		EXPECT_NEAR(meanHz(t0, t1), 144.8e6, c.hz);
		markAt = c.from;
		ASSERT_EQ(transmit("144.8", c.rate, e, c.h, false, c.from + 1.5).kind, ZARN_OK);
		markAt = 0.3;
		EXPECT_NEAR(markerRateError(atof(c.rate), simDivWrites().front().value), 0.0, c.ppm * 1e-6);
	}
}


}  // namespace
