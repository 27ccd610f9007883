// The simulated chip's shared state, inside the chip only (zarn-sim and the tests see periph_sim.h):
// the record of the chip (registers, the DMA channel, pacing, sinks, the attached receiver, the
// mailbox), the record of what grows (pages, VideoCore blocks, plain registers, logs, the events
// to come), the functions one model calls in another, and the small ones that the engine's hot
// path inlines: the page cache, the divider write and the receiver's integration. Defined in
// periph_sim.cpp; sim_regs, sim_dma, sim_pages, sim_vcio and sim_air work on it.
#pragma once

#include "bcm283x.h"
#include "periph.h"
#include "periph_sim.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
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
	bool running;
	uint64_t start;
};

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

struct SimState {
	const BcmChip *chip = &CHIP_BCM2835;  // addresses and clock rates
	uint32_t bus_fifo, bus_gp0div;        // bus addresses of PWM_FIF1 and CM_GP0DIV on that chip
	int64_t now_ps;
	int64_t dma_start_ps;
	bool dma_started;

	// Registers with behaviour; any other offset in the window is plain storage (simStore.other).
	uint32_t gpfsel0, gp0ctl, gp0div, pwmctl, pwmdiv;
	uint32_t pwm_ctl, pwm_sta, pwm_dmac, pwm_rng1, pwm_dat1, pwm_rng2, pwm_dat2;

	// The DMA channel the engine runs, the chip's dmaChannel: the offset of its registers (CS
	// first), its CS, the current block's address and the fields loaded from it.
	uint32_t dma_regs;
	uint32_t cs, conblk, ti, src, dst, len, stride, next, debug;
	bool cb_loaded;    // the fields above hold the block at conblk
	bool cb_started;   // its transfer has begun (paced: words_left counts down)
	double words_left;
	SimTransfer xfer;  // resolved when the block starts, until a page is freed
	bool xfer_valid;
	bool fault;

	// PWM pacing, derived from the PWM clock, the PWM control and DMA registers and the range.
	bool pacing;
	double word_ps;    // one FIFO word's time

	int pages_taken;
	int pages_moved;
	SimPageCache cache_cb, cache_data;  // the pages of the last block and the last data looked up

	uint64_t div_count;
	bool clock_on;

	uint64_t stale_reads;     // control blocks and divider words read before their clean
	uint32_t first_stale_bus;

	int opens, maps, fail_open, fail_map;
	PeriphDmaOwner dma_owner[16];  // the kernel's view of each channel (sim_host.cpp)
	int foreign_pages;             // pages of the chip's earlier users (sim_host.cpp)
	int lock_alls, realtimes;  // periphLockAll and periphRealtime calls
	void (*sink)(const SimEvent *ev);
	void (*divider_sink)(double t, uint32_t word);  // the divider's changes, instead of the sink's
	void (*fault_handler)(void);

	// The firmware's mailbox: how it answers, the simulated /dev/vcio while open, the region.
	SimVcio vcio_mode;
	int vcio_fd = -1;
	uint32_t vc_phys;
	uint32_t vc_next_handle;
	SimMiss miss;

	// The receiver fed straight from the chip (zarn-sim), begun when the engine first starts.
	SimAir *air;
	SimAirConfig air_cfg;
	bool air_begun;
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
	std::string run_dir;                          // periphRunDir's answer; empty: none
	std::map<int, SimProcess> processes;          // what periphProcessStat says of these PIDs
};

extern SimState sim;
extern SimStore &simStore;

// periph_sim.cpp: sections that the program's signal handlers wait for (nested), and the event
// sink.
void simEnter(void);
void simLeave(void);
void simEmit(SimEventKind kind, uint32_t value, uint32_t count);

// sim_regs.cpp: the registers as the program and the engine see them, and the PWM's pacing.
uint32_t regLoad(uint32_t offset);
// A store by the program (by_engine false) or by the DMA engine, count times the same word.
void regStore(uint32_t offset, uint32_t value, bool by_engine, uint32_t count);
bool regExists(uint32_t offset);
void regUpdatePacing(void);

// sim_dma.cpp: a store into the engine's CS.
void dmaWriteCS(uint32_t value);

// sim_pages.cpp: the page holding a bus address, found in the page list or the VideoCore
// memory (sim.miss says why not), and the reason of a miss as a bus fault's line gives it.
bool pageFind(uint32_t bus, SimPageCache *cache);
const char *pageMissReason(void);
void pagesFreeAll(void);
// The look-ups kept by the engine are stale once memory leaves the bus or moves.
void pagesForgetCached(void);
// The kernel moves a page to another frame; its old frame goes to someone else.
void pageMove(int number);

// sim_vcio.cpp: the VideoCore memory page holding a physical address (locked blocks only), the
// bus address of a byte of a mapping, and the reset of the firmware (the device closed first).
unsigned char *vcFind(uint32_t phys);
uint32_t vcBusAddress(const void *virt);
void vcReset(void);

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

// The engine reads bytes that the program stored but never cleaned out of the data cache.
void pagesStaleRead(uint32_t bus);

static inline void checkClean(const unsigned char *ram, const unsigned char *mem, size_t bytes, uint32_t bus)
{
	if (ram != nullptr && memcmp(ram, mem, bytes) != 0)
		pagesStaleRead(bus);
}

// The page holding bus address bus (its base in *base), or nullptr.
static inline unsigned char *pageByBus(uint32_t bus, SimPageCache *cache, uint32_t *base)
{
	if ((!cache->ok || bus - cache->bus >= SIM_PAGE_BYTES) && !pageFind(bus, cache))
		return nullptr;
	*base = cache->bus;
	return cache->virt;
}

// An AIR value from a reading already scaled to full scale 32767: rounded, clipped.
static inline int16_t airClip(double v)
{
	if (std::isnan(v))
		return 0;
	if (v >= 32767.0)
		return 32767;
	if (v <= -32767.0)
		return -32767;
	return (int16_t)(v >= 0.0 ? (int)(v + 0.5) : -(int)(0.5 - v));
}

// Frequency of a divider word: from the table for the words of zarn's constant page.
static inline double airWordHz(SimAir *air, uint32_t word)
{
	uint32_t i = word - air->table_first;
	return i < SIM_AIR_TABLE_WORDS ? air->table_hz[i] : dividerHz(word);
}

// sim_air.cpp: closes the period being integrated, emitting the sample whose span it ends.
void airCloseSlot(SimAir *air);

// Integrates up to t: closes every period that ends on the way.
__attribute__((always_inline)) static inline void airRunTo(SimAir *air, double t)
{
	while (t >= air->slot_end)
		airCloseSlot(air);
}

// The offset changes at t (in time order): the step goes into the moments of its period.
__attribute__((always_inline)) static inline void airOffsetAt(SimAir *air, double t)
{
	double now = (air->enabled && air->freq_hz > 0.0) ? air->freq_hz - air->cfg.carrier_hz : 0.0;
	double step = now - air->offset_hz;
	if (step == 0.0)
		return;
	airRunTo(air, t);
	double u = t > air->slot_start ? (t - air->slot_start) * air->per_period : 0.0;
	double *m = air->moments;
	for (int n = 0; n < SIM_AIR_MOMENTS; n++) {
		m[n] += step;
		step *= u;
	}
	air->offset_hz = now;
}

// The attached receiver follows a change of clock 0's divider (an equal word changes nothing).
static inline void airDivider(uint32_t value)
{
	if (!sim.air_begun || value == sim.gp0div)
		return;
	sim.air->freq_hz = airWordHz(sim.air, value);
	airOffsetAt(sim.air, simNowSeconds());
}

// CM_GP0DIV takes the word value (count engine writes, 0: a store by the program): the sinks hear
// of it, before the register holds it.
static inline void dividerEvent(uint32_t value, uint32_t count)
{
	if (sim.divider_sink != nullptr) {
		if (sim.dma_started && value != sim.gp0div)
			sim.divider_sink(simNowSeconds(), value);
	} else if (sim.sink != nullptr) {
		simEmit(SIM_EV_DIVIDER, value, count);
	}
}

// The engine stores count times the word value into CM_GP0DIV: the receiver, the sink or the
// divider log hear of it.
static inline void engineDividerWrite(uint32_t value, uint32_t count)
{
	airDivider(value);
	dividerEvent(value, count);
	sim.gp0div = value;
	sim.div_count += count;
	if (sim.sink != nullptr || sim.divider_sink != nullptr || sim.air != nullptr)
		return;
	std::vector<SimDivWrite> &log = simStore.div_log;
	if (!log.empty() && log.back().value == value && log.back().count <= UINT32_MAX - count)
		log.back().count += count;
	else
		log.push_back(SimDivWrite{simNowSeconds(), value, count});
}
