// zarn's sample loop: the guarded writes into the ring's blocks, and playWav, which runs the chain
// over every sample of the input (zarn_input.h), never waiting for the input past the engine:
// when the input stalls, silence fills the ring ahead of the engine until it comes back.
#include "zarn_play.h"

#include "periph.h"
#include "zarn_input.h"
#include "zarn_progress.h"
#include "zarn_settings.h"
#include "zarn_signals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The DMA channel's current-block register, looked up once per playWav.
static uint32_t conblkReg;
// The chain's plan of the run (it holds the frequencies of the whole table).
static ChainPlan plan;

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

// Waits until the engine has left block b, cleaning what was written before each wait and checking
// the ring on the way; false when a check has stopped the ring.
[[gnu::noinline]] static bool ringWaitLeft(int b)
{
	while (periphRead(allof7e, conblkReg) == instrs[b].phys) {
		cleanWritten();
		periphSleepUs(1000);
		zarnEndPoint();
		if (++waitsSinceCheck >= WAITS_PER_CHECK) {
			checkRing();
			if (halted.kind != ZARN_OK)
				return false;
		}
	}
	return true;
}

// Stores one field of block b once the engine is not executing that block (the wait kept out of
// line: the engine is almost never there).
static inline void ringWrite(int b, int field, uint32_t value)
{
	if (halted.kind != ZARN_OK || !ringWaitLeft(b))
		return;
	((volatile uint32_t *)instrs[b].virt)[field] = value;
	if (dirtyCount == 0)
		dirtyFirst = b;
	dirtyCount = (b - dirtyFirst + RING_BLOCKS) % RING_BLOCKS + 1;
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

// When the last look was taken, whatever it found: the time-out's clock.
static uint64_t lookedNs;

static void watchEngine(int next)
{
	int e = ringBlockIndex(periphRead(allof7e, conblkReg));
	uint64_t now = periphClockNs();
	lookedNs = now;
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

// The input's stalls: when no sample has come by the time the engine is half a lap from the block
// the loop writes next, the loop writes a quarter of a lap of silence (the carrier, with the tone
// where there is one) and waits again; the stalls after the first sample are counted, once each,
// with the silence they cost.
struct InputGaps {
	int next;          // the block the loop writes next, for the deadline
	bool limited;      // waits are limited (from the first sample on)
	bool inGap;        // the last wait ran out
	uint64_t gaps;
	uint64_t silent;   // samples of silence written in the gaps
	float rate;
};
static InputGaps gaps;
static constexpr int GAP_FILL_SAMPLES = SAMPLES_PER_LAP / 4;

// When the wait for the input must end: half a lap before the engine comes round to the block the
// loop writes next. No limit before the first sample, nor while the engine can't be seen.
static uint64_t readDeadline(void)
{
	if (!gaps.limited)
		return UINT64_MAX;
	watchEngine(gaps.next);
	if (!watch.known)
		return UINT64_MAX;
	double leftNs = (double)(RING_BLOCKS - watch.lead) / RING_BLOCKS * watch.lapNs - watch.lapNs / 2;
	return watch.ns + (leftNs > 0.0 ? (uint64_t)leftNs : 0);
}

// The gaps of the run, once, on standard error; nothing when there were none.
static void reportGaps(void)
{
	if (gaps.gaps == 0)
		return;
	zarnHoldEnd();
	fprintf(stderr, "Warning: the input gave nothing in time %llu time%s (%.1f ms in all): the carrier went "
			"out without audio until it came back\n",
		(unsigned long long)gaps.gaps, gaps.gaps == 1 ? "" : "s", (double)gaps.silent * 1e3 / (double)gaps.rate);
	zarnReleaseEnd();
	gaps.gaps = 0;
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

// A read that failed, the ring left running for the lifecycle to stop.
static ZarnFailure readFailed(const char *path, int err)
{
	ZarnFailure f{ZARN_FAIL_INPUT, {}};
	snprintf(f.line, sizeof f.line, "Can't read %s: %s", path, strerror(err));
	return f;
}

ZarnFailure playWav(const char *path, float rate)
{
	if (!inputIsOpen() && !inputOpen(path)) {
		clockOff();
		return ZarnFailure{ZARN_FAIL_INPUT, {}};  // inputOpen has said why
	}
	inputTake();  // a later playWav opens its input anew
	inputBeforeRead(cleanWritten);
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
	// The time-out counts from here, the ring running: the loop looks at the clock once a sample
	// (watchEngine), and stops there once it is past.
	double timeoutS = settings.options.timeoutS;
	lookedNs = periphClockNs();
	uint64_t deadlineNs = lookedNs + (uint64_t)(timeoutS * 1e9);
	bool timedOut = false;
	gaps = InputGaps{};
	gaps.rate = rate;
	if (inputSkipHeader()) {
		int64_t bytes = inputAudioBytes();
		progressStart(bytes >= 0 ? (double)(bytes / 2) / (double)rate : -1.0, (double)rate);
		uint64_t sent = 0;
		int16_t s;
		while (halted.kind == ZARN_OK) {
			if (timeoutS > 0.0 && lookedNs >= deadlineNs) {
				timedOut = true;
				break;
			}
			gaps.next = i + 1;
			InputGot got = inputSampleWithin(&s, readDeadline);
			if (got == INPUT_END)
				break;
			if (got == INPUT_LATE) {
				if (!gaps.inGap)
					gaps.gaps++;
				gaps.inGap = true;
				for (int j = 0; j < GAP_FILL_SAMPLES && halted.kind == ZARN_OK; j++)
					i = ringSample(i, chainSample(0, &plan, &st));
				gaps.silent += GAP_FILL_SAMPLES;
				continue;
			}
			gaps.inGap = false;
			i = ringSample(i, chainSample(s, &plan, &st));
			played = true;
			gaps.limited = true;
			if (++sent % SAMPLES_PER_LAP == 1)
				progressTick(sent - 1, periphClockNs());
		}
		progressEnd();
	}
	inputClose();
	if (halted.kind != ZARN_OK)
		return halted;
	cleanWritten();
	if (timedOut) {
		// What the loop wrote ahead of the engine is not sent: the transmission ends now.
		reportLate();
		zarnHoldEnd();
		fprintf(stderr, "Time-out: the transmission ends after %g s\n", timeoutS);
		zarnReleaseEnd();
		return ZarnFailure{};
	}
	if (inputError() != 0) {
		reportLate();
		reportGaps();
		return readFailed(path, inputError());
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
	reportGaps();
	return ZarnFailure{};
}
