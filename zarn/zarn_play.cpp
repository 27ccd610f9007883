// zarn's sample loop: the input and its buffer (file-level statics below, owned by inputOpen and
// playWav), the check of its header, the guarded writes into the ring's blocks, and playWav, which
// runs the chain over every sample.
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
static bool inOpened;     // inputOpen has opened the input and read its header
static int inErr;         // errno of the read that failed; 0 while none has
static bool stdinClosed;  // descriptor 0 was closed when the program started
// The DMA channel's current-block register, looked up once per playWav.
static uint32_t conblkReg;

void inputGuardStandardFds(void)
{
	static bool guarded;
	if (guarded)
		return;
	guarded = true;
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		if (fd == 0)
			stdinClosed = true;
		int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
		if (null >= 0 && null != fd) {
			dup2(null, fd);
			close(null);
		}
	}
}

// The blocks written since the last clean: a run of the ring from dirtyFirst (the loop writes
// them in ring order).
static int dirtyFirst;
static int dirtyCount;
// Blocks written between two cleans at most: 16 samples, far less than the lap the engine takes
// to come round to them.
static constexpr int CLEAN_BLOCKS = 16 * BLOCKS_PER_SAMPLE;

static void cleanWritten(void)
{
	if (dirtyCount > 0)
		ringClean(dirtyFirst, dirtyCount);
	dirtyCount = 0;
}

// The ring is checked once a lap, and after this many waits of 1 ms at the latest: an engine
// slowed or held up (its pacing taken away) would hold the loop back from the lap's end.
static constexpr int WAITS_PER_CHECK = 16;
static int waitsSinceCheck;

static void checkRing(void)
{
	ringCheck();
	waitsSinceCheck = 0;
}

// Stores one field of block b once the engine is not executing that block. What was written is
// cleaned before the loop waits.
static void ringWrite(int b, int field, uint32_t value)
{
	while (periphRead(allof7e, conblkReg) == instrs[b].phys) {
		cleanWritten();
		periphSleepUs(1000);
		if (++waitsSinceCheck >= WAITS_PER_CHECK)
			checkRing();
	}
	((volatile uint32_t *)instrs[b].virt)[field] = value;
	if (dirtyCount == 0)
		dirtyFirst = b;
	dirtyCount = (b - dirtyFirst + RING_BLOCKS) % RING_BLOCKS + 1;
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
		cleanWritten();  // the blocks written so far reach the engine even if the read waits
		ssize_t got = read(inFd, inBuf + inLen, sizeof inBuf - inLen);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			inErr = errno;
		if (got <= 0)
			return false;
		inLen += (size_t)got;
	}
	return true;
}

// Next signed 16-bit little-endian sample; false at the end of the input (an odd byte dropped) or
// when a read fails (inErr).
static bool inputSample(int16_t *s)
{
	if (!inputFill(2))
		return false;
	*s = (int16_t)(uint16_t)(inBuf[inPos] | inBuf[inPos + 1] << 8);
	inPos += 2;
	return true;
}

// Writes one sample into the ring at position i (blocks i+1 .. i+4) and returns the next position:
// the lower neighbour's word, its length, the upper neighbour's word, its length.
static int ringSample(int i, ChainOut o, int P)
{
	uint32_t carrierWord = carrierWordBus();
	ringWrite(i + 1, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.n - 4);
	ringWrite(i + 2, CB_TXFR_LEN, (uint32_t)P - o.m);
	ringWrite(i + 3, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.n + 4);
	i = (i + BLOCKS_PER_SAMPLE) % RING_BLOCKS;
	ringWrite(i, CB_TXFR_LEN, o.m);
	if (dirtyCount >= CLEAN_BLOCKS)
		cleanWritten();
	if (i == 0)
		checkRing();  // a lap written
	return i;
}

bool inputOpen(const char *path)
{
	inLen = 0;
	inPos = 0;
	inErr = 0;
	inOpened = false;
	if (path[0] == '-') {
		inFd = STDIN_FILENO;
		if (stdinClosed)
			inErr = EBADF;
	} else {
		inFd = open(path, O_RDONLY | O_CLOEXEC);
		if (inFd < 0) {
			fprintf(stderr, "Can't open %s: %s\n", path, strerror(errno));
			return false;
		}
	}
	if (inErr == 0)
		inputFill(WAV_HEADER_BYTES);
	if (inErr != 0) {
		fprintf(stderr, "Can't read %s: %s\n", path, strerror(inErr));
		if (inFd != STDIN_FILENO)
			close(inFd);
		inFd = -1;
		return false;
	}
	inOpened = true;
	return true;
}

static uint32_t le16(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static uint32_t le32(const unsigned char *p)
{
	return le16(p) | le16(p + 2) << 16;
}

// The words of a WAV format tag that a user may meet.
static const char *formatName(uint32_t tag)
{
	switch (tag) {
	case 1: return "PCM";
	case 3: return "floating-point";
	case 6: return "A-law";
	case 7: return "mu-law";
	case 0xFFFE: return "extensible-format";
	default: return nullptr;
	}
}

void inputCheckHeader(const char *path, double rateHz)
{
	if (!inOpened || inLen < WAV_HEADER_BYTES)
		return;
	// The canonical header, little-endian:
	//   0 "RIFF"  4 36 + data bytes  8 "WAVE"
	//  12 "fmt "  16 16  20 format (1: PCM)  22 channels  24 rate  28 bytes a second  32 block
	//  34 bits a sample  36 "data"  40 data bytes
	const unsigned char *h = inBuf;
	const char *name = path[0] == '-' ? "standard input" : path;
	if (memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) {
		fprintf(stderr, "Warning: %s has no WAV header; its bytes after the first 44 are played "
		                "as 16-bit mono at %.10g Hz\n", name, rateHz);
		return;
	}
	if (memcmp(h + 12, "fmt ", 4) != 0) {
		fprintf(stderr, "Warning: %s has a WAV header of another layout; its bytes after the first "
		                "44 are played as 16-bit mono at %.10g Hz\n", name, rateHz);
		return;
	}
	uint32_t format = le16(h + 20), channels = le16(h + 22), rate = le32(h + 24), bits = le16(h + 34);
	if (format == 1 && channels == 1 && bits == 16 && (double)rate == rateHz)
		return;
	char layout[16], kind[24];
	if (channels == 1 || channels == 2)
		snprintf(layout, sizeof layout, "%s", channels == 1 ? "mono" : "stereo");
	else
		snprintf(layout, sizeof layout, "%u-channel", (unsigned)channels);
	if (formatName(format) != nullptr)
		snprintf(kind, sizeof kind, "%s", formatName(format));
	else
		snprintf(kind, sizeof kind, "format %u", (unsigned)format);
	fprintf(stderr, "Warning: %s says %u-bit %s %s at %u Hz; it is played as 16-bit mono PCM at "
	                "%.10g Hz\n", name, (unsigned)bits, layout, kind, (unsigned)rate, rateHz);
}

int playWav(const char *path, float rate)
{
	if (!inOpened && !inputOpen(path)) {
		clockOff();
		exit(1);
	}
	inOpened = false;  // a later playWav opens its input anew
	conblkReg = dmaReg(Chip->dmaChannel, DMA_CONBLK_AD);

	int P = samplePeriodBytes(rate);
	ChainState st = chainStart();
	int i = 0;
	bool played = false;
	dirtyCount = 0;
	waitsSinceCheck = 0;
	if (inLen >= WAV_HEADER_BYTES) {
		inPos = WAV_HEADER_BYTES;
		int16_t s;
		while (inputSample(&s)) {
			i = ringSample(i, chainSample(s, rate, P, &st), P);
			played = true;
		}
	}
	// Standard input stays open, so that its number is not handed to a file opened later.
	if (inFd != STDIN_FILENO)
		close(inFd);
	inFd = -1;
	cleanWritten();
	if (inErr != 0)
		return inErr;

	// One lap of silence behind the last sample: its blocks can only be rewritten once the engine
	// has left them, so every sample of the input has gone on the air when this returns.
	if (played) {
		for (int j = 0; j < SAMPLES_PER_LAP; j++)
			i = ringSample(i, chainSample(0, rate, P, &st), P);
	}
	cleanWritten();
	return 0;
}
