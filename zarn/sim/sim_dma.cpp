// The simulated chip's DMA engine, on the chip's own channel (BcmChip::dmaChannel): CS and its
// reset, abort and start, control blocks loaded from the pages, transfers resolved to page memory
// or registers (a bus fault otherwise), paced blocks that last their words at the PWM's word rate,
// and the run of the engine through a sleep, with its own fast path for the two kinds of block in
// zarn's ring; the hazards due at a virtual time (a page moved, another user's store, a sleep that
// lasts too long). State in sim_state.h.
#include "periph.h"
#include "periph_sim.h"
#include "sim_state.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// A chain of blocks that take no time stops for the rest of a sleep after this many of them.
static constexpr uint32_t MAX_INSTANT_BLOCKS = 1u << 20;

// The words of zarn's ring: a delay paced by the PWM's requests, and an unpaced copy.
static constexpr uint32_t TI_RING_DELAY = DMA_TI_NO_WIDE_BURSTS | DMA_TI_PERMAP(DREQ_PWM) | DMA_TI_D_DREQ;
static constexpr uint32_t TI_RING_DIVIDER = DMA_TI_NO_WIDE_BURSTS;
// The TI bits after which a block is no longer one word read again and again into one register.
static constexpr uint32_t TI_INC_OR_IGNORE = DMA_TI_S_INC | DMA_TI_D_INC | DMA_TI_S_IGNORE | DMA_TI_D_IGNORE;
static constexpr uint32_t TI_PERMAP_PWM = DMA_TI_PERMAP(DREQ_PWM);

// CS bits that a write keeps: priorities, wait for outstanding writes, debug disable.
static constexpr uint32_t CS_KEPT = DMA_CS_DISDEBUG | DMA_CS_WAIT_FOR_OUTSTANDING_WRITES |
	DMA_CS_PANIC_PRIORITY(0xF) | DMA_CS_PRIORITY(0xF);

static void busFault(const char *what, uint32_t bus, const char *why)
{
	sim.fault = true;
	sim.cs = (sim.cs & ~DMA_CS_ACTIVE) | DMA_CS_ERROR;
	fprintf(stderr, "sim: bus fault: DMA channel %d %s bus address 0x%08X, %s; the engine stops\n",
		sim.chip->dmaChannel, what, bus, why);
	fflush(stderr);
	if (sim.fault_handler != nullptr)
		sim.fault_handler();
}

static bool loadBlock(uint32_t bus)
{
	if (bus & (CB_BYTES - 1)) {
		busFault("loads a control block from", bus, "not 32-byte aligned");
		return false;
	}
	uint32_t base;
	unsigned char *page = pageByBus(bus, &sim.cache_cb, &base);
	if (page == nullptr) {
		busFault("loads a control block from", bus, pageMissReason());
		return false;
	}
	uint32_t w[CB_NEXTCONBK + 1];  // the reserved words are not read
	memcpy(w, page + (bus - base), sizeof w);
	if (sim.cache_cb.ram != nullptr)
		checkClean(sim.cache_cb.ram + (bus - base), page + (bus - base), sizeof w, bus);
	sim.conblk = bus;
	sim.ti = w[CB_TI];
	sim.src = w[CB_SOURCE_AD];
	sim.dst = w[CB_DEST_AD];
	sim.len = w[CB_TXFR_LEN] & DMA_TXFR_LEN_MASK;
	sim.stride = w[CB_STRIDE];
	sim.next = w[CB_NEXTCONBK];
	sim.cb_loaded = true;
	sim.cb_started = false;
	return true;
}

static void dmaReset(void)
{
	sim.cs = 0;
	sim.conblk = sim.ti = sim.src = sim.dst = sim.len = sim.stride = sim.next = sim.debug = 0;
	sim.cb_loaded = false;
	sim.cb_started = false;
	sim.words_left = 0.0;
	if (sim.fault)
		sim.cs |= DMA_CS_ERROR;
}

// Where the first block of a freshly started ring reads from: the carrier word of zarn's rings.
static uint32_t startCarrier(void)
{
	uint32_t base;
	unsigned char *page = pageByBus(sim.src, &sim.cache_data, &base);
	if (page != nullptr && sim.src - base <= SIM_PAGE_BYTES - 4) {
		uint32_t w;
		memcpy(&w, page + (sim.src - base), 4);
		return w;
	}
	return sim.gp0div;
}

static void finishBlock(void);

void dmaWriteCS(uint32_t v)
{
	if (v & DMA_CS_RESET) {
		dmaReset();
		return;
	}
	uint32_t cs = (sim.cs & ~CS_KEPT) | (v & CS_KEPT);
	if (v & DMA_CS_END)
		cs &= ~DMA_CS_END;
	if (v & DMA_CS_INT)
		cs &= ~DMA_CS_INT;
	sim.cs = cs;
	if ((v & DMA_CS_ABORT) && sim.cb_loaded && (sim.cs & DMA_CS_ACTIVE)) {
		finishBlock();
		return;
	}
	if (!(v & DMA_CS_ACTIVE)) {
		sim.cs &= ~DMA_CS_ACTIVE;
		return;
	}
	if (sim.fault)
		return;
	sim.cs |= DMA_CS_ACTIVE;
	if (!sim.cb_loaded && !loadBlock(sim.conblk))
		return;
	if (!sim.dma_started) {
		sim.dma_started = true;
		sim.dma_start_ps = sim.now_ps;
		uint32_t carrier = startCarrier();
		if (sim.air != nullptr) {
			simAirBegin(sim.air, &sim.air_cfg, simNowSeconds(), carrier, sim.gp0div, sim.clock_on);
			sim.air_begun = true;
		}
		simEmit(SIM_EV_DMA_START, carrier, 0);
	}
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
		if ((off & 3) || !regExists(off)) {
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
	unsigned char *page = pageByBus(bus, &sim.cache_data, &base);
	if (page == nullptr) {
		busFault(what, bus, pageMissReason());
		return false;
	}
	if (bus - base + span > SIM_PAGE_BYTES) {
		busFault(what, base + SIM_PAGE_BYTES, "neither a page nor a register");
		return false;
	}
	*mem = page + (bus - base);
	*ram = sim.cache_data.ram != nullptr ? sim.cache_data.ram + (bus - base) : nullptr;
	return true;
}

static bool checkTransfer(SimTransfer *x)
{
	uint32_t len = sim.len;
	uint32_t ti = sim.ti;
	x->src_span = (ti & DMA_TI_S_IGNORE) ? 0 : (ti & DMA_TI_S_INC) ? len : (len < 4 ? len : 4);
	x->dst_span = (ti & DMA_TI_D_IGNORE) ? 0 : (ti & DMA_TI_D_INC) ? len : (len < 4 ? len : 4);
	x->src_mem = x->dst_mem = x->src_ram = nullptr;
	unsigned char *dst_ram;
	if (x->src_span > 0 && !resolve(sim.src, x->src_span, false, &x->src_mem, &x->src_reg, &x->src_ram))
		return false;
	if (x->dst_span > 0 && !resolve(sim.dst, x->dst_span, true, &x->dst_mem, &x->dst_reg, &dst_ram))
		return false;
	return true;
}

// The common blocks resolved without the general checks: one word read again and again from the
// page last looked up, into the PWM FIFO or once into CM_GP0DIV.
static bool quickTransfer(SimTransfer *x)
{
	const uint32_t periph = sim.chip->periphBus;
	if ((sim.ti & TI_INC_OR_IGNORE) || sim.len < 4)
		return false;
	if (sim.dst != periph + PWM_FIF1 && !(sim.dst == periph + CM_GP0DIV && sim.len == 4))
		return false;
	const SimPageCache &c = sim.cache_data;
	if (!c.ok || sim.src - c.bus > SIM_PAGE_BYTES - 4)
		return false;
	x->src_mem = c.virt + (sim.src - c.bus);
	x->src_ram = c.ram != nullptr ? c.ram + (sim.src - c.bus) : nullptr;
	x->dst_mem = nullptr;
	x->src_span = x->dst_span = 4;
	x->dst_reg = sim.dst - periph;
	return true;
}

static uint32_t sourceWord(const SimTransfer *x, uint32_t index)
{
	if (x->src_span == 0)
		return 0;
	if (x->src_mem == nullptr)
		return regLoad(x->src_reg);
	uint32_t w = 0;
	if (!(sim.ti & DMA_TI_S_INC) && x->src_span == 4) {
		memcpy(&w, x->src_mem, 4);
		return w;
	}
	uint32_t at = (sim.ti & DMA_TI_S_INC) ? 4 * index : 0;
	uint32_t n = x->src_span - at < 4 ? x->src_span - at : 4;
	memcpy(&w, x->src_mem + at, n);
	return w;
}

// The data of the current block, moved block-wise: a repeated word is stored once with its count.
static void applyTransfer(const SimTransfer *x)
{
	uint32_t len = sim.len;
	if (len == 0 || x->dst_span == 0)
		return;
	uint32_t words = (len + 3) / 4;
	if (x->dst_mem == nullptr && x->dst_reg == PWM_FIF1)
		return;  // the FIFO drains into the PWM; its data goes nowhere here
	if (x->dst_mem == nullptr) {
		if (x->src_ram != nullptr)
			checkClean(x->src_ram, x->src_mem, x->src_span, sim.src);
		if (!(sim.ti & DMA_TI_S_INC) || x->src_mem == nullptr) {
			regStore(x->dst_reg, sourceWord(x, 0), true, words);
			return;
		}
		for (uint32_t i = 0; i < words; i++)
			regStore(x->dst_reg, sourceWord(x, i), true, 1);
		return;
	}
	if (sim.ti & DMA_TI_D_INC) {
		if (x->src_mem != nullptr && (sim.ti & DMA_TI_S_INC)) {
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
	sim.cb_started = false;
	if (sim.next == 0) {
		sim.cs = (sim.cs & ~DMA_CS_ACTIVE) | DMA_CS_END;
		sim.conblk = 0;
		sim.cb_loaded = false;
		return;
	}
	loadBlock(sim.next);
}

// A paced block of len bytes writes whole 32-bit words into the FIFO (no width bit of TI is set),
// the last of them partly filled: it lasts as many word periods as it has words.
static inline double pacedWords(uint32_t len)
{
	return (double)((len + 3) / 4);
}

// A block waits for data requests when it has one of the DREQ bits and a peripheral to ask.
static bool blockPaced(uint32_t ti)
{
	return (ti & (DMA_TI_D_DREQ | DMA_TI_S_DREQ)) && (ti & DMA_TI_PERMAP_MASK) != 0;
}

// On to the next block as finishBlock does, loading it straight from the page of the block just
// done when it lies there (128 of zarn's blocks share a page); false when finishBlock took it.
__attribute__((always_inline)) static inline bool nextBlock(void)
{
	uint32_t bus = sim.next;
	const SimPageCache &c = sim.cache_cb;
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
	sim.cb_started = false;
	sim.conblk = bus;
	memcpy(&sim.ti, cb + 4 * CB_TI, 4);
	memcpy(&sim.src, cb + 4 * CB_SOURCE_AD, 4);
	memcpy(&sim.dst, cb + 4 * CB_DEST_AD, 4);
	memcpy(&len, cb + 4 * CB_TXFR_LEN, 4);
	sim.len = len & DMA_TXFR_LEN_MASK;
	memcpy(&sim.stride, cb + 4 * CB_STRIDE, 4);
	memcpy(&sim.next, cb + 4 * CB_NEXTCONBK, 4);
	sim.cb_loaded = true;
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
// up. Each block has exactly the effect that the general loop gives it. Starts at a loaded block
// that has not begun.
static RingStep runRing(int64_t end, uint32_t *instant)
{
	RingStep moved = RING_OTHER;
	for (;;) {
		uint32_t ti = sim.ti;
		uint32_t len = sim.len;
		const SimPageCache &c = sim.cache_data;
		uint32_t at = sim.src - c.bus;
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
		bool divider = false;
		if (paced) {
			if (sim.dst != sim.bus_fifo || (ti & DMA_TI_PERMAP_MASK) != TI_PERMAP_PWM || !sim.pacing)
				return moved;
			sim.words_left = pacedWords(len);
			int64_t need = (int64_t)(sim.words_left * sim.word_ps + 0.5);
			if (need > end - sim.now_ps) {
				quickTransfer(&sim.xfer);
				sim.xfer_valid = true;
				sim.cb_started = true;
				sim.words_left -= (double)(end - sim.now_ps) / sim.word_ps;
				return RING_STOP;
			}
			sim.now_ps += need;
			if (need > 0)
				*instant = 0;
			else
				++*instant;
		} else {
			if (sim.dst != sim.bus_gp0div || len != 4)
				return moved;
			uint32_t w;
			memcpy(&w, c.virt + at, 4);
			if (c.ram != nullptr)
				checkClean(c.ram + at, c.virt + at, 4, sim.src);
			if (cmPasswordOk(w)) {
				engineDividerWrite(w, 1);
				divider = true;
			}
			++*instant;
		}
		moved = RING_MOVED;
		bool straight = nextBlock();
		if (*instant >= MAX_INSTANT_BLOCKS)
			return RING_STOP;
		if (!straight)
			return RING_MOVED;
		// A sink or the AIR's output ran: what the general loop checks before each block.
		if (divider && (!(sim.cs & DMA_CS_ACTIVE) || sim.fault || !sim.cb_loaded || sim.cb_started))
			return RING_MOVED;
	}
}

// Runs the DMA channel for dt picoseconds. A paced block lasts its words at the PWM's word rate and
// moves its data when it ends; an unpaced block moves its data at once and takes no time.
static void advancePs(int64_t dt)
{
	int64_t end = sim.now_ps + dt;
	uint32_t instant = 0;
	while ((sim.cs & DMA_CS_ACTIVE) && !sim.fault && sim.cb_loaded) {
		if (!sim.cb_started) {
			RingStep step = runRing(end, &instant);
			if (step == RING_MOVED)
				continue;
			if (step == RING_STOP)
				break;
			if (!quickTransfer(&sim.xfer) && !checkTransfer(&sim.xfer))
				break;
			sim.xfer_valid = true;
			sim.cb_started = true;
			if (!blockPaced(sim.ti)) {
				applyTransfer(&sim.xfer);
				finishBlock();
				if (++instant >= MAX_INSTANT_BLOCKS)
					break;
				continue;
			}
			sim.words_left = pacedWords(sim.len);
		}
		bool paced_by_pwm = (sim.ti & DMA_TI_PERMAP_MASK) == TI_PERMAP_PWM;
		if (!paced_by_pwm || !sim.pacing)
			break;
		int64_t need = (int64_t)(sim.words_left * sim.word_ps + 0.5);
		if (need > end - sim.now_ps) {
			sim.words_left -= (double)(end - sim.now_ps) / sim.word_ps;
			break;
		}
		sim.now_ps += need;
		if (!sim.xfer_valid && !checkTransfer(&sim.xfer))
			break;
		applyTransfer(&sim.xfer);
		finishBlock();
		if (need > 0)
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
			regStore(ev.offset, ev.value, false, 0);
	}
	advancePs(end - sim.now_ps);
}

void periphSleepUs(unsigned us)
{
	simEnter();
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
	simLeave();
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
