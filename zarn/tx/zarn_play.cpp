// zarn's sample loop: the guarded writes into the ring's blocks, and playWav, which runs the chain
// over every sample of the input (zarn_input.h), never waiting for the input past the engine:
// when the input stalls, silence fills the ring ahead of the engine until it comes back. The
// watch on the engine: its progress against the system timer, once a second, with the holds
// lengthened or the paced words of a sample shortened to keep the sample clock, or the
// transmission ended where neither can.
#include "zarn_play.h"

#include "fatal.h"
#include "periph.h"
#include "zarn_engine.h"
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

// Where in the run each block lies, in sub-periods from the start (a delay block at the middle of
// its words), as the loop last wrote the block (the engine runs the block as written then): where
// the engine is in the run when it is on that block.
static double posAt[RING_BLOCKS_MOST];
static uint64_t subNow;  // the sub-period being written
static double posNow;    // the position of the block being written
// The holds written since the watch last looked, by their paced words (the last counts the longer):
// what the engine's time for each is weighed against when it falls behind.
static constexpr int HOLD_KINDS = 256;
static uint32_t holdsWritten[HOLD_KINDS];

static void watchClock(int e, uint64_t now);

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
	posAt[b] = posNow;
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
	watchClock(e, now);  // after the late laps are counted: a late lap is timed afresh
}

// The engine against the system timer: over windows of at least a second, where the engine is in
// the run (the sub-period of its block) against where the timer says it should be. The engine
// falls behind when the PWM FIFO runs dry (another bus master held the bus longer than the FIFO
// bridges, or the engine takes longer for a hold than the hold lasts): then the holds are
// lengthened where the engine is slower than its plan, and the paced words of each sample
// shortened by the share the engine loses, so that the samples keep their rate. Where the holds
// can't be long enough or the share is beyond CORRECTION_MOST, the transmission ends.
struct ClockWatch {
	bool started;
	uint64_t refUs;          // the reference: the timer, and where the engine was in the run
	double refPos;
	uint64_t lastUs;
	uint64_t nextNs;         // the next window's end on the loop's clock
	double lastLag;          // seconds the engine was behind at the last window
	double correction;       // the share of each sample's paced words taken off
	double worstPpm;         // the worst window's error before its correction
	double periodWords;      // the plan's paced words a sample, uncorrected
	int holdWords;           // the least hold as planned at the start
	uint64_t gapWindows;     // windows in which the PWM said its FIFO ran dry
	uint64_t lateLaps;       // the late laps when the reference was taken
	double lostS, spanS;     // the engine's losses (in seconds) and the time they were seen over,
	                         // since the holds were last set: their ratio is the share taken off
	bool settling;           // the holds were just set: the ring still plays a lap of the old ones
	bool lengthened;
};
static ClockWatch clockWatch;
// The window, the largest share taken off, and the FIFO's lead in the lag that is the position's
// own uncertainty (two sub-periods and the lead) before anything is done.
static constexpr uint64_t WINDOW_NS = 1000000000;
static constexpr double CORRECTION_MOST = 0.05;
// The first window is shorter: an engine that loses slots from the start is met early.
static constexpr uint64_t FIRST_WINDOW_NS = 250000000;
// A share lost beyond this is an engine slower than its plan, not the stalls of other bus masters.
static constexpr double LENGTHEN_FROM = 0.005;
static constexpr double FIFO_LEAD_WORDS = 32.0;

static uint64_t systemTimerUs(void)
{
	uint32_t hi = periphRead(allof7e, ST_CHI);
	uint32_t lo = periphRead(allof7e, ST_CLO);
	uint32_t again = periphRead(allof7e, ST_CHI);
	if (again != hi)
		lo = periphRead(allof7e, ST_CLO), hi = again;
	return (uint64_t)hi << 32 | lo;
}

static void applyCorrection(void)
{
	plan.subWords = clockWatch.periodWords * (1.0 - clockWatch.correction) / plan.subs;
}

// The load that makes the engine lose the share lost of the holds written: each hold of h paced
// words loses what two loads and h + 1 transfers take beyond h paced words (the FIFO's slack and
// the longer holds' catching up left out: the load found is at most the engine's).
static double loadForLoss(const uint32_t holds[HOLD_KINDS], double lost, double wordNs, double pacedNs)
{
	double total = 0.0;
	for (int h = 1; h < HOLD_KINDS; h++)
		total += (double)holds[h] * h * pacedNs;
	if (total <= 0.0)
		return 0.0;
	double lo = 0.0, hi = 1e5;
	for (int step = 0; step < 40; step++) {
		double load = 0.5 * (lo + hi), loss = 0.0;
		for (int h = 1; h < HOLD_KINDS; h++) {
			double over = 2.0 * load + (h + 1) * wordNs - h * pacedNs;
			if (over > 0.0)
				loss += (double)holds[h] * over;
		}
		(loss / total < lost ? lo : hi) = load;
	}
	return lo;
}

// The engine can't keep the bounds: the ring and the carrier stop, with the figures.
static void watchFailed(double ppm, const char *why)
{
	char line[600];
	snprintf(line, sizeof line, "the DMA engine fell behind the sample clock by %.0f ppm (%s): stopped; "
		 "zarn --measure says what the engine does, a lower sampling rate gives it longer holds",
		 ppm, why);
	halted = ringStopFor(line);
}

static void watchClock(int e, uint64_t now)
{
	ClockWatch &w = clockWatch;
	if (halted.kind != ZARN_OK)
		return;
	if (!w.started) {
		// From two laps into the run: the engine runs blocks the loop has written. Again after a
		// late lap, whose blocks the engine ran twice.
		if (subNow < 2 * (uint64_t)ringBlocks / BLOCKS_PER_SUB || posAt[e] == 0.0)
			return;
		w.started = true;
		w.refUs = w.lastUs = systemTimerUs();
		counts.clockReads++;
		w.refPos = posAt[e];
		w.lastLag = 0.0;
		w.lateLaps = watch.lateLaps;
		w.nextNs = now + FIRST_WINDOW_NS;
		return;
	}
	if (now < w.nextNs)
		return;
	if (watch.lateLaps != w.lateLaps) {
		w.started = false;
		return;
	}
	w.nextNs = now + WINDOW_NS;
	uint64_t us = systemTimerUs();
	uint32_t holdsSeen[HOLD_KINDS];
	memcpy(holdsSeen, holdsWritten, sizeof holdsSeen);
	memset(holdsWritten, 0, sizeof holdsWritten);
	counts.clockReads++;
	if ((periphRead(allof7e, PWM_STA) & PWM_STA_GAPO1) != 0) {
		w.gapWindows++;
		periphWrite(allof7e, PWM_STA, PWM_STA_GAPO1);
	}
	double spanS = (double)(us - w.lastUs) * 1e-6;
	if (spanS <= 0.0)
		return;
	double subS = 1.0 / ((double)plan.rate * plan.subs);
	double lag = (double)(us - w.refUs) * 1e-6 - (posAt[e] - w.refPos) * subS;
	double drift = (lag - w.lastLag) / spanS;  // what the engine lost, less what is taken off
	w.lastUs = us;
	w.lastLag = lag;
	if (w.settling) {
		// The first window after new holds: the lap written before them, and the FIFO filling
		// again, are not what the engine loses with them. The run is timed afresh from here.
		w.settling = false;
		w.started = false;
		return;
	}
	double band = (2.0 * plan.subWords + FIFO_LEAD_WORDS) / ringPacingWordHz(*Chip);
	if (w.correction == 0.0 && std::fabs(lag) <= band)
		return;  // within what the engine's position tells
	double lost = w.correction + drift;  // the share of the paced words the engine loses
	w.lostS += lost * spanS;
	w.spanS += spanS;
	if (std::fabs(drift) * 1e6 > w.worstPpm)
		w.worstPpm = std::fabs(drift) * 1e6;
	// An engine that loses far more than the sample clock's bound is slower than its plan: every
	// hold takes it longer than the hold lasts. The load it takes now, from what it loses, gives
	// the holds it needs; the run is timed afresh from there.
	if (lost > LENGTHEN_FROM) {
		double W = 1e9 / ringPacingWordHz(*Chip), T = EngineMeasured.wordNs;
		double load = loadForLoss(holdsSeen, lost, T, W);
		if (load < EngineMeasured.loadNs)
			load = EngineMeasured.loadNs;
		int hold = engineHoldWords(load, EngineMeasured.spreadNs, T, W, ENGINE_WATCH_MARGIN);
		int dreq = engineDreq(load, EngineMeasured.spreadNs, T, W);
		if (dreq > EngineMeasured.dreqMost)
			dreq = EngineMeasured.dreqMost;
		double subWords = w.periodWords / plan.subs;
		if (hold < 0 || 2.0 * hold > subWords) {
			char why[200];
			snprintf(why, sizeof why, "its block load is now about %.0f ns and needs holds of %d paced "
				 "words, more than half of a sub-period of %.1f", load, hold, subWords);
			watchFailed(lost * 1e6, why);
			return;
		}
		if (hold > (int)plan.holdLeast || dreq > PacerDreq) {
			// What was lost was the engine's slowness: nothing is taken off from here, and the
			// run is timed afresh.
			if (hold > (int)plan.holdLeast)
				plan.holdLeast = hold;
			if (dreq > PacerDreq)
				engineSetDreq(dreq);
			w.lengthened = true;
			w.settling = true;
			w.correction = w.lostS = w.spanS = 0.0;
			applyCorrection();
			return;
		}
	}
	if (lost > CORRECTION_MOST) {
		watchFailed(lost * 1e6, "the PWM FIFO runs dry more than the paced words can make up");
		return;
	}
	// What the engine loses, on average since the holds were set, is taken off each sample's paced
	// words, so that the samples keep their rate (what was lost before stays lost: the run is that
	// much later, not faster).
	w.correction = w.lostS / w.spanS;
	if (w.correction < 0.0)
		w.correction = 0.0;  // never faster than the PWM
	applyCorrection();
}

// What the watch did, once, on standard error; nothing when it did nothing.
static void reportClock(void)
{
	const ClockWatch &w = clockWatch;
	if (w.correction == 0.0 && !w.lengthened)
		return;
	zarnHoldEnd();
	fprintf(stderr, "Warning: the DMA engine fell behind the sample clock by up to %.0f ppm (the PWM FIFO ran "
			"dry in %llu s of the run); ",
		w.worstPpm, (unsigned long long)w.gapWindows);
	if (w.lengthened)
		fprintf(stderr, "the holds were lengthened from %d to %.0f paced words; ", w.holdWords, plan.holdLeast);
	fprintf(stderr, "%.0f ppm of each sample's paced words were taken off to keep its rate\n",
		w.correction * 1e6);
	zarnReleaseEnd();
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
	for (int j = 0; j < plan.subs; j++, subNow++) {
		const ChainOut &o = subs[j];
		double sub = (double)subNow, per = 1.0 / (double)(o.words[0] + o.words[1]);
		posNow = sub;
		ringWrite(i + 1, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.step[0]);
		posNow = sub + 0.5 * o.words[0] * per;
		ringWrite(i + 2, CB_TXFR_LEN, 4 * o.words[0]);
		posNow = sub + o.words[0] * per;
		ringWrite(i + 3, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.step[1]);
		i += BLOCKS_PER_SUB;
		if (i == ringBlocks)
			i = 0;
		posNow = sub + (o.words[0] + 0.5 * o.words[1]) * per;
		ringWrite(i, CB_TXFR_LEN, 4 * o.words[1]);
		holdsWritten[o.words[0] < HOLD_KINDS ? o.words[0] : HOLD_KINDS - 1]++;
		holdsWritten[o.words[1] < HOLD_KINDS ? o.words[1] : HOLD_KINDS - 1]++;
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
	subNow = 1;
	for (int k = 0; k < ringBlocks; k++)
		posAt[k] = 0.0;
	memset(holdsWritten, 0, sizeof holdsWritten);
	clockWatch = ClockWatch{};
	clockWatch.periodWords = plan.periodWords;
	clockWatch.holdWords = (int)plan.holdLeast;
	clockWatch.nextNs = 0;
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
		reportClock();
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
	reportClock();
	return ZarnFailure{};
}

const PlayCounts &playCounts(void)
{
	return counts;
}
