// zarn on a machine whose chip it can't drive, over a seam of its own that knows no chip: the
// refusal comes before the settings are checked and before anything is opened, and zarn ends as
// it does when /dev/mem can't be opened. Every other function of the seam fails the test.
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
const char *periphRunDir(void) { seamCalls++; return nullptr; }
int periphProcessStat(int, char *, size_t) { seamCalls++; return -1; }
uint64_t periphClockNs(void) { seamCalls++; return 0; }
PeriphDmaOwner periphDmaChannelOwner(int) { seamCalls++; return PERIPH_DMA_FREE; }
void periphSleepUs(unsigned) { seamCalls++; }

namespace {

TEST(RefusedMachine, EndsBeforeTheSettingsAndTouchesNothing)
{
	// A carrier the divider can't make, too: the machine is refused first.
	for (std::vector<const char *> args : {std::vector<const char *>{"zarn", "in.wav", "144.8"},
			std::vector<const char *>{"zarn", "in.wav", "900"}}) {
		args.push_back(nullptr);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		int status = zarnMain((int)args.size() - 1, (char **)args.data());
		fflush(stdout);
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(status, 255) << args[2];
		EXPECT_EQ(out, "can't open /dev/mem \n") << args[2];
		EXPECT_EQ(err.substr(err.find("QZ1ABC\n\n") + 8),
			args[2] == std::string("144.8")
				? "zarn: Raspberry Pi 5 Model B Rev 1.0: a BCM2712, refused\n" : "")
			<< args[2];
		EXPECT_EQ(seamCalls, 0) << args[2];
	}
}

}  // namespace
