// zarn's sample loop: the input and its buffer (file-level statics below, owned by playWav), the
// guarded writes into the ring's blocks, and playWav, which runs the chain over every sample.
#include "zarn_play.h"

#include "periph.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The bytes of the WAV header, skipped unread.
static constexpr size_t WAV_HEADER_BYTES = 44;

// Input of the sample loop: a descriptor and a small buffer, so that samples do not cost a read
// each.
static int inFd = -1;
static unsigned char inBuf[4096];
static size_t inLen;
static size_t inPos;
// The DMA channel's current-block register, looked up once per playWav.
static uint32_t conblkReg;
// The chain's plan of the run (it holds the frequencies of the whole table).
static ChainPlan plan;

// Stores one field of block b once the engine is not executing that block.
static void ringWrite(int b, int field, uint32_t value)
{
	while (periphRead(allof7e, conblkReg) == instrs[b].phys)
		periphSleepUs(1000);
	((volatile uint32_t *)instrs[b].virt)[field] = value;
}

// Makes at least want bytes available unless the input ends or fails first.
static bool inputFill(size_t want)
{
	if (inLen - inPos >= want)
		return true;
	memmove(inBuf, inBuf + inPos, inLen - inPos);
	inLen -= inPos;
	inPos = 0;
	while (inLen < want) {
		ssize_t got = read(inFd, inBuf + inLen, sizeof inBuf - inLen);
		if (got <= 0)
			return false;
		inLen += (size_t)got;
	}
	return true;
}

// Next signed 16-bit little-endian sample; false at the end of the input (an odd byte dropped).
static bool inputSample(int16_t *s)
{
	if (!inputFill(2))
		return false;
	*s = (int16_t)(uint16_t)(inBuf[inPos] | inBuf[inPos + 1] << 8);
	inPos += 2;
	return true;
}

// Writes one sample into the ring at position i (blocks i+1 .. i+4) and returns the next position:
// the first word, its hold, the second word, its hold. A hold is a whole number of 32-bit words
// (the PWM FIFO takes words), at least one.
static int ringSample(int i, ChainOut o)
{
	uint32_t carrierWord = carrierWordBus();
	ringWrite(i + 1, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.step[0]);
	ringWrite(i + 2, CB_TXFR_LEN, 4 * o.words[0]);
	ringWrite(i + 3, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.step[1]);
	i = (i + BLOCKS_PER_SAMPLE) % RING_BLOCKS;
	ringWrite(i, CB_TXFR_LEN, 4 * o.words[1]);
	return i;
}

void playWav(const char *path, float rate)
{
	if (path[0] == '-') {
		inFd = STDIN_FILENO;
	} else {
		inFd = open(path, O_RDONLY);
		if (inFd < 0) {
			int err = errno;
			clockOff();
			fprintf(stderr, "Can't open %s: %s\n", path, strerror(err));
			exit(1);
		}
	}
	inLen = 0;
	inPos = 0;
	conblkReg = dmaReg(Chip->dmaChannel, DMA_CONBLK_AD);

	chainPlan(&plan, rate);
	ChainState st = chainStart();
	int i = 0;
	bool played = false;
	if (inputFill(WAV_HEADER_BYTES)) {
		inPos += WAV_HEADER_BYTES;
		int16_t s;
		while (inputSample(&s)) {
			i = ringSample(i, chainSample(s, &plan, &st));
			played = true;
		}
	}
	close(inFd);
	inFd = -1;

	// One lap of silence behind the last sample: its blocks can only be rewritten once the engine
	// has left them, so every sample of the input has gone on the air when this returns.
	if (played) {
		for (int j = 0; j < SAMPLES_PER_LAP; j++)
			i = ringSample(i, chainSample(0, &plan, &st));
	}
}
