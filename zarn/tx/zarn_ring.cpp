// zarn's hold on the chip: takes the chip record, maps the peripheral window, takes the clock pin
// for general-purpose clock 0 and gives it back (zarn_pin.h) as it switches that clock, takes the ring's memory (a block of VideoCore
// memory, or locked pages with their bus addresses), fills the divider table and builds the ring
// of control blocks, starts, checks and stops the PWM pacing and the DMA channel, and gives the
// memory back. What can't go on is returned as a ZarnFailure. State: the chip record, the window
// and the memory of the latest ring (file-level globals below).
#include "zarn_ring.h"

#include "fatal.h"
#include "periph.h"
#include "vcio.h"
#include "zarn_pin.h"
#include "zarn_vcrecord.h"

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const BcmChip *Chip = &CHIP_BCM2835;

static int mem_fd = -1;  // the descriptor of the latest successful open
volatile uint32_t *allof7e = nullptr;

LockedPage constPage;
LockedPage instrPage;
LockedPage instrs[RING_BLOCKS_MOST];
RingShape Ring = ringShape(11025.0f, RING_BLOCKS_PER_SECOND_MOST);
int ClockMash = 1;
int PacerDreq = PACER_DREQ;

// Where the latest ring lives: one block of VideoCore memory, or locked pages (with their page-map
// entries as taken).
static bool ringInVideoCore;
static VcBlock ringBlock;
static void *ringPageVirt[RING_PAGES_MOST];
static uint64_t ringPageEntry[RING_PAGES_MOST];
static int ringPages;  // of the latest ring
// The latest ring's memory as taken (the table's page first), and its pages: a ring linked again
// in a smaller shape (ringLink) uses the front of it.
static LockedPage ringMem[RING_PAGES_MOST];
static int ringMemPages;
static uint32_t ringCarrierC;  // the table's carrier divider

// Clock control of general-purpose clock 0: noise shaping from PLLD (ClockMash's stage when on;
// one-stage when off, as the clock has always been left).
static uint32_t gp0ctlOn(void)
{
	uint32_t mash = ClockMash >= 1 && ClockMash <= 3 ? (uint32_t)ClockMash : 1;
	return CM_PASSWD | CM_CTL_MASH(mash) | CM_CTL_ENAB | CM_CTL_SRC_PLLD;
}
static constexpr uint32_t GP0CTL_OFF = CM_PASSWD | CM_CTL_MASH(1) | CM_CTL_SRC_PLLD;
// modulate's divider for about 103.3 MHz: DIVI 4, DIVF 0xD72 from PLLD's 500 MHz, in proportion on
// the other chips.
static constexpr double MODULATE_DIVIDER_500 = CM_DIV_DIVI(4) | CM_DIV_DIVF(0xD72);

// The PWM clock for the pacer runs at 250 MHz on every chip, PLLD divided by an integer (2 from
// 500 MHz, 3 from 750): the rate that the BCM2835's PWM has always been run at, so that the delays,
// and with them the sample timing, are the same everywhere. The fraction is ignored without noise
// shaping, in integer mode. The PWM's DMA requests and its range: one word a request every 32
// clock cycles (the range's reset value).
static constexpr double PACER_CLOCK_HZ = 250e6;
static constexpr uint32_t pacerDivisor(const BcmChip &chip)
{
	return (uint32_t)(chip.plldHz / PACER_CLOCK_HZ);
}
static_assert(pacerDivisor(CHIP_BCM2835) * PACER_CLOCK_HZ == CHIP_BCM2835.plldHz);
static_assert(pacerDivisor(CHIP_BCM2836) * PACER_CLOCK_HZ == CHIP_BCM2836.plldHz);
static_assert(pacerDivisor(CHIP_BCM2837) * PACER_CLOCK_HZ == CHIP_BCM2837.plldHz);
static_assert(pacerDivisor(CHIP_BCM2711) * PACER_CLOCK_HZ == CHIP_BCM2711.plldHz);
static uint32_t pwmdivPacer(void)
{
	return CM_PASSWD | CM_DIV_DIVI(pacerDivisor(*Chip)) | CM_DIV_DIVF(0x800);
}
static constexpr uint32_t PWMCTL_PACER = CM_PASSWD | CM_CTL_MASH(0) | CM_CTL_ENAB | CM_CTL_SRC_PLLD;
static uint32_t pwmDmacPacer(void)
{
	uint32_t dreq = PacerDreq >= 1 && PacerDreq <= 255 ? (uint32_t)PacerDreq : PACER_DREQ;
	return PWM_DMAC_ENAB | PWM_DMAC_PANIC(7) | PWM_DMAC_DREQ(dreq);
}
static constexpr uint32_t PWM_RNG1_PACER = PWM_RNG1_RESET;

// The registers the pacing rests on, as ringStart writes them on the chip, and the bits of each
// that read back what was written: not the clock's password or BUSY, nor PWM channel 2 and channel
// 1's CLRF1 (which always reads 0).
struct PacerRegister {
	const char *name;
	uint32_t offset;
	uint32_t mask;
	uint32_t value;
};
static constexpr int PACER_REGISTERS = 5;
struct PacerRegisters {
	PacerRegister r[PACER_REGISTERS];
	const PacerRegister *begin() const { return r; }
	const PacerRegister *end() const { return r + PACER_REGISTERS; }
};
static PacerRegisters pacerRegisters(void)
{
	return PacerRegisters{{
		{"CM_PWMCTL", CM_PWMCTL, CM_CTL_MASH_MASK | CM_CTL_KILL | CM_CTL_ENAB | CM_CTL_SRC_MASK, PWMCTL_PACER},
		{"CM_PWMDIV", CM_PWMDIV, CM_DIV_MASK, pwmdivPacer()},
		{"PWM_CTL", PWM_CTL, 0xFFu & ~PWM_CTL_CLRF1, PWM_CTL_ALL},
		{"PWM_DMAC", PWM_DMAC, PWM_DMAC_ENAB | PWM_DMAC_PANIC(0xFF) | PWM_DMAC_DREQ(0xFF), pwmDmacPacer()},
		{"PWM_RNG1", PWM_RNG1, 0xFFFFFFFFu, PWM_RNG1_PACER},
	}};
}

// Transfer information of the ring's two kinds of block (bcm283x.h).
static constexpr uint32_t TI_DELAY = TI_RING_DELAY;
static constexpr uint32_t TI_DIVIDER = TI_RING_DIVIDER;

// The channel started: full priority and panic priority.
static constexpr uint32_t DMA_CS_RUN = DMA_CS_PANIC_PRIORITY(15) | DMA_CS_PRIORITY(15) | DMA_CS_ACTIVE;


// A failure of the chip's kind with its line, "why: detail" or "why".
static ZarnFailure chipFailure(const char *why, const char *detail)
{
	ZarnFailure f{ZARN_FAIL_CHIP, {}};
	if (detail != nullptr)
		snprintf(f.line, sizeof f.line, "%s: %s", why, detail);
	else
		snprintf(f.line, sizeof f.line, "%s", why);
	return f;
}

const BcmChip *chipTake(void)
{
	const BcmChip *chip = periphChip();
	if (chip != nullptr)
		Chip = chip;
	return chip;
}

ZarnFailure windowMap(void)
{
	int fd = periphOpen();
	if (fd < 0)
		return chipFailure("can't open /dev/mem ", nullptr);
	mem_fd = fd;
	chipTake();
	volatile uint32_t *window = periphMap(fd);
	if (window == nullptr)
		return chipFailure("", nullptr);
	allof7e = window;
	return ZarnFailure{};
}

void clockOff(void)
{
	if (allof7e != nullptr) {
		periphWrite(allof7e, CM_GP0CTL, GP0CTL_OFF);
		pinGiveBack(allof7e);
	}
}

// From a failure on the process ends: every signal waits, faults too, so that none cuts the end
// short.
static void holdEverySignal(void)
{
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, nullptr);
}

// A set-up step that cannot go on: every signal held back, the carrier stopped, the reason
// returned.
static ZarnFailure setupFailed(const char *why, const char *detail)
{
	holdEverySignal();
	clockOff();
	return chipFailure(why, detail);
}

void clockStart(void)
{
	pinTake(allof7e);
	periphWrite(allof7e, CM_GP0CTL, gp0ctlOn());
}

void clockStop(int source)
{
	periphWrite(allof7e, CM_GP0CTL, CM_PASSWD | CM_CTL_MASH(1) | CM_CTL_SRC((uint32_t)source));
	pinGiveBack(allof7e);
}

void modulate(int m)
{
	uint32_t divider = (uint32_t)std::lround(MODULATE_DIVIDER_500 * Chip->plldHz / 500e6);
	periphWrite(allof7e, CM_GP0DIV, CM_PASSWD + divider + (uint32_t)m);
}

ZarnFailure ringLockPage(LockedPage *page, uint64_t *entryOut)
{
	void *virt = periphAllocPage();
	if (virt == nullptr)
		return setupFailed("can't allocate a page for the DMA ring", nullptr);
	*(volatile uint32_t *)virt = 1;  // make the page present before locking it
	if (periphLockPage(virt) != 0)
		return setupFailed("can't lock a page of the DMA ring in memory", strerror(errno));

	uint64_t entry = 0;
	if (periphPageEntry(virt, &entry) != 0)
		return setupFailed("can't read /proc/self/pagemap", strerror(errno));
	uint64_t frame = entry & PAGEMAP_FRAME;
	if (frame == 0)
		return setupFailed("no physical address for a page of the DMA ring (run as root)", nullptr);
	if ((entry & PAGEMAP_PRESENT) == 0)
		return setupFailed("a page of the DMA ring is not present in memory", nullptr);
	if (frame > (Chip->dmaRamBytes - LOCKED_PAGE_BYTES) >> 12) {
		char limit[96];
		snprintf(limit, sizeof limit, "a page of the DMA ring lies above %u MiB, out of the DMA "
			 "engine's reach", Chip->dmaRamBytes >> 20);
		return setupFailed(limit, nullptr);
	}
	*entryOut = entry;
	// The DMA engine sees RAM through the chip's bus alias.
	*page = LockedPage{(uint32_t)(entry << 12) + Chip->ramBusAlias, virt};
	return ZarnFailure{};
}

double carrierDivider(const BcmChip &chip, float freqMhz)
{
	return chip.plldHz / 1e6 / (double)freqMhz * 4096.0 + 0.5;
}

double carrierDivider(float freqMhz)
{
	return carrierDivider(*Chip, freqMhz);
}

// The table's words run from C - 512 to C + 511 (C the truncated divider); a divider word is the
// low 24 bits of a clock-manager word, so CM_DIV_MASK is the largest, less the room above DIVI + 1
// that the noise shaping reaches.
static bool tableWithin(double divider, double lowest, double above)
{
	double C = std::trunc(divider);
	return C - TABLE_CARRIER >= lowest && C + (TABLE_WORDS - TABLE_CARRIER - 1) <= CM_DIV_MASK - above;
}

// The least DIVI of each stage of noise shaping, and how far past DIVI + 1 it divides.
static double mashLeast(int mash)
{
	return mash == 3 ? 5.0 : mash == 2 ? 3.0 : 2.0;
}
static double mashAbove(int mash)
{
	return (mash == 3 ? 3.0 : mash == 2 ? 1.0 : 0.0) * CM_DIV_ONE;
}

bool dividerTableFits(double divider)
{
	return tableWithin(divider, 0.0, 0.0);
}

bool dividerTableShapes(double divider, int mash)
{
	return tableWithin(divider, mashLeast(mash) * CM_DIV_ONE, mashAbove(mash));
}

// The frequencies whose rounded divider is the largest and the smallest C that the table allows.
void carrierRange(double *lowestMhz, double *highestMhz, int mash)
{
	double plldScaled = Chip->plldHz / 1e6 * 4096.0;
	*lowestMhz = plldScaled / (CM_DIV_MASK - mashAbove(mash) - (TABLE_WORDS - TABLE_CARRIER - 1) + 0.5);
	*highestMhz = plldScaled / (mashLeast(mash) * CM_DIV_ONE + TABLE_CARRIER - 0.5);
}

// The ring's memory from the VideoCore: *taken once it is mapped, not on a chip that can do
// without it when the mailbox is missing (the BCM2835: locked pages then). Any other failure is
// returned; what was taken is given back on the way out (ringTeardown).
static ZarnFailure takeVideoCoreMemory(bool *taken)
{
	*taken = false;
	vcioUseSys(periphVcioSys());
	if (const char *why = vcioOpen()) {
		int err = errno;
		if (!Chip->needsVcMem && (err == ENOENT || err == ENODEV))
			return ZarnFailure{};
		if (!Chip->needsVcMem)
			return setupFailed(why, nullptr);
		char line[320];
		snprintf(line, sizeof line, "%s (the %s's DMA ring needs VideoCore memory)", why, Chip->name);
		return setupFailed(line, nullptr);
	}
	if (const char *why = vcioAllocate(*Chip, Ring.bytes, &ringBlock))
		return setupFailed("can't take VideoCore memory for the DMA ring", why);
	// Before the ring starts: a run that SIGKILL ends leaves the block to the next.
	if (const char *why = vcRecordKeep(ringBlock.handle, ringBlock.bus, ringBlock.bytes))
		fprintf(stderr, "Warning: %s; if this run is killed its VideoCore memory stays allocated "
		        "until the next boot\n", why);
	if (const char *why = vcioMap(&ringBlock, mem_fd))
		return setupFailed("can't take VideoCore memory for the DMA ring", why);
	*taken = true;
	return ZarnFailure{};
}

// The ring's pages: the divider table, then the blocks, 128 a page. VideoCore memory is one
// block, contiguous on the bus; locked pages lie anywhere.
static ZarnFailure takeRingMemory(LockedPage pages[RING_PAGES_MOST])
{
	ringPages = 0;
	ZarnFailure f = takeVideoCoreMemory(&ringInVideoCore);
	for (int p = 0; p < Ring.pages && f.kind == ZARN_OK; p++) {
		if (ringInVideoCore) {
			uint32_t offset = LOCKED_PAGE_BYTES * (uint32_t)p;
			pages[p] = LockedPage{ringBlock.bus + offset, (char *)ringBlock.virt + offset};
		} else {
			f = ringLockPage(&pages[p], &ringPageEntry[p]);
			if (f.kind == ZARN_OK) {
				ringPageVirt[p] = pages[p].virt;
				ringPages = p + 1;
			}
		}
	}
	return f;
}

static volatile uint32_t *block(int k)
{
	return (volatile uint32_t *)instrs[k].virt;
}

ZarnFailure ringBuild(float freq)
{
	double divider = carrierDivider(freq);
	if (!dividerTableFits(divider))
		return setupFailed("carrier frequency outside the range of the clock divider", nullptr);
	ringCarrierC = (uint32_t)divider;

	if (ZarnFailure f = takeRingMemory(ringMem); f.kind != ZARN_OK)
		return f;
	ringMemPages = Ring.pages;
	// The sample loop and its data stay in memory (no paging delays the loop). On locked pages the
	// ring's own memory rests on it too: there a failure is refused; with VideoCore memory, said.
	if (periphLockAll() != 0) {
		int err = errno;
		if (!ringInVideoCore)
			return setupFailed("can't lock zarn's memory in RAM (mlockall)", strerror(err));
		fprintf(stderr, "Warning: can't lock zarn's memory in RAM (mlockall: %s); the sample loop may "
				"wait for pages from disk\n", strerror(err));
	}
	// Every store into the ring's memory is an aligned 32-bit store through a volatile pointer: a
	// 64-bit kernel maps VideoCore memory as device memory, where nothing else is allowed.
	constPage = ringMem[0];
	volatile uint32_t *table = (volatile uint32_t *)constPage.virt;
	for (uint32_t i = 0; i < TABLE_WORDS; i++)
		table[i] = CM_PASSWD + ringCarrierC - TABLE_CARRIER + i;
	ringLink();
	return ZarnFailure{};
}

void ringLink(void)
{
	FATAL_ASSERT(Ring.pages <= ringMemPages);
	// Control block (bcm283x.h), 32 bytes:
	//   0x00 TI  0x04 SOURCE_AD  0x08 DEST_AD  0x0C TXFR_LEN  0x10 STRIDE  0x14 NEXTCONBK  0x18 0  0x1C 0
	// even blocks hold the ring back (PWM FIFO, paced), odd blocks copy a divider word.
	const uint32_t busPwmFifo = Chip->periphBus + PWM_FIF1;
	const uint32_t busGp0Div = Chip->periphBus + CM_GP0DIV;
	const int blocks = Ring.blocks;
	for (int k = 0; k < blocks; k++) {
		if (k % BLOCKS_PER_PAGE == 0)
			instrPage = ringMem[1 + k / BLOCKS_PER_PAGE];
		uint32_t offset = CB_BYTES * (k % BLOCKS_PER_PAGE);
		instrs[k].phys = instrPage.phys + offset;
		instrs[k].virt = (char *)instrPage.virt + offset;
		volatile uint32_t *cb = block(k);
		bool delay = k % 2 == 0;
		cb[CB_TI] = delay ? TI_DELAY : TI_DIVIDER;
		cb[CB_SOURCE_AD] = carrierWordBus();
		cb[CB_DEST_AD] = delay ? busPwmFifo : busGp0Div;
		cb[CB_TXFR_LEN] = 4;  // one word
		cb[CB_STRIDE] = delay ? 0 : 4;
		cb[CB_NEXTCONBK] = 0;
		cb[CB_RESERVED0] = 0;
		cb[CB_RESERVED1] = 0;
		if (k > 0)
			block(k - 1)[CB_NEXTCONBK] = instrs[k].phys;
	}
	block(blocks - 1)[CB_NEXTCONBK] = instrs[0].phys;
	// The addresses of the blocks beyond the ring's in its memory, for the chains that time the
	// engine (ringMemoryBlocks).
	for (int k = blocks; k < ringMemoryBlocks(); k++) {
		LockedPage page = ringMem[1 + k / BLOCKS_PER_PAGE];
		uint32_t offset = CB_BYTES * (k % BLOCKS_PER_PAGE);
		instrs[k] = LockedPage{page.phys + offset, (char *)page.virt + offset};
	}
	if (!ringInVideoCore)
		for (int p = 0; p < Ring.pages; p++)
			periphCleanCache(ringMem[p].virt, LOCKED_PAGE_BYTES);
}

void ringCarrierDivider(void)
{
	periphWrite(allof7e, CM_GP0DIV, CM_PASSWD + ringCarrierC);
}

int ringMemoryBlocks(void)
{
	int blocks = (ringMemPages - 1) * BLOCKS_PER_PAGE;
	return blocks < RING_BLOCKS_MOST ? blocks : RING_BLOCKS_MOST;
}

void ringCleanAll(void)
{
	if (!ringInVideoCore)
		for (int p = 0; p < ringMemPages; p++)
			periphCleanCache(ringMem[p].virt, LOCKED_PAGE_BYTES);
}

// Locked pages are seen through the ARM's write-back data cache: what the loop stored stays in a
// line the DMA engine can't see until it is cleaned. VideoCore memory is mapped uncached (through
// /dev/mem, opened with O_SYNC): the stores go straight to memory, nothing to clean.
void ringClean(int first, int count)
{
	if (ringInVideoCore)
		return;
	int k = first;
	while (count > 0) {
		// The blocks up to the end of k's page, or of the ring.
		int run = BLOCKS_PER_PAGE - k % BLOCKS_PER_PAGE;
		if (run > Ring.blocks - k)
			run = Ring.blocks - k;
		if (run > count)
			run = count;
		periphCleanCache(instrs[k].virt, CB_BYTES * (size_t)run);
		count -= run;
		k = (k + run) % Ring.blocks;
	}
}

double ringPacingWordHz(const BcmChip &chip)
{
	return chip.plldHz / pacerDivisor(chip) / PWM_RNG1_PACER;
}

void ringPacerStart(void)
{
	// PWM clock: stop, PLLD divided down to 250 MHz, start in integer mode.
	periphWrite(allof7e, CM_PWMCTL, CM_PASSWD | CM_CTL_KILL | CM_CTL_SRC_PLLD);
	periphSleepUs(1000);
	periphWrite(allof7e, CM_PWMDIV, pwmdivPacer());
	periphWrite(allof7e, CM_PWMCTL, PWMCTL_PACER);
	periphSleepUs(1000);

	// PWM as the pacer: off, status cleared, the range (the firmware's audio may have left its
	// own), everything on, DMA requests enabled.
	periphWrite(allof7e, PWM_CTL, 0);
	periphSleepUs(1000);
	periphWrite(allof7e, PWM_STA, PWM_STA_CLEAR_ALL);
	periphSleepUs(1000);
	periphWrite(allof7e, PWM_RNG1, PWM_RNG1_PACER);
	periphWrite(allof7e, PWM_CTL, PWM_CTL_ALL);
	periphSleepUs(1000);
	periphWrite(allof7e, PWM_DMAC, pwmDmacPacer());
}

void ringRun(void)
{
	// DMA channel: reset, then start on the first block of the last instruction page.
	int ch = Chip->dmaChannel;
	periphWrite(allof7e, dmaReg(ch, DMA_CS), DMA_CS_RESET);
	periphWrite(allof7e, dmaReg(ch, DMA_CONBLK_AD), 0);
	periphWrite(allof7e, dmaReg(ch, DMA_TI), 0);
	periphWrite(allof7e, dmaReg(ch, DMA_CONBLK_AD), instrPage.phys);
	periphWrite(allof7e, dmaReg(ch, DMA_CS), DMA_CS_RUN);
}

void ringStart(void)
{
	ringPacerStart();
	ringRun();
}

int ringBlockIndex(uint32_t bus)
{
	if (ringInVideoCore) {
		uint32_t at = bus - instrs[0].phys;
		return at % CB_BYTES == 0 && at < CB_BYTES * (uint32_t)Ring.blocks ? (int)(at / CB_BYTES) : -1;
	}
	for (int k = 0; k < Ring.blocks; k += BLOCKS_PER_PAGE) {
		uint32_t at = bus - instrs[k].phys;
		if (at % CB_BYTES == 0 && at < LOCKED_PAGE_BYTES && k + (int)(at / CB_BYTES) < Ring.blocks)
			return k + (int)(at / CB_BYTES);
	}
	return -1;
}

// A hazard met during the transmission: every signal held back, the engine and the carrier
// stopped at once, the reason returned (the exit handler then gives the memory back).
static ZarnFailure runFailed(const char *line)
{
	holdEverySignal();
	ringStop();
	clockOff();
	return chipFailure(line, nullptr);
}

ZarnFailure ringStopFor(const char *line)
{
	return runFailed(line);
}

// Locked pages may still be moved by the kernel (compaction, or a driver's contiguous memory):
// every page must still have the frame that the ring's addresses name.
static ZarnFailure checkPages(void)
{
	char line[320];
	for (int p = 0; p < ringPages; p++) {
		uint64_t entry = 0;
		if (periphPageEntry(ringPageVirt[p], &entry) != 0) {
			snprintf(line, sizeof line, "can't check the pages of the DMA ring in /proc/self/pagemap: %s",
				 strerror(errno));
			return runFailed(line);
		}
		uint64_t was = ringPageEntry[p];
		if ((entry & (PAGEMAP_PRESENT | PAGEMAP_FRAME)) == (was & (PAGEMAP_PRESENT | PAGEMAP_FRAME)))
			continue;
		snprintf(line, sizeof line,
			 "a page of the DMA ring has moved in memory (physical 0x%08llX, now %s0x%08llX): "
			 "stopped before the DMA engine reads memory that is no longer zarn's; "
			 "sysctl vm.compact_unevictable_allowed=0 keeps locked pages in place",
			 (unsigned long long)((was & PAGEMAP_FRAME) << 12),
			 (entry & PAGEMAP_PRESENT) ? "" : "not present, ",
			 (unsigned long long)((entry & PAGEMAP_FRAME) << 12));
		return runFailed(line);
	}
	return ZarnFailure{};
}

// The firmware's analog audio drives the same PWM and its clock: a change of any register the
// pacing rests on means someone else has taken them, and the samples no longer go out at their
// rate.
static ZarnFailure checkPacer(void)
{
	for (const PacerRegister &r : pacerRegisters()) {
		uint32_t now = periphRead(allof7e, r.offset);
		if ((now & r.mask) == (r.value & r.mask))
			continue;
		char line[320];
		snprintf(line, sizeof line,
			 "the PWM that paces the DMA ring was changed by another user (%s reads 0x%08X, zarn "
			 "set 0x%08X): stopped; the analog audio output shares the PWM, turn it off "
			 "(dtparam=audio=off) while zarn runs",
			 r.name, now, r.value);
		return runFailed(line);
	}
	return ZarnFailure{};
}

ZarnFailure ringCheck(void)
{
	ZarnFailure f = checkPacer();
	if (f.kind == ZARN_OK && !ringInVideoCore)
		f = checkPages();
	return f;
}

// The engine lets go of its block within a few bus cycles of the reset; this many reads of
// CONBLK_AD, 1 us apart, are far more than enough.
static constexpr int STOP_POLLS = 1000;

bool ringStop(void)
{
	uint32_t ch = (uint32_t)Chip->dmaChannel;
	periphWrite(allof7e, dmaReg((int)ch, DMA_CS), DMA_CS_RESET);
	for (int i = 0; i < STOP_POLLS; i++) {
		if (periphRead(allof7e, dmaReg((int)ch, DMA_CONBLK_AD)) == 0)
			return true;
		periphSleepUs(1);
	}
	return false;
}

void ringHalt(void)
{
	if (allof7e != nullptr)
		periphWrite(allof7e, dmaReg(Chip->dmaChannel, DMA_CS), DMA_CS_RESET);
}

// Memory the engine may still read is kept (it goes when the process does, or at the next boot):
// given back, it could be handed to someone else under a running engine.
void ringTeardown(void)
{
	bool stopped = true;
	if (allof7e != nullptr) {
		stopped = ringStop();
		clockOff();
	}
	bool held = ringInVideoCore && ringBlock.ticket != 0;
	if (!stopped) {
		if (held)
			printf("the DMA engine did not let go of its ring: its VideoCore memory is kept until the "
			       "next boot\n");
		return;
	}
	const char *why = held ? vcioFree(&ringBlock) : nullptr;
	if (why != nullptr)
		printf("can't give the DMA ring's VideoCore memory back: %s\n", why);
	int failures = vcioReleaseAll();
	if (failures != 0 && why == nullptr)
		printf("can't give VideoCore memory back: the VideoCore mailbox (/dev/vcio) refused\n");
	if (why == nullptr && failures == 0)
		vcRecordDrop();
}

// The line of a fault's failure, written as it is: no formatting in a fault handler.
static void faultLine(const char *line)
{
	size_t n = strlen(line);
	while (n > 0) {
		ssize_t put = write(STDOUT_FILENO, line, n);
		if (put <= 0)
			return;
		line += put;
		n -= (size_t)put;
	}
}

void ringFaultTeardown(void)
{
	bool stopped = true;
	if (allof7e != nullptr) {
		ringHalt();
		clockOff();
		uint32_t conblk = dmaReg(Chip->dmaChannel, DMA_CONBLK_AD);
		stopped = false;
		for (int i = 0; i < STOP_POLLS && !stopped; i++)
			stopped = periphRead(allof7e, conblk) == 0;
	}
	if (!stopped) {
		if (ringInVideoCore && ringBlock.ticket != 0)
			faultLine("the DMA engine did not let go of its ring: its VideoCore memory is kept until "
				  "the next boot\n");
		return;
	}
	if (vcioReleaseAll() != 0)
		faultLine("can't give VideoCore memory back: the VideoCore mailbox (/dev/vcio) refused\n");
	else
		vcRecordDrop();
}
