// The pace of a transmission on the simulated chip: every register the PWM's pacing rests on
// written whatever state another user left it in, and guarded during the run, where another
// user's change stops the transmission.
#include "periph_sim.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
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
	simReset();
	for (const Preset &p : presets)
		simSetReg(p.offset, p.value);
	setup_fm();
	useSettings({"in.wav"});
	setupDMA(FreqCorr);
	WavFile wav(in, 11025);
	EXPECT_EQ(playWav(wav.path, 11025.0f), 0);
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
	simReset();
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
