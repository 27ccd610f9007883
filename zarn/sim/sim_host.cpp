// What lies around the simulated chip: the kernel's view of the DMA channels
// (periphDmaChannelOwner and its knob) and of the GPIO lines (periphGpioLineHolder), the run
// folder (periphRunDir), and the chip as its earlier users left it: a transmitter's
// ring still running after SIGKILL (caught in any of its blocks), or another driver's transfer on
// DMA channel 0, each in pages of its own that are not the program's; and the input's stalls
// (periphWaitInput and its knob). State in sim.host.
#include "periph.h"
#include "periph_sim.h"
#include "sim_bus.h"
#include "sim_state.h"

#include <cstdio>
#include <cstring>

// The earlier users' pages: 448 MiB up, below the VideoCore region and apart from the program's.
static constexpr uint32_t FOREIGN_BASE = 0x1C000000u;

PeriphDmaOwner periphDmaChannelOwner(int ch)
{
	return ch >= 0 && ch < 16 ? sim.host.dma_owner[ch] : PERIPH_DMA_FREE;
}

void simSetDmaOwner(int ch, PeriphDmaOwner owner)
{
	if (ch >= 0 && ch < 16)
		sim.host.dma_owner[ch] = owner;
}

int periphGpioLineHolder(int line, char *consumer, size_t size)
{
	if (size > 0)
		consumer[0] = 0;
	if (line != sim.host.held_line)
		return 0;
	if (size > 0)
		snprintf(consumer, size, "%s", sim.host.held_consumer);
	return 1;
}

void simSetGpioHolder(int line, const char *consumer)
{
	sim.host.held_line = line;
	snprintf(sim.host.held_consumer, sizeof sim.host.held_consumer, "%s", consumer != nullptr ? consumer : "");
}

const char *periphRunDir(void)
{
	return sim.host.run_dir;
}

void simSetRunDir(const char *dir)
{
	sim.host.run_dir = dir;
}

uint32_t simPinFunction(int gpio)
{
	const BcmClockPin *pin = clockPin(gpio);
	return pin == nullptr ? 0 : simReg(pin->fsel) >> pin->shift & GPIO_FN_MASK;
}

// A zeroed page of an earlier user, on the bus at *bus.
static unsigned char *foreignPage(uint32_t *bus)
{
	unsigned char *mem = busMemory(SIM_PAGE_BYTES);
	uint32_t phys = FOREIGN_BASE + SIM_PAGE_BYTES * (uint32_t)sim.host.foreign_pages++;
	simStore.pages.push_back(SimPage{phys, phys + sim.chip->ramBusAlias, mem, -1, true, nullptr});
	*bus = phys + sim.chip->ramBusAlias;
	return mem;
}

// Control block (bcm283x.h) at byte at of page:
//   0x00 TI  0x04 SOURCE_AD  0x08 DEST_AD  0x0C TXFR_LEN  0x10 STRIDE  0x14 NEXTCONBK  0x18 0  0x1C 0
static void putBlock(unsigned char *page, uint32_t at, uint32_t ti, uint32_t src, uint32_t dst, uint32_t len,
		     uint32_t next)
{
	uint32_t cb[8] = {ti, src, dst, len, 0, next, 0, 0};
	memcpy(page + at, cb, sizeof cb);
}

// Starts DMA channel 0 on the block at bus as its earlier user did, without counting as the
// program's first start.
static void startForeign(uint32_t bus)
{
	simSetReg(DMA0_CONBLK_AD, bus);
	dmaWriteCS(DMA_CS_PANIC_PRIORITY(15) | DMA_CS_PRIORITY(15) | DMA_CS_ACTIVE);
	dmaForgetStart();
}

// The earlier transmitter's ring on the chip (simLeaveRunning): the bus address of its page.
static uint32_t leaveRunning(double freq_mhz)
{
	uint32_t bus;
	unsigned char *page = foreignPage(&bus);
	uint32_t word = CM_PASSWD | (uint32_t)(sim.chip->plldHz / (freq_mhz * 1e6) * CM_DIV_ONE + 0.5);
	memcpy(page + 0x100, &word, 4);
	// A hold of 2000 bytes into the PWM FIFO, paced, then the divider into CM_GP0DIV, and round.
	putBlock(page, 0x00, TI_RING_DELAY, bus + 0x100, sim.regs.bus_fifo, 2000, bus + 0x20);
	putBlock(page, 0x20, TI_RING_DIVIDER, bus + 0x100, sim.regs.bus_gp0div, 4, bus);
	const BcmClockPin *pin = clockPin(sim.regs.antenna) != nullptr ? clockPin(sim.regs.antenna) : clockPin(4);
	simSetReg(pin->fsel, (simReg(pin->fsel) & ~(GPIO_FN_MASK << pin->shift)) | pin->clockFn << pin->shift);
	simSetReg(CM_GP0DIV, word);
	simSetReg(CM_GP0CTL, CM_PASSWD | CM_CTL_MASH(1) | CM_CTL_ENAB | CM_CTL_SRC_PLLD);
	simSetReg(CM_PWMDIV, CM_PASSWD | CM_DIV_DIVI(2));
	simSetReg(CM_PWMCTL, CM_PASSWD | CM_CTL_ENAB | CM_CTL_SRC_PLLD);
	simSetReg(PWM_CTL, PWM_CTL_ALL);
	simSetReg(PWM_DMAC, PWM_DMAC_ENAB | PWM_DMAC_PANIC(7) | PWM_DMAC_DREQ(7));
	startForeign(bus);
	return bus;
}

void simLeaveRunning(double freq_mhz)
{
	simEnter();
	leaveRunning(freq_mhz);
	simLeave();
}

// The divider block at 0x20 of the ring's page becomes the channel's current block, not yet begun.
void simLeaveRunningInDivider(double freq_mhz)
{
	simEnter();
	dmaLoadBlock(leaveRunning(freq_mhz) + 0x20);
	simLeave();
}

void simBusyChannel(void)
{
	simEnter();
	uint32_t bus, into;
	foreignPage(&into);
	unsigned char *page = foreignPage(&bus);
	// PCM transmit requests (DREQ 2), which nothing here makes: the block waits for ever.
	putBlock(page, 0x00, DMA_TI_PERMAP(2) | DMA_TI_D_DREQ | DMA_TI_S_INC | DMA_TI_D_INC, bus + 0x100, into,
		 1024, 0);
	startForeign(bus);
	simLeave();
}

void simStallInput(double at, double seconds)
{
	if (sim.host.stall_count < SIM_MAX_STALLS)
		sim.host.stalls[sim.host.stall_count++] = {at, seconds};
}

int periphWaitInput(int, int64_t us)
{
	double start = simDmaStartTime();
	if (start < 0.0)
		return 1;  // no air yet: no stall
	double air = simNow() - start;
	for (int k = 0; k < sim.host.stall_count; k++) {
		const auto &stall = sim.host.stalls[k];
		if (air < stall.at || air >= stall.at + stall.seconds)
			continue;
		double left = stall.at + stall.seconds - air;
		if (us >= 0 && (double)us * 1e-6 < left) {
			simAdvance((double)us * 1e-6);
			return 0;
		}
		simAdvance(left);
		return 1;
	}
	return 1;
}
