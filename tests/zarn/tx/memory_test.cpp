// The ring's memory on the simulated chip: one block of VideoCore memory wherever /dev/vcio opens,
// locked pages on a BCM2835 without it, the same air from both, the refusals of the mailbox, every
// block given back on every way out, a locked page that the kernel moves, and the cache cleans.
#include "periph_sim.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing::ExitedWithCode;

// The chip zarn and the simulated chip both are, for the test at hand; the BCM2835 afterwards.
struct OnChip {
	explicit OnChip(const BcmChip &chip)
	{
		freshChip();
		simSetChip(&chip);
		Chip = &chip;
	}
	~OnChip() { Chip = &CHIP_BCM2835; }
};

volatile uint32_t *words(const LockedPage &p)
{
	return (volatile uint32_t *)p.virt;
}

TEST(RingMemory, OneVideoCoreBlockHoldsTheTableAndTheBlocksOnEveryChip)
{
	struct Case { const BcmChip &chip; uint32_t alias; };
	const Case cases[] = {
		{CHIP_BCM2835, 0x40000000},  // allocated L1-non-allocating: the L2-coherent alias
		{CHIP_BCM2836, 0xC0000000},  // allocated direct: the uncached alias the DMA must use
		{CHIP_BCM2837, 0xC0000000},
		{CHIP_BCM2711, 0xC0000000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.chip.name);
		OnChip on(c.chip);
		simInjectPageFault(0, SIM_PAGE_NO_ALLOC);  // no locked page is ever taken
		setup_fm();
		setupDMA(29.6f);
		EXPECT_EQ(simVcioBlocksHeld(), 1);
		EXPECT_EQ(constPage.phys, c.alias | simVcioRegionPhys());
		EXPECT_EQ(simPageBusAddress(constPage.virt), constPage.phys);
		EXPECT_EQ(words(constPage)[512], 0x5A000000u + (uint32_t)carrierDivider(29.6f));
		// Page 0 the table, block k at byte 4096 + 32 k: the ring is contiguous on the bus.
		for (int k = 0; k < Ring.blocks; k++) {
			ASSERT_EQ(instrs[k].phys, constPage.phys + 4096 + 32 * (uint32_t)k) << k;
			ASSERT_EQ(instrs[k].virt, (char *)constPage.virt + 4096 + 32 * k) << k;
			ASSERT_EQ(words(instrs[k])[5], instrs[(k + 1) % Ring.blocks].phys) << k;
		}
		EXPECT_EQ(instrPage.phys, firstBlockOfLastPage().phys);
		simAdvance(0.01);
		EXPECT_FALSE(simBusFault());
		EXPECT_GT(simDivWriteCount(), 10000u);
		unSetupDMA();
		EXPECT_EQ(simVcioBlocksHeld(), 0);
		EXPECT_FALSE(simVcioDeviceOpen());
	}
}

TEST(RingMemory, Bcm2835WithoutTheMailboxTakesLockedPages)
{
	freshChip();
	simSetVcio(SIM_VCIO_MISSING);
	setup_fm();
	setupDMA(29.6f);
	EXPECT_EQ(simVcioBlocksHeld(), 0);
	std::set<uint32_t> pages = {constPage.phys};
	for (int k = 0; k < Ring.blocks; k += BLOCKS_PER_PAGE)
		pages.insert(instrs[k].phys);
	EXPECT_EQ(pages.size(), (size_t)Ring.pages);
	for (uint32_t p : pages)
		EXPECT_LT(p, simVcioRegionPhys());  // pages of the process, not the firmware's memory
	simAdvance(0.01);
	EXPECT_FALSE(simBusFault());
	EXPECT_GT(simDivWriteCount(), 10000u);
}

// The engine's current-block register read back as a block of the ring: every block by its bus
// address, nothing at one past the end of a page or of the ring, between two blocks, or off the
// ring, in both memories (one contiguous block, or pages that lie anywhere).
TEST(RingMemory, BlockIndexNamesTheRingsBlocksAndNothingElse)
{
	for (bool videoCore : {true, false}) {
		SCOPED_TRACE(videoCore ? "VideoCore memory" : "locked pages");
		simReset();
		if (!videoCore)
			simSetVcio(SIM_VCIO_MISSING);
		setup_fm();
		setupDMA(29.6f);
		// The block at a bus address, by the ring's own record of its blocks.
		auto blockAt = [](uint32_t bus) {
			for (int k = 0; k < Ring.blocks; k++)
				if (instrs[k].phys == bus)
					return k;
			return -1;
		};
		EXPECT_EQ(ringBlockIndex(instrs[0].phys), 0);
		EXPECT_EQ(ringBlockIndex(instrs[Ring.blocks - 1].phys), Ring.blocks - 1);
		EXPECT_EQ(ringBlockIndex(instrs[Ring.blocks - 1].phys + CB_BYTES), -1);  // one past the ring
		for (int k = 0; k < Ring.blocks; k += BLOCKS_PER_PAGE) {
			int last = std::min(k + BLOCKS_PER_PAGE, Ring.blocks) - 1;
			EXPECT_EQ(ringBlockIndex(instrs[k].phys), k);
			EXPECT_EQ(ringBlockIndex(instrs[last].phys), last);
			// One past the end of the page: the next page's first block if it lies there.
			uint32_t past = instrs[last].phys + CB_BYTES;
			EXPECT_EQ(ringBlockIndex(past), blockAt(past)) << "past block " << last;
			for (uint32_t off : {4u, 16u, CB_BYTES - 1})
				EXPECT_EQ(ringBlockIndex(instrs[k + 5].phys + off), -1) << "block " << k + 5 << " + " << off;
		}
		EXPECT_EQ(ringBlockIndex(instrs[0].phys - CB_BYTES), blockAt(instrs[0].phys - CB_BYTES));
		EXPECT_EQ(ringBlockIndex(constPage.phys), -1);  // the divider table
		EXPECT_EQ(ringBlockIndex(0), -1);               // the stopped engine
		unSetupDMA();
	}
}

// The divider log of a whole transmission at 144.8 MHz, from set-up to the end.
std::vector<SimDivWrite> airOf(bool videoCore, const std::vector<int16_t> &samples)
{
	freshChip();
	if (!videoCore)
		simSetVcio(SIM_VCIO_MISSING);
	setup_fm();
	useSettings({"in.wav", "144.8"});
	setupDMA(FreqCorr);
	WavFile wav(samples, 11025);
	EXPECT_EQ(playWav(wav.path, 11025.0f).kind, ZARN_OK);
	EXPECT_EQ(simVcioBlocksHeld(), videoCore ? 1 : 0);
	return simDivWrites();
}

TEST(RingMemory, BothMemoriesPutTheSameAirOut)
{
	std::vector<int16_t> in = ramp(2000);
	std::vector<SimDivWrite> vc = airOf(true, in);
	std::vector<SimDivWrite> pages = airOf(false, in);
	ASSERT_GT(vc.size(), 2000u);
	ASSERT_EQ(vc.size(), pages.size());
	for (size_t j = 0; j < vc.size(); j++) {
		ASSERT_EQ(vc[j].value, pages[j].value) << j;
		ASSERT_EQ(vc[j].count, pages[j].count) << j;
		ASSERT_DOUBLE_EQ(vc[j].t, pages[j].t) << j;
	}
}

TEST(RingMemory, EveryBlockTheLoopWritesIsCleanedBeforeTheEngineReadsIt)
{
	for (const char *rate : {"11025", "48000"}) {
		SCOPED_TRACE(rate);
		freshChip();
		simSetVcio(SIM_VCIO_MISSING);
		setup_fm();
		useSettings({"in.wav", "29.6", rate});
		setupDMA(FreqCorr);
		// The table and the ring, all its pages, before the engine starts.
		std::set<uint32_t> cleaned;
		for (const SimClean &c : simCleans()) {
			EXPECT_LE(c.t, simDmaStartTime());
			EXPECT_EQ(c.bytes, 4096u);
			cleaned.insert(c.bus);
		}
		EXPECT_EQ(cleaned.size(), (size_t)Ring.pages);
		EXPECT_EQ(cleaned.count(constPage.phys), 1u);

		WavFile wav(ramp(3000), (uint32_t)atoi(rate));
		ASSERT_EQ(playWav(wav.path, (float)atof(rate)).kind, ZARN_OK);
		EXPECT_EQ(simStaleReads(), 0u) << std::hex << simFirstStaleBus();
		// Then the blocks only, some four pages' at a time, a page a clean at most: many cleans a
		// lap.
		size_t pages = (size_t)Ring.pages;
		ASSERT_GT(simCleans().size(), pages + (size_t)(3000 + Ring.samplesPerLap) * Ring.blocksPerSample / 512);
		for (size_t j = pages; j < simCleans().size(); j++)
			ASSERT_LE(simCleans()[j].bytes, 4096u) << j;
		EXPECT_FALSE(simBusFault());
	}
}

TEST(RingMemory, VideoCoreMemoryNeedsNoClean)
{
	std::vector<SimDivWrite> air = airOf(true, std::vector<int16_t>(600, 1000));
	EXPECT_GT(air.size(), 1u);
	EXPECT_TRUE(simCleans().empty());
	EXPECT_EQ(simStaleReads(), 0u);
}

// ---- ways out, each in a child: the report runs after zarn's own exit handlers ----

void reportMemory(void)
{
	bool running = (simReg(SIM_DMA0_CS) & SIM_DMA_CS_ACTIVE) != 0 || simReg(SIM_DMA0_CONBLK_AD) != 0;
	fprintf(stderr, "[dma %s, clock %s, vc blocks %d, vcio %s]\n",
		simDmaStartTime() < 0 ? "never started" : running ? "running" : "stopped",
		simClockEnabled() ? "on" : "off", simVcioBlocksHeld(), simVcioDeviceOpen() ? "open" : "closed");
}

void child(void)
{
	freshChip();
	fflush(stdout);
	dup2(2, 1);
	setvbuf(stdout, nullptr, _IONBF, 0);
	atexit(reportMemory);
}

void setUpCarrier(void)
{
	setup_fm();
	setupDMA(29.6f);
}

const char *GIVEN_BACK = "\\[dma stopped, clock off, vc blocks 0, vcio closed\\]\n$";
const char *NEVER_STARTED = "\\[dma never started, clock off, vc blocks 0, vcio closed\\]\n$";

TEST(RingMemoryDeathTest, MailboxThatFailsIsRefusedAndNothingIsLeftHeld)
{
	struct Case {
		const char *what;
		const BcmChip &chip;
		SimVcio mode;
		uint32_t leftLocked;
		const char *message;
	};
	const Case cases[] = {
		{"no device on a later chip", CHIP_BCM2837, SIM_VCIO_MISSING, 0,
		 "can't open /dev/vcio, the VideoCore mailbox: No such file or directory \\(the BCM2837's DMA "
		 "ring needs VideoCore memory\\)"},
		{"no device on the BCM2711", CHIP_BCM2711, SIM_VCIO_MISSING, 0,
		 "can't open /dev/vcio, the VideoCore mailbox: No such file or directory \\(the BCM2711's DMA "
		 "ring needs VideoCore memory\\)"},
		{"a device that can't be opened", CHIP_BCM2835, SIM_VCIO_NO_ACCESS, 0,
		 "can't open /dev/vcio, the VideoCore mailbox: Permission denied"},
		{"firmware that refuses", CHIP_BCM2835, SIM_VCIO_REFUSES, 0,
		 "can't take VideoCore memory for the DMA ring: the VideoCore firmware did not process the "
		 "request to allocate memory \\(reply code 0x80000001\\)"},
		{"a block out of the DMA's reach", CHIP_BCM2835, SIM_VCIO_OUT_OF_REACH, 0,
		 "can't take VideoCore memory for the DMA ring: VideoCore memory at bus address 0x5FFFF000 "
		 "\\(516096 bytes\\) lies outside the first 512 MiB of RAM, which the DMA engine can reach"},
		{"out of reach on a later chip", CHIP_BCM2836, SIM_VCIO_OUT_OF_REACH, 0,
		 "can't take VideoCore memory for the DMA ring: VideoCore memory at bus address 0xFEFFF000 "
		 "\\(516096 bytes\\) lies outside the first 1008 MiB of RAM, which the DMA engine can reach"},
		{"memory left locked by killed runs", CHIP_BCM2835, SIM_VCIO_OK, SIM_VC_BYTES,
		 "can't take VideoCore memory for the DMA ring: the VideoCore firmware has no 516096 bytes of "
		 "memory to give \\(flags 0xC\\)"},
	};
	for (const Case &c : cases) {
		EXPECT_EXIT(
			{
				child();
				simSetChip(&c.chip);
				Chip = &c.chip;
				simSetVcio(c.mode);
				simVcioLeftLocked(c.leftLocked);
				setUpCarrier();
			},
			ExitedWithCode(255), std::string("^") + c.message + "\nexiting\n" + NEVER_STARTED)
			<< c.what;
	}
}

TEST(RingMemoryDeathTest, EveryWayOutGivesTheMemoryBack)
{
	const char *argv[] = {"zarn", "/dev/null", nullptr};
	EXPECT_EXIT({ child(); zarnMain(2, (char **)argv); exit(0); }, ExitedWithCode(0),
		    std::string("ToneSampling 0.0101\nexiting\n") + GIVEN_BACK);
	EXPECT_EXIT({ child(); setUpCarrier(); simAdvance(0.01); handSig(SIGTERM); }, ExitedWithCode(0),
		    std::string("^(exiting\n)+") + GIVEN_BACK);
	// The signal path may take a second block for its ring: every block goes back.
	EXPECT_EXIT({ child(); setUpCarrier(); simAdvance(0.01); OffhandSig(SIGINT); }, ExitedWithCode(0),
		    std::string("^(exiting\n)+") + GIVEN_BACK);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
		EXPECT_EXIT({ child(); setUpCarrier(); raise(sig); }, ExitedWithCode(0),
			    std::string("^(exiting\n)+") + GIVEN_BACK)
			<< sig;
	}
}

TEST(RingMemoryDeathTest, MemoryTheFirmwareWontTakeBackIsSaidOnStandardOutput)
{
	// The firmware stops answering during the run: the exit path says what it could not give back.
	EXPECT_EXIT({ child(); setUpCarrier(); simAdvance(0.01); simSetVcio(SIM_VCIO_REFUSES); exit(0); },
		    ExitedWithCode(0), "^exiting\ncan't give the DMA ring's VideoCore memory back: the VideoCore firmware "
		    "did not process the request to unlock memory \\(reply code 0x80000001\\)\n");
	EXPECT_EXIT({ child(); setUpCarrier(); simAdvance(0.01); simSetVcio(SIM_VCIO_REFUSES); handSig(SIGTERM); },
		    ExitedWithCode(0), "^exiting\ncan't give the DMA ring's VideoCore memory back: [^\n]*\n");
}

TEST(RingMemoryDeathTest, MemoryLockThatFailsIsRefusedOnLockedPagesAndSaidWithVideoCoreMemory)
{
	// Locked pages rest on the lock: refused, status 255. VideoCore memory does not: a warning,
	// and the run goes on.
	EXPECT_EXIT({ child(); simSetVcio(SIM_VCIO_MISSING); simFailLockAll(ENOMEM); setUpCarrier(); exit(0); },
		    ExitedWithCode(255), std::string("^can't lock zarn's memory in RAM \\(mlockall\\): Cannot allocate memory\nexiting\n") +
		    NEVER_STARTED);
	EXPECT_EXIT({ child(); simFailLockAll(EPERM); setUpCarrier(); simAdvance(0.01); exit(0); }, ExitedWithCode(0),
		    std::string("^Warning: can't lock zarn's memory in RAM \\(mlockall: Operation not permitted\\); the sample loop may "
		    "wait for pages from disk\nexiting\n") + GIVEN_BACK);
}

TEST(RingMemoryDeathTest, BlocksLeftByKilledRunsStayButTheRunGoesOn)
{
	// A killed run's block stays allocated and locked until the next boot; with room beside it
	// zarn takes its own and gives back only that.
	EXPECT_EXIT({ child(); simVcioLeftLocked(3 * Ring.bytes); setUpCarrier(); simAdvance(0.01); exit(0); },
		    ExitedWithCode(0), std::string("^exiting\n") + GIVEN_BACK);
}

double movedAt;

// How soon after the move the program stopped the engine: its first reset after the move.
void reportStop(void)
{
	for (const SimRegWrite &w : simRegWrites()) {
		if (w.t >= movedAt && w.offset == SIM_DMA0_CS && w.value == SIM_DMA_CS_RESET) {
			fprintf(stderr, "[stopped %s a lap after the move]\n", w.t - movedAt < 256 / 11025.0 + 0.002 ? "within" : "more than");
			return;
		}
	}
	fprintf(stderr, "[never stopped]\n");
}

TEST(RingMemoryDeathTest, MovedPageStopsTheTransmissionWithinALap)
{
	WavFile wav(square(1.0), 11025);
	const char *argv[] = {"zarn", wav.path, nullptr};
	// The table's page, the first and the last page of blocks, at a moment in mid-transmission.
	for (int page : {0, 1, 8}) {
		EXPECT_EXIT(
			{
				child();
				atexit(reportStop);
				simSetVcio(SIM_VCIO_MISSING);
				movedAt = 0.3;
				simMovePageAt(movedAt, page);
				exit(zarnMain(2, (char **)argv));
			},
			ExitedWithCode(255),
			"ToneSampling 0.0101\na page of the DMA ring has moved in memory \\(physical 0x[0-9A-F]{8}, now "
			"0x[0-9A-F]{8}\\): stopped before the DMA engine reads memory that is no longer zarn's; sysctl "
			"vm.compact_unevictable_allowed=0 keeps locked pages in place\nexiting\n"
			"\\[stopped within a lap after the move\\]\n\\[dma stopped, clock off, vc blocks 0, vcio closed\\]\n$")
			<< "page " << page;
	}
}

TEST(RingMemory, PagesThatStayPutPassTheCheckLapAfterLap)
{
	freshChip();
	simSetVcio(SIM_VCIO_MISSING);
	setup_fm();
	useSettings({"in.wav"});
	setupDMA(FreqCorr);
	WavFile wav(square(0.5), 11025);
	EXPECT_EQ(playWav(wav.path, 11025.0f).kind, ZARN_OK);  // some 21 laps, each checked
	EXPECT_FALSE(simBusFault());
}

}  // namespace
