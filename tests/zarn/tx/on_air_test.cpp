// What zarn puts on the air, measured from the simulated chip's own timeline of clock 0 (the words
// the engine wrote and when), independently of zarn's arithmetic: the mean carrier over a second
// against the carrier asked for, the mean sample period against the rate, and two non-empty
// holds in every sample period.
#include "periph_sim.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A WAV of the given samples in a temporary file (any 44 bytes make the header).
struct TempWav {
	std::string path;
	explicit TempWav(const std::vector<int16_t> &samples)
	{
		char name[] = "/tmp/zarn-on-air-XXXXXX";
		int fd = mkstemp(name);
		std::vector<unsigned char> b(44, 0);
		for (int16_t s : samples) {
			b.push_back((unsigned char)((uint16_t)s & 0xFF));
			b.push_back((unsigned char)((uint16_t)s >> 8));
		}
		EXPECT_EQ(write(fd, b.data(), b.size()), (ssize_t)b.size());
		close(fd);
		path = name;
	}
	~TempWav() { unlink(path.c_str()); }
};

// Plays the samples with zarn's arguments on a fresh chip; the engine's divider log is left.
void playOnChip(const std::vector<const char *> &args, const std::vector<int16_t> &samples)
{
	freshChip();
	ZarnSettings s = settingsOf(args);
	ASSERT_TRUE(settingsUsable(s));
	setup_fm();
	settingsApply(s);
	setupDMA(FreqCorr);
	TempWav wav(samples);
	ASSERT_EQ(playWav(wav.path.c_str(), s.rate).kind, ZARN_OK);
	ASSERT_FALSE(simBusFault());
}

struct Carrier {
	const char *mhz;
	const char *rate;
};

const Carrier CASES[] = {
	{"29.6", "11025"}, {"50.5", "11025"}, {"144.39", "11025"}, {"144.8", "11025"}, {"145.5", "11025"},
	{"29.6", "48000"}, {"50.5", "48000"}, {"144.39", "48000"}, {"144.8", "48000"}, {"145.5", "48000"},
	{"144.8", "8000"}, {"29.6", "22050"},
};

TEST(OnAir, SilenceIsTheCarrierAskedForAtTheRateAskedFor)
{
	for (const Carrier &c : CASES) {
		SCOPED_TRACE(std::string(c.mhz) + " MHz at " + c.rate + " Hz");
		int rate = atoi(c.rate);
		playOnChip({"in.wav", c.mhz, c.rate}, std::vector<int16_t>(rate * 3 / 2, 0));
		double t0 = simDmaStartTime() + 0.2, t1 = t0 + 1.0;
		EXPECT_NEAR(meanHz(t0, t1), atof(c.mhz) * 1e6, 1.0);

		// Silence takes the same two words in every sub-period of a sample, the lower divider (the
		// higher frequency) first: each change to it starts a sub-period, K a sample.
		std::set<uint32_t> words;
		std::vector<double> starts;
		const std::vector<SimDivWrite> &log = simDivWrites();
		for (size_t i = 0; i < log.size(); i++) {
			if (log[i].t < t0 || log[i].t >= t1)
				continue;
			words.insert(log[i].value);
			if (i > 0 && log[i].value < log[i - 1].value)
				starts.push_back(log[i].t);
		}
		ASSERT_EQ(words.size(), 2u);
		ASSERT_GT(starts.size(), 1000u);
		double measured = (starts.size() - 1) / (starts.back() - starts.front());
		int subs = ringShape((float)rate, RING_BLOCKS_PER_SECOND_MOST).subs;
		EXPECT_NEAR(measured / subs / rate - 1.0, 0.0, 1e-6) << measured << " sub-periods a second";
		// Both holds of every period non-empty: the log alternates between the two words, each
		// held for at least one FIFO word (128 ns).
		for (size_t i = 1; i + 1 < log.size(); i++) {
			if (log[i].t < t0 || log[i].t >= t1)
				continue;
			ASSERT_NE(log[i].value, log[i - 1].value);
			ASSERT_GE(log[i + 1].t - log[i].t, 128e-9 - 1e-12);
		}
	}
}

TEST(OnAir, ToneKeepsTheCarrierOnAverage)
{
	// A 1 kHz tone at half scale: a second holds whole cycles of it, so its mean frequency is the
	// carrier, whose words lie up to 5 kHz away from it.
	for (const Carrier &c : CASES) {
		SCOPED_TRACE(std::string(c.mhz) + " MHz at " + c.rate + " Hz");
		int rate = atoi(c.rate);
		std::vector<int16_t> tone(rate * 3 / 2);
		for (size_t j = 0; j < tone.size(); j++)
			tone[j] = (int16_t)lrint(16384.0 * sin(2 * M_PI * 1000.0 * (double)j / rate));
		playOnChip({"in.wav", c.mhz, c.rate}, tone);
		double t0 = simDmaStartTime() + 0.2;
		EXPECT_NEAR(meanHz(t0, t0 + 1.0), atof(c.mhz) * 1e6, 1.0);
	}
}

TEST(OnAir, CorrectionMovesTheCarrier)
{
	// 144.8 MHz with -12.5 ppm: 1810 Hz lower.
	playOnChip({"in.wav", "144.8", "11025", "-12.5"}, std::vector<int16_t>(16000, 0));
	double t0 = simDmaStartTime() + 0.2;
	EXPECT_NEAR(meanHz(t0, t0 + 1.0), 144.8e6 - 1810.0, 1.0);
}

}  // namespace

// The engine with times of its own and the PWM FIFO it feeds (periph_sim.h): with the estimated
// times the engine reaches every divider write with the FIFO's lead kept, so the carrier and the
// sample clock stay exact. Every hold lasts at least HOLD_WORDS_LEAST = 7 paced words of 128 ns:
// once a delay block and a divider block take longer than that (2 loads and 8 words' transfers,
// 2 x 250 + 8 x 50 = 900 ns > 896 ns) the writes after the shortest holds fall late and the
// carrier moves, while the FIFO still bridges the pace; from loads of 350 ns it runs dry, and the
// ring falls behind, and the watch on the engine ends the transmission (this ring is set up without
// the engine's measurement, which would have held every word long enough). Silence holds its
// words for about half a sub-period: it stays exact far longer, until a sub-period's four blocks
// outlast it.
enum TimedOutcome { TIMED_EXACT, TIMED_CARRIER_MOVES, TIMED_FALLS_BEHIND };
struct TimedCase {
	const char *mhz, *rate;
	double load_ns, transfer_ns;
	TimedOutcome tone, silence;
};

const TimedCase TIMED[] = {
	{"29.6", "11025", SIM_ENGINE_TIMING_ESTIMATE.block_load_ns, SIM_ENGINE_TIMING_ESTIMATE.transfer_ns, TIMED_EXACT, TIMED_EXACT},
	{"144.8", "11025", SIM_ENGINE_TIMING_ESTIMATE.block_load_ns, SIM_ENGINE_TIMING_ESTIMATE.transfer_ns, TIMED_EXACT, TIMED_EXACT},
	{"144.8", "22050", SIM_ENGINE_TIMING_ESTIMATE.block_load_ns, SIM_ENGINE_TIMING_ESTIMATE.transfer_ns, TIMED_EXACT, TIMED_EXACT},
	{"144.8", "48000", SIM_ENGINE_TIMING_ESTIMATE.block_load_ns, SIM_ENGINE_TIMING_ESTIMATE.transfer_ns, TIMED_EXACT, TIMED_EXACT},
	{"50.5", "48000", SIM_ENGINE_TIMING_ESTIMATE.block_load_ns, SIM_ENGINE_TIMING_ESTIMATE.transfer_ns, TIMED_EXACT, TIMED_EXACT},
	// Either side of the least hold's limit, and of the FIFO's.
	{"144.8", "11025", 240.0, 50.0, TIMED_EXACT, TIMED_EXACT},
	{"144.8", "11025", 260.0, 50.0, TIMED_CARRIER_MOVES, TIMED_EXACT},
	{"144.8", "48000", 240.0, 50.0, TIMED_EXACT, TIMED_EXACT},
	{"144.8", "48000", 260.0, 50.0, TIMED_CARRIER_MOVES, TIMED_EXACT},
	{"144.8", "11025", 340.0, 50.0, TIMED_CARRIER_MOVES, TIMED_EXACT},
	{"144.8", "11025", 360.0, 50.0, TIMED_FALLS_BEHIND, TIMED_EXACT},
	{"144.8", "48000", 360.0, 50.0, TIMED_FALLS_BEHIND, TIMED_EXACT},
	{"144.8", "11025", 800.0, 50.0, TIMED_FALLS_BEHIND, TIMED_FALLS_BEHIND},
	{"144.8", "48000", 800.0, 50.0, TIMED_FALLS_BEHIND, TIMED_FALLS_BEHIND},
};

// The mean sample rate over [t0, t1) from the starts of silence's sub-periods (each change to the
// lower divider, Ring.subs a sample), as SilenceIsTheCarrierAskedForAtTheRateAskedFor reads it.
double silenceRate(double t0, double t1)
{
	std::vector<double> starts;
	const std::vector<SimDivWrite> &log = simDivWrites();
	for (size_t i = 1; i < log.size(); i++)
		if (log[i].t >= t0 && log[i].t < t1 && log[i].value < log[i - 1].value)
			starts.push_back(log[i].t);
	return starts.size() < 2 ? 0.0 : (double)(starts.size() - 1) / (starts.back() - starts.front()) / Ring.subs;
}

TEST(OnAirTimedEngine, TheFifoKeepsCarrierAndRateExactUntilAGapStarvesIt)
{
	for (const TimedCase &c : TIMED) {
		SCOPED_TRACE(std::string(c.mhz) + " MHz at " + c.rate + " Hz, blocks of " +
			     std::to_string(c.load_ns) + " + " + std::to_string(c.transfer_ns) + " ns");
		int rate = atoi(c.rate);
		SimEngineTiming timing = SIM_ENGINE_TIMING_ESTIMATE;
		timing.block_load_ns = c.load_ns;
		timing.transfer_ns = c.transfer_ns;
		freshChip();
		simSetEngineTiming(timing);
		ZarnSettings s = settingsOf({"in.wav", c.mhz, c.rate});
		setup_fm();
		settingsApply(s);
		setupDMA(FreqCorr);
		TempWav silence(std::vector<int16_t>(rate * 3 / 2, 0));
		ZarnFailure played = playWav(silence.path.c_str(), s.rate);
		double t0 = simDmaStartTime() + 0.2, t1 = t0 + 1.0;
		uint64_t lost = simFifoSlotsLost();
		double rateError = silenceRate(t0, t1) / rate - 1.0;
		double carrierError = meanHz(t0, t1) - atof(c.mhz) * 1e6;
		if (c.silence == TIMED_FALLS_BEHIND) {
			// The ring falls behind, and the watch on the engine ends the transmission.
			EXPECT_GT(lost, 1000u);
			EXPECT_EQ(played.kind, ZARN_FAIL_CHIP);
			EXPECT_NE(strstr(played.line, "the DMA engine fell behind the sample clock by"), nullptr) << played.line;
		} else {
			ASSERT_EQ(played.kind, ZARN_OK) << played.line;
			EXPECT_EQ(lost, 0u);
			EXPECT_NEAR(rateError, 0.0, 1e-6);
			EXPECT_NEAR(carrierError, 0.0, 1.0);  // silence's holds are long
		}

		std::vector<int16_t> tone(rate * 3 / 2);
		for (size_t j = 0; j < tone.size(); j++)
			tone[j] = (int16_t)lrint(16384.0 * sin(2 * M_PI * 1000.0 * (double)j / rate));
		freshChip();
		simSetEngineTiming(timing);
		setup_fm();
		settingsApply(s);
		setupDMA(FreqCorr);
		TempWav toneWav(tone);
		played = playWav(toneWav.path.c_str(), s.rate);
		if (c.tone != TIMED_FALLS_BEHIND) {  // (falling behind, the watch lengthens holds or ends)
			ASSERT_EQ(played.kind, ZARN_OK) << played.line;
		}
		t0 = simDmaStartTime() + 0.2;
		if (c.tone == TIMED_EXACT) {
			EXPECT_NEAR(meanHz(t0, t0 + 1.0), atof(c.mhz) * 1e6, 1.0);
		} else if (c.tone == TIMED_CARRIER_MOVES) {
			EXPECT_EQ(simFifoSlotsLost(), 0u);
			EXPECT_GT(fabs(meanHz(t0, t0 + 1.0) - atof(c.mhz) * 1e6), 5.0);
		} else {
			EXPECT_GT(simFifoSlotsLost(), 1000u);
		}
	}
}
