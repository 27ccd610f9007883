// The simulated chip behind the peripheral seam, a model of any chip of BCM_CHIPS (its window,
// clock rates, RAM alias and reach, DMA channels, from the chip's record): what it shows to its
// tests and to the zarn-sim program. Time is virtual: it advances only inside periphSleepUs, and
// the chip's DMA channel runs forward during each sleep, as an ideal pacer or with the times of a
// chip's engine (simEngineModel), the bus's other masters in its way. Everything here is
// in-process state of the simulation.
#pragma once

#include "bcm283x.h"
#include "periph.h"
#include "sim_sink.h"

#include <cstdint>
#include <vector>

// Registers are named by their offsets from the peripheral base in bcm283x.h (DMA0_CS, CM_GP0DIV,
// PWM_FIF1, ...); the chip is a BCM2835 (CHIP_BCM2835) unless reset as another model. The engine
// runs the model's own channel (dmaReg(chip->dmaChannel, ...): channel 0 on every model).
// The system timer's ST_CLO and ST_CHI read the virtual time in whole microseconds (the low and
// high words of the 64-bit count; ST_CS reads 0), to the program and to the engine alike: a block
// that copies from ST_CLO stores the count at the moment its transfer is applied (the end of the
// block). GPSET0 and GPCLR0 take the engine's and the program's stores and keep nothing (the
// pins' output levels are not modelled: a 0, as the program's timing of the engine writes, changes
// nothing on a real chip either); they read 0. PWM_STA shows GAPO1 from the first FIFO word slot
// lost (simFifoSlotsLost) and WERR1 from the first word lost to a full FIFO (simFifoOverflows); a
// 1 written clears a flag.

// Former names of some of those offsets and of the CS bits, kept while zarn's tests use them.
constexpr uint32_t SIM_DMA0_CS = DMA0_CS;
constexpr uint32_t SIM_DMA0_CONBLK_AD = DMA0_CONBLK_AD;
constexpr uint32_t SIM_DMA0_TI = DMA0_TI;
constexpr uint32_t SIM_CM_GP0CTL = CM_GP0CTL;
constexpr uint32_t SIM_CM_GP0DIV = CM_GP0DIV;
constexpr uint32_t SIM_CM_PWMCTL = CM_PWMCTL;
constexpr uint32_t SIM_CM_PWMDIV = CM_PWMDIV;
constexpr uint32_t SIM_GPFSEL0 = GPFSEL0;
constexpr uint32_t SIM_GPFSEL2 = GPFSEL2;
constexpr uint32_t SIM_PWM_CTL = PWM_CTL;
constexpr uint32_t SIM_PWM_STA = PWM_STA;
constexpr uint32_t SIM_PWM_DMAC = PWM_DMAC;
constexpr uint32_t SIM_PWM_RNG1 = PWM_RNG1;
constexpr uint32_t SIM_DMA_CS_ACTIVE = DMA_CS_ACTIVE;
constexpr uint32_t SIM_DMA_CS_RESET = DMA_CS_RESET;

// One store by the program through periphWrite, in program order.
struct SimRegWrite {
	double t;        // virtual seconds since simReset
	uint32_t offset;
	uint32_t value;
};

// Words that the DMA engine wrote into CM_GP0DIV: consecutive writes of the same word are merged
// into one entry, t being the time of the first of them and count their number.
struct SimDivWrite {
	double t;
	uint32_t value;
	uint32_t count;
};

// A change of general-purpose clock 0 between enabled and disabled.
struct SimClockEdge {
	double t;
	bool enabled;
};

// A way for the n-th locked page to fail, for tests of the page set-up.
enum SimPageFault {
	SIM_PAGE_OK,
	SIM_PAGE_NO_ALLOC,      // periphAllocPage gives nullptr
	SIM_PAGE_NO_LOCK,       // periphLockPage fails (ENOMEM)
	SIM_PAGE_NO_ENTRY,      // periphPageEntry fails (EIO)
	SIM_PAGE_ZERO_FRAME,    // the entry reads as 0, as for an unprivileged process
	SIM_PAGE_NOT_PRESENT,   // the entry has the present flag clear
	SIM_PAGE_OUT_OF_REACH,  // the page's frame lies just past the RAM that the chip's DMA reaches
	                        // (dmaRamBytes), where the engine can't read it
};

// The engine's own times and the PWM FIFO it feeds, which the chip's documents leave open
// (zarn-sim(1)): every control block takes block_load_ns to be fetched (32 bytes over the bus)
// before its transfer begins, and every 32-bit word it moves takes transfer_ns. With a FIFO
// (fifo_depth 1 or more) a paced word waits until the FIFO asks for data: while it holds fewer
// words than the DREQ threshold (the DREQ field of PWM_DMAC as written, or dreq when that is 1 or
// more; 0 taken as 1), never more than fifo_depth words; the FIFO gives one word to the PWM at each
// of its word slots (RNG1 cycles of the PWM clock) when it has one, and a slot it can't fill is
// lost, with the pacing. Without one (fifo_depth 0) each paced word lasts one word slot.
// - jitter_ns: each block's load is block_load_ns plus a uniform draw in [-jitter_ns, +jitter_ns]
//   (never below 0), from the engine's own pseudo-random sequence, which simReset starts again:
//   the same program on the same chip gives the same times run after run.
// - in_flight: the paced writes the engine still makes after the FIFO withdraws its DREQ. A paced
//   word is written while the FIFO holds fewer than T = threshold + in_flight words. Where T
//   exceeds fifo_depth, a word that finds the FIFO full is lost (simFifoOverflows, WERR1 in
//   PWM_STA): it never reaches the PWM, so the hold it belongs to lasts a word slot less, and it
//   counts among the FIFO's words to the engine until the FIFO next holds fewer than the threshold
//   (its DREQ asserted anew). So each time the FIFO fills from below its threshold, T - fifo_depth
//   words are lost, the writes in flight that find it full, and none while it stays above.
// The defaults: no time for a block, no FIFO (the engine as an ideal pacer);
// SIM_ENGINE_TIMING_ESTIMATE holds an earlier estimate of a real chip, simEngineModel the models
// of each chip.
struct SimEngineTiming {
	double block_load_ns;
	double transfer_ns;
	int fifo_depth;
	int dreq;
	double jitter_ns;
	int in_flight;
};
constexpr SimEngineTiming SIM_ENGINE_TIMING_DEFAULT = {0.0, 0.0, 0, 0, 0.0, 0};
constexpr SimEngineTiming SIM_ENGINE_TIMING_ESTIMATE = {200.0, 50.0, 16, 0, 0.0, 0};
// The model of a chip's engine (zarn-sim(1) gives the sources): the published repeat time of a
// block of two 4-byte writes linked to itself, about 360 ns on the BCM2835, 440 ns on the BCM2836
// and BCM2837 and 550 ns on the BCM2711, split into a load and two transfers of 50 ns (a split no
// document confirms): loads of 260, 340, 340 and 450 ns; a FIFO of 16 words (8 by some accounts),
// the threshold as the PWM's DREQ field sets it, 2 writes in flight, and a jitter of +-30 ns (an
// estimate of the "quite a bit of jitter" reported). A record of another name: the BCM2711's, the
// slowest.
SimEngineTiming simEngineModel(const BcmChip &chip);
// Sets the engine's times (after simReset, which restores the defaults above); the current ones.
void simSetEngineTiming(const SimEngineTiming &timing);
SimEngineTiming simEngineTiming(void);
// FIFO word slots that went by empty once the FIFO had first filled to its threshold (the pacing
// fell behind by as many word times; a start that can't fill it isn't counted). The first sets
// GAPO1 in PWM_STA.
uint64_t simFifoSlotsLost(void);
// Paced words lost to a full FIFO (in_flight above).
uint64_t simFifoOverflows(void);
// Divider writes that landed late: with a FIFO, a paced block whose last word the engine wrote
// later than the FIFO asked for it (the engine, not the FIFO, held the block back), or after the
// FIFO ran dry once it had been fed, makes the engine's next write into CM_GP0DIV late by as much;
// counted when that write changes CM_GP0DIV to another word (the same word changes nothing on the
// air). The number of them since simReset, and the worst lateness in nanoseconds (0 without).
uint64_t simLateDividerWrites(void);
double simWorstLateNs(void);

// ---- Other masters of the bus, and an engine that slows: after simReset, which ends them ----
// Every block load takes ns longer with the given probability (drawn per block from the engine's
// own sequence, as the jitter is: reproducible). probability 0 or ns 0: none.
void simBusStall(double probability, double ns);
// From virtual time 0 on, the bus is held for ns every 1/hz seconds (a display's or USB's periodic
// fetches): bursts over [k/hz, k/hz + ns) for every whole k >= 0. A block load that would begin
// during a burst begins at its end; a load under way when a burst begins is held for the burst
// and goes on at its end (its time is its own length plus the bursts it meets). ns 0 or hz 0:
// none; ns at or beyond 1/hz holds the bus for good, and the engine waits for ever.
void simBusBurst(double ns, double hz);
// From t seconds of air on (after simDmaStartTime, as the input's stalls count air), every block
// whose load begins then or later takes load_ns as its base in place of block_load_ns (the jitter,
// stalls and bursts still apply). One change: a second call replaces the first.
void simEngineChangeAt(double t, double load_ns);

// A fresh BCM2835 at time 0: registers at their reset values (PWM range 32, everything else 0), no
// pages (those of the previous run are freed), no VideoCore memory held (the firmware forgets its
// blocks and /dev/vcio is closed: a caller whose program still holds some gives them back first,
// vcioReleaseAll), no logs, no faults, no event sink, clock sinks or bus-fault handler, engine
// idle.
void simReset(void);
// The same for a chip of the given model (one of BCM_CHIPS, or a record made from one): its
// peripheral window, clock rates, RAM alias, DMA-reachable RAM and DMA channel. simReset is
// simResetAs(&CHIP_BCM2835); periphChip gives the model until the next reset.
void simResetAs(const BcmChip *chip);
// Makes the fresh chip another member of the family (after simReset, before anything else), as
// simResetAs does.
void simSetChip(const BcmChip *chip);
// Virtual seconds since simReset.
double simNow(void);
// Virtual time at which the transmission started, or -1 if it didn't: the first moment at which
// the DMA channel is ACTIVE while general-purpose clock 0 is enabled, when the channel is set
// ACTIVE with the clock running or the clock enabled with the channel ACTIVE. A chain that runs and
// ends (or is reset) while the clock is off, as the program's timing of the engine, is no start.
double simDmaStartTime(void);

// Current value of a register, and a preset that is not logged (GPFSEL0 before a test, say). The
// preset stores the word as it stands (no password check) and logs no clock edge. (periphRead
// gives what the ARM reads: BUSY set in a clock's control while the clock runs, the PWM's CLRF1
// always 0.)
uint32_t simReg(uint32_t offset);
void simSetReg(uint32_t offset, uint32_t value);

const std::vector<SimRegWrite> &simRegWrites(void);
// The divider log stays empty while an event sink is set or a clock sink added (long runs keep no
// timeline in memory).
const std::vector<SimDivWrite> &simDivWrites(void);
// Number of words the engine wrote into CM_GP0DIV since simReset (sink or not).
uint64_t simDivWriteCount(void);
const std::vector<SimClockEdge> &simClockEdges(void);
bool simClockEnabled(void);
// Number of periphLockAll and periphRealtime calls since simReset (neither changes the process).
int simLockAllCalls(void);
// From now on periphLockAll fails with err (0: succeeds again), as mlockall does beyond RLIMIT_MEMLOCK
// (ENOMEM) or without the right (EPERM).
void simFailLockAll(int err);
int simRealtimeCalls(void);
// Number of periphOpen and periphMap calls since simReset.
int simOpenCount(void);
int simMapCount(void);
// Makes the periphOpen (or periphMap) call with the given number (0 for the first since simReset)
// fail, as when /dev/mem can't be opened (or mapped); -1 for none.
void simFailOpen(int call_number);
void simFailMap(int call_number);

// Runs the engine forward by the given virtual time, as a sleep would.
void simAdvance(double seconds);
// True once the engine hit a transfer to an address that is neither a page nor a register; the
// engine then stays stopped (CS: ACTIVE clear, ERROR set) and one line on standard error says so.
bool simBusFault(void);
// Called once, after that line, when a bus fault stops the engine (zarn-sim ends there).
void simSetBusFaultHandler(void (*handler)(void));

// Makes the page with the given number (0 for the first page taken since simReset) fail.
void simInjectPageFault(int page_number, SimPageFault fault);
// Bus address of a byte in a page from periphAllocPage or in VideoCore memory mapped through
// /dev/mem (its alias included), 0 if unknown.
uint32_t simPageBusAddress(const void *virt);

// ---- The data cache between the program and its pages ----
// The program's stores into a page from periphAllocPage reach the memory that the DMA engine reads
// only when periphCleanCache cleans them: no line is written back by itself, the worst case of a
// write-back cache. A real cache's lines (32 bytes, written back when evicted) can't be simulated
// faithfully; what can be shown is that every store was cleaned before the engine read it. So the
// engine still reads what the program stored (the air is the same), and every control block or
// divider word that it reads before the clean counts as a stale read. VideoCore memory is mapped
// uncached: nothing to clean there.
struct SimClean {
	double t;
	uint32_t bus;    // of the first byte cleaned (0 outside the pages and the VideoCore memory)
	uint32_t bytes;
};
const std::vector<SimClean> &simCleans(void);
uint64_t simStaleReads(void);
// Bus address of the first stale read, 0 if none.
uint32_t simFirstStaleBus(void);

// ---- VideoCore memory: the firmware's mailbox behind /dev/vcio, and /dev/mem over its memory ----
// The firmware hands out blocks of a region of SIM_VC_BYTES that starts SIM_VC_BELOW_TOP below
// the end of the RAM the DMA reaches (the kernel never moves it). A block is locked at the bus
// alias of its flags (DIRECT 0xC, COHERENT 0x8, both 0x4, neither 0x0) over its physical address;
// /dev/mem maps the locked blocks and the peripherals, and refuses any other RAM, as on a 64-bit
// kernel. The DMA engine reads a block while it is locked; on a chip with a RAM alias
// (ramBusAlias), only through that alias. periphVcioSys hands zarn these calls.
constexpr uint32_t SIM_VC_BYTES = 8u << 20;
constexpr uint32_t SIM_VC_BELOW_TOP = 16u << 20;

enum SimVcio {
	SIM_VCIO_OK,
	SIM_VCIO_MISSING,       // no /dev/vcio (ENOENT), as on a kernel without the mailbox driver
	SIM_VCIO_NO_ACCESS,     // /dev/vcio can't be opened (EACCES)
	SIM_VCIO_REFUSES,       // the firmware processes no request (reply code 0x80000001)
	SIM_VCIO_OUT_OF_REACH,  // blocks lock at the end of the DMA's RAM and run past it
};
// How the mailbox answers from now on (simReset: SIM_VCIO_OK).
void simSetVcio(SimVcio mode);
// Takes bytes of the region (whole pages) as blocks that an earlier process left allocated and
// locked: they are never given back, and what is left is smaller.
void simVcioLeftLocked(uint32_t bytes);
// A block of bytes (whole pages) with the allocation flags, allocated and locked as a run that
// SIGKILL ended left it: its handle (0 when the region has no room) and its bus address through
// bus. Unlike simVcioLeftLocked's, the program can give it back through the mailbox, as the real
// firmware lets any process do with a handle it names.
uint32_t simVcioLeaveBlock(uint32_t bytes, uint32_t flags, uint32_t *bus);
// Blocks of this process still allocated (locked or not); every block the firmware holds, this
// process's and those left by earlier ones; whether /dev/vcio is open.
int simVcioBlocksHeld(void);
int simVcioBlocksInFirmware(void);
bool simVcioDeviceOpen(void);
// Physical address of the region.
uint32_t simVcioRegionPhys(void);

// ---- Hazards of a real system at a chosen virtual time, put in place by the sleep that passes it ----
// The kernel moves the page with the given number (since simReset) to another frame: its page-map
// entry and the bus address it must be read at change, its contents go with it, and the old frame
// goes to someone else, reading zeros to an engine that still follows the old addresses.
void simMovePageAt(double t, int page_number);
// Another user of the chip stores value into a register (not logged among the program's stores).
void simThirdPartyWriteAt(double t, uint32_t offset, uint32_t value);
// The first periphSleepUs that begins at or after t lasts extra seconds longer than asked.
void simOversleepAt(double t, double extra);

// What the chip reports to an event sink, in time order, as it happens.
enum SimEventKind {
	SIM_EV_DMA_START,  // the transmission's start (simDmaStartTime); value: the carrier word
	SIM_EV_DIVIDER,    // CM_GP0DIV changed hands; value: the word, count: engine writes (0: a store
	                   // by the program)
	SIM_EV_CLOCK,      // general-purpose clock 0 enabled (value 1) or disabled (value 0)
};

struct SimEvent {
	SimEventKind kind;
	double t;
	uint32_t value;
	uint32_t count;
};

// Sends every event to sink (nullptr: none). With a sink set, the divider log is not kept.
// The carrier word of SIM_EV_DMA_START, when the start is the channel set ACTIVE with the clock
// running, is the word that the first control block's SOURCE_AD points at (zarn's set-up points
// every block of its first ring at word 512 of the first constant page, the carrier), or when that
// address is not in a page the word that CM_GP0DIV holds at that moment; when the start is the
// clock enabled with the channel ACTIVE, the word that CM_GP0DIV holds then.
void simSetEventSink(void (*sink)(const SimEvent *ev));

// Output frequency in Hz of general-purpose clock 0 for a divider word, the chip's PLLD (500 MHz,
// 750 on the BCM2711) divided by the low 24 bits in units of 1/4096; a divider of 0 gives no
// output (0 Hz).
double simDividerHz(uint32_t word);

// --- What lies around the chip (sim_host.cpp) ---
// The kernel's view of DMA channel ch that periphDmaChannelOwner reports: PERIPH_DMA_FREE after
// simReset.
void simSetDmaOwner(int ch, PeriphDmaOwner owner);
// The chip as an earlier transmitter left it when SIGKILL ended it, before its memory was reused:
// the antenna's pin (simSetAntennaPin; GPIO 4 without one) on clock 0, the clock enabled on the
// divider of freq_mhz, the PWM pacing DMA channel 0,
// and the channel walking a closed ring of its own (a paced hold, then that divider into
// CM_GP0DIV) in a page that is not the program's. The transmission counts as not yet started
// (simDmaStartTime): it starts at the program's first store that sets the channel ACTIVE with the
// clock enabled, or that enables the clock with the channel ACTIVE. After simReset.
void simLeaveRunning(double freq_mhz);
// The same, the channel caught in the ring's divider block (its DEST_AD CM_GP0DIV), its copy not
// yet made: a state that no sleep ends in, since a divider block takes no simulated time.
void simLeaveRunningInDivider(double freq_mhz);
// simLeaveRunning's ring in VideoCore memory at bus (a block of simVcioLeaveBlock, locked, at
// least a page): as a zarn that SIGKILL ended leaves its ring, in the memory it can't give back.
// After simReset.
void simLeaveRunningIn(double freq_mhz, uint32_t bus);
// The GPIO line that the kernel says a driver holds (periphGpioLineHolder), with the driver's
// consumer name; -1 for none (simReset: none).
void simSetGpioHolder(int line, const char *consumer);
// The run folder that periphRunDir gives, where zarn keeps its records for the next run (the clock
// pin's, the VideoCore memory's): nullptr or "" for none (simReset: none). The text must outlive
// the run. Never the real /run from a test: a scratch folder.
void simSetRunDir(const char *dir);
// The clock pin (GPIO 4 or 20) that the clock sinks listen at: they hear clock 0 only while it runs
// and that pin's field of the function select holds the clock's function (alternate function 0 on
// GPIO 4, 5 on GPIO 20). Any other number (simReset: -1): they hear the clock itself, on any pin.
void simSetAntennaPin(int gpio);
// The function (GPIO_FN_INPUT ... of bcm283x.h) that a clock pin's field holds now.
uint32_t simPinFunction(int gpio);

// The input stalls: from at seconds of air (after the transmission's start) it gives nothing
// for seconds. periphWaitInput waits through a stall in virtual time, the engine running on, until
// the stall ends (1) or the wait's time runs out first (0); outside a stall it answers 1 at once.
// At most SIM_MAX_STALLS of them (more are ignored). After simReset.
constexpr int SIM_MAX_STALLS = 16;
void simStallInput(double at, double seconds);
// DMA channel 0 busy with another driver's transfer: a block of its own into memory that is not
// the program's, waiting for requests from a peripheral (the PCM) that never asks. After simReset.
void simBusyChannel(void);
// What periphProcessStat tells of process pid from now on: running, with start as its start time
// (field 22), or gone (ENOENT). Other processes are the system's own, from /proc. simReset forgets
// them.
void simSetProcess(int pid, bool running, uint64_t start);
