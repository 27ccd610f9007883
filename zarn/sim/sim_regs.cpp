// The simulated chip's registers and clocks: the peripheral window that periphOpen and periphMap
// hand out, the registers with behaviour (clock manager with its password, GPIO function select,
// PWM, the registers of the DMA channel that the engine runs, the LITE bit of the lite channels),
// plain storage for any other offset, clock 0's edges and the PWM's pacing of the DMA requests. State in sim_state.h; the window tokens here.
#include "periph.h"
#include "periph_sim.h"
#include "sim_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// The clock sources that zarn never selects: their BCM2835 rates (PLLC, HDMI auxiliary).
static constexpr double PLLC_HZ = 1000e6;
static constexpr double HDMIAUX_HZ = 216e6;

static uint32_t windowTokens[64];

// Source frequency of a clock-manager SRC field: oscillator, PLLC, PLLD, HDMI auxiliary.
static double clockSourceHz(uint32_t ctl)
{
	switch (ctl & CM_CTL_SRC_MASK) {
	case CM_CTL_SRC_OSC: return sim.chip->oscHz;
	case CM_CTL_SRC_PLLC: return PLLC_HZ;
	case CM_CTL_SRC_PLLD: return sim.chip->plldHz;
	case CM_CTL_SRC_HDMIAUX: return HDMIAUX_HZ;
	default: return 0.0;
	}
}

// A clock runs while ENAB is set and KILL clear.
static bool clockRuns(uint32_t ctl)
{
	return (ctl & CM_CTL_ENAB) && !(ctl & CM_CTL_KILL);
}

// The PWM takes one word from its FIFO every RNG1 cycles of its clock; the DMA's requests follow.
void regUpdatePacing(void)
{
	bool clock_on = clockRuns(sim.pwmctl);
	double src_hz = clockSourceHz(sim.pwmctl);
	double div = (double)((sim.pwmdiv & CM_DIV_DIVI_MASK) / CM_DIV_ONE);
	if (sim.pwmctl & CM_CTL_MASH_MASK)
		div += (double)(sim.pwmdiv & CM_DIV_DIVF_MASK) / (double)CM_DIV_ONE;
	bool dreq = (sim.pwm_dmac & PWM_DMAC_ENAB) != 0;
	bool fifo_drained = (sim.pwm_ctl & PWM_CTL_PWEN1) && (sim.pwm_ctl & PWM_CTL_USEF1);
	sim.pacing = clock_on && src_hz > 0.0 && div >= 1.0 && dreq && fifo_drained && sim.pwm_rng1 > 0;
	sim.word_ps = sim.pacing ? (double)sim.pwm_rng1 * div * 1e12 / src_hz : 0.0;
}

static void setClock(bool on, bool log)
{
	if (on == sim.clock_on)
		return;
	sim.clock_on = on;
	if (log) {
		if (sim.air_begun)
			simAirClock(sim.air, simNowSeconds(), on);
		simStore.edges.push_back(SimClockEdge{simNowSeconds(), on});
		simEmit(SIM_EV_CLOCK, on ? 1 : 0, 0);
	}
}

static uint32_t *registerSlot(uint32_t offset)
{
	// The engine's channel, the chip's own (dmaReg(chip->dmaChannel, ...)).
	uint32_t at = offset - sim.dma_regs;
	if (at <= DMA_DEBUG && (at & 3) == 0) {
		uint32_t *const channel[] = {&sim.cs, &sim.conblk, &sim.ti, &sim.src, &sim.dst, &sim.len,
			&sim.stride, &sim.next, &sim.debug};
		return channel[at / 4];
	}
	switch (offset) {
	case CM_GP0CTL: return &sim.gp0ctl;
	case CM_GP0DIV: return &sim.gp0div;
	case CM_PWMCTL: return &sim.pwmctl;
	case CM_PWMDIV: return &sim.pwmdiv;
	case GPFSEL0: return &sim.gpfsel0;
	case PWM_CTL: return &sim.pwm_ctl;
	case PWM_STA: return &sim.pwm_sta;
	case PWM_DMAC: return &sim.pwm_dmac;
	case PWM_RNG1: return &sim.pwm_rng1;
	case PWM_DAT1: return &sim.pwm_dat1;
	case PWM_RNG2: return &sim.pwm_rng2;
	case PWM_DAT2: return &sim.pwm_dat2;
	default: return nullptr;
	}
}

bool regExists(uint32_t offset)
{
	return registerSlot(offset) != nullptr || offset == PWM_FIF1;
}

// The DEBUG register of a lite channel (0 to 14) reads its LITE bit, whatever was stored.
static uint32_t liteBit(uint32_t offset)
{
	uint32_t at = offset - DMA_BASE;
	if (at >= 15 * DMA_CHANNEL_STRIDE || at % DMA_CHANNEL_STRIDE != DMA_DEBUG)
		return 0;
	return (sim.chip->liteDmaMask >> (at / DMA_CHANNEL_STRIDE) & 1) ? DMA_DEBUG_LITE : 0;
}

uint32_t regLoad(uint32_t offset)
{
	uint32_t *slot = registerSlot(offset);
	if (slot != nullptr)
		return *slot | liteBit(offset);
	if (offset == PWM_FIF1)
		return 0;
	auto it = simStore.other.find(offset);
	return (it == simStore.other.end() ? 0 : it->second) | liteBit(offset);
}

void regStore(uint32_t offset, uint32_t value, bool by_engine, uint32_t count)
{
	if (offset == sim.dma_regs + DMA_CS) {
		dmaWriteCS(value);
		return;
	}
	if (offset == sim.dma_regs + DMA_CONBLK_AD) {
		if (sim.cs & DMA_CS_ACTIVE)
			return;  // the engine owns it while it runs
		sim.conblk = value;
		sim.cb_loaded = false;
		sim.cb_started = false;
		return;
	}
	switch (offset) {
	case CM_GP0CTL:
		if (!cmPasswordOk(value))
			return;
		sim.gp0ctl = value;
		setClock(clockRuns(value), true);
		return;
	case CM_GP0DIV:
		if (!cmPasswordOk(value))
			return;
		if (by_engine) {
			engineDividerWrite(value, count);
		} else {
			airDivider(value);
			dividerEvent(value, 0);
			sim.gp0div = value;
		}
		return;
	case CM_PWMCTL:
	case CM_PWMDIV:
		if (!cmPasswordOk(value))
			return;
		*registerSlot(offset) = value;
		regUpdatePacing();
		return;
	case PWM_STA:
		sim.pwm_sta &= ~value;  // write 1 to clear
		return;
	case PWM_CTL:
	case PWM_DMAC:
	case PWM_RNG1:
		*registerSlot(offset) = value;
		regUpdatePacing();
		return;
	case PWM_FIF1:
		return;  // the FIFO drains into the PWM; its data goes nowhere here
	default:
		break;
	}
	uint32_t *slot = registerSlot(offset);
	if (slot != nullptr)
		*slot = value;
	else
		simStore.other[offset] = value;
}

static void checkWindow(volatile uint32_t *window, uint32_t offset)
{
	if (window == nullptr || (offset & 3) || offset >= sim.chip->periphBytes) {
		fprintf(stderr, "sim: register access at offset 0x%X through %s\n", offset,
			window == nullptr ? "no window" : "the window, outside its registers");
		abort();
	}
}

int periphOpen(void)
{
	simEnter();
	int n = sim.opens++;
	int fd = -1;
	if (n == sim.fail_open)
		errno = EACCES;
	else
		fd = open("/dev/null", O_RDWR | O_CLOEXEC);
	if (fd >= 0)
		simStore.mem_fds.push_back(fd);
	simLeave();
	return fd;
}

volatile uint32_t *periphMap(int fd)
{
	simEnter();
	int n = sim.maps++;
	volatile uint32_t *w = nullptr;
	if (fd < 0)
		errno = EBADF;
	else if (n == sim.fail_map)
		errno = ENOMEM;
	else
		w = &windowTokens[n % 64];
	simLeave();
	return w;
}

// What the ARM reads back differs from what was stored in two bits: a clock's BUSY, set while it
// runs, and the PWM's CLRF1, which always reads 0.
uint32_t periphRead(volatile uint32_t *window, uint32_t offset)
{
	if (offset == sim.dma_regs + DMA_CONBLK_AD && window != nullptr)
		return sim.conblk;  // zarn's wait reads it four times a sample
	checkWindow(window, offset);
	uint32_t v = regLoad(offset);
	if (offset == CM_GP0CTL || offset == CM_PWMCTL)
		v = clockRuns(v) ? v | CM_CTL_BUSY : v & ~CM_CTL_BUSY;
	else if (offset == PWM_CTL)
		v &= ~PWM_CTL_CLRF1;
	return v;
}

void periphWrite(volatile uint32_t *window, uint32_t offset, uint32_t value)
{
	checkWindow(window, offset);
	simEnter();
	simStore.reg_log.push_back(SimRegWrite{simNowSeconds(), offset, value});
	regStore(offset, value, false, 0);
	simLeave();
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
		simStore.other[offset] = value;
	if (offset == CM_GP0CTL)
		setClock(clockRuns(value), false);
	if (offset == sim.dma_regs + DMA_CONBLK_AD)
		sim.cb_loaded = false;
	regUpdatePacing();
}

double simDividerHz(uint32_t word)
{
	return dividerHz(word);
}
