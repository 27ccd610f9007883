// The simulated chip's registers and clocks: the peripheral window that periphOpen and periphMap
// hand out, the registers with behaviour (clock manager with its password, GPIO function select
// of the clock's two pins, GPIO output set and clear, which keep nothing, the system timer, which
// reads the virtual time, PWM with its status flags), plain storage for any other offset, clock
// 0's edges (the one that enables it may start the transmission) and the PWM's pacing of the DMA
// requests, all on the bus beside the engine's channel. State in sim.regs; the window tokens here.
#include "periph.h"
#include "periph_sim.h"
#include "sim_bus.h"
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
	bool clock_on = clockRuns(sim.regs.pwmctl);
	double src_hz = clockSourceHz(sim.regs.pwmctl);
	double div = (double)((sim.regs.pwmdiv & CM_DIV_DIVI_MASK) / CM_DIV_ONE);
	if (sim.regs.pwmctl & CM_CTL_MASH_MASK)
		div += (double)(sim.regs.pwmdiv & CM_DIV_DIVF_MASK) / (double)CM_DIV_ONE;
	bool dreq = (sim.regs.pwm_dmac & PWM_DMAC_ENAB) != 0;
	bool fifo_drained = (sim.regs.pwm_ctl & PWM_CTL_PWEN1) && (sim.regs.pwm_ctl & PWM_CTL_USEF1);
	sim.regs.pacing = clock_on && src_hz > 0.0 && div >= 1.0 && dreq && fifo_drained && sim.regs.pwm_rng1 > 0;
	double word_ps = sim.regs.pacing ? (double)sim.regs.pwm_rng1 * div * 1e12 / src_hz : 0.0;
	if (word_ps != sim.regs.word_ps) {
		// The FIFO's word slots from now at the new rate, the words it holds kept.
		int64_t held = 0;
		if (sim.regs.word_ps > 0.0 && sim.dma.last_slot >= 0) {
			double left = (double)(sim.dma.slot_origin_ps - sim.now_ps) / sim.regs.word_ps + (double)sim.dma.last_slot;
			held = left > 0.0 ? (int64_t)left : 0;
		}
		// A paced block under way has its words left at the new rate (none while there is none).
		bool paced = (sim.dma.ti & (DMA_TI_D_DREQ | DMA_TI_S_DREQ)) &&
			     (sim.dma.ti & DMA_TI_PERMAP_MASK) == DMA_TI_PERMAP(DREQ_PWM);
		bool due = sim.dma.cb_timed && sim.dma.done_ps <= sim.now_ps;
		if (sim.dma.cb_started && paced && !due) {
			if (sim.dma.cb_timed)
				sim.dma.words_left = (double)(sim.dma.done_ps - sim.now_ps) / sim.regs.word_ps;
			sim.dma.cb_timed = word_ps > 0.0;
			sim.dma.done_ps = sim.now_ps + (int64_t)(sim.dma.words_left * word_ps + 0.5);
		}
		sim.regs.word_ps = word_ps;
		sim.dma.slot_origin_ps = sim.now_ps;
		sim.dma.last_slot = held - 1;
		if (held == 0)
			sim.dma.fifo_fed = false;
	}
}

// The antenna hears the clock while it runs and, when it sits on a pin, while that pin is in the
// clock's function.
static bool antennaHears(void)
{
	if (!sim.regs.clock_on)
		return false;
	const BcmClockPin *pin = clockPin(sim.regs.antenna);
	if (pin == nullptr)
		return true;
	uint32_t fsel = pin->fsel == GPFSEL0 ? sim.regs.gpfsel0 : sim.regs.gpfsel2;
	return (fsel >> pin->shift & GPIO_FN_MASK) == pin->clockFn;
}

static void updateAntenna(bool log)
{
	bool on = antennaHears();
	if (on == sim.regs.antenna_on)
		return;
	sim.regs.antenna_on = on;
	if (log)
		reportAntenna(on);
}

// A store that enables the clock starts the transmission when the DMA channel is ACTIVE.
static void setClock(bool on, bool log)
{
	bool edge = on != sim.regs.clock_on;
	if (edge) {
		sim.regs.clock_on = on;
		if (log)
			reportClock(on);
	}
	updateAntenna(log);
	if (edge && on && log)
		dmaClockEnabled();
}

static uint32_t *registerSlot(uint32_t offset)
{
	switch (offset) {
	case CM_GP0CTL: return &sim.regs.gp0ctl;
	case CM_GP0DIV: return &sim.regs.gp0div;
	case CM_PWMCTL: return &sim.regs.pwmctl;
	case CM_PWMDIV: return &sim.regs.pwmdiv;
	case GPFSEL0: return &sim.regs.gpfsel0;
	case GPFSEL2: return &sim.regs.gpfsel2;
	case PWM_CTL: return &sim.regs.pwm_ctl;
	case PWM_STA: return &sim.regs.pwm_sta;
	case PWM_DMAC: return &sim.regs.pwm_dmac;
	case PWM_RNG1: return &sim.regs.pwm_rng1;
	case PWM_DAT1: return &sim.regs.pwm_dat1;
	case PWM_RNG2: return &sim.regs.pwm_rng2;
	case PWM_DAT2: return &sim.regs.pwm_dat2;
	default: return nullptr;
	}
}

// The system timer's count of microseconds since the reset, and the GPIO's output set and clear
// (a 0 written does nothing; no pin's output is modelled).
static bool timerOrOutput(uint32_t offset)
{
	return offset == ST_CS || offset == ST_CLO || offset == ST_CHI || offset == GPSET0 || offset == GPCLR0;
}

static bool regExists(uint32_t offset)
{
	return registerSlot(offset) != nullptr || offset == PWM_FIF1 || timerOrOutput(offset);
}

static uint32_t regLoad(uint32_t offset)
{
	uint32_t *slot = registerSlot(offset);
	if (slot != nullptr)
		return *slot;
	if (offset == PWM_FIF1 || offset == ST_CS || offset == GPSET0 || offset == GPCLR0)
		return 0;
	if (offset == ST_CLO || offset == ST_CHI) {
		uint64_t us = (uint64_t)(sim.now_ps / SIM_PS_PER_US);
		return offset == ST_CLO ? (uint32_t)us : (uint32_t)(us >> 32);
	}
	auto it = simStore.other.find(offset);
	return it == simStore.other.end() ? 0 : it->second;
}

void regStoreDivider(uint32_t value, uint32_t count)
{
	if (count > 0) {
		engineDividerWrite(value, count);
	} else {
		reportDivider(value, 0);
		sim.regs.gp0div = value;
	}
}

static void regStore(uint32_t offset, uint32_t value, bool by_engine, uint32_t count)
{
	switch (offset) {
	case CM_GP0CTL:
		if (!cmPasswordOk(value))
			return;
		reportControl(value);
		sim.regs.gp0ctl = value;
		setClock(clockRuns(value), true);
		return;
	case CM_GP0DIV:
		if (!cmPasswordOk(value))
			return;
		regStoreDivider(value, by_engine ? count : 0);
		return;
	case CM_PWMCTL:
	case CM_PWMDIV:
		if (!cmPasswordOk(value))
			return;
		*registerSlot(offset) = value;
		regUpdatePacing();
		return;
	case PWM_STA:
		sim.regs.pwm_sta &= ~value;  // write 1 to clear
		return;
	case PWM_CTL:
	case PWM_DMAC:
	case PWM_RNG1:
		*registerSlot(offset) = value;
		regUpdatePacing();
		return;
	case PWM_FIF1:
		return;  // the FIFO drains into the PWM; its data goes nowhere here
	case ST_CS:
	case ST_CLO:
	case ST_CHI:
	case GPSET0:
	case GPCLR0:
		return;  // the timer counts on; no pin's output is modelled
	case GPFSEL0:
	case GPFSEL2:
		*registerSlot(offset) = value;
		updateAntenna(true);
		return;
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
	int n = sim.regs.opens++;
	int fd = -1;
	if (n == sim.regs.fail_open)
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
	int n = sim.regs.maps++;
	volatile uint32_t *w = nullptr;
	if (fd < 0)
		errno = EBADF;
	else if (n == sim.regs.fail_map)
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
	if (offset == sim.dma.regs + DMA_CONBLK_AD && window != nullptr)
		return busControlBlock();  // zarn's wait reads it four times a sample
	checkWindow(window, offset);
	uint32_t v = busLoad(offset);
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
	busStore(offset, value, false, 0);
	simLeave();
}

uint32_t simReg(uint32_t offset)
{
	return busLoad(offset);
}

void simSetReg(uint32_t offset, uint32_t value)
{
	busPreset(offset, value);
	regUpdatePacing();
}

static void regPreset(uint32_t offset, uint32_t value)
{
	uint32_t *slot = registerSlot(offset);
	if (slot != nullptr)
		*slot = value;
	else
		simStore.other[offset] = value;
	if (offset == CM_GP0CTL)
		setClock(clockRuns(value), false);
	else if (offset == GPFSEL0 || offset == GPFSEL2)
		updateAntenna(false);
}

void simSetAntennaPin(int gpio)
{
	simEnter();
	sim.regs.antenna = gpio;
	updateAntenna(false);
	simLeave();
}

void regsAttach(void)
{
	static const SimRegisters window = {regLoad, regStore, regPreset, regExists};
	busSetRegisters(&window, nullptr);
}

double simDividerHz(uint32_t word)
{
	return dividerHz(word);
}
