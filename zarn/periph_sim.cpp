// The simulated BCM2835 behind periph.h, in virtual time: the registers zarn uses, locked pages
// with their own bus addresses, DMA channel 0 walking control blocks paced by the PWM, the logs
// and event sink of periph_sim.h, and the receiver's discriminator that zarn-sim writes as AIR.
// State lives in two file-level records (the chip, and what grows: pages, logs); callers are
// zarn.cpp, zarn-sim and the tests.
#include "periph.h"
#include "periph_sim.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <unistd.h>

static constexpr uint32_t PAGE_BYTES = 4096;
static constexpr uint32_t WINDOW_BYTES = 0x1000000;
static constexpr int MAX_PAGES = 8192;
static constexpr int64_t PS_PER_US = 1000000;
// A chain of blocks that take no time stops for the rest of a sleep after this many of them.
static constexpr uint32_t MAX_INSTANT_BLOCKS = 1u << 20;

// Transfer-information bits of a control block.
static constexpr uint32_t TI_DEST_INC = 1u << 4;
static constexpr uint32_t TI_DEST_DREQ = 1u << 6;
static constexpr uint32_t TI_DEST_IGNORE = 1u << 7;
static constexpr uint32_t TI_SRC_INC = 1u << 8;
static constexpr uint32_t TI_SRC_DREQ = 1u << 10;
static constexpr uint32_t TI_SRC_IGNORE = 1u << 11;
static constexpr uint32_t PERMAP_PWM = 5;
// The words of zarn's ring: a delay paced by the PWM's requests, and an unpaced copy.
static constexpr uint32_t TI_RING_DELAY = 0x04050040;
static constexpr uint32_t TI_RING_DIVIDER = 0x04000000;

static constexpr uint32_t CS_INT = 1u << 2;
static constexpr uint32_t CS_ABORT = 1u << 30;
// CS bits that a write keeps: priorities, wait for outstanding writes, debug disable.
static constexpr uint32_t CS_KEPT = 0x30FF0000;

// Where the current block's data comes from and goes: page memory, or a register offset.
struct Transfer {
	unsigned char *src_mem, *dst_mem;
	uint32_t src_reg, dst_reg;
	uint32_t src_span, dst_span;
};

struct SimPage {
	uint32_t bus;
	unsigned char *virt;
	int number;
	bool locked;
};

// A page found by bus address, kept for the next look-up.
struct PageCache {
	bool ok;
	uint32_t bus;
	unsigned char *virt;
};

struct SimState {
	int64_t now_ps;
	int64_t dma_start_ps;
	bool dma_started;

	// Registers with behaviour; any other offset in the window is plain storage (L.other).
	uint32_t gpfsel0, gp0ctl, gp0div, pwmctl, pwmdiv;
	uint32_t pwm_ctl, pwm_sta, pwm_dmac, pwm_rng1, pwm_dat1, pwm_rng2, pwm_dat2;

	// DMA channel 0: CS, the current block's address and the fields loaded from it.
	uint32_t cs, conblk, ti, src, dst, len, stride, next, debug;
	bool cb_loaded;    // the fields above hold the block at conblk
	bool cb_started;   // its transfer has begun (paced: bytes_left counts down)
	double bytes_left;
	Transfer xfer;     // resolved when the block starts, until a page is freed
	bool xfer_valid;
	bool fault;

	// PWM pacing, derived from the PWM clock, the PWM control and DMA registers and the range.
	bool pacing;
	double byte_ps;

	int pages_taken;
	PageCache cache_cb, cache_data;  // the pages of the last block and the last data looked up

	uint64_t div_count;
	bool clock_on;

	int opens, maps, fail_open, fail_map;
	void (*sink)(const SimEvent *ev);
	void (*fault_handler)(void);

	// The receiver fed straight from the chip (zarn-sim), begun when DMA channel 0 first starts.
	SimAir *air;
	double air_rate, air_dev_khz;
	void (*air_put)(int16_t sample, void *ctx);
	void *air_ctx;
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
};

static SimState S;
static SimStore &L = *new SimStore();
static uint32_t windowTokens[64];
static int maskDepth;
static sigset_t savedMask;

// The program's signal handlers may end the process from any point: keep them out while the
// simulation's state is half updated (they run when the outermost section ends).
static void enterSim(void)
{
	if (maskDepth++ == 0) {
		sigset_t block;
		sigemptyset(&block);
		sigaddset(&block, SIGINT);
		sigaddset(&block, SIGTERM);
		sigaddset(&block, SIGHUP);
		sigaddset(&block, SIGQUIT);
		sigprocmask(SIG_BLOCK, &block, &savedMask);
	}
}

static void leaveSim(void)
{
	if (--maskDepth == 0)
		sigprocmask(SIG_SETMASK, &savedMask, nullptr);
}

static double nowSeconds(void)
{
	return (double)S.now_ps * 1e-12;
}

static void emit(SimEventKind kind, uint32_t value, uint32_t count)
{
	if (S.sink == nullptr)
		return;
	SimEvent ev{kind, nowSeconds(), value, count};
	S.sink(&ev);
}

static bool passwordOk(uint32_t value)
{
	return (value >> 24) == 0x5A;
}

// Source frequency of a clock-manager SRC field: oscillator, PLLC, PLLD, HDMI auxiliary.
static double clockSourceHz(uint32_t src)
{
	switch (src) {
	case 1: return 19.2e6;
	case 5: return 1000e6;
	case 6: return 500e6;
	case 7: return 216e6;
	default: return 0.0;
	}
}

// The PWM takes one word from its FIFO every RNG1 cycles of its clock; the DMA's requests follow.
static void updatePacing(void)
{
	bool clock_on = (S.pwmctl & 0x10) && !(S.pwmctl & 0x20);
	double src_hz = clockSourceHz(S.pwmctl & 0xF);
	uint32_t mash = (S.pwmctl >> 9) & 3;
	double div = (double)((S.pwmdiv >> 12) & 0xFFF);
	if (mash != 0)
		div += (double)(S.pwmdiv & 0xFFF) / 4096.0;
	bool dreq = (S.pwm_dmac >> 31) != 0;
	bool fifo_drained = (S.pwm_ctl & 0x01) && (S.pwm_ctl & 0x20);  // PWEN1 and USEF1
	S.pacing = clock_on && src_hz > 0.0 && div >= 1.0 && dreq && fifo_drained && S.pwm_rng1 > 0;
	S.byte_ps = S.pacing ? (double)S.pwm_rng1 * div * 1e12 / src_hz / 4.0 : 0.0;
}

static void setClock(bool on, bool log)
{
	if (on == S.clock_on)
		return;
	S.clock_on = on;
	if (log) {
		if (S.air_begun)
			simAirClock(S.air, nowSeconds(), on);
		L.edges.push_back(SimClockEdge{nowSeconds(), on});
		emit(SIM_EV_CLOCK, on ? 1 : 0, 0);
	}
}

static bool gp0Enabled(uint32_t ctl)
{
	return (ctl & 0x10) && !(ctl & 0x20);
}

static inline void airRunTo(SimAir *air, double t);
static double airWordHz(SimAir *air, uint32_t word);
static void airOffset(SimAir *air);

// The attached receiver follows a change of clock 0's divider (an equal word changes nothing).
static inline void airDivider(uint32_t value)
{
	if (!S.air_begun || value == S.gp0div)
		return;
	airRunTo(S.air, nowSeconds());
	S.air->freq_hz = airWordHz(S.air, value);
	airOffset(S.air);
}

static inline void engineDividerWrite(uint32_t value, uint32_t count)
{
	airDivider(value);
	S.gp0div = value;
	S.div_count += count;
	if (S.sink != nullptr)
		emit(SIM_EV_DIVIDER, value, count);
	if (S.sink != nullptr || S.air != nullptr)
		return;
	if (!L.div_log.empty() && L.div_log.back().value == value &&
	    L.div_log.back().count <= UINT32_MAX - count)
		L.div_log.back().count += count;
	else
		L.div_log.push_back(SimDivWrite{nowSeconds(), value, count});
}

static uint32_t *registerSlot(uint32_t offset)
{
	switch (offset) {
	case SIM_DMA0_CS: return &S.cs;
	case SIM_DMA0_CONBLK_AD: return &S.conblk;
	case SIM_DMA0_TI: return &S.ti;
	case SIM_DMA0_SOURCE_AD: return &S.src;
	case SIM_DMA0_DEST_AD: return &S.dst;
	case SIM_DMA0_TXFR_LEN: return &S.len;
	case SIM_DMA0_STRIDE: return &S.stride;
	case SIM_DMA0_NEXTCONBK: return &S.next;
	case SIM_DMA0_CS + 0x20: return &S.debug;
	case SIM_CM_GP0CTL: return &S.gp0ctl;
	case SIM_CM_GP0DIV: return &S.gp0div;
	case SIM_CM_PWMCTL: return &S.pwmctl;
	case SIM_CM_PWMDIV: return &S.pwmdiv;
	case SIM_GPFSEL0: return &S.gpfsel0;
	case SIM_PWM_CTL: return &S.pwm_ctl;
	case SIM_PWM_STA: return &S.pwm_sta;
	case SIM_PWM_DMAC: return &S.pwm_dmac;
	case SIM_PWM_RNG1: return &S.pwm_rng1;
	case SIM_PWM_RNG1 + 4: return &S.pwm_dat1;
	case SIM_PWM_RNG1 + 0x10: return &S.pwm_rng2;
	case SIM_PWM_RNG1 + 0x14: return &S.pwm_dat2;
	default: return nullptr;
	}
}

static bool isRegister(uint32_t offset)
{
	return registerSlot(offset) != nullptr || offset == SIM_PWM_FIF1;
}

static uint32_t regLoad(uint32_t offset)
{
	if (offset == SIM_DMA0_CONBLK_AD)
		return S.conblk;  // zarn's wait reads it four times a sample
	uint32_t *slot = registerSlot(offset);
	if (slot != nullptr)
		return *slot;
	if (offset == SIM_PWM_FIF1)
		return 0;
	auto it = L.other.find(offset);
	return it == L.other.end() ? 0 : it->second;
}

// The page holding bus address bus (its base in *base), or nullptr.
static unsigned char *pageByBus(uint32_t bus, PageCache *cache, uint32_t *base)
{
	if (!cache->ok || bus - cache->bus >= PAGE_BYTES) {
		cache->ok = false;
		for (const SimPage &p : L.pages) {
			if (bus - p.bus < PAGE_BYTES) {
				*cache = PageCache{true, p.bus, p.virt};
				break;
			}
		}
		if (!cache->ok)
			return nullptr;
	}
	*base = cache->bus;
	return cache->virt;
}

static SimPage *pageByVirt(const void *virt)
{
	uintptr_t a = (uintptr_t)virt;
	for (SimPage &p : L.pages)
		if (a - (uintptr_t)p.virt < PAGE_BYTES)
			return &p;
	return nullptr;
}

static void busFault(const char *what, uint32_t bus, const char *why)
{
	S.fault = true;
	S.cs = (S.cs & ~SIM_DMA_CS_ACTIVE) | SIM_DMA_CS_ERROR;
	fprintf(stderr, "sim: bus fault: DMA channel 0 %s bus address 0x%08X, %s; the engine stops\n",
		what, bus, why);
	fflush(stderr);
	if (S.fault_handler != nullptr)
		S.fault_handler();
}

static bool loadBlock(uint32_t bus)
{
	if (bus & 31) {
		busFault("loads a control block from", bus, "not 32-byte aligned");
		return false;
	}
	uint32_t base;
	unsigned char *page = pageByBus(bus, &S.cache_cb, &base);
	if (page == nullptr) {
		busFault("loads a control block from", bus, "neither a page nor a register");
		return false;
	}
	// Control block: TI, SOURCE_AD, DEST_AD, TXFR_LEN, STRIDE, NEXTCONBK, two reserved words.
	uint32_t w[6];
	memcpy(w, page + (bus - base), sizeof w);
	S.conblk = bus;
	S.ti = w[0];
	S.src = w[1];
	S.dst = w[2];
	S.len = w[3] & 0x3FFFFFFF;
	S.stride = w[4];
	S.next = w[5];
	S.cb_loaded = true;
	S.cb_started = false;
	return true;
}

static void dmaReset(void)
{
	S.cs = 0;
	S.conblk = S.ti = S.src = S.dst = S.len = S.stride = S.next = S.debug = 0;
	S.cb_loaded = false;
	S.cb_started = false;
	S.bytes_left = 0.0;
	if (S.fault)
		S.cs |= SIM_DMA_CS_ERROR;
}

// Where the first block of a freshly started ring reads from: the carrier word of zarn's rings.
static uint32_t startCarrier(void)
{
	uint32_t base;
	unsigned char *page = pageByBus(S.src, &S.cache_data, &base);
	if (page != nullptr && S.src - base <= PAGE_BYTES - 4) {
		uint32_t w;
		memcpy(&w, page + (S.src - base), 4);
		return w;
	}
	return S.gp0div;
}

static void finishBlock(void);

static void dmaWriteCS(uint32_t v)
{
	if (v & SIM_DMA_CS_RESET) {
		dmaReset();
		return;
	}
	uint32_t cs = (S.cs & ~CS_KEPT) | (v & CS_KEPT);
	if (v & SIM_DMA_CS_END)
		cs &= ~SIM_DMA_CS_END;
	if (v & CS_INT)
		cs &= ~CS_INT;
	S.cs = cs;
	if ((v & CS_ABORT) && S.cb_loaded && (S.cs & SIM_DMA_CS_ACTIVE)) {
		finishBlock();
		return;
	}
	if (!(v & SIM_DMA_CS_ACTIVE)) {
		S.cs &= ~SIM_DMA_CS_ACTIVE;
		return;
	}
	if (S.fault)
		return;
	S.cs |= SIM_DMA_CS_ACTIVE;
	if (!S.cb_loaded && !loadBlock(S.conblk))
		return;
	if (!S.dma_started) {
		S.dma_started = true;
		S.dma_start_ps = S.now_ps;
		uint32_t carrier = startCarrier();
		if (S.air != nullptr) {
			simAirBegin(S.air, nowSeconds(), carrier, S.gp0div, S.clock_on, S.air_rate,
				    S.air_dev_khz, S.air_put, S.air_ctx);
			S.air_begun = true;
		}
		emit(SIM_EV_DMA_START, carrier, 0);
	}
}

// A store into a register by the program (by_engine false) or by the DMA engine.
static void regStore(uint32_t offset, uint32_t value, bool by_engine, uint32_t count)
{
	switch (offset) {
	case SIM_CM_GP0CTL:
		if (!passwordOk(value))
			return;
		S.gp0ctl = value;
		setClock(gp0Enabled(value), true);
		return;
	case SIM_CM_GP0DIV:
		if (!passwordOk(value))
			return;
		if (by_engine) {
			engineDividerWrite(value, count);
		} else {
			airDivider(value);
			S.gp0div = value;
			emit(SIM_EV_DIVIDER, value, 0);
		}
		return;
	case SIM_CM_PWMCTL:
	case SIM_CM_PWMDIV:
		if (!passwordOk(value))
			return;
		*registerSlot(offset) = value;
		updatePacing();
		return;
	case SIM_PWM_STA:
		S.pwm_sta &= ~value;  // write 1 to clear
		return;
	case SIM_PWM_CTL:
	case SIM_PWM_DMAC:
	case SIM_PWM_RNG1:
		*registerSlot(offset) = value;
		updatePacing();
		return;
	case SIM_PWM_FIF1:
		return;  // the FIFO drains into the PWM; its data goes nowhere here
	case SIM_DMA0_CS:
		dmaWriteCS(value);
		return;
	case SIM_DMA0_CONBLK_AD:
		if (S.cs & SIM_DMA_CS_ACTIVE)
			return;  // the engine owns it while it runs
		S.conblk = value;
		S.cb_loaded = false;
		S.cb_started = false;
		return;
	default:
		break;
	}
	uint32_t *slot = registerSlot(offset);
	if (slot != nullptr)
		*slot = value;
	else
		L.other[offset] = value;
}

// The bytes [bus, bus + span) as the engine would touch them: a page's memory (*mem), a register
// (*offset), or a bus fault.
static bool resolve(uint32_t bus, uint32_t span, bool writes, unsigned char **mem, uint32_t *offset)
{
	const char *what = writes ? "writes to" : "reads from";
	*mem = nullptr;
	if (span <= 4 && (bus == SIM_BUS_PERIPH + SIM_PWM_FIF1 || bus == SIM_BUS_PERIPH + SIM_CM_GP0DIV)) {
		*offset = bus - SIM_BUS_PERIPH;
		return true;
	}
	if (bus - SIM_BUS_PERIPH < WINDOW_BYTES) {
		uint32_t off = bus - SIM_BUS_PERIPH;
		if ((off & 3) || !isRegister(off)) {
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
	unsigned char *page = pageByBus(bus, &S.cache_data, &base);
	if (page == nullptr) {
		busFault(what, bus, "neither a page nor a register");
		return false;
	}
	if (bus - base + span > PAGE_BYTES) {
		busFault(what, base + PAGE_BYTES, "neither a page nor a register");
		return false;
	}
	*mem = page + (bus - base);
	return true;
}

static bool checkTransfer(Transfer *x)
{
	uint32_t len = S.len;
	x->src_span = (S.ti & TI_SRC_IGNORE) ? 0 : (S.ti & TI_SRC_INC) ? len : (len < 4 ? len : 4);
	x->dst_span = (S.ti & TI_DEST_IGNORE) ? 0 : (S.ti & TI_DEST_INC) ? len : (len < 4 ? len : 4);
	x->src_mem = x->dst_mem = nullptr;
	if (x->src_span > 0 && !resolve(S.src, x->src_span, false, &x->src_mem, &x->src_reg))
		return false;
	if (x->dst_span > 0 && !resolve(S.dst, x->dst_span, true, &x->dst_mem, &x->dst_reg))
		return false;
	return true;
}

// The common blocks resolved without the general checks: one word read again and again from the
// page last looked up, into the PWM FIFO or once into CM_GP0DIV.
static bool quickTransfer(Transfer *x)
{
	if ((S.ti & (TI_SRC_INC | TI_DEST_INC | TI_SRC_IGNORE | TI_DEST_IGNORE)) || S.len < 4)
		return false;
	if (S.dst != SIM_BUS_PERIPH + SIM_PWM_FIF1 && !(S.dst == SIM_BUS_PERIPH + SIM_CM_GP0DIV && S.len == 4))
		return false;
	const PageCache &c = S.cache_data;
	if (!c.ok || S.src - c.bus > PAGE_BYTES - 4)
		return false;
	x->src_mem = c.virt + (S.src - c.bus);
	x->dst_mem = nullptr;
	x->src_span = x->dst_span = 4;
	x->dst_reg = S.dst - SIM_BUS_PERIPH;
	return true;
}

static uint32_t sourceWord(const Transfer *x, uint32_t index)
{
	if (x->src_span == 0)
		return 0;
	if (x->src_mem == nullptr)
		return regLoad(x->src_reg);
	uint32_t w = 0;
	if (!(S.ti & TI_SRC_INC) && x->src_span == 4) {
		memcpy(&w, x->src_mem, 4);
		return w;
	}
	uint32_t at = (S.ti & TI_SRC_INC) ? 4 * index : 0;
	uint32_t n = x->src_span - at < 4 ? x->src_span - at : 4;
	memcpy(&w, x->src_mem + at, n);
	return w;
}

// The data of the current block, moved block-wise: a repeated word is stored once with its count.
static void applyTransfer(const Transfer *x)
{
	uint32_t len = S.len;
	if (len == 0 || x->dst_span == 0)
		return;
	uint32_t words = (len + 3) / 4;
	if (x->dst_mem == nullptr && x->dst_reg == SIM_PWM_FIF1)
		return;  // the FIFO drains into the PWM; its data goes nowhere here
	if (x->dst_mem == nullptr) {
		if (!(S.ti & TI_SRC_INC) || x->src_mem == nullptr) {
			regStore(x->dst_reg, sourceWord(x, 0), true, words);
			return;
		}
		for (uint32_t i = 0; i < words; i++)
			regStore(x->dst_reg, sourceWord(x, i), true, 1);
		return;
	}
	if (S.ti & TI_DEST_INC) {
		if (x->src_mem != nullptr && (S.ti & TI_SRC_INC)) {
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
	S.cb_started = false;
	if (S.next == 0) {
		S.cs = (S.cs & ~SIM_DMA_CS_ACTIVE) | SIM_DMA_CS_END;
		S.conblk = 0;
		S.cb_loaded = false;
		return;
	}
	loadBlock(S.next);
}

static bool blockPaced(void)
{
	return (S.ti & (TI_DEST_DREQ | TI_SRC_DREQ)) && ((S.ti >> 16) & 0x1F) != 0;
}

// On to the next block as finishBlock does, loading it straight from the page of the block just
// done when it lies there (128 of zarn's blocks share a page); false when finishBlock took it.
__attribute__((always_inline)) static inline bool nextBlock(void)
{
	uint32_t bus = S.next;
	const PageCache &c = S.cache_cb;
	uint32_t at = bus - c.bus;
	// Pages lie at multiples of 4096: a 32-byte aligned block inside the cached page is an offset
	// below 4096 with its low five bits clear (a NEXTCONBK of 0 is never such an offset).
	if (!c.ok || (at & ~(PAGE_BYTES - 32))) {
		finishBlock();
		return false;
	}
	const unsigned char *cb = c.virt + at;
	uint32_t len;
	S.cb_started = false;
	S.conblk = bus;
	memcpy(&S.ti, cb, 4);
	memcpy(&S.src, cb + 4, 4);
	memcpy(&S.dst, cb + 8, 4);
	memcpy(&len, cb + 12, 4);
	S.len = len & 0x3FFFFFFF;
	memcpy(&S.stride, cb + 16, 4);
	memcpy(&S.next, cb + 20, 4);
	S.cb_loaded = true;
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
		uint32_t ti = S.ti;
		uint32_t len = S.len;
		const PageCache &c = S.cache_data;
		uint32_t at = S.src - c.bus;
		if (len < 4 || !c.ok || at > PAGE_BYTES - 4)
			return moved;
		// zarn's own words decide at once; any other one by its bits.
		bool paced;
		if (ti == TI_RING_DELAY)
			paced = true;
		else if (ti == TI_RING_DIVIDER)
			paced = false;
		else if (ti & (TI_SRC_INC | TI_DEST_INC | TI_SRC_IGNORE | TI_DEST_IGNORE))
			return moved;
		else
			paced = (ti & (TI_DEST_DREQ | TI_SRC_DREQ)) && ((ti >> 16) & 0x1F) != 0;
		bool divider = false;
		if (paced) {
			if (S.dst != SIM_BUS_PERIPH + SIM_PWM_FIF1 || ((ti >> 16) & 0x1F) != PERMAP_PWM || !S.pacing)
				return moved;
			S.bytes_left = (double)len;
			int64_t need = (int64_t)(S.bytes_left * S.byte_ps + 0.5);
			if (need > end - S.now_ps) {
				quickTransfer(&S.xfer);
				S.xfer_valid = true;
				S.cb_started = true;
				S.bytes_left -= (double)(end - S.now_ps) / S.byte_ps;
				return RING_STOP;
			}
			S.now_ps += need;
			if (need > 0)
				*instant = 0;
			else
				++*instant;
		} else {
			if (S.dst != SIM_BUS_PERIPH + SIM_CM_GP0DIV || len != 4)
				return moved;
			uint32_t w;
			memcpy(&w, c.virt + at, 4);
			if (passwordOk(w)) {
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
		if (divider && (!(S.cs & SIM_DMA_CS_ACTIVE) || S.fault || !S.cb_loaded || S.cb_started))
			return RING_MOVED;
	}
}

// Runs DMA channel 0 for dt picoseconds. A paced block lasts its length at the PWM's byte rate and
// moves its data when it ends; an unpaced block moves its data at once and takes no time.
static void advancePs(int64_t dt)
{
	int64_t end = S.now_ps + dt;
	uint32_t instant = 0;
	while ((S.cs & SIM_DMA_CS_ACTIVE) && !S.fault && S.cb_loaded) {
		if (!S.cb_started) {
			RingStep step = runRing(end, &instant);
			if (step == RING_MOVED)
				continue;
			if (step == RING_STOP)
				break;
			if (!quickTransfer(&S.xfer) && !checkTransfer(&S.xfer))
				break;
			S.xfer_valid = true;
			S.cb_started = true;
			if (!blockPaced()) {
				applyTransfer(&S.xfer);
				finishBlock();
				if (++instant >= MAX_INSTANT_BLOCKS)
					break;
				continue;
			}
			S.bytes_left = (double)S.len;
		}
		bool paced_by_pwm = ((S.ti >> 16) & 0x1F) == PERMAP_PWM;
		if (!paced_by_pwm || !S.pacing)
			break;
		int64_t need = (int64_t)(S.bytes_left * S.byte_ps + 0.5);
		if (need > end - S.now_ps) {
			S.bytes_left -= (double)(end - S.now_ps) / S.byte_ps;
			break;
		}
		S.now_ps += need;
		if (!S.xfer_valid && !checkTransfer(&S.xfer))
			break;
		applyTransfer(&S.xfer);
		finishBlock();
		if (need > 0)
			instant = 0;
		else if (++instant >= MAX_INSTANT_BLOCKS)
			break;
	}
	S.now_ps = end;
}

static void checkWindow(volatile uint32_t *window, uint32_t offset)
{
	if (window == nullptr || (offset & 3) || offset >= WINDOW_BYTES) {
		fprintf(stderr, "sim: register access at offset 0x%X through %s\n", offset,
			window == nullptr ? "no window" : "the window, outside its registers");
		abort();
	}
}

int periphOpen(void)
{
	enterSim();
	int n = S.opens++;
	int fd = -1;
	if (n == S.fail_open)
		errno = EACCES;
	else
		fd = open("/dev/null", O_RDWR | O_CLOEXEC);
	leaveSim();
	return fd;
}

volatile uint32_t *periphMap(int fd)
{
	enterSim();
	int n = S.maps++;
	volatile uint32_t *w = nullptr;
	if (fd < 0)
		errno = EBADF;
	else if (n == S.fail_map)
		errno = ENOMEM;
	else
		w = &windowTokens[n % 64];
	leaveSim();
	return w;
}

uint32_t periphRead(volatile uint32_t *window, uint32_t offset)
{
	checkWindow(window, offset);
	return regLoad(offset);
}

void periphWrite(volatile uint32_t *window, uint32_t offset, uint32_t value)
{
	checkWindow(window, offset);
	enterSim();
	L.reg_log.push_back(SimRegWrite{nowSeconds(), offset, value});
	regStore(offset, value, false, 0);
	leaveSim();
}

void *periphAllocPage(void)
{
	enterSim();
	int n = S.pages_taken++;
	auto f = L.page_faults.find(n);
	void *mem = nullptr;
	if ((f != L.page_faults.end() && f->second == SIM_PAGE_NO_ALLOC) || n >= MAX_PAGES ||
	    posix_memalign(&mem, PAGE_BYTES, PAGE_BYTES) != 0) {
		errno = ENOMEM;
		leaveSim();
		return nullptr;
	}
	memset(mem, 0, PAGE_BYTES);
	// Frames 3 apart and out of order, in the low 640 MiB: distinct and never adjacent.
	uint32_t bus = 0x0A000000u + (uint32_t)(n ^ 0x15) * 0x3000u;
	L.pages.push_back(SimPage{bus, (unsigned char *)mem, n, false});
	leaveSim();
	return mem;
}

static SimPageFault faultOf(const SimPage *p)
{
	auto f = L.page_faults.find(p->number);
	return f == L.page_faults.end() ? SIM_PAGE_OK : f->second;
}

int periphLockPage(void *virt)
{
	enterSim();
	SimPage *p = pageByVirt(virt);
	int rc = 0;
	if (p == nullptr) {
		errno = EINVAL;
		rc = -1;
	} else if (faultOf(p) == SIM_PAGE_NO_LOCK) {
		errno = ENOMEM;
		rc = -1;
	} else {
		p->locked = true;
	}
	leaveSim();
	return rc;
}

void periphFreePage(void *virt)
{
	enterSim();
	for (size_t i = 0; i < L.pages.size(); i++) {
		if (L.pages[i].virt == virt) {
			free(L.pages[i].virt);
			L.pages.erase(L.pages.begin() + (long)i);
			break;
		}
	}
	S.cache_cb.ok = S.cache_data.ok = false;
	S.xfer_valid = false;
	leaveSim();
}

int periphPageEntry(void *virt, uint64_t *entry)
{
	enterSim();
	SimPage *p = pageByVirt(virt);
	int rc = 0;
	// Page-map entry: bit 63 present, bits 54..0 the page-frame number.
	uint64_t present = 1ull << 63;
	if (p == nullptr) {
		*entry = 0;  // an address with no page behind it
	} else {
		uint64_t frame = p->bus >> 12;
		switch (faultOf(p)) {
		case SIM_PAGE_NO_ENTRY: errno = EIO; rc = -1; break;
		case SIM_PAGE_ZERO_FRAME: *entry = 0; break;
		case SIM_PAGE_NOT_PRESENT: *entry = frame; break;
		default: *entry = present | frame; break;
		}
	}
	leaveSim();
	return rc;
}

void periphSleepUs(unsigned us)
{
	enterSim();
	advancePs((int64_t)us * PS_PER_US);
	leaveSim();
}

void simReset(void)
{
	enterSim();
	for (SimPage &p : L.pages)
		free(p.virt);
	L.~SimStore();
	new (&L) SimStore();
	S = SimState();
	S.dma_start_ps = -1;
	S.pwm_rng1 = 32;
	S.pwm_rng2 = 32;
	S.fail_open = S.fail_map = -1;
	updatePacing();
	leaveSim();
}

double simNow(void)
{
	return nowSeconds();
}

double simDmaStartTime(void)
{
	return S.dma_started ? (double)S.dma_start_ps * 1e-12 : -1.0;
}

uint32_t simReg(uint32_t offset)
{
	return regLoad(offset);
}

void simSetReg(uint32_t offset, uint32_t value)
{
	uint32_t *slot = registerSlot(offset);
	if (slot != nullptr)
		*slot = value;
	else
		L.other[offset] = value;
	if (offset == SIM_CM_GP0CTL)
		setClock(gp0Enabled(value), false);
	if (offset == SIM_DMA0_CONBLK_AD)
		S.cb_loaded = false;
	updatePacing();
}

const std::vector<SimRegWrite> &simRegWrites(void) { return L.reg_log; }
const std::vector<SimDivWrite> &simDivWrites(void) { return L.div_log; }
uint64_t simDivWriteCount(void) { return S.div_count; }
const std::vector<SimClockEdge> &simClockEdges(void) { return L.edges; }
bool simClockEnabled(void) { return S.clock_on; }
int simOpenCount(void) { return S.opens; }
int simMapCount(void) { return S.maps; }
void simFailOpen(int call_number) { S.fail_open = call_number; }
void simFailMap(int call_number) { S.fail_map = call_number; }

void simAdvance(double seconds)
{
	enterSim();
	advancePs(seconds > 0.0 ? llround(seconds * 1e12) : 0);
	leaveSim();
}

bool simBusFault(void) { return S.fault; }
void simSetBusFaultHandler(void (*handler)(void)) { S.fault_handler = handler; }

void simInjectPageFault(int page_number, SimPageFault fault)
{
	L.page_faults[page_number] = fault;
}

uint32_t simPageBusAddress(const void *virt)
{
	SimPage *p = pageByVirt(virt);
	return p == nullptr ? 0 : p->bus + (uint32_t)((const unsigned char *)virt - p->virt);
}

void simSetEventSink(void (*sink)(const SimEvent *ev))
{
	S.sink = sink;
}

void simAttachAir(SimAir *air, double rate, double dev_khz, void (*put)(int16_t sample, void *ctx),
		  void *ctx)
{
	S.air = air;
	S.air_rate = rate;
	S.air_dev_khz = dev_khz;
	S.air_put = put;
	S.air_ctx = ctx;
	S.air_begun = false;
}

double simDividerHz(uint32_t word)
{
	uint32_t div = word & 0xFFFFFF;
	return div == 0 ? 0.0 : 500e6 * 4096.0 / (double)div;
}

// An AIR value from a reading already scaled to full scale 32767: rounded, clipped.
static int16_t airClip(double v)
{
	if (std::isnan(v))
		return 0;
	if (v >= 32767.0)
		return 32767;
	if (v <= -32767.0)
		return -32767;
	return (int16_t)(v >= 0.0 ? (int)(v + 0.5) : -(int)(0.5 - v));
}

int16_t simAirValue(double mean_offset_hz, double dev_khz)
{
	return airClip(mean_offset_hz / (dev_khz * 1000.0) * 32767.0);
}

// Frequency of a divider word: from the table for the words of zarn's constant page.
static double airWordHz(SimAir *air, uint32_t word)
{
	uint32_t i = word - air->table_first;
	return i < 1024 ? air->table_hz[i] : simDividerHz(word);
}

static void airOffset(SimAir *air)
{
	air->offset_hz = (air->enabled && air->freq_hz > 0.0) ? air->freq_hz - air->carrier_hz : 0.0;
}

// Integrates the current offset up to t, emitting each period that completes on the way.
__attribute__((always_inline)) static inline void airRunTo(SimAir *air, double t)
{
	if (!(air->rate > 0.0) || !(t > air->t_cur))
		return;
	while (t >= air->period_end) {
		air->acc += air->offset_hz * (air->period_end - air->t_cur);
		air->put(airClip(air->acc * air->rate * air->scale), air->ctx);
		air->acc = 0.0;
		air->t_cur = air->period_end;
		air->k++;
		air->period_end = air->t0 + (double)(air->k + 1) * air->period;
	}
	air->acc += air->offset_hz * (t - air->t_cur);
	air->t_cur = t;
}

void simAirBegin(SimAir *air, double t0, uint32_t carrier_word, uint32_t div_word, bool enabled,
		 double rate, double dev_khz, void (*put)(int16_t sample, void *ctx), void *ctx)
{
	air->t0 = t0;
	air->rate = rate;
	air->carrier_hz = simDividerHz(carrier_word);
	air->scale = 32767.0 / (dev_khz * 1000.0);
	air->k = 0;
	air->period = 1.0 / rate;
	air->period_end = t0 + air->period;
	air->t_cur = t0;
	air->acc = 0.0;
	air->table_first = carrier_word - 512;
	for (uint32_t i = 0; i < 1024; i++)
		air->table_hz[i] = simDividerHz(air->table_first + i);
	air->freq_hz = airWordHz(air, div_word);
	air->enabled = enabled;
	air->put = put;
	air->ctx = ctx;
	airOffset(air);
}

void simAirDivider(SimAir *air, double t, uint32_t div_word)
{
	airRunTo(air, t);
	air->freq_hz = airWordHz(air, div_word);
	airOffset(air);
}

void simAirClock(SimAir *air, double t, bool enabled)
{
	airRunTo(air, t);
	air->enabled = enabled;
	airOffset(air);
}

void simAirEnd(SimAir *air, double t)
{
	airRunTo(air, t);
}
