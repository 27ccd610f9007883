// The simulated chip's bus (sim_bus.h): the decode of a bus address in RAM (alias bits, reach) to
// the region that holds it, the peripheral window's offsets to the part that has them (and the
// LITE bit of the lite channels' DEBUG), the engine's word that memory moved; and the sections
// that keep the program's signal handlers out while the chip's state is half updated.
#include "sim_bus.h"

#include "fault_signals.h"
#include "mailbox.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int maskDepth;
static sigset_t savedMask;

// Every signal but the faults, which can't wait.
static sigset_t heldSignals(void)
{
	sigset_t block;
	sigfillset(&block);
	for (int fault : FAULT_SIGNALS)
		sigdelset(&block, fault);
	return block;
}

// The program's signal handlers may end the process from any point: keep them out while the
// simulation's state is half updated (they run when the outermost section ends).
void simEnter(void)
{
	static const sigset_t held = heldSignals();
	if (maskDepth++ == 0)
		sigprocmask(SIG_BLOCK, &held, &savedMask);
}

void simLeave(void)
{
	if (--maskDepth == 0)
		sigprocmask(SIG_SETMASK, &savedMask, nullptr);
}

// A sleep runs the engine for a while, a thousand times a second of air: two system calls each
// would cost more than the sleep's own work at low rates. Instead zarn's handlers ask whether
// they must wait (periphHoldsSignal), return at once when so, and the signals are raised again at
// the end of the outermost section, when the state is whole.
static volatile sig_atomic_t sleeping;
static volatile sig_atomic_t heldBack[NSIG];
static volatile sig_atomic_t anyHeldBack;

bool periphHoldsSignal(int sig)
{
	if (!sleeping || sig <= 0 || sig >= NSIG)
		return false;
	heldBack[sig] = 1;
	anyHeldBack = 1;
	return true;
}

void simEnterSleep(void)
{
	if (maskDepth++ == 0)
		sleeping = 1;
}

void simLeaveSleep(void)
{
	if (--maskDepth != 0)
		return;
	sleeping = 0;
	while (anyHeldBack) {
		anyHeldBack = 0;
		for (int sig = 1; sig < NSIG; sig++) {
			if (heldBack[sig]) {
				heldBack[sig] = 0;
				raise(sig);
			}
		}
	}
}

unsigned char *busMemory(size_t bytes)
{
	void *mem = nullptr;
	if (posix_memalign(&mem, SIM_PAGE_BYTES, bytes) != 0)
		abort();
	memset(mem, 0, bytes);
	return (unsigned char *)mem;
}

void busAddRam(SimRamFind find)
{
	SimBus &b = sim.bus;
	if (b.rams < (int)(sizeof b.ram / sizeof b.ram[0]))
		b.ram[b.rams++] = find;
}

// A RAM bus address is the physical address with the alias in its two top bits. The engine strips
// the alias; a chip whose DMA sees RAM through one alias only (ramBusAlias) takes no other.
bool busFind(uint32_t bus, SimPageCache *cache)
{
	cache->ok = false;
	sim.bus.miss = SIM_MISS_NOWHERE;
	uint32_t phys = bus & ~VC_BUS_ALIAS_MASK;
	uint32_t pageBus = bus & ~(SIM_PAGE_BYTES - 1);
	if (phys >= sim.chip->dmaRamBytes) {
		sim.bus.miss = SIM_MISS_REACH;  // whatever lies there, a page included
		return false;
	}
	unsigned char *virt = nullptr;
	unsigned char *ram = nullptr;
	for (int i = 0; i < sim.bus.rams && virt == nullptr; i++)
		virt = sim.bus.ram[i](phys, &ram);
	if (virt == nullptr)
		return false;
	if (sim.chip->ramBusAlias != 0 && (bus & VC_BUS_ALIAS_MASK) != sim.chip->ramBusAlias) {
		sim.bus.miss = SIM_MISS_ALIAS;
		return false;
	}
	*cache = SimPageCache{true, pageBus, virt, ram};
	return true;
}

const char *busMissReason(void)
{
	static char why[96];
	switch (sim.bus.miss) {
	case SIM_MISS_ALIAS:
		snprintf(why, sizeof why, "RAM seen without the chip's alias 0x%08X", sim.chip->ramBusAlias);
		return why;
	case SIM_MISS_REACH:
		snprintf(why, sizeof why, "beyond the %u MiB of RAM that the DMA engine reaches",
			 sim.chip->dmaRamBytes >> 20);
		return why;
	default:
		return "neither a page nor a register";
	}
}

void busForget(void)
{
	if (sim.bus.forget != nullptr)
		sim.bus.forget();
}

void busOnForget(void (*forget)(void))
{
	sim.bus.forget = forget;
}

void busSetRegisters(const SimRegisters *window, const SimRegisters *channel)
{
	if (window != nullptr)
		sim.bus.window = *window;
	if (channel != nullptr)
		sim.bus.channel = *channel;
}

// The part of the window that has an offset: the engine's channel's registers, or the rest.
static inline const SimRegisters &partOf(uint32_t offset)
{
	uint32_t at = offset - sim.dma.regs;
	return at <= DMA_DEBUG && (at & 3) == 0 ? sim.bus.channel : sim.bus.window;
}

// The DEBUG register of a lite channel (0 to 14) reads its LITE bit, whatever was stored.
static uint32_t liteBit(uint32_t offset)
{
	uint32_t at = offset - DMA_BASE;
	if (at >= 15 * DMA_CHANNEL_STRIDE || at % DMA_CHANNEL_STRIDE != DMA_DEBUG)
		return 0;
	return (sim.chip->liteDmaMask >> (at / DMA_CHANNEL_STRIDE) & 1) ? DMA_DEBUG_LITE : 0;
}

uint32_t busLoad(uint32_t offset)
{
	return partOf(offset).load(offset) | liteBit(offset);
}

void busStore(uint32_t offset, uint32_t value, bool by_engine, uint32_t count)
{
	partOf(offset).store(offset, value, by_engine, count);
}

void busPreset(uint32_t offset, uint32_t value)
{
	partOf(offset).preset(offset, value);
}

bool busHasRegister(uint32_t offset)
{
	return partOf(offset).exists(offset);
}
