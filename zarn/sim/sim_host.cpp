// What lies around the simulated chip: the kernel's view of the DMA channels
// (periphDmaChannelOwner and its knob) and of the GPIO lines (periphGpioLineHolder), the run
// folder (periphRunDir), the processes as /proc shows them (periphProcessStat), and the chip as
// its earlier users left it: a transmitter's ring still running after SIGKILL (caught in any of
// its blocks), or another driver's transfer on DMA channel 0, each in pages of its own that are
// not the program's (or, for the ring, in the VideoCore memory it left); and the input's stalls
// (periphWaitInput and its knob). State in sim.host.
#include "periph.h"
#include "periph_sim.h"
#include "sim_bus.h"
#include "sim_state.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
	sim.host.run_dir = dir != nullptr && dir[0] != 0 ? dir : nullptr;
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

// A transmitter's ring in page (on the bus at bus), the chip as it leaves it, the channel running.
static void leaveRing(unsigned char *page, uint32_t bus, double freq_mhz)
{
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
}

void simLeaveRunning(double freq_mhz)
{
	simEnter();
	uint32_t bus;
	unsigned char *page = foreignPage(&bus);
	leaveRing(page, bus, freq_mhz);
	simLeave();
}

void simLeaveRunningIn(double freq_mhz, uint32_t bus)
{
	simEnter();
	SimPageCache found;
	if (bus % SIM_PAGE_BYTES != 0 || !busFind(bus, &found) || found.ram != nullptr)
		abort();  // not a page of VideoCore memory on the bus
	memset(found.virt, 0, SIM_PAGE_BYTES);
	leaveRing(found.virt, bus, freq_mhz);
	simLeave();
}

// The divider block at 0x20 of the ring's page becomes the channel's current block, not yet begun.
void simLeaveRunningInDivider(double freq_mhz)
{
	simEnter();
	uint32_t bus;
	unsigned char *page = foreignPage(&bus);
	leaveRing(page, bus, freq_mhz);
	dmaLoadBlock(bus + 0x20);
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

void simSetProcess(int pid, bool running, uint64_t start)
{
	SimHost &h = sim.host;
	int i = 0;
	while (i < h.process_count && h.processes[i].pid != pid)
		i++;
	if (i == SIM_MAX_PROCESSES)
		abort();  // more than a test stages
	if (i == h.process_count)
		h.process_count++;
	h.processes[i] = SimProcess{pid, running, start};
}

// A process set by simSetProcess reads as a sleeping "zarn" with its start time in field 22;
// the others as /proc has them.
int periphProcessStat(int pid, char *buf, size_t size)
{
	const SimHost &h = sim.host;
	const SimProcess *p = nullptr;
	for (int i = 0; i < h.process_count && p == nullptr; i++)
		if (h.processes[i].pid == pid)
			p = &h.processes[i];
	if (p == nullptr) {
		char path[32];
		snprintf(path, sizeof path, "/proc/%d/stat", pid);
		int fd = pid > 0 ? open(path, O_RDONLY | O_CLOEXEC) : -1;
		if (fd < 0) {
			errno = ENOENT;
			return -1;
		}
		ssize_t n = size > 0 ? read(fd, buf, size - 1) : -1;
		close(fd);
		if (n < 0)
			return -1;
		buf[n] = 0;
		return (int)n;
	}
	if (!p->running) {
		errno = ENOENT;
		return -1;
	}
	int n = snprintf(buf, size, "%d (zarn) S 1 %d %d 0 -1 4194560 120 0 0 0 3 5 0 0 20 0 1 0 %" PRIu64
			 " 2723840 380 4294967295 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
			 pid, pid, pid, p->start);
	return n >= 0 && (size_t)n < size ? n : -1;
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
