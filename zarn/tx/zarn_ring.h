// zarn's hold on the chip: the chip record, the peripheral window, the clock's switch, the locked
// pages, the divider table and the control-block ring that the DMA channel walks, paced by the
// PWM. Defined in zarn_ring.cpp; set up by the lifecycle (zarn.cpp), written by the sample loop
// (zarn_play.cpp). A step that can't go on returns its failure; it never ends the process.
#pragma once

#include "bcm283x.h"
#include "zarn_failure.h"

#include <cstdint>

// One locked 4096-byte page (or one control block inside one): the address the DMA engine uses,
// and the address in the process.
struct LockedPage {
	uint32_t phys;
	void *virt;
};

constexpr uint32_t LOCKED_PAGE_BYTES = 4096;

// The divider table on the constant page: word i holds the password and the divider C - 512 + i,
// C being the carrier's divider, so that word TABLE_CARRIER is the carrier itself.
constexpr int TABLE_WORDS = 1024;
constexpr int TABLE_CARRIER = 512;
constexpr uint32_t TABLE_CARRIER_BYTE = 4 * TABLE_CARRIER;
// The range of a wanted divider offset d in steps of 1/4096 around the carrier word that keeps
// both words of its pair in the table: the chain clips full-scale audio raised by the
// pre-emphasis here, and the settings refuse what would need more.
constexpr int STEP_MIN = 1 - TABLE_CARRIER;
constexpr int STEP_MAX = TABLE_WORDS - TABLE_CARRIER - 2;

// The ring: each sample period is split into subs sub-periods of four blocks each (delay,
// divider, delay, divider), 128 blocks a page. The number of sub-periods comes from a budget of
// blocks the engine walks a second (at most RING_BLOCKS_PER_SECOND_MOST, and at least the four a
// sample that one sub-period takes), at most RING_SUBS_MOST; the lap is sized by time, at least
// RING_LAP_S and RING_LAP_SAMPLES_LEAST samples.
constexpr int BLOCKS_PER_SUB = 4;
constexpr int RING_SUBS_MOST = 32;
constexpr int RING_BLOCKS_PER_SECOND_MOST = 800000;
constexpr double RING_LAP_S = 0.020;
constexpr int RING_LAP_SAMPLES_LEAST = 16;
constexpr int BLOCKS_PER_PAGE = (int)(LOCKED_PAGE_BYTES / CB_BYTES);
// The most blocks a lap holds: the budget's blocks in a lap, and one sample more for the lap's
// whole samples (the floor of samples at the lowest rates is far below it).
constexpr int RING_BLOCKS_MOST = 128 * BLOCKS_PER_PAGE;
constexpr int RING_PAGES_MOST = 1 + RING_BLOCKS_MOST / BLOCKS_PER_PAGE;

// The shape of a ring: its sub-periods a sample, its blocks a sample and a lap, and its memory
// (the divider table's page and the blocks' pages).
struct RingShape {
	int subs;
	int blocksPerSample;
	int samplesPerLap;
	int blocks;
	int pages;
	uint32_t bytes;
};
// The ring for rate samples a second within a budget of blocksPerSecond, and at most subsMost
// sub-periods a sample (a rate that is not positive, or a budget below four blocks a sample, gets
// one sub-period).
constexpr RingShape ringShape(float rate, int blocksPerSecond, int subsMost = RING_SUBS_MOST)
{
	double r = rate > 0.0f && rate <= 1e7f ? (double)rate : 1.0;
	double fit = (double)blocksPerSecond / (BLOCKS_PER_SUB * r);
	int most = subsMost >= 1 && subsMost < RING_SUBS_MOST ? subsMost : RING_SUBS_MOST;
	int subs = fit >= most ? most : fit >= 1.0 ? (int)fit : 1;
	int perSample = BLOCKS_PER_SUB * subs;
	double lapSamples = r * RING_LAP_S;
	int samples = (int)lapSamples;
	if (samples < lapSamples)
		samples++;
	if (samples < RING_LAP_SAMPLES_LEAST)
		samples = RING_LAP_SAMPLES_LEAST;
	if (samples > RING_BLOCKS_MOST / perSample)
		samples = RING_BLOCKS_MOST / perSample;
	int blocks = samples * perSample;
	int pages = 1 + (blocks + BLOCKS_PER_PAGE - 1) / BLOCKS_PER_PAGE;
	return RingShape{subs, perSample, samples, blocks, pages, (uint32_t)pages * LOCKED_PAGE_BYTES};
}
static_assert(ringShape(200000.0f, RING_BLOCKS_PER_SECOND_MOST).blocks <= RING_BLOCKS_MOST);
static_assert(ringShape(11025.0f, RING_BLOCKS_PER_SECOND_MOST).subs == 18);
static_assert(ringShape(48000.0f, RING_BLOCKS_PER_SECOND_MOST).subs == 4);
// The shape ringBuild builds and the sample loop writes: settingsApply sets it from the rate and
// the budget in force; the ring of 11025 samples a second at the full budget until then.
extern RingShape Ring;
// The noise shaping of general-purpose clock 0 that clockStart switches on (1, 2 or 3): zarnMain
// sets it from the options before the clock starts; 1 until then.
extern int ClockMash;

// The PWM's DREQ threshold as ringPacerStart sets it (PACER_DREQ, the register's reset value,
// unless the engine's measurement chose another): a paced word is asked for while the FIFO holds
// fewer words.
constexpr int PACER_DREQ = 7;
extern int PacerDreq;

// The chip zarn drives, as the seam tells it: set by chipTake alone; the BCM2835 until then.
extern const BcmChip *Chip;
// Takes the chip the seam tells (periphChip) as Chip, and returns it: nullptr, Chip unchanged, on a
// machine zarn can't drive. Called before the settings are checked, and again as the window is
// mapped.
const BcmChip *chipTake(void);

// Peripheral window (the latest successful mapping; its descriptor stays in the module).
extern volatile uint32_t *allof7e;

// The divider table, the last instruction page taken, and the control blocks of the ring.
extern LockedPage constPage;
extern LockedPage instrPage;
extern LockedPage instrs[RING_BLOCKS_MOST];  // Ring.blocks of them

// Bus address of the carrier's word in the divider table.
inline uint32_t carrierWordBus(void)
{
	return constPage.phys + TABLE_CARRIER_BYTE;
}

// Paced words a second on the chip: the ring's delay blocks move whole 32-bit words into the PWM
// FIFO, which the PWM drains one word every range (32) cycles of its clock, PLLD divided down to
// 250 MHz on every chip: 7812500.
double ringPacingWordHz(const BcmChip &chip);

// The carrier's divider in units of 1/4096 from the chip's PLLD (Chip's, without one), rounded to
// the nearest (not yet truncated: a frequency that is zero, negative or not a number gives a value
// the checks below refuse).
double carrierDivider(const BcmChip &chip, float freqMhz);
double carrierDivider(float freqMhz);
// The divider range has two levels. Every word of the table must be a divider the clock's field
// holds: setupDMA checks this much, because the signal path's table for 500 MHz (integer parts 0
// and 1) is built and played all the same. A carrier the user asks for must also give every word
// the integer part of at least 2 that one-stage noise shaping needs: the command line refuses
// others. Both take the divider from carrierDivider.
// With MASH 2 or 3 the clock divides by up to 1 or 3 more than DIVI + 1 and 1 or 3 less than DIVI,
// and needs DIVI of at least 3 or 5: dividerTableShapes with that stage asks so much of every word.
bool dividerTableFits(double divider);
bool dividerTableShapes(double divider, int mash = 1);
// The lowest and the highest carrier in MHz whose table dividerTableShapes accepts at that stage.
void carrierRange(double *lowestMhz, double *highestMhz, int mash = 1);

// Opens and maps the peripheral window, taking the chip again (chipTake): "can't open /dev/mem "
// when it can't be opened, nothing to say when it can't be mapped. The window is replaced only by
// a successful mapping.
ZarnFailure windowMap(void);
// Takes the chosen clock pin for general-purpose clock 0 (pinTake) and enables that clock
// (noise shaping of ClockMash's stage from PLLD), with whatever divider it holds.
void clockStart(void);
// Disables general-purpose clock 0, leaving the low 4 bits of source as its source, and gives the
// clock pin back its function from before (pinGiveBack).
void clockStop(int source);
// Writes one divider word of about 103.3 MHz + m steps of 1/4096 (scaled to the chip's PLLD).
void modulate(int m);
// Stops general-purpose clock 0 through the window already mapped, when there is one, and gives
// the clock pin back its function from before: register stores (and the record's unlink), safe in
// a signal or fault handler.
void clockOff(void);

// Takes one locked page with its page-map entry (periphAllocPage, periphLockPage,
// periphPageEntry): its bus address and its address in the process. A page the DMA engine can't
// use is refused: the carrier is stopped and every signal held back.
ZarnFailure ringLockPage(LockedPage *page, uint64_t *entry);

// Takes the memory and builds the table and the closed ring of Ring's shape for the carrier; every
// block holds the carrier with a delay of one word. The memory is one block of VideoCore memory
// (uncached, where the kernel never moves it) whenever /dev/vcio opens, its record kept for the
// next run (vcRecordKeep; a record that can't be written is a warning on standard error); on the BCM2835 without /dev/vcio, locked
// pages found through the page map. Memory or a carrier the ring can't use is refused: the carrier
// is stopped and every signal held back.
ZarnFailure ringBuild(float freq);
// Links the blocks of the ring anew in Ring's shape (no larger than the one ringBuild took memory
// for), every block on the carrier with a delay of one word, as ringBuild leaves them; the engine
// must not be running.
void ringLink(void);
// Stores the carrier's divider (the table's carrier word) into general-purpose clock 0's divider,
// so that the clock starts on the carrier before the engine's first write of it.
void ringCarrierDivider(void);
// The control blocks the ring's memory holds (the pages after the table's): what a chain of
// blocks timed on the engine may use before the ring is linked again.
int ringMemoryBlocks(void);
// Makes every store into the ring's memory visible to the engine (locked pages only).
void ringCleanAll(void);
// Starts the PWM clock and the PWM as the pacer (every register the pacing rests on written, the
// DREQ threshold PacerDreq).
void ringPacerStart(void);
// Starts the DMA channel on the ring just built (reset first).
void ringRun(void);
// Both: the pacer, then the channel.
void ringStart(void);
// The number of the ring's block at bus address bus, or -1 when it is none of them.
int ringBlockIndex(uint32_t bus);
// Makes the sample loop's stores into count blocks from block first on (round the ring) visible to
// the DMA engine: cleans them from the data cache on locked pages; nothing on VideoCore memory.
void ringClean(int first, int count);
// The checks of a running ring, once a lap: that the PWM and its clock still pace as set up (no
// one else has taken them), and on locked pages, that the kernel has moved none. A failed check
// stops the engine and the carrier at once and holds back every signal.
ZarnFailure ringCheck(void);
// A fault of the running ring that the sample loop found: every signal held back, the engine and
// the carrier stopped at once, the line returned as the failure.
ZarnFailure ringStopFor(const char *line);
// Resets the DMA channel and waits for it to let go of its block: false if it never did.
bool ringStop(void);
// Resets the DMA channel, through the window already mapped when there is one: one register
// store, no wait. With clockOff, what a signal handler does to take the carrier off the air.
void ringHalt(void);
// The normal way out (the exit handler): stops the ring (ringStop), switches general-purpose clock
// 0 off, then gives back every block of VideoCore memory. Memory that can't be given back (the
// engine did not let go, or the firmware refused) is said on standard output, with the reason;
// once all of it is back, the record of it is removed (vcRecordDrop; kept for the next run
// otherwise).
// Again after it has run, it does nothing more than the stops.
void ringTeardown(void);
// A fault's way out, where the normal one can't run: the ring reset and the clock off (register
// stores), the engine watched until it lets go (register reads, no sleep), then every block of
// VideoCore memory given back through the mailbox's ioctl (vcioReleaseAll), a failure said on
// standard output with write(2), and once all of it is back, the record of it removed
// (vcRecordDrop: unlink(2) only). Register accesses and system calls only: safe in a fault handler.
void ringFaultTeardown(void);
