// zarn's clock pin on the simulated chip, in process: the --pin option read and refused, GPIO 20's
// route through its own field (every other pin keeping its function), the function given back by
// the stop, the receiver hearing the clock only on the pin that is in the clock's function, and a
// line that the kernel says a driver holds refused before anything is written.
#include "periph_sim.h"
#include "zarn_pin.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PinOption, ReadBeforeThePositionalArgumentsAndRefusedUnlessClock0HasThePin)
{
	ZarnSettings s = settingsOf({"--pin=20", "in.wav", "144.8"});
	EXPECT_EQ(s.pin, 20);
	EXPECT_STREQ(s.path, "in.wav");
	EXPECT_EQ(s.given, 2);
	EXPECT_EQ(s.freqTyped, 144.8);
	EXPECT_EQ(settingsOf({"in.wav"}).pin, 4);
	EXPECT_EQ(settingsOf({"--pin=4", "--pin=20", "in.wav"}).pin, 20);  // the last counts
	EXPECT_EQ(settingsOf({"in.wav", "--pin=20"}).pin, 4);              // a positional argument
	struct Case { const char *arg; bool usable; };
	const Case cases[] = {{"--pin=4", true}, {"--pin=20", true}, {"--pin=5", false}, {"--pin=", false},
			      {"--pin=x", false}, {"--pin=04x", false}, {"--pin=-4", false}, {"--pin=32", false}};
	for (const Case &c : cases) {
		testing::internal::CaptureStderr();
		bool usable = settingsUsable(settingsOf({c.arg, "in.wav"}));
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(usable, c.usable) << c.arg;
		EXPECT_EQ(err.find("Refused: " + std::string(c.arg) + ": general-purpose clock 0 comes out on GPIO 4 "
				   "or GPIO 20 only\n") != std::string::npos, !c.usable) << c.arg << err;
	}
}

std::vector<SimRegWrite> writesTo(uint32_t offset)
{
	std::vector<SimRegWrite> out;
	for (const SimRegWrite &w : simRegWrites())
		if (w.offset == offset)
			out.push_back(w);
	return out;
}

TEST(ClockPin, Gpio20TakesAlternateFunction5AndIsGivenBackItsFunction)
{
	for (uint32_t preset : {0x00000000u, 0x3FFFFFF9u, 0x12345678u}) {
		freshChip();
		simSetReg(SIM_GPFSEL0, 0x00001000);
		simSetReg(SIM_GPFSEL2, preset);
		pinChoose(20);
		setup_fm();
		EXPECT_EQ(simReg(SIM_GPFSEL2), (preset & ~7u) | 2u) << std::hex << preset;
		EXPECT_TRUE(writesTo(SIM_GPFSEL0).empty());
		EXPECT_EQ(simReg(SIM_GPFSEL0), 0x00001000u);
		STOP_rf_output(6);
		EXPECT_EQ(simReg(SIM_GPFSEL2), preset) << std::hex << preset;
		EXPECT_EQ(writesTo(SIM_GPFSEL2).size(), 4u);  // three to take it, one to give it back
	}
	pinChoose(4);
}

TEST(ClockPin, TheReceiverHearsTheClockOnlyOnItsPinInTheClocksFunction)
{
	struct Heard {
		std::vector<bool> edges;
		bool atStart = false;
	} heard;
	SimClockSink sink{
		[](void *ctx, const SimClockStart *s) { ((Heard *)ctx)->atStart = s->enabled; },
		[](void *, double, uint32_t) {},
		[](void *ctx, double, bool on) { ((Heard *)ctx)->edges.push_back(on); },
		&heard,
	};
	freshChip();
	simSetAntennaPin(20);
	ASSERT_TRUE(simAddClockSink(&sink));
	pinChoose(4);  // the clock on the other pin: the receiver on GPIO 20 hears nothing
	setup_fm();
	setupDMA(29.6f);
	EXPECT_TRUE(simClockEnabled());
	EXPECT_FALSE(heard.atStart);
	simSetReg(SIM_GPFSEL2, 2);  // GPIO 20 on the clock as well, by a preset: not heard (logged)
	volatile uint32_t *w = allof7e;
	periphWrite(w, SIM_GPFSEL2, 2);  // already so: no edge
	periphWrite(w, SIM_GPFSEL2, 0);  // GPIO 20 an input: off
	periphWrite(w, SIM_GPFSEL2, 2);  // on the clock again: on
	unSetupDMA();                     // the clock off: off
	EXPECT_EQ(heard.edges, (std::vector<bool>{false, true, false}));
}

TEST(ClockPin, AHeldLineIsRefusedNamingItsConsumer)
{
	freshChip();
	pinChoose(4);
	EXPECT_EQ(pinFree().kind, ZARN_OK);
	simSetGpioHolder(20, "onewire@0");
	EXPECT_EQ(pinFree().kind, ZARN_OK);  // another line
	simSetGpioHolder(4, "onewire@0");
	ZarnFailure f = pinFree();
	EXPECT_EQ(f.kind, ZARN_FAIL_CHIP);
	EXPECT_EQ(std::string(f.line).rfind("GPIO 4 is held by \"onewire@0\", says the kernel", 0), 0u) << f.line;
	simSetGpioHolder(4, "");
	f = pinFree();
	EXPECT_EQ(std::string(f.line).rfind("GPIO 4 is held by a driver that gives no name", 0), 0u) << f.line;
	EXPECT_TRUE(simRegWrites().empty());
}

}  // namespace
