// zarn's claim on DMA channel 0, on the simulated chip in a child process: a channel that the
// kernel or the firmware holds, or that another driver's transfer occupies, is refused before the
// clock is touched; a transmitter's ring left running by a zarn that SIGKILL ended (caught in a delay
// block or in a divider block) is reset, and zarn on an empty file then leaves the chip stopped with
// the clock off.
#include "child_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string STOPPED = "\\[dma stopped, clock off, [0-9]+ writes\\]\n$";

// The clock's edges since simReset, and where DMA channel 0 is.
void reportClock(void)
{
	fprintf(stderr, "[clock edges %zu, block 0x%08X]\n", simClockEdges().size(), simReg(SIM_DMA0_CONBLK_AD));
}

TEST(ChannelDeathTest, ChannelTheKernelOrTheFirmwareHoldsIsRefusedBeforeTheClock)
{
	struct Case { PeriphDmaOwner owner; const char *message; };
	const Case cases[] = {
		{PERIPH_DMA_FRAMEBUFFER, "DMA channel 0 belongs to the kernel's legacy frame-buffer driver \\(bcm2708_fb\\), "
		 "which takes it when the KMS display driver is off: add dtoverlay=vc4-kms-v3d to config.txt, reboot, "
		 "and run zarn again"},
		{PERIPH_DMA_KERNEL, "DMA channel 0 is one that Linux's DMA engine driver hands out to its drivers "
		 "\\(brcm,dma-channel-mask\\): zarn can't take it on this system"},
		{PERIPH_DMA_FIRMWARE, "DMA channel 0 is not among the channels the firmware leaves to Linux "
		 "\\(brcm,dma-channel-mask\\): the firmware uses it, and zarn can't take it on this system"},
	};
	for (const Case &c : cases) {
		EXPECT_EXIT({ child(); atexit(reportClock); simSetDmaOwner(0, c.owner); runZarn({"/dev/null"}); },
			    ExitedWithCode(255), std::string("QZ1ABC\n\n") + c.message +
			    "\n\\[clock edges 0, block 0x00000000\\]\n\\[dma never started, clock off, 0 writes\\]\n$")
			<< c.owner;
	}
	// The kernel's view of the other channels is not zarn's concern.
	EXPECT_EXIT({ child(); simSetDmaOwner(5, PERIPH_DMA_KERNEL); runZarn({"/dev/null"}); }, ExitedWithCode(0),
		    "ToneSampling 0.0101\nexiting\n" + STOPPED);
}

TEST(ChannelDeathTest, AnotherDriversTransferIsLeftAloneAndRefused)
{
	EXPECT_EXIT({ child(); atexit(reportClock); simBusyChannel(); runZarn({"/dev/null"}); }, ExitedWithCode(255),
		    "QZ1ABC\n\nDMA channel 0 is busy with a transfer to bus address 0x1C000000 that is not a "
		    "transmitter's: another driver or program is using it; stop it \\(or reboot\\) and run zarn again\n"
		    "\\[clock edges 0, block 0x1C001000\\]\n\\[dma never started, clock off, 0 writes\\]\n$");
}

const std::string CLOCK_STOPPED = "Stopped general-purpose clock 0: a transmitter's carrier was still on GPIO 4 "
				  "\\(a zarn that was killed\\?\\); DMA channel 0 is left to its owner\n";

// Whether DMA channel 0 holds a block, and the clock, when the child ends (the earlier ring's start
// is not the program's: dmaState would call the channel never started).
void reportChannel(void)
{
	fprintf(stderr, "[channel %s, clock %s]\n", simReg(SIM_DMA0_CONBLK_AD) != 0 ? "running" : "idle",
		simClockEnabled() ? "on" : "off");
}

// How the chip stands with the earlier ring on it, before zarn runs.
void reportEarlierRing(void)
{
	simAdvance(0.05);
	fprintf(stderr, "[earlier ring: %s divider writes, clock %s]\n", simDivWriteCount() > 0 ? "some" : "no",
		simClockEnabled() ? "on" : "off");
}

TEST(ChannelDeathTest, RingLeftRunningAfterSigkillIsResetByARunOnAnEmptyFile)
{
	EXPECT_EXIT({ child(); atexit(reportChannel); simLeaveRunning(144.8); reportEarlierRing(); runZarn({"/dev/null"}); },
		    ExitedWithCode(0), "^\\[earlier ring: some divider writes, clock on\\]\n.*QZ1ABC\n\n"
		    "Reset DMA channel 0: it was still running a transmitter's ring \\(a zarn that was killed\\?\\), "
		    "and the carrier with it\nDMA engine: [^\n]*\nTransmitting /dev/null in ZARN.*\nexiting\n\\[channel idle, clock off\\]\n" +
		    STOPPED);
	// With a chip left so and the kernel's frame-buffer on the channel, the carrier still goes off,
	// but the channel, which the kernel says is not zarn's, is left as it is.
	EXPECT_EXIT({
		child();
		atexit(reportChannel);
		simLeaveRunning(144.8);
		simSetDmaOwner(0, PERIPH_DMA_FRAMEBUFFER);
		runZarn({"/dev/null"});
	}, ExitedWithCode(255), "QZ1ABC\n\n" + CLOCK_STOPPED + "DMA channel 0 belongs to the kernel's legacy "
		"frame-buffer driver.*\n\\[channel running, clock off\\]\n");
	// A refused setting touches nothing: the earlier ring runs on until a run that is not refused.
	EXPECT_EXIT({ child(); atexit(reportChannel); simLeaveRunning(144.8); runZarn({"/dev/null", "300"}); },
		    ExitedWithCode(1), "Refused: carrier 300.0000 MHz.*\n\\[channel running, clock on\\]\n");
}

// A ring caught in its divider block writes CM_GP0DIV, not the PWM FIFO: a transmitter's as well.
void reportBlock(void)
{
	fprintf(stderr, "[block to 0x%08X]\n", simReg(dmaReg(0, DMA_DEST_AD)));
}

TEST(ChannelDeathTest, RingLeftInItsDividerBlockIsResetToo)
{
	EXPECT_EXIT({
		child();
		atexit(reportChannel);
		simLeaveRunningInDivider(144.8);
		reportBlock();
		runZarn({"/dev/null"});
	}, ExitedWithCode(0), "^\\[block to 0x7E101074\\]\n.*QZ1ABC\n\nReset DMA channel 0: it was still running "
		"a transmitter's ring \\(a zarn that was killed\\?\\), and the carrier with it\n"
		"DMA engine: [^\n]*\nTransmitting /dev/null in ZARN.*\nexiting\n\\[channel idle, clock off\\]\n" + STOPPED);
}

// The earlier ring's block, so that a later look can tell whether anyone touched the channel.
uint32_t earlierBlock;

// The channel and the clock when the child ends, and whether the channel still holds the block it
// held before zarn ran.
void reportChannelKept(void)
{
	fprintf(stderr, "[channel %s, clock %s]\n", simReg(SIM_DMA0_CONBLK_AD) == earlierBlock ? "as it was" : "touched",
		simClockEnabled() ? "on" : "off");
}

TEST(ChannelDeathTest, ChannelNotZarnsWithAKilledTransmittersCarrierOnStopsTheClockAndRefuses)
{
	// The carrier of a killed zarn, and a channel that is not zarn's: another driver's transfer
	// replaced its ring, or the kernel holds the channel. The clock goes off, the channel is left.
	struct Case { PeriphDmaOwner owner; bool busy; const char *message; };
	const Case cases[] = {
		{PERIPH_DMA_FREE, true, "DMA channel 0 is busy with a transfer to bus address 0x1C001000 that is not a "
		 "transmitter's"},
		{PERIPH_DMA_FRAMEBUFFER, false, "DMA channel 0 belongs to the kernel's legacy frame-buffer driver"},
		{PERIPH_DMA_KERNEL, false, "DMA channel 0 is one that Linux's DMA engine driver hands out"},
		{PERIPH_DMA_FIRMWARE, false, "DMA channel 0 is not among the channels the firmware leaves to Linux"},
		{PERIPH_DMA_KERNEL, true, "DMA channel 0 is one that Linux's DMA engine driver hands out"},
	};
	for (const Case &c : cases) {
		EXPECT_EXIT({
			child();
			atexit(reportChannelKept);
			simLeaveRunning(144.8);
			if (c.busy)
				simBusyChannel();
			simSetDmaOwner(0, c.owner);
			reportEarlierRing();
			earlierBlock = simReg(SIM_DMA0_CONBLK_AD);
			runZarn({"/dev/null"});
		}, ExitedWithCode(255), "^\\[earlier ring: [a-z]+ divider writes, clock on\\]\n.*QZ1ABC\n\n" + CLOCK_STOPPED +
			c.message + "[^\n]*\n\\[channel as it was, clock off\\]\n") << c.owner << " " << c.busy;
	}
}

TEST(ChannelDeathTest, CarrierLeftOnGpio20IsStoppedWhenTheChannelIsRefused)
{
	// A killed zarn that sent on GPIO 20 (--pin=20): its carrier is stopped and named by that pin.
	EXPECT_EXIT({
		child();
		atexit(reportChannel);
		simSetReg(GPFSEL0, 0);
		simSetReg(SIM_GPFSEL2, GPIO_FN_ALT5);
		simSetReg(CM_GP0CTL, CM_PASSWD | CM_CTL_MASH(1) | CM_CTL_ENAB | CM_CTL_SRC_PLLD);
		simBusyChannel();
		runZarn({"/dev/null"});
	}, ExitedWithCode(255), "QZ1ABC\n\nStopped general-purpose clock 0: a transmitter's carrier was still on "
		"GPIO 20 \\(a zarn that was killed\\?\\); DMA channel 0 is left to its owner\nDMA channel 0 is busy"
		"[^\n]*\n\\[channel running, clock off\\]\n");
}

TEST(ChannelDeathTest, ClockThatIsNotATransmittersIsLeftAloneWhenTheChannelIsRefused)
{
	// Clock 0 running from the oscillator, or GPIO 4 routed elsewhere (a driver holds the pin): not
	// a carrier zarn left, so a refused channel leaves it on.
	struct Case { uint32_t ctl; uint32_t gpfsel; };
	const Case cases[] = {
		{CM_PASSWD | CM_CTL_ENAB | CM_CTL_SRC_OSC, GPFSEL0_GPIO4_BIT2},
		{CM_PASSWD | CM_CTL_MASH(1) | CM_CTL_ENAB | CM_CTL_SRC_PLLD, GPFSEL0_GPIO4_BIT0},
	};
	for (const Case &c : cases) {
		EXPECT_EXIT({
			child();
			atexit(reportChannel);
			simSetReg(GPFSEL0, c.gpfsel);
			simSetReg(CM_GP0CTL, c.ctl);
			simBusyChannel();
			runZarn({"/dev/null"});
		}, ExitedWithCode(255), "QZ1ABC\n\nDMA channel 0 is busy with a transfer[^\n]*\n\\[channel running, clock on\\]\n")
			<< std::hex << c.ctl << " " << c.gpfsel;
	}
}

}  // namespace
