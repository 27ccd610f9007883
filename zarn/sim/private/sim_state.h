// The simulated chip's private state, inside the chip's folder only (zarn-sim and the tests see
// periph_sim.h): one record per model (registers and clocks, the DMA engine, pages, VideoCore
// memory, what lies around the chip, the sinks, the bus), gathered in the record of the chip; the
// record of what grows (pages, VideoCore blocks, plain registers, logs, the hazards to come); the
// functions one model calls in another below it, and the small ones that the engine's hot path
// inlines: the page cache, the divider's write (a late one counted) and its report. Defined in
// periph_sim.cpp.
#pragma once

#include "bcm283x.h"
#include "periph.h"
#include "periph_sim.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

constexpr uint32_t SIM_PAGE_BYTES = 4096;
constexpr int SIM_MAX_PAGES = 8192;
constexpr int64_t SIM_PS_PER_US = 1000000;

// Where the current block's data comes from and goes: page memory, or a register offset.
struct SimTransfer {
	unsigned char *src_mem, *dst_mem;
	unsigned char *src_ram;  // the source's memory behind the cache, when it has one
	uint32_t src_reg, dst_reg;
	uint32_t src_span, dst_span;
};

// A page from periphAllocPage: its physical frame's address, the address the DMA engine reads it
// at (physical plus the chip's RAM alias), and its number since simReset (-1: a frame that a
// moved page left behind, now someone else's).
// ram is what the memory itself holds: the program's stores reach it through the data cache only
// when cleaned (periphCleanCache); nullptr for a frame that is someone else's.
struct SimPage {
	uint32_t phys;
	uint32_t bus;
	unsigned char *virt;
	int number;
	bool locked;
	unsigned char *ram;
};

// A page found by bus address (its base as addressed, alias included), kept for the next look-up;
// ram as in SimPage (nullptr for VideoCore memory, which is mapped uncached).
struct SimPageCache {
	bool ok;
	uint32_t bus;
	unsigned char *virt;
	unsigned char *ram;
};

// A block of the firmware's VideoCore memory: its place in the region, its size, the flags it was
// allocated with, and whether it is locked (then bus is its address; the firmware counts the locks
// and unlocks it at the last unlock) and whose it is.
struct SimVcBlock {
	uint32_t handle;
	uint32_t offset;
	uint32_t bytes;
	uint32_t flags;
	bool locked;
	uint32_t bus;
	bool earlier;  // left by an earlier process: not counted as the program's
	uint32_t locks;
};

// A process as periphProcessStat reports it (simSetProcess).
struct SimProcess {
	int pid;
	bool running;
	uint64_t start;
};
constexpr int SIM_MAX_PROCESSES = 8;

// A mapping of VideoCore memory through /dev/mem.
struct SimVcMap {
	unsigned char *virt;
	size_t bytes;
};

// A hazard put in front of the program at a virtual time (periph_sim.h), run in the sleep that
// passes it.
enum SimTimedKind {
	SIM_TIMED_MOVE_PAGE,    // page: the page's number
	SIM_TIMED_THIRD_PARTY,  // offset, value: a store by another user of the chip
};

struct SimTimed {
	int64_t t_ps;
	SimTimedKind kind;
	int page;
	uint32_t offset, value;
};

// A sleep that lasts longer than asked, the first one to begin at or after t_ps.
struct SimOversleep {
	int64_t t_ps;
	int64_t extra_ps;
};

// Why the last look-up of a bus address found no memory.
enum SimMiss {
	SIM_MISS_NOWHERE,  // neither a page nor a register
	SIM_MISS_ALIAS,    // RAM, but not through the chip's alias
	SIM_MISS_REACH,    // beyond the RAM the DMA engine reaches
};

// A part of the peripheral window on the bus: its registers as the program, the engine and the
// chip's own presets reach them (sim_bus.h).
struct SimRegisters {
	uint32_t (*load)(uint32_t offset);
	// A store by the program (by_engine false) or by the DMA engine, count times the same word.
	void (*store)(uint32_t offset, uint32_t value, bool by_engine, uint32_t count);
	void (*preset)(uint32_t offset, uint32_t value);  // no behaviour, not logged
	bool (*exists)(uint32_t offset);
};

// Registers and clocks (sim_regs): the registers with behaviour (any other offset in the window
// is plain storage, simStore.other), clock 0, the PWM's pacing of the DMA requests derived from
// the PWM clock, the PWM control and DMA registers and the range, and the window's calls.
struct SimRegs {
	uint32_t bus_fifo, bus_gp0div;  // bus addresses of PWM_FIF1 and CM_GP0DIV on the chip
	uint32_t gpfsel0, gpfsel2, gp0ctl, gp0div, pwmctl, pwmdiv;
	uint32_t pwm_ctl, pwm_sta, pwm_dmac, pwm_rng1, pwm_dat1, pwm_rng2, pwm_dat2;
	bool pacing;
	double word_ps;  // one FIFO word's time
	uint64_t div_count;
	bool clock_on;
	int antenna = -1;  // the clock pin the sinks listen at (simSetAntennaPin); -1: the clock itself
	bool antenna_on;   // what the sinks hear: the clock on, and on the antenna's pin
	int opens, maps, fail_open, fail_map;
};

// The DMA engine (sim_dma) on the chip's dmaChannel: the offset of its registers (CS first), its
// CS, the current block's address and the fields loaded from it, the transmission's start, what it
// found reading memory, the loads that vary (jitter, the bus's other masters, a change of engine)
// and the lateness of the divider writes.
struct SimEngine {
	uint32_t regs;
	uint32_t cs, conblk, ti, src, dst, len, stride, next, debug;
	bool cb_loaded;    // the fields above hold the block at conblk
	bool cb_started;   // its transfer has begun: it ends at done_ps (timed), or waits for pacing
	bool cb_timed;
	int64_t done_ps;
	double words_left;  // a paced block's, when the pacing changed under it
	// The PWM FIFO as the engine fills it: its word slots lie at slot_origin_ps + j * word_ps (from
	// the start of the pacing), and the last word written leaves at slot last_slot (the words still
	// in the FIFO occupy the slots just before it, one each).
	int64_t slot_origin_ps;
	int64_t last_slot;
	uint64_t slots_lost;  // since the FIFO first reached its threshold
	bool fifo_fed;        // it has, since the pacing or the engine started
	int64_t lost_seen;    // words lost to a full FIFO since it last held fewer than its threshold
	uint64_t overflows;
	SimEngineTiming timing;
	int64_t load_ps, transfer_ps;  // the timing's, in picoseconds
	int64_t copy_ps;               // a block that copies one word: its load and its transfer
	// A load that varies from block to block (blockLoad): set when any of these is.
	bool load_varies;
	uint64_t rng;                  // the engine's pseudo-random sequence, from simReset
	int64_t jitter_ps;
	double stall_p;
	int64_t stall_ps;
	int64_t burst_ps;              // 0: no bursts
	double burst_period_ps;
	bool change;                   // simEngineChangeAt
	int64_t change_air_ps, change_load_ps;
	// Lateness: of the next divider write (from the last paced block), the late writes, the worst.
	int64_t late_ps;
	uint64_t late_writes;
	int64_t worst_late_ps;
	SimTransfer xfer;  // resolved when the block starts, until memory leaves the bus
	bool xfer_valid;
	bool fault;
	SimPageCache cache_cb, cache_data;  // the pages of the last block and the last data looked up
	int64_t start_ps;
	bool started;
	uint64_t stale_reads;     // control blocks and divider words read before their clean
	uint32_t first_stale_bus;
	void (*fault_handler)(void);
};

// Pages (sim_pages): how many were taken and moved since the reset.
struct SimPagesState {
	int taken;
	int moved;
};

// VideoCore memory (sim_vcio): how the mailbox answers, the simulated /dev/vcio while open, the
// region.
struct SimVcState {
	SimVcio mode;
	int fd = -1;
	uint32_t phys;
	uint32_t next_handle;
};

// What lies around the chip (sim_host and periph_sim): the kernel's view of each channel and of
// the GPIO lines, the run folder, the processes that /proc shows otherwise than the system's own,
// the pages of the chip's earlier users, the calls that would change the process, and the stalls
// of the input (in seconds of air).
struct SimHost {
	PeriphDmaOwner dma_owner[16];
	int held_line = -1;        // the GPIO line a driver holds (simSetGpioHolder), -1: none
	char held_consumer[64];
	const char *run_dir;
	SimProcess processes[SIM_MAX_PROCESSES];  // what periphProcessStat says of these PIDs
	int process_count;
	int foreign_pages;
	int lock_alls, realtimes;
	int lock_all_err;  // errno of a periphLockAll that fails (simFailLockAll); 0: none
	struct { double at, seconds; } stalls[SIM_MAX_STALLS];
	int stall_count;
};

// Who hears of the clock (sim_sinks): the event sink, the clock sinks, and whether the start was
// reported to them.
struct SimSinks {
	void (*event)(const SimEvent *ev);
	SimClockSink list[SIM_MAX_CLOCK_SINKS];
	int count;
	bool begun;
};

// The bus (sim_bus.h).
struct SimBus {
	unsigned char *(*ram[2])(uint32_t phys, unsigned char **ram);
	int rams;
	SimRegisters window, channel;
	void (*forget)(void);
	SimMiss miss;
};

struct SimState {
	const BcmChip *chip = &CHIP_BCM2835;  // addresses and clock rates
	int64_t now_ps;
	SimRegs regs;
	SimEngine dma;
	SimPagesState pages;
	SimVcState vc;
	SimHost host;
	SimSinks sinks;
	SimBus bus;
};

// What grows: pages, plain registers, the logs. Never destroyed, so that the pages stay
// reachable until the process is gone.
struct SimStore {
	std::map<uint32_t, uint32_t> other;
	std::vector<SimPage> pages;
	std::map<int, SimPageFault> page_faults;
	std::vector<SimRegWrite> reg_log;
	std::vector<SimDivWrite> div_log;
	std::vector<SimClockEdge> edges;
	std::vector<int> mem_fds;  // the descriptors periphOpen handed out
	std::vector<SimTimed> timed;  // in time order
	std::vector<SimOversleep> oversleeps;
	std::vector<SimClean> cleans;
	std::vector<SimVcBlock> vc_blocks;
	std::vector<SimVcMap> vc_maps;
};

extern SimState sim;
extern SimStore &simStore;

// sim_bus.cpp: sections that the program's signal handlers wait for (nested).
void simEnter(void);
void simLeave(void);
// The same for a sleep, without holding signals: zarn's handlers ask periphHoldsSignal, and those
// that came meanwhile are raised again at its end.
void simEnterSleep(void);
void simLeaveSleep(void);

// sim_sinks.cpp: the reports of the clock to the event sink and the clock sinks.
void simEmit(SimEventKind kind, uint32_t value, uint32_t count);
void reportStart(uint32_t carrier);
void reportClock(bool on);
void reportAntenna(bool on);
// CM_GP0CTL takes the word value (its password right), before the register holds it.
void reportControl(uint32_t value);

// sim_regs.cpp: the window's registers on the bus, and the PWM's pacing.
void regsAttach(void);
void regUpdatePacing(void);
// A store into CM_GP0DIV (count engine writes; 0: a store by the program or a hazard).
void regStoreDivider(uint32_t value, uint32_t count);

// sim_dma.cpp: the engine's channel on the bus, the hazards it runs into, the engine's first
// start that an earlier user of the chip made (not the program's), the clock enabled (the
// transmission starts if the channel is ACTIVE), and a late divider write of the engine's.
void dmaAttach(void);
void dmaWriteCS(uint32_t value);
void dmaForgetStart(void);
void dmaClockEnabled(void);
void dmaLateDivider(uint32_t value);
// The control block at a bus address becomes the current one, its transfer not begun (false, and
// a bus fault, when it can't be read).
bool dmaLoadBlock(uint32_t bus);

// sim_pages.cpp: the pages on the bus, freed at the reset; the kernel moves a page to another
// frame (its old frame goes to someone else).
void pagesAttach(void);
void pagesFreeAll(void);
void pageMove(int number);

// sim_vcio.cpp: the VideoCore memory on the bus, and the reset of the firmware (the device
// closed first); the bus address of a byte of a mapping.
void vcAttach(void);
void vcReset(void);
uint32_t vcBusAddress(const void *virt);

static inline double simNowSeconds(void)
{
	return (double)sim.now_ps * 1e-12;
}

static inline bool cmPasswordOk(uint32_t value)
{
	return (value & CM_PASSWD_MASK) == CM_PASSWD;
}

// Output frequency of a clock divider word on PLLD; 0 for a divider of 0.
static inline double dividerHz(uint32_t word)
{
	uint32_t div = word & CM_DIV_MASK;
	return div == 0 ? 0.0 : sim.chip->plldHz * (double)CM_DIV_ONE / (double)div;
}

// CM_GP0DIV takes the word value (count engine writes, 0: a store by the program), before the
// register holds it: the clock sinks hear of a change after the start, or else the event sink.
static inline void reportDivider(uint32_t value, uint32_t count)
{
	const SimSinks &s = sim.sinks;
	if (s.count > 0) {
		if (s.begun && value != sim.regs.gp0div) {
			double t = simNowSeconds();
			for (int i = 0; i < s.count; i++)
				s.list[i].divider(s.list[i].ctx, t, value);
		}
	} else if (s.event != nullptr) {
		simEmit(SIM_EV_DIVIDER, value, count);
	}
}

// The engine stores count times the word value into CM_GP0DIV (late, when the paced block before it
// was: dmaLateDivider counts it): the sinks or the divider log hear of it.
static inline void engineDividerWrite(uint32_t value, uint32_t count)
{
	if (sim.dma.late_ps > 0)
		dmaLateDivider(value);
	reportDivider(value, count);
	sim.regs.gp0div = value;
	sim.regs.div_count += count;
	if (sim.sinks.event != nullptr || sim.sinks.count > 0)
		return;
	std::vector<SimDivWrite> &log = simStore.div_log;
	if (!log.empty() && log.back().value == value && log.back().count <= UINT32_MAX - count)
		log.back().count += count;
	else
		log.push_back(SimDivWrite{simNowSeconds(), value, count});
}
