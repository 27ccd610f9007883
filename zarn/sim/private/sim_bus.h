// The simulated chip's bus, where its models meet: the RAM regions that the DMA engine reads and
// writes (the program's pages and the VideoCore memory register the look-up of theirs), the
// peripheral window's registers (the engine's channel and the rest, each registering its part),
// and the word that memory left the bus, for the engine's look-ups. The models call it; it calls
// back only what they registered at the reset. Defined in sim_bus.cpp, state in sim.bus.
#pragma once

#include "sim_state.h"

#include <cstddef>
#include <cstdint>

// A region of RAM: the page-aligned memory at a physical address (nullptr: not this region's) and
// in *ram what the memory behind the data cache holds (nullptr: mapped uncached).
typedef unsigned char *(*SimRamFind)(uint32_t phys, unsigned char **ram);
void busAddRam(SimRamFind find);
// The page holding a bus address, in the regions in the order added (sim.bus.miss says why not).
bool busFind(uint32_t bus, SimPageCache *cache);
// The reason of the last miss, as a bus fault's line gives it.
const char *busMissReason(void);
// Memory left the bus or moved: the look-ups kept are stale. The engine hears of it.
void busForget(void);
void busOnForget(void (*forget)(void));

// Page-aligned memory of the given size for RAM on the bus, zeroed; the process ends (abort) when
// there is none.
unsigned char *busMemory(size_t bytes);

// The engine's channel's registers (from sim.dma.regs, DMA_DEBUG + 4 bytes), and the rest.
void busSetRegisters(const SimRegisters *window, const SimRegisters *channel);
uint32_t busLoad(uint32_t offset);
void busStore(uint32_t offset, uint32_t value, bool by_engine, uint32_t count);
void busPreset(uint32_t offset, uint32_t value);
bool busHasRegister(uint32_t offset);
// The engine's CONBLK_AD as busLoad gives it, without the look-up of the part: the program's wait
// reads it four times a sample.
static inline uint32_t busControlBlock(void)
{
	return sim.dma.conblk;
}
