// zarn's sample loop: the guarded writes into the ring's blocks, and playWav, which runs the chain
// over every sample of the input (zarn_input.h), never waiting for the input past the engine:
// when the input stalls, silence fills the ring ahead of the engine until it comes back.
#include "zarn_play.h"

#include "fatal.h"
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
// The ring's blocks (Ring.blocks, as ringBuild built them), for the run.
static int ringBlocks;
// The chain's plan of the run (it holds the frequencies of the whole table).
static ChainPlan plan;

// The blocks written since the last clean: a run of the ring from dirtyFirst (the loop writes
// them in ring order).
static int dirtyFirst;
static int dirtyCount;
// Blocks written between two cleans at most: four pages, far less than the lap the engine takes
// to come round to them.
static constexpr int CLEAN_BLOCKS = 4 * BLOCKS_PER_PAGE;

// The blocks from the next one the loop writes up to the engine's (not included), as the engine's
// position last read said: blocks the engine has left and comes round to only a lap later, which
// the loop writes without reading the position again. The engine moves on, never back, so the run
// only grows while the loop writes it; it is read again when the run is used up.
static int freeRun;
// What each block's rewritten field holds (SOURCE_AD of a divider block, TXFR_LEN of a delay
// block), as the loop wrote it last: a value that is already there is not stored again.
static uint32_t written[RING_BLOCKS_MOST];
// The loop's cost: the stores into the ring and those it saved, the reads of the engine's
// position and of the clock.
static PlayCounts counts;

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

static void watchEngine(int next, uint32_t conblk);

// Reads the engine's position until it has left block b, and sets the free run from b on; cleans
// what was written before each wait and checks the ring on the way; false when a check has
// stopped the ring. An engine that is on none of the ring's blocks (stopped) gives a run of b
// alone.
[[gnu::noinline]] static bool ringWaitLeft(int b)
{
	for (;;) {
		uint32_t conblk = periphRead(allof7e, conblkReg);
		counts.positionReads++;
		watchEngine(b, conblk);
		if (conblk != instrs[b].phys) {
			int e = ringBlockIndex(conblk);
			freeRun = e < 0 ? 1 : (e - b + ringBlocks) % ringBlocks;
			return true;
		}
		cleanWritten();
		periphSleepUs(1000);
		zarnEndPoint();
		if (++waitsSinceCheck >= WAITS_PER_CHECK) {
			checkRing();
			if (halted.kind != ZARN_OK)
				return false;
		}
	}
}

// Stores the rewritten field of block b once the engine has left that block (the position read
// kept out of line: once a run of blocks). The check and the store are not one step: an engine that
// came round a whole lap in between (a late lap) may run the block once more with its old value.
static inline void ringWrite(int b, int field, uint32_t value)
{
	if (halted.kind != ZARN_OK || (freeRun <= 0 && !ringWaitLeft(b)))
		return;
	freeRun--;
	if (written[b] == value) {
		counts.storesSaved++;
		return;
	}
	written[b] = value;
	((volatile uint32_t *)instrs[b].virt)[field] = value;
	counts.ringStores++;
	if (dirtyCount == 0)
		dirtyFirst = b;
	int d = b - dirtyFirst;
	dirtyCount = (d < 0 ? d + ringBlocks : d) + 1;
}

// The engine and the loop: the engine runs round the ring at its own pace, and the loop must
// rewrite every block after the engine leaves it and before it comes round again. lead counts
// the blocks from the next one the loop writes to the engine's, unwrapped: at a lap's blocks or
// more the engine has come round to blocks not yet rewritten and played a lap's old samples again
// (a late lap). Looked at whenever the loop reads the engine's position; between two looks the
// engine has moved the blocks between its two positions, and as many whole laps more as the time
// gone by says.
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

static void watchEngine(int next, uint32_t conblk)
{
	const int N = ringBlocks;
	int e = ringBlockIndex(conblk);
	uint64_t now = periphClockNs();
	counts.clockReads++;
	lookedNs = now;
	if (e < 0) {
		watch.known = false;  // stopped, or on another ring
		return;
	}
	if (!watch.known) {
		watch.lead = (e - next + N) % N;
	} else {
		int moved = (e - watch.block + N) % N;
		double expected = (double)(now - watch.ns) / watch.lapNs * N;
		int64_t laps = llround((expected - moved) / N);
		int wrote = (next - watch.next + N) % N;
		watch.lead += moved + (laps > 0 ? laps : 0) * N - wrote;
		if (watch.lead < 0)
			watch.lead = 0;
		if (watch.lead >= N) {
			watch.lateLaps += (uint64_t)(watch.lead / N);
			watch.lead %= N;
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

// When the wait for the input must end: half a lap before the engine comes round to the block the
// loop writes next. No limit before the first sample, nor while the engine can't be seen.
static uint64_t readDeadline(void)
{
	if (!gaps.limited)
		return UINT64_MAX;
	watchEngine(gaps.next, periphRead(allof7e, conblkReg));
	counts.positionReads++;
	if (!watch.known)
		return UINT64_MAX;
	double leftNs = (double)(ringBlocks - watch.lead) / ringBlocks * watch.lapNs - watch.lapNs / 2;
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

// The sub-periods of one sample, as the chain gives them.
static ChainOut subs[RING_SUBS_MOST];

// Writes one sample's sub-periods into the ring from position i (blocks i+1 .. i+4 each) and
// returns the next position: the first word, its hold, the second word, its hold. A hold is a
// whole number of 32-bit words (the PWM FIFO takes words), at least one.
static int ringSample(int i)
{
	zarnEndPoint();
	uint32_t carrierWord = carrierWordBus();
	for (int j = 0; j < plan.subs; j++) {
		const ChainOut &o = subs[j];
		ringWrite(i + 1, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.step[0]);
		ringWrite(i + 2, CB_TXFR_LEN, 4 * o.words[0]);
		ringWrite(i + 3, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.step[1]);
		i += BLOCKS_PER_SUB;
		if (i == ringBlocks)
			i = 0;
		ringWrite(i, CB_TXFR_LEN, 4 * o.words[1]);
	}
	if (halted.kind != ZARN_OK)
		return i;  // the ring is stopped: nothing more to clean or check
	if (dirtyCount >= CLEAN_BLOCKS)
		cleanWritten();
	if (i == 0)
		checkRing();  // a lap written
	return i;
}

// One sample through the chain into the ring.
static int playSample(int i, int16_t s, ChainState *st)
{
	chainSample(s, &plan, st, subs);
	return ringSample(i);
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
	// The ring as it was built: its blocks, and the field of each that the loop rewrites.
	ringBlocks = Ring.blocks;
	FATAL_ASSERT(plan.subs * BLOCKS_PER_SUB == Ring.blocksPerSample);
	for (int k = 0; k < ringBlocks; k++)
		written[k] = ((volatile uint32_t *)instrs[k].virt)[k % 2 == 0 ? CB_TXFR_LEN : CB_SOURCE_AD];
	freeRun = 0;
	counts = PlayCounts{};
	ChainState st = chainStart(&plan);
	int i = 0;
	bool played = false;
	dirtyCount = 0;
	waitsSinceCheck = 0;
	halted = ZarnFailure{};
	watch = EngineWatch{};
	watch.lapNs = Ring.samplesPerLap * 1e9 / (double)rate;
	const int lapSamples = Ring.samplesPerLap;
	// Where the system allows it, nothing but the kernel's own work comes before the loop;
	// elsewhere it carries on as it is.
	zarnEndPoint();
	periphRealtime();
	// The time-out counts from here, the ring running: the loop looks at the clock once a sample
	// (watchEngine), and stops there once it is past.
	double timeoutS = settings.options.timeoutS;
	lookedNs = periphClockNs();
	counts.clockReads++;
	uint64_t deadlineNs = lookedNs + (uint64_t)(timeoutS * 1e9);
	bool timedOut = false;
	gaps = InputGaps{};
	gaps.rate = rate;
	if (inputSkipHeader()) {
		int64_t bytes = inputAudioBytes();
		progressStart(bytes >= 0 ? (double)(bytes / 2) / (double)rate : -1.0, (double)rate);
		uint64_t sent = 0;
		int lapLeft = 0;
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
				for (int j = 0; j < lapSamples / 4 && halted.kind == ZARN_OK; j++)
					i = playSample(i, 0, &st);
				gaps.silent += (uint64_t)(lapSamples / 4);
				continue;
			}
			gaps.inGap = false;
			i = playSample(i, s, &st);
			played = true;
			gaps.limited = true;
			++sent;
			if (++lapLeft == lapSamples)
				lapLeft = 0;
			if (lapLeft == 1) {
				progressTick(sent - 1, periphClockNs());
				counts.clockReads++;
			}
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
		for (int j = 0; j < lapSamples && halted.kind == ZARN_OK; j++)
			i = playSample(i, 0, &st);
	}
	if (halted.kind != ZARN_OK)
		return halted;
	cleanWritten();
	reportLate();
	reportGaps();
	return ZarnFailure{};
}

const PlayCounts &playCounts(void)
{
	return counts;
}
