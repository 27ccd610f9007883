// zarn on a machine whose chip it can't drive, over a seam of its own that knows no chip: the
// refusal comes before the settings are checked and before anything is opened, and zarn ends as
// it does when /dev/mem can't be opened, with a line on how to rehearse the same transmission on the
// simulated chip. Every other function of the seam fails the test.
#include "periph.h"
#include "zarn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int seamCalls;  // calls of the seam past periphChip

}  // namespace

const BcmChip *periphChip(void)
{
	static bool told;
	if (!told)
		fprintf(stderr, "zarn: Raspberry Pi 5 Model B Rev 1.0: a BCM2712, refused\n");
	told = true;
	return nullptr;
}

int periphOpen(void) { seamCalls++; return -1; }
volatile uint32_t *periphMap(int) { seamCalls++; return nullptr; }
uint32_t periphRead(volatile uint32_t *, uint32_t) { seamCalls++; return 0; }
void periphWrite(volatile uint32_t *, uint32_t, uint32_t) { seamCalls++; }
void *periphAllocPage(void) { seamCalls++; return nullptr; }
int periphLockPage(void *) { seamCalls++; return -1; }
void periphFreePage(void *) { seamCalls++; }
int periphPageEntry(void *, uint64_t *) { seamCalls++; return -1; }
void periphCleanCache(const void *, size_t) { seamCalls++; }
const VcioSys *periphVcioSys(void) { seamCalls++; return nullptr; }
int periphLockAll(void) { seamCalls++; return -1; }
int periphRealtime(void) { seamCalls++; return -1; }
int periphProcessStat(int, char *, size_t) { seamCalls++; return -1; }
uint64_t periphClockNs(void) { seamCalls++; return 0; }
PeriphDmaOwner periphDmaChannelOwner(int) { seamCalls++; return PERIPH_DMA_FREE; }
int periphGpioLineHolder(int, char *, size_t) { seamCalls++; return 0; }
const char *periphRunDir(void) { seamCalls++; return nullptr; }
void periphSleepUs(unsigned) { seamCalls++; }
bool periphHoldsSignal(int) { return false; }
int periphWaitInput(int, int64_t) { seamCalls++; return 1; }

namespace {

// Each refusal adds how to rehearse the same transmission with zarn-sim: the user's options before
// the AIR file's name, the positional arguments after it, each as the shell takes it back.
TEST(RefusedMachine, EndsBeforeTheSettingsAndTouchesNothing)
{
	const char *told = "zarn: Raspberry Pi 5 Model B Rev 1.0: a BCM2712, refused\n";
	struct Case {
		std::vector<const char *> args;
		const char *told;    // periphChip's line (the first run only)
		const char *rehearse;
	};
	// A carrier the divider can't make, too: the machine is refused first.
	const Case cases[] = {
		{{"zarn", "in.wav", "144.8"}, told, "zarn-sim zarn-air.wav in.wav 144.8"},
		{{"zarn", "in.wav", "900"}, "", "zarn-sim zarn-air.wav in.wav 900"},
		{{"zarn", "--timeout", "5", "-", "144.8", "48000"}, "",
		 "zarn-sim --timeout 5 zarn-air.wav - 144.8 48000"},
		{{"zarn", "--timeout=2.5", "--", "my song.wav", "29.6", "11025", "0", "5", "400", "0.1", "it's"}, "",
		 "zarn-sim --timeout=2.5 -- zarn-air.wav 'my song.wav' 29.6 11025 0 5 400 0.1 'it'\\''s'"},
	};
	for (Case c : cases) {
		c.args.push_back(nullptr);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		int status = zarnMain((int)c.args.size() - 1, (char **)c.args.data());
		fflush(stdout);
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(status, 255) << c.rehearse;
		EXPECT_EQ(out, "can't open /dev/mem \n") << c.rehearse;
		EXPECT_EQ(err.substr(err.find("QZ1ABC\n\n") + 8),
			std::string(c.told) + "To rehearse the same transmission on a simulated chip, and hear it in "
			"zarn-air.wav: " + c.rehearse + "\n");
		EXPECT_EQ(seamCalls, 0) << c.rehearse;
	}
}

}  // namespace
