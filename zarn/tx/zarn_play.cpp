// zarn's sample loop: the input and its buffer (file-level statics below, owned by inputOpen and
// playWav), the check of its header, the guarded writes into the ring's blocks, and playWav, which
// runs the chain over every sample.
#include "zarn_play.h"

#include "periph.h"
#include "zarn_settings.h"
#include "zarn_signals.h"

#include <cerrno>
#include <cmath>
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
// The chain's plan of the run (it holds the frequencies of the whole table).
static ChainPlan plan;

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
// The check that failed: the ring and the carrier are stopped, the loop writes no more.
static ZarnFailure halted;

static void checkRing(void)
{
	halted = ringCheck();
	waitsSinceCheck = 0;
}

// Stores one field of block b once the engine is not executing that block. What was written is
// cleaned before the loop waits.
static void ringWrite(int b, int field, uint32_t value)
{
	if (halted.kind != ZARN_OK)
		return;
	while (periphRead(allof7e, conblkReg) == instrs[b].phys) {
		cleanWritten();
		periphSleepUs(1000);
		zarnEndPoint();
		if (++waitsSinceCheck >= WAITS_PER_CHECK) {
			checkRing();
			if (halted.kind != ZARN_OK)
				return;
		}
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
		if (got < 0 && errno == EINTR) {
			zarnEndPoint();  // a signal that ends the run does so here
			continue;
		}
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

// The engine and the loop: the engine runs round the ring at its own pace, and the loop must
// rewrite every block after the engine leaves it and before it comes round again. lead counts
// the blocks from the next one the loop writes to the engine's, unwrapped: at RING_BLOCKS or more
// the engine has come round to blocks not yet rewritten and played a lap's old samples again (a
// late lap). Looked at once a sample; between two looks the engine has moved the blocks between
// its two positions, and as many whole laps more as the time gone by says.
struct EngineWatch {
	bool known;
	int block;       // the engine's block at the last look
	int next;        // the block the loop wrote next then
	uint64_t ns;     // when
	int64_t lead;
	uint64_t lateLaps;
	double lapNs;    // one lap at the sampling rate
};
static EngineWatch watch;

static void watchEngine(int next)
{
	int e = ringBlockIndex(periphRead(allof7e, conblkReg));
	uint64_t now = periphClockNs();
	if (e < 0) {
		watch.known = false;  // stopped, or on another ring
		return;
	}
	if (!watch.known) {
		watch.lead = (e - next + RING_BLOCKS) % RING_BLOCKS;
	} else {
		int moved = (e - watch.block + RING_BLOCKS) % RING_BLOCKS;
		double expected = (double)(now - watch.ns) / watch.lapNs * RING_BLOCKS;
		int64_t laps = llround((expected - moved) / RING_BLOCKS);
		int written = (next - watch.next + RING_BLOCKS) % RING_BLOCKS;
		watch.lead += moved + (laps > 0 ? laps : 0) * RING_BLOCKS - written;
		if (watch.lead < 0)
			watch.lead = 0;
		if (watch.lead >= RING_BLOCKS) {
			watch.lateLaps += (uint64_t)(watch.lead / RING_BLOCKS);
			watch.lead %= RING_BLOCKS;
		}
	}
	watch.known = true;
	watch.block = e;
	watch.next = next;
	watch.ns = now;
}

// The late laps of the run, once, on standard error; nothing when there were none.
static void reportLate(void)
{
	if (watch.lateLaps == 0)
		return;
	zarnHoldEnd();
	fprintf(stderr, "Warning: the DMA engine overtook the sample loop in %llu lap%s of the ring (%.1f ms "
			"each), which went out again with old samples: the system was too busy for this "
			"sampling rate\n",
		(unsigned long long)watch.lateLaps, watch.lateLaps == 1 ? "" : "s", watch.lapNs / 1e6);
	zarnReleaseEnd();
	watch.lateLaps = 0;
}

// Writes one sample into the ring at position i (blocks i+1 .. i+4) and returns the next position:
// the first word, its hold, the second word, its hold. A hold is a whole number of 32-bit words
// (the PWM FIFO takes words), at least one.
static int ringSample(int i, ChainOut o)
{
	zarnEndPoint();
	uint32_t carrierWord = carrierWordBus();
	watchEngine(i + 1);
	ringWrite(i + 1, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.step[0]);
	ringWrite(i + 2, CB_TXFR_LEN, 4 * o.words[0]);
	ringWrite(i + 3, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.step[1]);
	i = (i + BLOCKS_PER_SAMPLE) % RING_BLOCKS;
	ringWrite(i, CB_TXFR_LEN, 4 * o.words[1]);
	if (halted.kind != ZARN_OK)
		return i;  // the ring is stopped: nothing more to clean or check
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

// A read that failed, the ring left running for the lifecycle to stop.
static ZarnFailure readFailed(const char *path, int err)
{
	ZarnFailure f{ZARN_FAIL_INPUT, {}};
	snprintf(f.line, sizeof f.line, "Can't read %s: %s", path, strerror(err));
	return f;
}

ZarnFailure playWav(const char *path, float rate)
{
	if (!inOpened && !inputOpen(path)) {
		clockOff();
		return ZarnFailure{ZARN_FAIL_INPUT, {}};  // inputOpen has said why
	}
	inOpened = false;  // a later playWav opens its input anew
	conblkReg = dmaReg(Chip->dmaChannel, DMA_CONBLK_AD);

	ZarnSettings settings = settingsInForce();
	settings.rate = rate;
	chainPlan(&plan, settings, *Chip);
	ChainState st = chainStart(&plan);
	int i = 0;
	bool played = false;
	dirtyCount = 0;
	waitsSinceCheck = 0;
	halted = ZarnFailure{};
	watch = EngineWatch{};
	watch.lapNs = SAMPLES_PER_LAP * 1e9 / (double)rate;
	// Where the system allows it, nothing but the kernel's own work comes before the loop;
	// elsewhere it carries on as it is.
	zarnEndPoint();
	periphRealtime();
	if (inLen >= WAV_HEADER_BYTES) {
		inPos = WAV_HEADER_BYTES;
		int16_t s;
		while (halted.kind == ZARN_OK && inputSample(&s)) {
			i = ringSample(i, chainSample(s, &plan, &st));
			played = true;
		}
	}
	// Standard input stays open, so that its number is not handed to a file opened later.
	if (inFd != STDIN_FILENO)
		close(inFd);
	inFd = -1;
	if (halted.kind != ZARN_OK)
		return halted;
	cleanWritten();
	if (inErr != 0) {
		reportLate();
		return readFailed(path, inErr);
	}

	// One lap of silence behind the last sample: its blocks can only be rewritten once the engine
	// has left them, so every sample of the input has gone on the air when this returns.
	if (played) {
		for (int j = 0; j < SAMPLES_PER_LAP && halted.kind == ZARN_OK; j++)
			i = ringSample(i, chainSample(0, &plan, &st));
	}
	if (halted.kind != ZARN_OK)
		return halted;
	cleanWritten();
	reportLate();
	return ZarnFailure{};
}
