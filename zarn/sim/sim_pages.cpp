// The simulated chip's memory pages: periphAllocPage and its kin over pages of the process's own
// heap, each given a physical frame of its own (apart from the others and out of order) and the
// bus address at which the DMA engine reads it (through the chip's RAM alias), with the faults
// that tests inject into the n-th page; the pages as a region of RAM on the bus, and the data
// cache's clean. The page list lives in simStore (sim_state.h).
#include "periph.h"
#include "periph_sim.h"
#include "sim_bus.h"
#include "sim_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Physical frames of the pages: 3 apart and out of order in the low 640 MiB, distinct and never
// adjacent.
static constexpr uint32_t FRAMES_BASE = 0x0A000000u;
static constexpr uint32_t FRAMES_APART = 0x3000u;
static constexpr uint32_t FRAMES_SHUFFLE = 0x15u;

// Frames that pages move to: above those of the pages, below the VideoCore memory, 2 apart.
static constexpr uint32_t MOVED_BASE = 0x10000000u;
static constexpr uint32_t MOVED_APART = 0x2000u;

// The page holding a physical address, among the pages (moved pages' old frames included).
static unsigned char *pagesFind(uint32_t phys, unsigned char **ram)
{
	for (const SimPage &p : simStore.pages) {
		if (phys - p.phys < SIM_PAGE_BYTES) {
			*ram = p.ram;
			return p.virt;
		}
	}
	return nullptr;
}

void pagesAttach(void)
{
	busAddRam(pagesFind);
}

void pagesFreeAll(void)
{
	for (SimPage &p : simStore.pages) {
		free(p.virt);
		free(p.ram);
	}
}

// The contents go with the page (the kernel copies the frame); the old frame, freed and handed to
// someone else, reads zeros to an engine still following the old addresses.
void pageMove(int number)
{
	for (SimPage &p : simStore.pages) {
		if (p.number != number || number < 0)
			continue;
		uint32_t old = p.phys;
		p.phys = MOVED_BASE + (uint32_t)sim.pages.moved++ * MOVED_APART;
		p.bus = p.phys + sim.chip->ramBusAlias;
		unsigned char *mem = busMemory(SIM_PAGE_BYTES);
		simStore.pages.push_back(SimPage{old, old + sim.chip->ramBusAlias, mem, -1, false, nullptr});
		busForget();
		return;
	}
}

static SimPage *pageByVirt(const void *virt)
{
	uintptr_t a = (uintptr_t)virt;
	for (SimPage &p : simStore.pages)
		if (a - (uintptr_t)p.virt < SIM_PAGE_BYTES)
			return &p;
	return nullptr;
}

static SimPageFault faultOf(const SimPage *p)
{
	auto f = simStore.page_faults.find(p->number);
	return f == simStore.page_faults.end() ? SIM_PAGE_OK : f->second;
}

void *periphAllocPage(void)
{
	simEnter();
	int n = sim.pages.taken++;
	auto f = simStore.page_faults.find(n);
	void *mem = nullptr;
	unsigned char *ram = (unsigned char *)calloc(1, SIM_PAGE_BYTES);
	if ((f != simStore.page_faults.end() && f->second == SIM_PAGE_NO_ALLOC) || n >= SIM_MAX_PAGES ||
	    ram == nullptr || posix_memalign(&mem, SIM_PAGE_BYTES, SIM_PAGE_BYTES) != 0) {
		free(ram);
		errno = ENOMEM;
		simLeave();
		return nullptr;
	}
	memset(mem, 0, SIM_PAGE_BYTES);
	uint32_t phys = FRAMES_BASE + ((uint32_t)n ^ FRAMES_SHUFFLE) * FRAMES_APART;
	if (f != simStore.page_faults.end() && f->second == SIM_PAGE_OUT_OF_REACH)
		phys = sim.chip->dmaRamBytes;
	simStore.pages.push_back(SimPage{phys, phys + sim.chip->ramBusAlias, (unsigned char *)mem, n, false, ram});
	simLeave();
	return mem;
}

int periphLockPage(void *virt)
{
	simEnter();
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
	simLeave();
	return rc;
}

void periphFreePage(void *virt)
{
	simEnter();
	for (size_t i = 0; i < simStore.pages.size(); i++) {
		if (simStore.pages[i].virt == virt) {
			free(simStore.pages[i].virt);
			free(simStore.pages[i].ram);
			simStore.pages.erase(simStore.pages.begin() + (long)i);
			break;
		}
	}
	busForget();
	simLeave();
}

int periphPageEntry(void *virt, uint64_t *entry)
{
	simEnter();
	SimPage *p = pageByVirt(virt);
	int rc = 0;
	if (p == nullptr) {
		*entry = 0;  // an address with no page behind it
	} else {
		uint64_t frame = p->phys >> PAGEMAP_FRAME_SHIFT;
		switch (faultOf(p)) {
		case SIM_PAGE_NO_ENTRY: errno = EIO; rc = -1; break;
		case SIM_PAGE_ZERO_FRAME: *entry = 0; break;
		case SIM_PAGE_NOT_PRESENT: *entry = frame; break;
		default: *entry = PAGEMAP_PRESENT | frame; break;
		}
	}
	simLeave();
	return rc;
}

void simInjectPageFault(int page_number, SimPageFault fault)
{
	simStore.page_faults[page_number] = fault;
}

uint32_t simPageBusAddress(const void *virt)
{
	SimPage *p = pageByVirt(virt);
	if (p == nullptr)
		return vcBusAddress(virt);
	return p->bus + (uint32_t)((const unsigned char *)virt - p->virt);
}

// Cleans whole pages' parts: the stores over [start, start + bytes) reach the memory.
void periphCleanCache(const void *start, size_t bytes)
{
	simEnter();
	const unsigned char *from = (const unsigned char *)start;
	simStore.cleans.push_back(SimClean{simNowSeconds(), simPageBusAddress(from), (uint32_t)bytes});
	while (bytes > 0) {
		SimPage *p = pageByVirt(from);
		size_t at = p != nullptr ? (size_t)(from - p->virt) : 0;
		size_t part = SIM_PAGE_BYTES - ((uintptr_t)from & (SIM_PAGE_BYTES - 1));
		if (part > bytes)
			part = bytes;
		if (p != nullptr && p->ram != nullptr)
			memcpy(p->ram + at, from, part);
		from += part;
		bytes -= part;
	}
	simLeave();
}

const std::vector<SimClean> &simCleans(void) { return simStore.cleans; }
