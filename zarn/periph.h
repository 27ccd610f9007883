// The seam between zarn's transmitter logic and the chip: the peripheral window, 32-bit register
// access, locked pages with their page-map entries, and sleeping. Two implementations link behind
// it: periph_mem.cpp (the real BCM2835 through /dev/mem) and periph_sim.cpp (a simulated chip in
// virtual time). zarn's transmitter (zarn_*.cpp) touches the chip only through these functions.
#pragma once

#include <cstdint>

// Opens the peripheral memory device for reading and writing with synchronous writes.
// Returns the descriptor, or -1 (errno set) when it can't be opened.
int periphOpen(void);

// Maps the 16 MiB peripheral window (physical 0x20000000, bus 0x7E000000) through fd, readable,
// writable and shared. Returns the window, or nullptr on failure.
volatile uint32_t *periphMap(int fd);

// 32-bit load and store at a byte offset of a window returned by periphMap.
uint32_t periphRead(volatile uint32_t *window, uint32_t offset);
void periphWrite(volatile uint32_t *window, uint32_t offset, uint32_t value);

// A page-aligned allocation of 4096 bytes, or nullptr.
void *periphAllocPage(void);
// Locks the 4096 bytes at virt in memory: 0, or -1 with errno set.
int periphLockPage(void *virt);
// Unlocks and frees a page from periphAllocPage.
void periphFreePage(void *virt);
// Reads the 64-bit page-map entry of the page holding virt (page-frame number in bits 54..0,
// present flag in bit 63): 0, or -1 with errno set when it can't be read.
int periphPageEntry(void *virt, uint64_t *entry);

// Sleeps for us microseconds.
void periphSleepUs(unsigned us);
