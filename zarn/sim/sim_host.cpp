// What lies around the simulated chip: the kernel's view of the DMA channels (periphDmaChannelOwner
// and its knob), and the chip as its earlier users left it: a transmitter's ring still running
// after SIGKILL, or another driver's transfer on DMA channel 0, each in pages of its own that are
// not the program's (or, for the ring, in VideoCore memory it left); the directory of the record
// of VideoCore memory, and the processes as /proc shows them. State in sim_state.h (dma_owner,
// foreign_pages, run_dir, processes).
#include "periph.h"
#include "periph_sim.h"
#include "sim_state.h"

#include "vcio.h"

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
	return ch >= 0 && ch < 16 ? sim.dma_owner[ch] : PERIPH_DMA_FREE;
}

void simSetDmaOwner(int ch, PeriphDmaOwner owner)
{
	if (ch >= 0 && ch < 16)
		sim.dma_owner[ch] = owner;
}

// A zeroed page of an earlier user, on the bus at *bus.
static unsigned char *foreignPage(uint32_t *bus)
{
	void *mem = nullptr;
	if (posix_memalign(&mem, SIM_PAGE_BYTES, SIM_PAGE_BYTES) != 0)
		abort();
	memset(mem, 0, SIM_PAGE_BYTES);
	uint32_t phys = FOREIGN_BASE + SIM_PAGE_BYTES * (uint32_t)sim.foreign_pages++;
	simStore.pages.push_back(SimPage{phys, phys + sim.chip->ramBusAlias, (unsigned char *)mem, -1, true, nullptr});
	*bus = phys + sim.chip->ramBusAlias;
	return (unsigned char *)mem;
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
	sim.dma_started = false;
	sim.dma_start_ps = -1;
	sim.air_begun = false;
}

// A transmitter's ring in page (on the bus at bus), the chip as it leaves it, the channel running.
static void leaveRing(unsigned char *page, uint32_t bus, double freq_mhz)
{
	uint32_t word = CM_PASSWD | (uint32_t)(sim.chip->plldHz / (freq_mhz * 1e6) * CM_DIV_ONE + 0.5);
	memcpy(page + 0x100, &word, 4);
	// A hold of 2000 bytes into the PWM FIFO, paced, then the divider into CM_GP0DIV, and round.
	putBlock(page, 0x00, DMA_TI_NO_WIDE_BURSTS | DMA_TI_PERMAP(DREQ_PWM) | DMA_TI_D_DREQ, bus + 0x100,
		 sim.bus_fifo, 2000, bus + 0x20);
	putBlock(page, 0x20, DMA_TI_NO_WIDE_BURSTS, bus + 0x100, sim.bus_gp0div, 4, bus);
	simSetReg(GPFSEL0, (simReg(GPFSEL0) & ~(GPFSEL0_GPIO4_BIT1 | GPFSEL0_GPIO4_BIT0)) | GPFSEL0_GPIO4_BIT2);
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
	unsigned char *page = vcFind(bus & ~VC_BUS_ALIAS_MASK);
	if (page == nullptr || bus % SIM_PAGE_BYTES != 0)
		abort();
	memset(page, 0, SIM_PAGE_BYTES);
	leaveRing(page, bus, freq_mhz);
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

const char *periphRunDir(void)
{
	return simStore.run_dir.empty() ? nullptr : simStore.run_dir.c_str();
}

void simSetRunDir(const char *dir)
{
	simStore.run_dir = dir != nullptr ? dir : "";
}

void simSetProcess(int pid, bool running, uint64_t start)
{
	simStore.processes[pid] = SimProcess{running, start};
}

// A process set by simSetProcess reads as a sleeping "zarn" with its start time in field 22;
// the others as /proc has them.
int periphProcessStat(int pid, char *buf, size_t size)
{
	auto it = simStore.processes.find(pid);
	if (it == simStore.processes.end()) {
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
	if (!it->second.running) {
		errno = ENOENT;
		return -1;
	}
	int n = snprintf(buf, size, "%d (zarn) S 1 %d %d 0 -1 4194560 120 0 0 0 3 5 0 0 20 0 1 0 %" PRIu64
			 " 2723840 380 4294967295 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
			 pid, pid, pid, it->second.start);
	return n >= 0 && (size_t)n < size ? n : -1;
}
