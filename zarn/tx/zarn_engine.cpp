// The DMA engine measured before the carrier, and the ring sized from it: chains of control blocks
// on the ring's memory, each ending with a NEXTCONBK of 0, timed by the system timer's count that
// the engine copies into the blocks' own reserved words; the plan of holds, sub-periods and DREQ;
// the lines that say what was measured and chosen. State: the latest figures.
#include "zarn_engine.h"

#include "periph.h"
#include "zarn_chain.h"
#include "zarn_ring.h"

#include <cmath>
#include <cstdio>
#include <cstring>

EngineFigures EngineMeasured;

// The blocks of one unpaced chain, and how many times each kind is run.
static constexpr int CHAIN_BLOCKS_MOST = 2048;
static constexpr int CHAIN_RUNS = 4;
// Paced words of one block (its TXFR_LEN at most 65532 bytes on every channel), and the words that
// fill the FIFO before the first time stamp.
static constexpr uint32_t PACED_BLOCK_WORDS = 16383;
static constexpr uint32_t PACED_FILL_WORDS = 64;
// The longest a chain may take before it is taken as stuck: its blocks at 100 us each.
static constexpr double CHAIN_US_PER_BLOCK_MOST = 100.0;
// Polls of the channel while a chain runs.
static constexpr unsigned POLL_US = 50;
// The deepest DREQ threshold tried, and how long each threshold is tried for a write error.
static constexpr int DREQ_MOST = 15;
static constexpr double DREQ_PROBE_S = 0.002;

// The reserved words of block k: where a time stamp lands, and a zero word to copy.
static volatile uint32_t *cbWords(int k)
{
	return (volatile uint32_t *)instrs[k].virt;
}
static uint32_t stampBus(int k)
{
	return instrs[k].phys + 4 * CB_RESERVED0;
}
static uint32_t zeroBus(int k)
{
	return instrs[k].phys + 4 * CB_RESERVED1;
}

static void setBlock(int k, uint32_t ti, uint32_t src, uint32_t dst, uint32_t len, uint32_t next)
{
	volatile uint32_t *cb = cbWords(k);
	cb[CB_TI] = ti;
	cb[CB_SOURCE_AD] = src;
	cb[CB_DEST_AD] = dst;
	cb[CB_TXFR_LEN] = len;
	cb[CB_STRIDE] = 0;
	cb[CB_NEXTCONBK] = next;
	cb[CB_RESERVED0] = 0;
	cb[CB_RESERVED1] = 0;
}

// Block k copies the system timer's low word into its own reserved word.
static void setStamp(int k, int next)
{
	setBlock(k, TI_RING_DIVIDER, Chip->periphBus + ST_CLO, stampBus(k), 4, next < 0 ? 0 : instrs[next].phys);
}

static uint32_t stampOf(int k)
{
	return cbWords(k)[CB_RESERVED0];
}

// Runs the chain from block 0 until the engine reaches its end (CONBLK_AD 0); false when it does
// not within its time.
static bool runChain(int blocks, double expectUs)
{
	int ch = Chip->dmaChannel;
	ringCleanAll();
	periphWrite(allof7e, dmaReg(ch, DMA_CS), DMA_CS_RESET);
	periphWrite(allof7e, dmaReg(ch, DMA_CONBLK_AD), 0);
	periphWrite(allof7e, dmaReg(ch, DMA_CONBLK_AD), instrs[0].phys);
	periphWrite(allof7e, dmaReg(ch, DMA_CS), DMA_CS_PANIC_PRIORITY(15) | DMA_CS_PRIORITY(15) | DMA_CS_ACTIVE);
	double limitUs = expectUs + CHAIN_US_PER_BLOCK_MOST * blocks;
	bool ended = false;
	for (double waited = 0.0; waited <= limitUs; waited += POLL_US) {
		periphSleepUs(POLL_US);
		if (periphRead(allof7e, dmaReg(ch, DMA_CONBLK_AD)) == 0) {
			ended = true;
			break;
		}
	}
	periphWrite(allof7e, dmaReg(ch, DMA_CS), DMA_CS_RESET);
	ringCleanAll();  // what the engine wrote is read from memory, not from a stale line
	return ended;
}

// The unpaced chains' figures, summed over the runs: a block of stamps throughout (each block's
// own time, and the longest), and a stamp, blocks of one or of two words into GPSET0 (0 sets no
// pin), a stamp.
struct Unpaced {
	double stampUs, oneUs, twoUs;  // per block, summed over the runs
	uint32_t longestUs;            // the largest step between two stamps
	bool plausible;
};

static bool chainOfStamps(int n, Unpaced *u)
{
	for (int k = 0; k < n; k++)
		setStamp(k, k + 1 < n ? k + 1 : -1);
	if (!runChain(n, 0.0))
		return false;
	uint32_t first = stampOf(0), last = stampOf(n - 1);
	for (int k = 1; k < n; k++) {
		uint32_t step = stampOf(k) - stampOf(k - 1);
		if (step > 0x80000000u)
			u->plausible = false;  // the count went back: not what the engine wrote
		else if (step > u->longestUs)
			u->longestUs = step;
	}
	if (first == 0)
		u->plausible = false;  // the word as the program left it: the stamp was not read back
	u->stampUs += (double)(last - first) / (n - 1);
	return true;
}

// Blocks 1 .. n-2 each write words zero words into GPSET0: the time of one, less the one stamp in
// the span measured.
static bool chainOfCopies(int n, uint32_t words, double stampUs, double *sumUs, Unpaced *u)
{
	const uint32_t gpset = Chip->periphBus + GPSET0;
	setStamp(0, 1);
	for (int k = 1; k < n - 1; k++)
		setBlock(k, TI_RING_DIVIDER, zeroBus(k), gpset, 4 * words, instrs[k + 1].phys);
	setStamp(n - 1, -1);
	if (!runChain(n, 0.0))
		return false;
	uint32_t span = stampOf(n - 1) - stampOf(0);
	if (stampOf(0) == 0 || span > 0x80000000u)
		u->plausible = false;
	*sumUs += ((double)span - stampUs) / (n - 2);
	return true;
}

// Paced words into the PWM FIFO: a fill of the FIFO, a stamp, blocks of paced words, a stamp; the
// PWM's write error read after. The time of one paced word.
static bool chainPaced(double seconds, double wordHz, double *wordNs, bool *overflow, bool *plausible)
{
	const uint32_t fifo = Chip->periphBus + PWM_FIF1;
	const uint32_t src = carrierWordBus();
	double words = seconds * wordHz;
	int most = ringMemoryBlocks() - 3;
	int blocks = (int)std::ceil(words / PACED_BLOCK_WORDS);
	if (blocks < 1)
		blocks = 1;
	if (blocks > most)
		blocks = most;
	uint32_t each = (uint32_t)std::ceil(words / blocks);
	if (each > PACED_BLOCK_WORDS)
		each = PACED_BLOCK_WORDS;
	setBlock(0, TI_RING_DELAY, src, fifo, 4 * PACED_FILL_WORDS, instrs[1].phys);
	setStamp(1, 2);
	for (int k = 2; k < 2 + blocks; k++)
		setBlock(k, TI_RING_DELAY, src, fifo, 4 * each, instrs[k + 1].phys);
	setStamp(2 + blocks, -1);
	periphWrite(allof7e, PWM_STA, PWM_STA_CLEAR_ALL);
	double expectUs = (double)(each * blocks + PACED_FILL_WORDS) / wordHz * 1e6;
	if (!runChain(blocks + 3, expectUs))
		return false;
	*overflow = (periphRead(allof7e, PWM_STA) & PWM_STA_WERR1) != 0;
	periphWrite(allof7e, PWM_STA, PWM_STA_CLEAR_ALL);
	uint32_t span = stampOf(2 + blocks) - stampOf(1);
	if (stampOf(1) == 0 || span == 0 || span > 0x80000000u)
		*plausible = false;  // paced words take time on any engine
	*wordNs = (double)span * 1e3 / ((double)each * blocks);
	return true;
}

void engineSetDreq(int dreq)
{
	PacerDreq = dreq;
	periphWrite(allof7e, PWM_DMAC, PWM_DMAC_ENAB | PWM_DMAC_PANIC(7) | PWM_DMAC_DREQ((uint32_t)dreq));
}

// The FIFO's words that bridge the longest stall seen with the loads and transfers of the two
// blocks around it.
int engineDreq(double loadNs, double spreadNs, double wordNs, double pacedNs)
{
	double bridge = spreadNs + 2.0 * (loadNs + wordNs);
	int want = (int)std::ceil(bridge * (1.0 + ENGINE_MARGIN) / pacedNs);
	return want < PACER_DREQ ? PACER_DREQ : want > DREQ_MOST ? DREQ_MOST : want;
}

static ZarnFailure stuck(const char *what)
{
	ZarnFailure f{ZARN_FAIL_CHIP, {}};
	snprintf(f.line, sizeof f.line, "the DMA engine did not finish a chain of %s while zarn timed it: "
		 "stopped before the carrier", what);
	return f;
}

ZarnFailure engineMeasure(EngineFigures *f, double pacedSeconds)
{
	*f = EngineFigures{};
	int n = ringMemoryBlocks();
	if (n > CHAIN_BLOCKS_MOST)
		n = CHAIN_BLOCKS_MOST;
	Unpaced u{0.0, 0.0, 0.0, 0, true};
	for (int run = 0; run < CHAIN_RUNS; run++) {
		if (!chainOfStamps(n, &u))
			return stuck("time stamps");
		double stampUs = u.stampUs / (run + 1);
		if (!chainOfCopies(n, 1, stampUs, &u.oneUs, &u))
			return stuck("one-word blocks");
		if (!chainOfCopies(n, 2, stampUs, &u.twoUs, &u))
			return stuck("two-word blocks");
	}
	double one = u.oneUs / CHAIN_RUNS * 1e3, two = u.twoUs / CHAIN_RUNS * 1e3;
	double stamp = u.stampUs / CHAIN_RUNS * 1e3;
	f->wordNs = two > one ? two - one : 0.0;
	f->loadNs = one > f->wordNs ? one - f->wordNs : 0.0;
	// A step of s of the 1 us count is a block of (s - 1) to (s + 1) us: one of about s - 0.5 us at
	// least, beyond its own time, is a stall.
	f->spreadNs = u.longestUs >= 2 ? ((double)u.longestUs - 0.5) * 1e3 - stamp : 0.0;
	if (f->spreadNs < 0.0)
		f->spreadNs = 0.0;

	const double wordHz = ringPacingWordHz(*Chip);
	const double nominalNs = 1e9 / wordHz;
	// The deepest threshold the FIFO takes without a write error (short chains from DREQ_MOST
	// down), then the one the engine's loads and stalls ask for, no deeper, timed over pacedSeconds.
	double pacedNs = 0.0;
	bool overflow = true, plausible = true;
	int most = DREQ_MOST;
	for (; most >= 1; most--) {
		engineSetDreq(most);
		if (!chainPaced(DREQ_PROBE_S, wordHz, &pacedNs, &overflow, &plausible))
			return stuck("paced words");
		if (!overflow)
			break;
	}
	if (most < 1)
		most = PACER_DREQ;  // a write error at every threshold: the PWM's reset value, said below
	int dreq = engineDreq(f->loadNs, f->spreadNs, f->wordNs, nominalNs);
	engineSetDreq(dreq < most ? dreq : most);
	if (!chainPaced(pacedSeconds, wordHz, &pacedNs, &overflow, &plausible))
		return stuck("paced words");
	f->dreqMost = most;
	f->overflow = overflow;
	f->pacedNs = pacedNs;
	f->pacedSeconds = pacedSeconds;
	f->clockPpm = pacedNs > 0.0 ? (nominalNs / pacedNs - 1.0) * 1e6 : 0.0;
	if (!u.plausible || !plausible) {
		// The stamps didn't read back as the engine wrote them (a cached page): the ring keeps its
		// least hold, sized for the engine as estimated.
		fprintf(stderr, "Warning: the DMA engine's time stamps read back wrong; the ring is sized "
				"without its measurement\n");
		*f = EngineFigures{};
		f->pacedNs = nominalNs;
		f->pacedSeconds = pacedSeconds;
	}
	EngineMeasured = *f;
	ringLink();
	return ZarnFailure{};
}

int engineHoldWords(double loadNs, double spreadNs, double wordNs, double pacedNs, double loadMargin)
{
	double load = loadNs * (1.0 + loadMargin), word = wordNs * (1.0 + ENGINE_WORD_MARGIN);
	if (word >= pacedNs)
		return -1;  // the engine can't keep the pace at all
	// h words last h x paced; the engine needs two loads, the stall, and h + 1 transfers.
	double h = std::ceil((2.0 * load + spreadNs + word) / (pacedNs - word));
	return h < HOLD_WORDS_LEAST ? (int)HOLD_WORDS_LEAST : h > 1e6 ? -1 : (int)h;
}

EnginePlan enginePlan(const EngineFigures &f, float rate, int blocksPerSecond)
{
	EnginePlan p{};
	double pacedNs = f.pacedNs > 0.0 ? f.pacedNs : 1e9 / ringPacingWordHz(*Chip);
	p.dreq = PacerDreq;
	p.periodWords = ringPacingWordHz(*Chip) / (double)rate;
	p.holdWords = engineHoldWords(f.loadNs, f.spreadNs, f.wordNs, pacedNs);
	int budgetSubs = ringShape(rate, blocksPerSecond).subs;
	if (p.holdWords < 0) {
		p.fits = false;
		p.highestRate = 0;
		return p;
	}
	int subs = (int)(p.periodWords / (2.0 * p.holdWords));
	p.highestRate = (int)(ringPacingWordHz(*Chip) / (2.0 * p.holdWords));
	// Between a hold's last paced word and the next hold's first the engine loads two blocks and
	// moves a word: the FIFO must bridge that with what it holds (the threshold's words and the one
	// the PWM sends), or it runs dry at every change.
	p.fifoShort = f.pacedNs > 0.0 && std::ceil(2.0 * (f.loadNs + f.wordNs) / pacedNs) > p.dreq + 1;
	p.fits = subs >= 1 && !p.fifoShort;
	p.subs = subs < 1 ? 1 : subs < budgetSubs ? subs : budgetSubs;
	return p;
}

static const char *dreqNote(const EngineFigures &f)
{
	return f.overflow ? " (the FIFO overflowed at every threshold)" : "";
}

void engineSay(const EngineFigures &f, const EnginePlan &p)
{
	fprintf(stderr, "DMA engine: block load %.0f ns (spread %.0f ns), word %.0f ns, sample clock %+.1f ppm "
			"over %g s; %d sub-period%s a sample, least hold %d words, DREQ %d%s\n",
		f.loadNs, f.spreadNs, f.wordNs, f.clockPpm, f.pacedSeconds, p.subs, p.subs == 1 ? "" : "s",
		p.holdWords, p.dreq, dreqNote(f));
}

ZarnFailure engineRefusal(const EngineFigures &f, const EnginePlan &p, float rate)
{
	ZarnFailure r{ZARN_FAIL_CHIP, {}};
	if (p.fifoShort) {
		snprintf(r.line, sizeof r.line, "the DMA engine is too slow for the PWM's FIFO: block load %.0f ns "
			 "(spread %.0f ns), word %.0f ns; two loads and their transfers take %.0f ns, longer than the %d "
			 "paced words of %.1f ns that the FIFO holds at its deepest threshold, so it would run dry at "
			 "every change of divider; nothing was transmitted",
			 f.loadNs, f.spreadNs, f.wordNs, 2.0 * (f.loadNs + f.wordNs), p.dreq, f.pacedNs);
		return r;
	}
	if (p.holdWords < 0) {
		snprintf(r.line, sizeof r.line, "the DMA engine is too slow to pace the ring: block load %.0f ns "
			 "(spread %.0f ns), word %.0f ns, against a paced word of %.1f ns; nothing was transmitted",
			 f.loadNs, f.spreadNs, f.wordNs, f.pacedNs);
		return r;
	}
	snprintf(r.line, sizeof r.line, "the DMA engine is too slow for %g samples a second: block load %.0f ns "
		 "(spread %.0f ns), word %.0f ns need holds of at least %d paced words, and a sample of %.1f "
		 "holds two of at most %.0f; the highest sampling rate it keeps is %d Hz; nothing was transmitted",
		 (double)rate, f.loadNs, f.spreadNs, f.wordNs, p.holdWords, p.periodWords, std::floor(p.periodWords / 2),
		 p.highestRate);
	return r;
}

void engineMeasureLine(const EngineFigures &f, const EnginePlan &p, double freqMhz, float rate)
{
	printf("measure: chip %s, PLLD %.0f MHz, DMA channel %d, block load %.0f ns (spread %.0f ns), word %.0f ns, "
	       "sample clock %+.1f ppm over %g s; at %g MHz and %g Hz: ",
	       Chip->name, Chip->plldHz / 1e6, Chip->dmaChannel, f.loadNs, f.spreadNs, f.wordNs, f.clockPpm,
	       f.pacedSeconds, freqMhz, (double)rate);
	if (p.fits)
		printf("%d sub-period%s, least hold %d words, DREQ %d%s\n", p.subs, p.subs == 1 ? "" : "s", p.holdWords,
		       p.dreq, dreqNote(f));
	else if (p.fifoShort)
		printf("too slow (two block loads outlast the PWM's FIFO at DREQ %d)\n", p.dreq);
	else if (p.holdWords < 0)
		printf("the engine can't pace the ring\n");
	else
		printf("too slow (least hold %d words; the highest sampling rate it keeps is %d Hz)\n", p.holdWords,
		       p.highestRate);
}
