// zarn's ways out on the simulated chip, each in a child process: /dev/mem failures, page faults,
// carriers the divider can't make, an input that can't be opened, and the two signal handlers.
// Whatever the path, the carrier must be off when the process is gone. The parent never sets the
// ring up, so each child has only the exit handlers that its own run registers.
#include "periph_sim.h"
#include "zarn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using testing::ExitedWithCode;

// The DMA channel at this moment: never started, running (active or holding a block), or stopped.
const char *dmaState(void)
{
	if (simDmaStartTime() < 0)
		return "never started";
	bool running = (simReg(SIM_DMA0_CS) & SIM_DMA_CS_ACTIVE) != 0 || simReg(SIM_DMA0_CONBLK_AD) != 0;
	return running ? "running" : "stopped";
}

// Runs after zarn's own exit handlers (registered later, so run earlier): how the chip was left.
void reportChip(void)
{
	fprintf(stderr, "[dma %s, clock %s, %zu writes]\n", dmaState(), simClockEnabled() ? "on" : "off",
		simRegWrites().size());
}

// In the child: a fresh chip, standard output unbuffered onto standard error (so that one pattern
// sees both streams in order) and the chip's report at the very end.
void child(const BcmChip *chip = &CHIP_BCM2835)
{
	simResetAs(chip);
	fflush(stdout);
	dup2(2, 1);
	setvbuf(stdout, nullptr, _IONBF, 0);
	atexit(reportChip);
}

void setUpCarrier(void)
{
	setup_fm();
	FreqCorr = 29.6f;
	setupDMA(FreqCorr);
}

TEST(ExitDeathTest, DevMemThatCannotBeOpenedOrMapped)
{
	EXPECT_EXIT({ child(); simFailOpen(0); setup_fm(); }, ExitedWithCode(255),
		    "^can't open /dev/mem \n\\[dma never started, clock off, 0 writes\\]\n$");
	EXPECT_EXIT({ child(); simFailMap(0); setup_fm(); }, ExitedWithCode(255),
		    "^\\[dma never started, clock off, 0 writes\\]\n$");
	// At the stop: the exit handler still resets the ring and stops the carrier.
	EXPECT_EXIT({ child(); setUpCarrier(); simFailOpen(1); STOP_rf_output(6); }, ExitedWithCode(255),
		    "^can't open /dev/mem \nexiting\n\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
	EXPECT_EXIT({ child(); setUpCarrier(); simFailMap(1); STOP_rf_output(6); }, ExitedWithCode(255),
		    "^exiting\n\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
}

TEST(ExitDeathTest, PageThatCannotBeUsedNeverReachesTheEngine)
{
	struct Case { SimPageFault fault; const char *message; };
	const Case cases[] = {
		{SIM_PAGE_NO_ALLOC, "can't allocate a page for the DMA ring"},
		{SIM_PAGE_NO_LOCK, "can't lock a page of the DMA ring in memory: Cannot allocate memory"},
		{SIM_PAGE_NO_ENTRY, "can't read /proc/self/pagemap: Input/output error"},
		{SIM_PAGE_ZERO_FRAME, "no physical address for a page of the DMA ring \\(run as root\\)"},
		{SIM_PAGE_NOT_PRESENT, "a page of the DMA ring is not present in memory"},
	};
	// The constant page, the first and the last instruction page.
	for (const Case &c : cases) {
		for (int page : {0, 1, 8}) {
			EXPECT_EXIT({ child(); simInjectPageFault(page, c.fault); setUpCarrier(); }, ExitedWithCode(255),
				    std::string("^") + c.message + "\nexiting\n\\[dma never started, clock off, [0-9]+ writes\\]\n$")
				<< "page " << page;
		}
	}
}

// A page whose frame lies past the RAM that the chip's DMA reaches (512 MiB on the BCM2835, the
// first GiB on the others) is refused before the engine could read it.
TEST(ExitDeathTest, PageBeyondTheDmasReachIsRefused)
{
	for (const BcmChip *chip : BCM_CHIPS) {
		std::string message = "a page of the DMA ring lies above " +
			std::to_string(chip->dmaRamBytes >> 20) + " MiB, out of the DMA engine's reach";
		for (int page : {0, 8}) {
			EXPECT_EXIT({ child(chip); simInjectPageFault(page, SIM_PAGE_OUT_OF_REACH); setUpCarrier(); },
				    ExitedWithCode(255),
				    "^" + message + "\nexiting\n\\[dma never started, clock off, [0-9]+ writes\\]\n$")
				<< chip->name << ", page " << page;
		}
	}
}

TEST(ExitDeathTest, PageFaultOnTheSignalPathStopsTheCarrier)
{
	// The second set-up's constant page (page 9) fails while the first ring runs.
	EXPECT_EXIT({ child(); simInjectPageFault(9, SIM_PAGE_ZERO_FRAME); setUpCarrier(); simAdvance(0.01);
		      OffhandSig(SIGINT); },
		    ExitedWithCode(255),
		    "^no physical address for a page of the DMA ring \\(run as root\\)\nexiting\nexiting\n"
		    "\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
}

TEST(ExitDeathTest, CarrierOutsideTheDividerIsNeverStarted)
{
	for (float freq : {0.0f, 0.1f, 5000.0f, -29.6f}) {
		EXPECT_EXIT({ child(); setup_fm(); setupDMA(freq); }, ExitedWithCode(255),
			    "^carrier frequency outside the range of the clock divider\nexiting\n"
			    "\\[dma never started, clock off, [0-9]+ writes\\]\n$")
			<< freq;
	}
}

TEST(ExitDeathTest, InputThatCannotBeOpened)
{
	EXPECT_EXIT({ child(); setUpCarrier(); playWav("/nonexistent/dir/x.wav", 11025.0f); }, ExitedWithCode(1),
		    "^Can't open /nonexistent/dir/x.wav: No such file or directory\nexiting\n"
		    "\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
}

TEST(ExitDeathTest, SignalHandlersEndWithStatus0AndTheCarrierOff)
{
	EXPECT_EXIT({ child(); setUpCarrier(); simAdvance(0.01); handSig(SIGINT); }, ExitedWithCode(0),
		    "^exiting\n\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
	EXPECT_EXIT({ child(); setUpCarrier(); simAdvance(0.01); OffhandSig(SIGTERM); }, ExitedWithCode(0),
		    "^exiting\nexiting\n\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
	// Delivered as signals, through the handlers the set-up installs.
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
		EXPECT_EXIT({ child(); setUpCarrier(); raise(sig); }, ExitedWithCode(0),
			    "^exiting\n\\[dma stopped, clock off, [0-9]+ writes\\]\n$")
			<< sig;
	}
}

// What the child reports about the second ring that OffhandSig starts.
void reportSecondRing(void)
{
	const std::vector<SimRegWrite> &w = simRegWrites();
	uint32_t lastStart = 0;
	for (const SimRegWrite &r : w)
		if (r.offset == dmaReg(Chip->dmaChannel, DMA_CONBLK_AD) && r.value != 0)
			lastStart = r.value;
	fprintf(stderr, "[carrier 0x%08X, started on block 896: %s]\n", ((volatile uint32_t *)constPage.virt)[512],
		lastStart == instrs[896].phys ? "yes" : "no");
}

TEST(ExitDeathTest, OffhandSignalRestartsTheRingAt500MHzBeforeExiting)
{
	EXPECT_EXIT({ child(); atexit(reportSecondRing); setUpCarrier(); OffhandSig(SIGINT); }, ExitedWithCode(0),
		    "^exiting\nexiting\n\\[carrier 0x5A001000, started on block 896: yes\\]\n"
		    "\\[dma stopped, clock off");
}

// The signal path's carrier is divider 1 (PLLD itself) on every chip: the same table as at 500 MHz
// on the BCM2835, from 750 MHz on the BCM2711.
TEST(ExitDeathTest, OffhandSignalRestartsTheRingAtDivider1OnEveryChip)
{
	for (const BcmChip *chip : BCM_CHIPS) {
		EXPECT_EXIT({ child(chip); atexit(reportSecondRing); setUpCarrier(); OffhandSig(SIGINT); },
			    ExitedWithCode(0),
			    "^exiting\nexiting\n\\[carrier 0x5A001000, started on block 896: yes\\]\n"
			    "\\[dma stopped, clock off")
			<< chip->name;
	}
}

TEST(ExitDeathTest, ProgramWithUnopenableInput)
{
	const char *argv[] = {"zarn", "/nonexistent/in.wav", nullptr};
	EXPECT_EXIT({ child(); zarnMain(2, (char **)argv); exit(99); }, ExitedWithCode(1),
		    "ToneSampling 0.0101\nCan't open /nonexistent/in.wav: No such file or directory\nexiting\n"
		    "\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
}


// How the child's four signals are handled after the step given.
void reportHandlers(void)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
		struct sigaction sa;
		sigaction(sig, nullptr, &sa);
		const char *who = sa.sa_handler == handSig ? "handSig" : sa.sa_handler == OffhandSig ? "OffhandSig" : "other";
		bool sysv = (sa.sa_flags & SA_RESETHAND) && (sa.sa_flags & SA_NODEFER) && !(sa.sa_flags & SA_RESTART);
		fprintf(stderr, "[%d %s%s]", sig, who, sysv ? "" : " not System V");
	}
	fprintf(stderr, "\n");
	_exit(0);
}

void playEmptyInput(void)
{
	const char *argv[] = {"zarn", "/dev/null", nullptr};
	zarnMain(2, (char **)argv);
}

TEST(ExitDeathTest, HandlersHaveSystemVSemantics)
{
	EXPECT_EXIT({ child(); setUpCarrier(); reportHandlers(); }, ExitedWithCode(0),
		    "^\\[2 handSig\\]\\[15 handSig\\]\\[1 handSig\\]\\[3 handSig\\]\n$");
	// zarnMain puts OffhandSig in place for the sample loop; an input that ends at once shows it.
	EXPECT_EXIT({ child(); playEmptyInput(); reportHandlers(); }, ExitedWithCode(0),
		    "\\[2 OffhandSig\\]\\[15 OffhandSig\\]\\[1 OffhandSig\\]\\[3 OffhandSig\\]\n$");
}

// Reports how much of the chip a refused run touched.
void reportTouched(void)
{
	fprintf(stderr, "[opens %d, writes %zu]\n", simOpenCount(), simRegWrites().size());
}

TEST(ExitDeathTest, RefusedSettingsTouchNothing)
{
	struct Case { std::vector<const char *> args; const char *message; };
	const Case cases[] = {
		{{"/nonexistent/in.wav", "300"}, "Refused: carrier 300.0000 MHz is outside the range"},
		{{"/nonexistent/in.wav", "0.122"}, "Refused: carrier 0.1220 MHz is outside the range"},
		{{"/nonexistent/in.wav", "nan"}, "Refused: carrier -?nan MHz"},
		{{"/nonexistent/in.wav", "29.6", "0.5"}, "Refused: sampling rate 0.5 Hz is outside 1 to 200000 Hz"},
		{{"/nonexistent/in.wav", "29.6", "nan"}, "Refused: sampling rate nan Hz"},
		{{"/nonexistent/in.wav", "29.6", "16000", "0", "5", "62.5"}, ""},  // atoi: 62, not refused; no such file
		{{"/nonexistent/in.wav", "29.6", "20000", "0", "5", "50"}, "Refused: a pre-emphasis of 50 us at 20000 Hz"},
	};
	for (const Case &c : cases) {
		std::vector<const char *> argv = {"zarn"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		argv.push_back(nullptr);
		if (*c.message == 0) {
			EXPECT_EXIT({ child(); zarnMain((int)argv.size() - 1, (char **)argv.data()); }, ExitedWithCode(1),
				    "Can't open /nonexistent/in.wav");
			continue;
		}
		EXPECT_EXIT({ child(); atexit(reportTouched); exit(zarnMain((int)argv.size() - 1, (char **)argv.data())); },
			    ExitedWithCode(1), std::string(c.message) + ".*\n\\[opens 0, writes 0\\]\n")
			<< c.message;
	}
}

}  // namespace
