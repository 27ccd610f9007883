// zarn's clock pin on the simulated chip, in process: the --pin option read and refused, GPIO 20's
// route through its own field (every other pin keeping its function), the function given back by
// the stop, the receiver hearing the clock only on the pin that is in the clock's function, and a
// line that the kernel says a driver holds refused before anything is written.
#include "periph_sim.h"
#include "zarn_options.h"
#include "zarn_pin.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The options of a command line as zarn reads them: the index of the first positional argument
// (or a refusal), with what standard error said.
struct OptionsRead {
	ZarnOptions o;
	int at;
	std::string err;
};

OptionsRead optionsOf(std::vector<const char *> args)
{
	args.insert(args.begin(), "zarn");
	OptionsRead r{zarnOptionsDefault(), 0, {}};
	testing::internal::CaptureStderr();
	r.at = zarnOptionsRead((int)args.size(), const_cast<char **>(args.data()), &r.o);
	r.err = testing::internal::GetCapturedStderr();
	return r;
}

TEST(PinOption, ReadBeforeThePositionalArgumentsAndRefusedUnlessClock0HasThePin)
{
	OptionsRead r = optionsOf({"--pin=20", "in.wav", "144.8"});
	EXPECT_EQ(r.o.pin, 20);
	EXPECT_EQ(r.at, 2);
	EXPECT_EQ(optionsOf({"in.wav"}).o.pin, 4);
	EXPECT_EQ(optionsOf({"--pin=4", "--pin", "20", "in.wav"}).o.pin, 20);  // the last counts
	EXPECT_EQ(optionsOf({"in.wav", "--pin=20"}).o.pin, 4);                // a positional argument first
	struct Case { const char *value; bool taken; };
	const Case cases[] = {{"4", true}, {"20", true}, {"5", false}, {"", false},
			      {"x", false}, {"04x", false}, {"-4", false}, {"32", false}, {"04", false}};
	for (const Case &c : cases) {
		std::string arg = std::string("--pin=") + c.value;
		r = optionsOf({arg.c_str(), "in.wav"});
		EXPECT_EQ(r.at, c.taken ? 2 : ZARN_OPTION_REFUSED) << arg;
		EXPECT_EQ(r.err, c.taken ? "" : "zarn: " + arg + ": --pin takes 4 or 20\n") << arg;
	}
	// A pin that reaches the settings by another way than the option is refused there.
	ZarnSettings s = settingsOf({"in.wav"});
	s.pin = 5;
	s.pinText = "5";
	testing::internal::CaptureStderr();
	EXPECT_FALSE(settingsUsable(s));
	EXPECT_NE(testing::internal::GetCapturedStderr().find(
			  "Refused: --pin=5: general-purpose clock 0 comes out on GPIO 4 or GPIO 20 only\n"),
		  std::string::npos);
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
		nullptr,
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
