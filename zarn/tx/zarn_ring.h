// zarn's hold on the chip: the peripheral window, the clock pin, the locked pages, the divider
// table and the control-block ring that the DMA channel walks, paced by the PWM. Defined in
// zarn_ring.cpp; set up through setupDMA (zarn.cpp), written by the sample loop (zarn_play.cpp).
#pragma once

#include "bcm283x.h"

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

// The ring: four blocks a sample (delay, divider, delay, divider), 128 blocks a page.
constexpr int RING_BLOCKS = 1024;
constexpr int BLOCKS_PER_SAMPLE = 4;
constexpr int SAMPLES_PER_LAP = RING_BLOCKS / BLOCKS_PER_SAMPLE;
constexpr int BLOCKS_PER_PAGE = (int)(LOCKED_PAGE_BYTES / CB_BYTES);
// The ring's memory: the divider table's page and the blocks' eight.
constexpr int RING_PAGES = 1 + RING_BLOCKS / BLOCKS_PER_PAGE;
constexpr uint32_t RING_MEMORY_BYTES = RING_PAGES * LOCKED_PAGE_BYTES;

// The chip zarn drives, as the seam tells it (periphChip): taken by zarnMain before the settings
// are checked, and again as the window is mapped; the BCM2835 until then.
extern const BcmChip *Chip;

// Peripheral window and its descriptor (the latest successful open and map).
extern int mem_fd;
extern volatile uint32_t *allof7e;

// The divider table, the last instruction page taken, and the control blocks of the ring.
extern LockedPage constPage;
extern LockedPage instrPage;
extern LockedPage instrs[RING_BLOCKS];

// Bus address of the carrier's word in the divider table.
inline uint32_t carrierWordBus(void)
{
	return constPage.phys + TABLE_CARRIER_BYTE;
}

// Paced words a second: the ring's delay blocks move whole 32-bit words into the PWM FIFO, which
// the PWM drains one word every range (32) cycles of its clock, PLLD divided down to 250 MHz on
// every chip: 7812500.
double ringPacingWordHz(void);

// The carrier's divider in units of 1/4096 from PLLD, rounded to the nearest (not yet truncated:
// a frequency that is zero, negative or not a number gives a value the checks below refuse).
double carrierDivider(float freqMhz);
// The divider range has two levels. Every word of the table must be a divider the clock's field
// holds: setupDMA checks this much, because the signal path's table for 500 MHz (integer parts 0
// and 1) is built and played all the same. A carrier the user asks for must also give every word
// the integer part of at least 2 that one-stage noise shaping needs: the command line refuses
// others. Both take the divider from carrierDivider.
bool dividerTableFits(double divider);
bool dividerTableShapes(double divider);
// The lowest and the highest carrier in MHz whose table dividerTableShapes accepts.
void carrierRange(double *lowestMhz, double *highestMhz);

void setup_fm(void);
void STOP_rf_output(int source);
void modulate(int m);
// Stops general-purpose clock 0 through the window already mapped, when there is one.
void clockOff(void);

void getRealMemPage(void **virt_out, void **phys_out);
void freeRealMemPage(void *virt);

// Takes the memory and builds the table and the closed ring for the carrier; every block holds the
// carrier with a delay of one word. The memory is one block of VideoCore memory (uncached, where
// the kernel never moves it) whenever /dev/vcio opens; on the BCM2835 without /dev/vcio, locked
// pages found through the page map. Memory or a carrier the ring can't use ends the process.
void ringBuild(float freq);
// Starts the PWM clock and the PWM as the pacer (every register the pacing rests on written), then
// the DMA channel on the ring just built.
void ringStart(void);
// The number of the ring's block at bus address bus, or -1 when it is none of them.
int ringBlockIndex(uint32_t bus);
// Makes the sample loop's stores into count blocks from block first on (round the ring) visible to
// the DMA engine: cleans them from the data cache on locked pages; nothing on VideoCore memory.
void ringClean(int first, int count);
// The checks of a running ring, once a lap: that the PWM and its clock still pace as set up (no
// one else has taken them), and on locked pages, that the kernel has moved none. A failed check
// stops the engine and the carrier at once and ends the process with status 255.
void ringCheck(void);
// Resets the DMA channel and waits for it to let go of its block: false if it never did.
bool ringStop(void);
// Every way out: stops the ring (ringStop), switches general-purpose clock 0 off, then gives back
// every block of VideoCore memory (kept if the engine did not let go). System calls only: safe
// in an exit handler, a signal handler and a fault handler, and again after it has run.
void ringTeardown(void);
