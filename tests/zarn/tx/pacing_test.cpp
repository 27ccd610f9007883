// The pace of a transmission on the simulated chip: every register the PWM's pacing rests on
// written whatever state another user left it in, and guarded during the run, where another
// user's change stops the transmission; the sample loop at real-time priority, and the laps in
// which the engine overtook a loop held up too long, counted and reported at the end.
#include "periph_sim.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sched.h>
#include <string>
#include <vector>

namespace {

using testing::ExitedWithCode;

// The divider log of a transmission of the input at 29.6 MHz and 11025 Hz, from a fresh chip
// whose PWM registers were preset as given.
struct Preset {
	uint32_t offset, value;
};

std::vector<SimDivWrite> airAfter(const std::vector<Preset> &presets, const std::vector<int16_t> &in)
{
	freshChip();
	for (const Preset &p : presets)
		simSetReg(p.offset, p.value);
	setup_fm();
	useSettings({"in.wav"});
	setupDMA(FreqCorr);
	WavFile wav(in, 11025);
	EXPECT_EQ(playWav(wav.path, 11025.0f).kind, ZARN_OK);
	return simDivWrites();
}

TEST(Pacer, EveryRegisterOfThePacingIsWrittenWhateverStateItWasLeftIn)
{
	// As the firmware's analog audio might leave them: its own range, clock, control and DMA.
	const std::vector<Preset> audio = {
		{SIM_PWM_RNG1, 0x00000B60}, {SIM_PWM_CTL, 0x00002121}, {SIM_PWM_DMAC, 0x80000505},
		{SIM_CM_PWMCTL, 0x5A000215}, {SIM_CM_PWMDIV, 0x5A003000},
	};
	std::vector<int16_t> in = ramp(1500);
	std::vector<SimDivWrite> fresh = airAfter({}, in);
	std::vector<SimDivWrite> taken = airAfter(audio, in);
	ASSERT_GT(fresh.size(), 1500u);
	ASSERT_EQ(taken.size(), fresh.size());
	for (size_t j = 0; j < fresh.size(); j++) {
		ASSERT_EQ(taken[j].value, fresh[j].value) << j;
		ASSERT_DOUBLE_EQ(taken[j].t, fresh[j].t) << j;
	}
	EXPECT_EQ(simReg(SIM_PWM_RNG1), 32u);
}

// What playWav prints on standard error for a run of seconds of the square wave at the rate,
// with the sleeps that begin at the given times lasting longer by the given extra.
struct Oversleep {
	double at, extra;
};

std::string lateReport(const char *rate, double seconds, const std::vector<Oversleep> &late)
{
	freshChip();
	setup_fm();
	useSettings({"in.wav", "29.6", rate});
	setupDMA(FreqCorr);
	for (const Oversleep &o : late)
		simOversleepAt(o.at, o.extra);
	std::vector<int16_t> in((size_t)(seconds * atof(rate)), 0);
	WavFile wav(in, (uint32_t)atoi(rate));
	testing::internal::CaptureStderr();
	ZarnFailKind rc = playWav(wav.path, (float)atof(rate)).kind;
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(rc, ZARN_OK);
	EXPECT_FALSE(simBusFault());
	return err;
}

std::string lateLine(const char *laps, const char *lapMs)
{
	return std::string("Warning: the DMA engine overtook the sample loop in ") + laps + " of the ring (" + lapMs +
	       " ms each), which went out again with old samples: the system was too busy for this sampling rate\n";
}

TEST(Deadlines, LapsTheEngineRanAheadOfALateLoopAreReportedAtTheEnd)
{
	// The loop waits on the engine in sleeps of 1 ms, so the engine is at most a few samples ahead
	// when a sleep begins; a sleep of 1 ms + extra lets it run that long. A lap lasts 20 ms or just
	// over: 221 samples at 11025 Hz (20.0 ms), 960 at 48000 Hz.
	struct Case { const char *what, *rate; std::vector<Oversleep> late; std::string err; };
	const Case cases[] = {
		{"on time", "11025", {}, ""},
		{"a sleep half a lap long", "11025", {{0.2, 0.009}}, ""},
		{"a sleep 1.3 laps long", "11025", {{0.2, 0.026}}, lateLine("1 lap", "20.0")},
		{"a sleep 3.5 laps long", "11025", {{0.2, 0.069}}, lateLine("3 laps", "20.0")},
		{"twice 1.3 laps", "11025", {{0.2, 0.026}, {0.6, 0.026}}, lateLine("2 laps", "20.0")},
		{"at 48000 Hz, 2.8 laps", "48000", {{0.2, 0.056}}, lateLine("2 laps", "20.0")},
		{"at 48000 Hz, 0.7 laps", "48000", {{0.2, 0.014}}, ""},
	};
	for (const Case &c : cases)
		EXPECT_EQ(lateReport(c.rate, 1.0, c.late), c.err) << c.what;
}

TEST(Deadlines, TheLoopAsksForRealTimeAndTheTestsSchedulingStays)
{
	lateReport("11025", 0.1, {});
	EXPECT_EQ(simRealtimeCalls(), 1);
	EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
	EXPECT_GE(simLockAllCalls(), 1);
}

// ---- another user takes the PWM mid-run: each in a child ----

double changedAt;

// The chip as the child left it, and how soon after the change the program stopped the engine.
void reportStop(void)
{
	const char *when = "never";
	for (const SimRegWrite &w : simRegWrites()) {
		if (w.t >= changedAt && w.offset == SIM_DMA0_CS && w.value == SIM_DMA_CS_RESET) {
			when = w.t - changedAt < 256 / 11025.0 + 0.002 ? "within a lap" : "later";
			break;
		}
	}
	bool running = (simReg(SIM_DMA0_CS) & SIM_DMA_CS_ACTIVE) != 0 || simReg(SIM_DMA0_CONBLK_AD) != 0;
	fprintf(stderr, "[stopped %s, dma %s, clock %s]\n", when, running ? "running" : "stopped",
		simClockEnabled() ? "on" : "off");
}

void child(void)
{
	freshChip();
	fflush(stdout);
	dup2(2, 1);
	setvbuf(stdout, nullptr, _IONBF, 0);
	atexit(reportStop);
}

TEST(PacerDeathTest, AnotherUserOfThePwmStopsTheTransmission)
{
	struct Case { uint32_t offset, value; const char *reads; };
	const Case cases[] = {
		{SIM_PWM_RNG1, 64, "PWM_RNG1 reads 0x00000040, zarn set 0x00000020"},
		{SIM_CM_PWMDIV, 0x5A004000, "CM_PWMDIV reads 0x5A004000, zarn set 0x5A002800"},
		{SIM_CM_PWMCTL, 0x5A000211, "CM_PWMCTL reads 0x5A000291, zarn set 0x5A000016"},  // BUSY too
		{SIM_CM_PWMCTL, 0x5A000006, "CM_PWMCTL reads 0x5A000006, zarn set 0x5A000016"},
		{SIM_PWM_CTL, 0x00002121, "PWM_CTL reads 0x00002121, zarn set 0xFFFFFFFF"},
		{SIM_PWM_DMAC, 0x00000707, "PWM_DMAC reads 0x00000707, zarn set 0x80000707"},
	};
	WavFile wav(square(1.0), 11025);
	const char *argv[] = {"zarn", wav.path, nullptr};
	for (const Case &c : cases) {
		EXPECT_EXIT(
			{
				child();
				changedAt = 0.3;
				simThirdPartyWriteAt(changedAt, c.offset, c.value);
				exit(zarnMain(2, (char **)argv));
			},
			ExitedWithCode(255),
			std::string("ToneSampling 0.0101\nthe PWM that paces the DMA ring was changed by another user \\(") +
				c.reads +
				"\\): stopped; the analog audio output shares the PWM, turn it off \\(dtparam=audio=off\\) "
				"while zarn runs\nexiting\n\\[stopped within a lap, dma stopped, clock off\\]\n$")
			<< c.reads;
	}
}

// The BCM2711's PWM clock is PLLD / 3: the BCM2835's divider of 2 there (375 MHz) is another user's.
TEST(PacerDeathTest, TheDividerReadBackIsTheChipsOwn)
{
	WavFile wav(square(1.0), 11025);
	const char *argv[] = {"zarn", wav.path, nullptr};
	EXPECT_EXIT(
		{
			child();
			simSetChip(&CHIP_BCM2711);
			changedAt = 0.3;
			simThirdPartyWriteAt(changedAt, SIM_CM_PWMDIV, 0x5A002800);
			exit(zarnMain(2, (char **)argv));
		},
		ExitedWithCode(255),
		"ToneSampling 0.0101\nthe PWM that paces the DMA ring was changed by another user \\(CM_PWMDIV "
		"reads 0x5A002800, zarn set 0x5A003800\\): stopped; the analog audio output shares the PWM, "
		"turn it off \\(dtparam=audio=off\\) while zarn runs\nexiting\n"
		"\\[stopped within a lap, dma stopped, clock off\\]\n$");
}

}  // namespace
