// The simulated chip's DMA engine, on the chip's own channel (BcmChip::dmaChannel): CS and its
// reset, abort and start, the transmission's start (the channel ACTIVE while clock 0 runs),
// control blocks loaded from the pages, transfers resolved to page memory or registers (a bus
// fault otherwise), paced blocks that last their words at the PWM's word rate through the FIFO
// (its threshold, the writes in flight, the words a full FIFO loses, the divider writes that land
// late), and the run of the engine through a sleep, with its own fast path for the two kinds of
// block in zarn's ring; the engine models of the chips and the loads that vary (jitter, the bus's
// other masters, a change of engine); the hazards due at a virtual time (a page moved, another
// user's store, a sleep that lasts too long); its channel's registers on the bus. State in
// sim.dma.
#include "periph.h"
#include "periph_sim.h"
#include "sim_bus.h"
#include "sim_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// A chain of blocks that take no time stops for the rest of a sleep after this many of them.
static constexpr uint32_t MAX_INSTANT_BLOCKS = 1u << 20;

// The TI bits after which a block is no longer one word read again and again into one register.
static constexpr uint32_t TI_INC_OR_IGNORE = DMA_TI_S_INC | DMA_TI_D_INC | DMA_TI_S_IGNORE | DMA_TI_D_IGNORE;
static constexpr uint32_t TI_PERMAP_PWM = DMA_TI_PERMAP(DREQ_PWM);

// The start of the engine's pseudo-random sequence at simReset.
static constexpr uint64_t ENGINE_SEED = 0x5A524E2D53494D31ull;
// A load that the bus's bursts hold for good ends this long after it would begin (some 13 days).
static constexpr int64_t NEVER_PS = (int64_t)1 << 60;

// CS bits that a write keeps: priorities, wait for outstanding writes, debug disable.
static constexpr uint32_t CS_KEPT = DMA_CS_DISDEBUG | DMA_CS_WAIT_FOR_OUTSTANDING_WRITES |
	DMA_CS_PANIC_PRIORITY(0xF) | DMA_CS_PRIORITY(0xF);

// The engine reads bytes that the program stored but never cleaned out of the data cache.
static void staleRead(uint32_t bus)
{
	if (sim.dma.stale_reads++ == 0)
		sim.dma.first_stale_bus = bus;
}

static inline void checkClean(const unsigned char *ram, const unsigned char *mem, size_t bytes, uint32_t bus)
{
	if (ram != nullptr && memcmp(ram, mem, bytes) != 0)
		staleRead(bus);
}

// The page holding bus address bus (its base in *base), or nullptr.
static inline unsigned char *pageByBus(uint32_t bus, SimPageCache *cache, uint32_t *base)
{
	if ((!cache->ok || bus - cache->bus >= SIM_PAGE_BYTES) && !busFind(bus, cache))
		return nullptr;
	*base = cache->bus;
	return cache->virt;
}

static void busFault(const char *what, uint32_t bus, const char *why)
{
	sim.dma.fault = true;
	sim.dma.cs = (sim.dma.cs & ~DMA_CS_ACTIVE) | DMA_CS_ERROR;
	fprintf(stderr, "sim: bus fault: DMA channel %d %s bus address 0x%08X, %s; the engine stops\n",
		sim.chip->dmaChannel, what, bus, why);
	fflush(stderr);
	if (sim.dma.fault_handler != nullptr)
		sim.dma.fault_handler();
}

static bool loadBlock(uint32_t bus)
{
	if (bus & (CB_BYTES - 1)) {
		busFault("loads a control block from", bus, "not 32-byte aligned");
		return false;
	}
	uint32_t base;
	unsigned char *page = pageByBus(bus, &sim.dma.cache_cb, &base);
	if (page == nullptr) {
		busFault("loads a control block from", bus, busMissReason());
		return false;
	}
	uint32_t w[CB_NEXTCONBK + 1];  // the reserved words are not read
	memcpy(w, page + (bus - base), sizeof w);
	if (sim.dma.cache_cb.ram != nullptr)
		checkClean(sim.dma.cache_cb.ram + (bus - base), page + (bus - base), sizeof w, bus);
	sim.dma.conblk = bus;
	sim.dma.ti = w[CB_TI];
	sim.dma.src = w[CB_SOURCE_AD];
	sim.dma.dst = w[CB_DEST_AD];
	sim.dma.len = w[CB_TXFR_LEN] & DMA_TXFR_LEN_MASK;
	sim.dma.stride = w[CB_STRIDE];
	sim.dma.next = w[CB_NEXTCONBK];
	sim.dma.cb_loaded = true;
	sim.dma.cb_started = false;
	return true;
}

static void dmaReset(void)
{
	sim.dma.cs = 0;
	sim.dma.conblk = sim.dma.ti = sim.dma.src = sim.dma.dst = sim.dma.len = sim.dma.stride = sim.dma.next = sim.dma.debug = 0;
	sim.dma.cb_loaded = false;
	sim.dma.cb_started = false;
	sim.dma.cb_timed = false;
	sim.dma.words_left = 0.0;
	sim.dma.late_ps = 0;  // no divider write follows the paced block any more
	if (sim.dma.fault)
		sim.dma.cs |= DMA_CS_ERROR;
}

// Where the first block of a freshly started ring reads from: the carrier word of zarn's rings.
static uint32_t startCarrier(void)
{
	uint32_t base;
	unsigned char *page = pageByBus(sim.dma.src, &sim.dma.cache_data, &base);
	if (page != nullptr && sim.dma.src - base <= SIM_PAGE_BYTES - 4) {
		uint32_t w;
		memcpy(&w, page + (sim.dma.src - base), 4);
		return w;
	}
	return sim.regs.gp0div;
}

static void finishBlock(void);

// The transmission starts (simDmaStartTime), with the carrier word: the sinks begin.
static void beginAir(uint32_t carrier)
{
	sim.dma.started = true;
	sim.dma.start_ps = sim.now_ps;
	reportStart(carrier);
}

void dmaWriteCS(uint32_t v)
{
	if (v & DMA_CS_RESET) {
		dmaReset();
		return;
	}
	uint32_t cs = (sim.dma.cs & ~CS_KEPT) | (v & CS_KEPT);
	if (v & DMA_CS_END)
		cs &= ~DMA_CS_END;
	if (v & DMA_CS_INT)
		cs &= ~DMA_CS_INT;
	sim.dma.cs = cs;
	if ((v & DMA_CS_ABORT) && sim.dma.cb_loaded && (sim.dma.cs & DMA_CS_ACTIVE)) {
		finishBlock();
		return;
	}
	if (!(v & DMA_CS_ACTIVE)) {
		sim.dma.cs &= ~DMA_CS_ACTIVE;
		return;
	}
	if (sim.dma.fault)
		return;
	if (!(sim.dma.cs & DMA_CS_ACTIVE))
		sim.dma.fifo_fed = false;  // what the FIFO missed while the engine was idle is not lost
	sim.dma.cs |= DMA_CS_ACTIVE;
	if (!sim.dma.cb_loaded && !loadBlock(sim.dma.conblk))
		return;
	if (!sim.dma.started && sim.regs.clock_on)
		beginAir(startCarrier());
}

void dmaClockEnabled(void)
{
	if (!sim.dma.started && (sim.dma.cs & DMA_CS_ACTIVE) && !sim.dma.fault)
		beginAir(sim.regs.gp0div);
}

// The bytes [bus, bus + span) as the engine would touch them: a page's memory (*mem, and in *ram
// the memory behind the cache), a register (*offset), or a bus fault.
static bool resolve(uint32_t bus, uint32_t span, bool writes, unsigned char **mem, uint32_t *offset,
		    unsigned char **ram)
{
	const char *what = writes ? "writes to" : "reads from";
	const uint32_t periph = sim.chip->periphBus;
	*mem = nullptr;
	*ram = nullptr;
	if (span <= 4 && (bus == periph + PWM_FIF1 || bus == periph + CM_GP0DIV)) {
		*offset = bus - periph;
		return true;
	}
	if (bus - periph < sim.chip->periphBytes) {
		uint32_t off = bus - periph;
		if ((off & 3) || !busHasRegister(off)) {
			busFault(what, bus, "neither a page nor a register");
			return false;
		}
		if (span > 4) {
			busFault(what, bus + 4, "neither a page nor a register");
			return false;
		}
		*offset = off;
		return true;
	}
	uint32_t base;
	unsigned char *page = pageByBus(bus, &sim.dma.cache_data, &base);
	if (page == nullptr) {
		busFault(what, bus, busMissReason());
		return false;
	}
	if (bus - base + span > SIM_PAGE_BYTES) {
		busFault(what, base + SIM_PAGE_BYTES, "neither a page nor a register");
		return false;
	}
	*mem = page + (bus - base);
	*ram = sim.dma.cache_data.ram != nullptr ? sim.dma.cache_data.ram + (bus - base) : nullptr;
	return true;
}

static bool checkTransfer(SimTransfer *x)
{
	uint32_t len = sim.dma.len;
	uint32_t ti = sim.dma.ti;
	x->src_span = (ti & DMA_TI_S_IGNORE) ? 0 : (ti & DMA_TI_S_INC) ? len : (len < 4 ? len : 4);
	x->dst_span = (ti & DMA_TI_D_IGNORE) ? 0 : (ti & DMA_TI_D_INC) ? len : (len < 4 ? len : 4);
	x->src_mem = x->dst_mem = x->src_ram = nullptr;
	unsigned char *dst_ram;
	if (x->src_span > 0 && !resolve(sim.dma.src, x->src_span, false, &x->src_mem, &x->src_reg, &x->src_ram))
		return false;
	if (x->dst_span > 0 && !resolve(sim.dma.dst, x->dst_span, true, &x->dst_mem, &x->dst_reg, &dst_ram))
		return false;
	return true;
}

// The common blocks resolved without the general checks: one word read again and again from the
// page last looked up, into the PWM FIFO or once into CM_GP0DIV.
static bool quickTransfer(SimTransfer *x)
{
	const uint32_t periph = sim.chip->periphBus;
	if ((sim.dma.ti & TI_INC_OR_IGNORE) || sim.dma.len < 4)
		return false;
	if (sim.dma.dst != periph + PWM_FIF1 && !(sim.dma.dst == periph + CM_GP0DIV && sim.dma.len == 4))
		return false;
	const SimPageCache &c = sim.dma.cache_data;
	if (!c.ok || sim.dma.src - c.bus > SIM_PAGE_BYTES - 4)
		return false;
	x->src_mem = c.virt + (sim.dma.src - c.bus);
	x->src_ram = c.ram != nullptr ? c.ram + (sim.dma.src - c.bus) : nullptr;
	x->dst_mem = nullptr;
	x->src_span = x->dst_span = 4;
	x->dst_reg = sim.dma.dst - periph;
	return true;
}

static uint32_t sourceWord(const SimTransfer *x, uint32_t index)
{
	if (x->src_span == 0)
		return 0;
	if (x->src_mem == nullptr)
		return busLoad(x->src_reg);
	uint32_t w = 0;
	if (!(sim.dma.ti & DMA_TI_S_INC) && x->src_span == 4) {
		memcpy(&w, x->src_mem, 4);
		return w;
	}
	uint32_t at = (sim.dma.ti & DMA_TI_S_INC) ? 4 * index : 0;
	uint32_t n = x->src_span - at < 4 ? x->src_span - at : 4;
	memcpy(&w, x->src_mem + at, n);
	return w;
}

// The data of the current block, moved block-wise: a repeated word is stored once with its count.
static void applyTransfer(const SimTransfer *x)
{
	uint32_t len = sim.dma.len;
	if (len == 0 || x->dst_span == 0)
		return;
	uint32_t words = (len + 3) / 4;
	if (x->dst_mem == nullptr && x->dst_reg == PWM_FIF1)
		return;  // the FIFO drains into the PWM; its data goes nowhere here
	if (x->dst_mem == nullptr) {
		if (x->src_ram != nullptr)
			checkClean(x->src_ram, x->src_mem, x->src_span, sim.dma.src);
		if (!(sim.dma.ti & DMA_TI_S_INC) || x->src_mem == nullptr) {
			busStore(x->dst_reg, sourceWord(x, 0), true, words);
			return;
		}
		for (uint32_t i = 0; i < words; i++)
			busStore(x->dst_reg, sourceWord(x, i), true, 1);
		return;
	}
	if (sim.dma.ti & DMA_TI_D_INC) {
		if (x->src_mem != nullptr && (sim.dma.ti & DMA_TI_S_INC)) {
			memmove(x->dst_mem, x->src_mem, len);
			return;
		}
		uint32_t w = sourceWord(x, 0);
		for (uint32_t at = 0; at < len; at += 4)
			memcpy(x->dst_mem + at, &w, len - at < 4 ? len - at : 4);
		return;
	}
	uint32_t w = sourceWord(x, words - 1);
	memcpy(x->dst_mem, &w, x->dst_span);
}

// The block is done: on to NEXTCONBK, or the chain ends (inactive, END set, CONBLK_AD 0).
static void finishBlock(void)
{
	sim.dma.cb_started = false;
	if (sim.dma.next == 0) {
		sim.dma.cs = (sim.dma.cs & ~DMA_CS_ACTIVE) | DMA_CS_END;
		sim.dma.conblk = 0;
		sim.dma.cb_loaded = false;
		sim.dma.late_ps = 0;
		return;
	}
	loadBlock(sim.dma.next);
}

// A paced block of len bytes writes whole 32-bit words into the FIFO (no width bit of TI is set),
// the last of them partly filled; an unpaced one moves as many words.
static inline int64_t blockWords(uint32_t len)
{
	return (int64_t)((len + 3) / 4);
}

// A block waits for data requests when it has one of the DREQ bits and a peripheral to ask.
static bool blockPaced(uint32_t ti)
{
	return (ti & (DMA_TI_D_DREQ | DMA_TI_S_DREQ)) && (ti & DMA_TI_PERMAP_MASK) != 0;
}

// The time of the PWM FIFO's word slot j, and the first slot at or after time t.
static inline int64_t slotTime(int64_t j)
{
	double at = (double)j * sim.regs.word_ps;
	return sim.dma.slot_origin_ps + (at >= 0.0 ? (int64_t)(at + 0.5) : -(int64_t)(0.5 - at));
}

static int64_t slotAtOrAfter(int64_t t)
{
	int64_t j = (int64_t)((double)(t - sim.dma.slot_origin_ps) / sim.regs.word_ps);
	while (slotTime(j) < t)
		j++;
	while (slotTime(j - 1) >= t)
		j--;
	return j;
}

// The words the FIFO asks for: fewer than the DREQ threshold (at least 1), and at most its depth.
static inline int64_t fifoThreshold(void)
{
	int64_t thr = sim.dma.timing.dreq > 0 ? sim.dma.timing.dreq : (int64_t)(sim.regs.pwm_dmac & PWM_DMAC_DREQ(0xFF));
	if (thr > sim.dma.timing.fifo_depth)
		thr = sim.dma.timing.fifo_depth;
	return thr < 1 ? 1 : thr;
}

// Word slots that went by empty: counted, and the PWM's GAPO1 set.
static inline void loseSlots(int64_t k)
{
	if (k <= 0)
		return;
	sim.dma.slots_lost += (uint64_t)k;
	sim.regs.pwm_sta |= PWM_STA_GAPO1;
}

// A paced block's last word, written at write, that the FIFO asked for at asked: the engine's next
// divider write lands late by the difference, if it is one.
static inline void noteLate(int64_t write, int64_t asked)
{
	sim.dma.late_ps = write > asked ? write - asked : 0;
}

// The words the FIFO holds at time t, the last of them leaving at slot last: those whose slots lie
// after t (a word leaves at its slot's moment).
static inline int64_t heldAt(int64_t t, int64_t last)
{
	int64_t j = slotAtOrAfter(t);
	if (slotTime(j) > t)
		j--;
	return last > j ? last - j : 0;
}

// fifoDone where T, the threshold and the writes in flight, exceeds the FIFO's depth, word by word
// (periph_sim.h): the engine writes while the FIFO, with the words it lost since it last held
// fewer than thr, holds fewer than T; a word that finds it full is lost.
static int64_t fifoOverfull(int64_t r, int64_t n, int64_t thr, int64_t T)
{
	const int64_t B = sim.dma.transfer_ps;
	const int64_t depth = sim.dma.timing.fifo_depth;
	int64_t last = sim.dma.last_slot;
	int64_t t = r, asked = r;
	for (int64_t i = 0; i < n; i++) {
		int64_t held = heldAt(t, last);
		if (held < thr)
			sim.dma.lost_seen = 0;  // the DREQ asserted anew
		// It asks once it holds target words, or fewer than thr (the lost ones forgotten then).
		int64_t target = std::max(T - 1 - sim.dma.lost_seen, thr - 1);
		asked = held > 0 || sim.dma.fifo_fed ? slotTime(last - target) : t;
		if (held > target) {
			t = asked;
			if (target < thr)
				sim.dma.lost_seen = 0;
		}
		int64_t in = heldAt(t + B, last);
		if (in >= depth) {
			sim.dma.overflows++;
			sim.dma.lost_seen++;
			sim.regs.pwm_sta |= PWM_STA_WERR1;
		} else {
			int64_t slot = std::max(last + 1, slotAtOrAfter(t + B));
			if (sim.dma.fifo_fed)
				loseSlots(slot - (last + 1));
			last = slot;
			if (in + 1 >= thr)
				sim.dma.fifo_fed = true;
		}
		t += B;
	}
	sim.dma.last_slot = last;
	noteLate(t - B, asked);
	return t;
}

// A paced block of n words, ready to move them at time r (its control block loaded), into the
// FIFO: when its last word is written. Word i of the block is written, transfer_ps each, once the
// FIFO holds fewer words than T, the threshold and the writes in flight (the word T before it has
// left), and leaves at the slot after the last word's, or at the first slot after it is written
// when the FIFO ran empty (the slots between are lost). Both bounds are linear in i while the
// words keep up, so only the last word's matter. The next divider write is late by as much as the
// last word is written after the FIFO, fed all along, asked for it (none for a start that finds
// the FIFO empty before it was ever fed).
static int64_t fifoDone(int64_t r, int64_t n)
{
	const int64_t B = sim.dma.transfer_ps;
	int64_t base = sim.dma.last_slot;
	const int64_t thr = fifoThreshold();
	const int64_t T = thr + std::max(sim.dma.timing.in_flight, 0);
	if ((double)B > sim.regs.word_ps) {
		// Slower than the FIFO drains: every word waits for the engine, never for the FIFO, and
		// the slots between the block's first word and its last that find no word are lost.
		int64_t done = r + n * B;
		int64_t first = slotAtOrAfter(r + B);
		if (first <= base)
			first = base + 1;
		int64_t last = slotAtOrAfter(done);
		if (last < first + n - 1)
			last = first + n - 1;
		loseSlots(last - first + 1 - n);
		sim.dma.last_slot = last;
		noteLate(done - B, slotTime(base + n - T));
		return done;
	}
	if (T > sim.dma.timing.fifo_depth)
		return fifoOverfull(r, n, thr, T);
	const int64_t fedAsked = slotTime(base + n - T);
	bool ran_empty = r + B > slotTime(base + 1);
	bool counted = !ran_empty || sim.dma.fifo_fed;
	if (ran_empty) {
		int64_t first = slotAtOrAfter(r + B);
		if (sim.dma.fifo_fed)
			loseSlots(first - (base + 1));
		base = first - 1;
	}
	int64_t write = r + (n - 1) * B;
	if (!ran_empty || n - 1 >= T) {
		int64_t asked = slotTime(base + n - T);
		if (asked > write) {
			write = asked;
			sim.dma.fifo_fed = true;  // the FIFO reached its threshold
		}
	}
	noteLate(write, counted ? fedAsked : write);
	sim.dma.last_slot = base + n;
	return write + B;
}

// Without a FIFO each word lasts its slot.
static inline int64_t pacedDone(int64_t r, int64_t n)
{
	if (sim.dma.timing.fifo_depth == 0)
		return r + (int64_t)((double)n * sim.regs.word_ps + 0.5);
	return fifoDone(r, n);
}

// The engine's pseudo-random sequence (splitmix64): a uniform draw in [0, 1).
static double draw(void)
{
	uint64_t z = (sim.dma.rng += 0x9E3779B97F4A7C15ull);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	z ^= z >> 31;
	return (double)(z >> 11) * 0x1p-53;
}

// A load of len picoseconds that would begin at t, through the bus's bursts (periph_sim.h): when
// it ends.
static int64_t throughBursts(int64_t t, int64_t len)
{
	const double period = sim.dma.burst_period_ps;
	const int64_t burst = sim.dma.burst_ps;
	if ((double)burst >= period)
		return t + NEVER_PS;
	for (;;) {
		int64_t k = (int64_t)((double)t / period);
		while (llround((double)(k + 1) * period) <= t)
			k++;
		while (k > 0 && llround((double)k * period) > t)
			k--;
		int64_t at = llround((double)k * period), next = llround((double)(k + 1) * period);
		if (t < at + burst)
			t = at + burst;  // waits for the burst's end
		if (t >= next)
			continue;
		if (len <= next - t)
			return t + len;
		len -= next - t;  // held by the next burst, then goes on
		t = next;
	}
}

// The load of a block that begins at start when loads vary: its base (an engine change's once
// due), the jitter, a stall, the bursts; each draw made once a block, in the blocks' order. What
// the stall and the bursts held it, beyond its own time, into *held when asked.
static int64_t variedLoad(int64_t start, int64_t *held = nullptr)
{
	int64_t load = sim.dma.load_ps;
	if (sim.dma.change && sim.dma.started && start - sim.dma.start_ps >= sim.dma.change_air_ps)
		load = sim.dma.change_load_ps;
	if (sim.dma.jitter_ps > 0) {
		load += llround((2.0 * draw() - 1.0) * (double)sim.dma.jitter_ps);
		if (load < 0)
			load = 0;
	}
	int64_t own = load;
	if (sim.dma.stall_p > 0.0 && draw() < sim.dma.stall_p)
		load += sim.dma.stall_ps;
	if (sim.dma.burst_ps > 0)
		load = throughBursts(start, load) - start;
	if (held != nullptr)
		*held = load - own;
	return load;
}

// A divider block whose load another bus master held: its write lands that much later than the
// engine's own times put it (off the pacing grid), on top of what a late paced block left.
static inline int64_t dividerLoad(int64_t start)
{
	int64_t held = 0;
	int64_t load = variedLoad(start, &held);
	if (held > 0)
		sim.dma.late_ps += held;
	return load;
}

static inline int64_t blockLoad(int64_t start)
{
	return sim.dma.load_varies ? variedLoad(start) : sim.dma.load_ps;
}

static void updateVaries(void)
{
	sim.dma.load_varies = sim.dma.jitter_ps > 0 || sim.dma.stall_p > 0.0 || sim.dma.burst_ps > 0 || sim.dma.change;
}

// When the block just loaded (its transfer resolved) ends, from now: its load, then its words,
// paced or not; false for a paced block that waits for requests that don't come (no pacing).
static inline bool timeBlock(void)
{
	bool divider = !blockPaced(sim.dma.ti) && sim.dma.dst == sim.regs.bus_gp0div && sim.dma.load_varies;
	int64_t ready = sim.now_ps + (divider ? dividerLoad(sim.now_ps) : blockLoad(sim.now_ps));
	if (!blockPaced(sim.dma.ti)) {
		sim.dma.done_ps = ready + blockWords(sim.dma.len) * sim.dma.transfer_ps;
		return sim.dma.cb_timed = true;
	}
	if ((sim.dma.ti & DMA_TI_PERMAP_MASK) != TI_PERMAP_PWM || !sim.regs.pacing) {
		sim.dma.words_left = (double)blockWords(sim.dma.len);
		return sim.dma.cb_timed = false;
	}
	sim.dma.done_ps = pacedDone(ready, blockWords(sim.dma.len));
	return sim.dma.cb_timed = true;
}

// On to the next block as finishBlock does, loading it straight from the page of the block just
// done when it lies there (128 of zarn's blocks share a page); false when finishBlock took it.
__attribute__((always_inline)) static inline bool nextBlock(void)
{
	uint32_t bus = sim.dma.next;
	const SimPageCache &c = sim.dma.cache_cb;
	uint32_t at = bus - c.bus;
	// Pages lie at multiples of 4096: a 32-byte aligned block inside the cached page is an offset
	// below 4096 with its low five bits clear (a NEXTCONBK of 0 is never such an offset).
	if (!c.ok || (at & ~(SIM_PAGE_BYTES - CB_BYTES))) {
		finishBlock();
		return false;
	}
	const unsigned char *cb = c.virt + at;
	if (c.ram != nullptr)
		checkClean(c.ram + at, cb, 4 * (CB_NEXTCONBK + 1), bus);
	uint32_t len;
	sim.dma.cb_started = false;
	sim.dma.conblk = bus;
	memcpy(&sim.dma.ti, cb + 4 * CB_TI, 4);
	memcpy(&sim.dma.src, cb + 4 * CB_SOURCE_AD, 4);
	memcpy(&sim.dma.dst, cb + 4 * CB_DEST_AD, 4);
	memcpy(&len, cb + 4 * CB_TXFR_LEN, 4);
	sim.dma.len = len & DMA_TXFR_LEN_MASK;
	memcpy(&sim.dma.stride, cb + 4 * CB_STRIDE, 4);
	memcpy(&sim.dma.next, cb + 4 * CB_NEXTCONBK, 4);
	sim.dma.cb_loaded = true;
	return true;
}

// How the ring's own path left the engine.
enum RingStep {
	RING_OTHER,  // the block at hand is not of the ring's two kinds: the general path takes it
	RING_MOVED,  // blocks ran; the engine's state is for the general loop to look at again
	RING_STOP,   // the sleep ends inside a block, or the chain of instant blocks is too long
};

// zarn's two kinds of block, run back to back without resolving a transfer: a paced delay that
// writes one word again and again into the PWM FIFO (its data goes nowhere: it only holds the ring
// back), and an unpaced copy of one word into CM_GP0DIV, both reading from the page last looked
// up. Each block has exactly the effect and the times that the general loop gives it. Starts at a
// loaded block that has not begun.
static RingStep runRing(int64_t end, uint32_t *instant)
{
	RingStep moved = RING_OTHER;
	// Nothing in the loop changes the times or the pacing: kept out of memory. A load that varies
	// is drawn once the block is known to be the ring's.
	const int64_t load = sim.dma.load_ps, copy = sim.dma.copy_ps, transfer = sim.dma.transfer_ps;
	const bool varies = sim.dma.load_varies;
	const bool fifo = sim.dma.timing.fifo_depth != 0;
	const double word_ps = sim.regs.word_ps;
	for (;;) {
		uint32_t ti = sim.dma.ti;
		uint32_t len = sim.dma.len;
		const SimPageCache &c = sim.dma.cache_data;
		uint32_t at = sim.dma.src - c.bus;
		if (len < 4 || !c.ok || at > SIM_PAGE_BYTES - 4)
			return moved;
		// zarn's own words decide at once; any other one by its bits.
		bool paced;
		if (ti == TI_RING_DELAY)
			paced = true;
		else if (ti == TI_RING_DIVIDER)
			paced = false;
		else if (ti & TI_INC_OR_IGNORE)
			return moved;
		else
			paced = blockPaced(ti);
		int64_t start = sim.now_ps;
		int64_t done;
		if (paced) {
			if (sim.dma.dst != sim.regs.bus_fifo || (ti & DMA_TI_PERMAP_MASK) != TI_PERMAP_PWM || !sim.regs.pacing)
				return moved;
			int64_t ready = start + (varies ? variedLoad(start) : load);
			done = fifo ? fifoDone(ready, blockWords(len))
				    : ready + (int64_t)((double)blockWords(len) * word_ps + 0.5);
		} else {
			if (sim.dma.dst != sim.regs.bus_gp0div || len != 4)
				return moved;
			done = start + (varies ? dividerLoad(start) + transfer : copy);
		}
		if (done > end) {
			quickTransfer(&sim.dma.xfer);
			sim.dma.xfer_valid = true;
			sim.dma.cb_started = true;
			sim.dma.cb_timed = true;
			sim.dma.done_ps = done;
			return RING_STOP;
		}
		sim.now_ps = done;
		if (done > start)
			*instant = 0;
		else
			++*instant;
		bool divider = false;
		if (!paced) {
			uint32_t w;
			memcpy(&w, c.virt + at, 4);
			if (c.ram != nullptr)
				checkClean(c.ram + at, c.virt + at, 4, sim.dma.src);
			if (cmPasswordOk(w)) {
				engineDividerWrite(w, 1);
				divider = true;
			}
		}
		moved = RING_MOVED;
		bool straight = nextBlock();
		if (*instant >= MAX_INSTANT_BLOCKS)
			return RING_STOP;
		if (!straight)
			return RING_MOVED;
		// A sink or the AIR's output ran: what the general loop checks before each block.
		if (divider && (!(sim.dma.cs & DMA_CS_ACTIVE) || sim.dma.fault || !sim.dma.cb_loaded || sim.dma.cb_started))
			return RING_MOVED;
	}
}

// Runs the DMA channel for dt picoseconds. A block takes its load time, then its words: a paced
// block's as the FIFO asks for them, an unpaced one's back to back; it moves its data when it ends.
static void advancePs(int64_t dt)
{
	int64_t end = sim.now_ps + dt;
	uint32_t instant = 0;
	while ((sim.dma.cs & DMA_CS_ACTIVE) && !sim.dma.fault && sim.dma.cb_loaded) {
		if (!sim.dma.cb_started) {
			RingStep step = runRing(end, &instant);
			if (step == RING_MOVED)
				continue;
			if (step == RING_STOP)
				break;
			if (!quickTransfer(&sim.dma.xfer) && !checkTransfer(&sim.dma.xfer))
				break;
			sim.dma.xfer_valid = true;
			sim.dma.cb_started = true;
			if (!timeBlock())
				break;
		} else if (!sim.dma.cb_timed) {
			// A paced block that waited for its requests: its load is behind it.
			if ((sim.dma.ti & DMA_TI_PERMAP_MASK) != TI_PERMAP_PWM || !sim.regs.pacing)
				break;
			int64_t left = (int64_t)(sim.dma.words_left + 0.5);
			sim.dma.done_ps = sim.dma.timing.fifo_depth == 0
				? sim.now_ps + (int64_t)(sim.dma.words_left * sim.regs.word_ps + 0.5)
				: pacedDone(sim.now_ps, left);
			sim.dma.cb_timed = true;
		}
		if (sim.dma.done_ps > end)
			break;
		int64_t start = sim.now_ps;
		if (sim.dma.done_ps > start)
			sim.now_ps = sim.dma.done_ps;
		if (!sim.dma.xfer_valid && !checkTransfer(&sim.dma.xfer))
			break;
		applyTransfer(&sim.dma.xfer);
		finishBlock();
		if (sim.now_ps > start)
			instant = 0;
		else if (++instant >= MAX_INSTANT_BLOCKS)
			break;
	}
	sim.now_ps = end;
}

uint64_t periphClockNs(void)
{
	return (uint64_t)(sim.now_ps / 1000);
}

// Runs the engine for dt picoseconds, stopping at each hazard due on the way to put it in place.
static void runFor(int64_t dt)
{
	int64_t end = sim.now_ps + dt;
	std::vector<SimTimed> &timed = simStore.timed;
	while (!timed.empty() && timed.front().t_ps <= end) {
		SimTimed ev = timed.front();
		timed.erase(timed.begin());
		if (ev.t_ps > sim.now_ps)
			advancePs(ev.t_ps - sim.now_ps);
		if (ev.kind == SIM_TIMED_MOVE_PAGE)
			pageMove(ev.page);
		else
			busStore(ev.offset, ev.value, false, 0);
	}
	advancePs(end - sim.now_ps);
}

void periphSleepUs(unsigned us)
{
	simEnterSleep();
	int64_t dt = (int64_t)us * SIM_PS_PER_US;
	std::vector<SimOversleep> &late = simStore.oversleeps;
	for (size_t i = 0; i < late.size(); i++) {
		if (late[i].t_ps <= sim.now_ps) {
			dt += late[i].extra_ps;
			late.erase(late.begin() + (long)i);
			break;
		}
	}
	runFor(dt);
	simLeaveSleep();
}

void simAdvance(double seconds)
{
	simEnter();
	runFor(seconds > 0.0 ? llround(seconds * 1e12) : 0);
	simLeave();
}

static void schedule(const SimTimed &ev)
{
	std::vector<SimTimed> &timed = simStore.timed;
	size_t at = timed.size();
	while (at > 0 && timed[at - 1].t_ps > ev.t_ps)
		at--;
	timed.insert(timed.begin() + (long)at, ev);
}

void simMovePageAt(double t, int page_number)
{
	schedule(SimTimed{llround(t * 1e12), SIM_TIMED_MOVE_PAGE, page_number, 0, 0});
}

void simThirdPartyWriteAt(double t, uint32_t offset, uint32_t value)
{
	schedule(SimTimed{llround(t * 1e12), SIM_TIMED_THIRD_PARTY, -1, offset, value});
}

void simOversleepAt(double t, double extra)
{
	simStore.oversleeps.push_back(SimOversleep{llround(t * 1e12), llround(extra * 1e12)});
}

uint64_t simStaleReads(void) { return sim.dma.stale_reads; }
uint64_t simFifoSlotsLost(void) { return sim.dma.slots_lost; }
uint64_t simFifoOverflows(void) { return sim.dma.overflows; }
uint64_t simLateDividerWrites(void) { return sim.dma.late_writes; }
double simWorstLateNs(void) { return (double)sim.dma.worst_late_ps * 1e-3; }

// A write into CM_GP0DIV that a late paced block held back: counted when it changes the word.
void dmaLateDivider(uint32_t value)
{
	if (value != sim.regs.gp0div) {
		sim.dma.late_writes++;
		sim.dma.worst_late_ps = std::max(sim.dma.worst_late_ps, sim.dma.late_ps);
	}
	sim.dma.late_ps = 0;
}

// The chips' engines (periph_sim.h): the load of each, by the record's name.
static const struct {
	const char *chip;
	double load_ns;
} ENGINE_LOADS[] = {
	{"BCM2835", 260.0}, {"BCM2836", 340.0}, {"BCM2837", 340.0}, {"BCM2711", 450.0},
};
static constexpr double MODEL_TRANSFER_NS = 50.0;
static constexpr int MODEL_FIFO_DEPTH = 16;
static constexpr double MODEL_JITTER_NS = 30.0;
static constexpr int MODEL_IN_FLIGHT = 2;

SimEngineTiming simEngineModel(const BcmChip &chip)
{
	double load = ENGINE_LOADS[3].load_ns;
	for (const auto &m : ENGINE_LOADS)
		if (strcmp(chip.name, m.chip) == 0)
			load = m.load_ns;
	return SimEngineTiming{load, MODEL_TRANSFER_NS, MODEL_FIFO_DEPTH, 0, MODEL_JITTER_NS, MODEL_IN_FLIGHT};
}

void simSetEngineTiming(const SimEngineTiming &timing)
{
	simEnter();
	sim.dma.timing = timing;
	sim.dma.load_ps = llround(timing.block_load_ns * 1e3);
	sim.dma.transfer_ps = llround(timing.transfer_ns * 1e3);
	sim.dma.copy_ps = sim.dma.load_ps + sim.dma.transfer_ps;
	sim.dma.jitter_ps = timing.jitter_ns > 0.0 ? llround(timing.jitter_ns * 1e3) : 0;
	sim.dma.lost_seen = 0;
	updateVaries();
	simLeave();
}

void simBusStall(double probability, double ns)
{
	simEnter();
	bool on = probability > 0.0 && ns > 0.0;
	sim.dma.stall_p = on ? probability : 0.0;
	sim.dma.stall_ps = on ? llround(ns * 1e3) : 0;
	updateVaries();
	simLeave();
}

void simBusBurst(double ns, double hz)
{
	simEnter();
	bool on = ns > 0.0 && hz > 0.0;
	sim.dma.burst_ps = on ? std::max(llround(ns * 1e3), (long long)1) : 0;
	sim.dma.burst_period_ps = on ? 1e12 / hz : 0.0;
	updateVaries();
	simLeave();
}

void simEngineChangeAt(double t, double load_ns)
{
	simEnter();
	sim.dma.change = true;
	sim.dma.change_air_ps = llround(t * 1e12);
	sim.dma.change_load_ps = load_ns > 0.0 ? llround(load_ns * 1e3) : 0;
	updateVaries();
	simLeave();
}

SimEngineTiming simEngineTiming(void)
{
	return sim.dma.timing;
}
uint32_t simFirstStaleBus(void) { return sim.dma.first_stale_bus; }

// The channel's registers, CS first, as the bus reaches them (sim.dma.regs to DMA_DEBUG).
static uint32_t *channelSlot(uint32_t offset)
{
	switch (offset - sim.dma.regs) {
	case DMA_CS: return &sim.dma.cs;
	case DMA_CONBLK_AD: return &sim.dma.conblk;
	case DMA_TI: return &sim.dma.ti;
	case DMA_SOURCE_AD: return &sim.dma.src;
	case DMA_DEST_AD: return &sim.dma.dst;
	case DMA_TXFR_LEN: return &sim.dma.len;
	case DMA_STRIDE: return &sim.dma.stride;
	case DMA_NEXTCONBK: return &sim.dma.next;
	default: return &sim.dma.debug;
	}
}

static uint32_t channelLoad(uint32_t offset)
{
	return *channelSlot(offset);
}

static void channelStore(uint32_t offset, uint32_t value, bool, uint32_t)
{
	if (offset == sim.dma.regs + DMA_CS) {
		dmaWriteCS(value);
		return;
	}
	if (offset == sim.dma.regs + DMA_CONBLK_AD) {
		if (sim.dma.cs & DMA_CS_ACTIVE)
			return;  // the engine owns it while it runs
		sim.dma.conblk = value;
		sim.dma.cb_loaded = false;
		sim.dma.cb_started = false;
		return;
	}
	*channelSlot(offset) = value;
}

static void channelPreset(uint32_t offset, uint32_t value)
{
	*channelSlot(offset) = value;
	if (offset == sim.dma.regs + DMA_CONBLK_AD)
		sim.dma.cb_loaded = false;
}

static bool channelHas(uint32_t)
{
	return true;
}

// Memory left the bus or moved: the engine looks its pages up again.
static void forgetCached(void)
{
	sim.dma.cache_cb.ok = sim.dma.cache_data.ok = false;
	sim.dma.xfer_valid = false;
}

void dmaAttach(void)
{
	static const SimRegisters channel = {channelLoad, channelStore, channelPreset, channelHas};
	sim.dma.rng = ENGINE_SEED;
	busSetRegisters(nullptr, &channel);
	busOnForget(forgetCached);
}

bool dmaLoadBlock(uint32_t bus)
{
	return loadBlock(bus);
}

void dmaForgetStart(void)
{
	sim.dma.started = false;
	sim.dma.start_ps = -1;
	sim.sinks.begun = false;
}
