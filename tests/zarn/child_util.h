// Helpers of zarn's tests in a child process (death tests): a fresh simulated chip, the two output
// streams as one, and how the chip was left when the child ends.
#pragma once

#include "periph_sim.h"
#include "vcio.h"
#include "zarn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <vector>
#include <unistd.h>

using testing::ExitedWithCode;

// The DMA channel at this moment: never started, running (active or holding a block), or stopped.
inline const char *dmaState(void)
{
	if (simDmaStartTime() < 0)
		return "never started";
	bool running = (simReg(SIM_DMA0_CS) & SIM_DMA_CS_ACTIVE) != 0 || simReg(SIM_DMA0_CONBLK_AD) != 0;
	return running ? "running" : "stopped";
}

// Runs after zarn's own exit handlers (registered later, so run earlier): how the chip was left.
inline void reportChip(void)
{
	fprintf(stderr, "[dma %s, clock %s, %zu writes]\n", dmaState(), simClockEnabled() ? "on" : "off",
		simRegWrites().size());
}

// In the child: a fresh chip, standard output unbuffered onto standard error (so that one pattern
// sees both streams in order) and the chip's report at the very end.
inline void child(void)
{
	vcioReleaseAll();  // what the parent's program held is no longer the chip's
	simReset();
	fflush(stdout);
	dup2(2, 1);
	setvbuf(stdout, nullptr, _IONBF, 0);
	atexit(reportChip);
}

inline void setUpCarrier(void)
{
	setup_fm();
	FreqCorr = 29.6f;
	setupDMA(FreqCorr);
}

// Reports how much of the chip a refused run touched.
inline void reportTouched(void)
{
	fprintf(stderr, "[opens %d, writes %zu]\n", simOpenCount(), simRegWrites().size());
}

// Runs "zarn ARGS..." in the child and ends with its status.
[[noreturn]] inline void runZarn(std::vector<const char *> args)
{
	args.insert(args.begin(), "zarn");
	args.push_back(nullptr);
	exit(zarnMain((int)args.size() - 1, (char **)args.data()));
}

// A stream socket whose peer went away with data unread: its reads give back the data sent, then
// fail with ECONNRESET.
inline int resetAfter(const std::vector<unsigned char> &bytes)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
		return -1;
	if (write(sv[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size() || write(sv[0], "x", 1) != 1)
		return -1;
	close(sv[1]);
	return sv[0];
}
