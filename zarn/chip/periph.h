// The seam between zarn's transmitter logic and the chip: which chip it is, the peripheral window,
// 32-bit register access, locked pages with their page-map entries and cache cleans, the system
// calls behind VideoCore memory, the process's memory lock and scheduling, where the records for
// the next run are kept and how other processes are seen, the clock and sleeping, and the wait for
// the input.
// Two implementations link behind it: periph_mem.cpp (the real chip through /dev/mem) and
// periph_sim.cpp (a simulated chip in virtual time). zarn's transmitter (zarn_*.cpp) touches the
// chip only through these functions and vcio.h.
#pragma once

#include "bcm283x.h"

#include <cstddef>
#include <cstdint>

// The chip behind the seam, one of BCM_CHIPS: the real backend tells it from the device tree, the
// simulated chip is the model it was reset as. nullptr on a machine zarn can't drive; the first
// such answer says why on standard error, naming the board. Nothing is opened.
const BcmChip *periphChip(void);

// Opens the peripheral memory device for reading and writing with synchronous writes.
// Returns the descriptor, or -1 (errno set: ENODEV where periphChip refuses) when it can't be
// opened.
int periphOpen(void);

// Maps the chip's peripheral window (periphBytes from periphPhys; 16 MiB at physical 0x20000000 on
// the BCM2835, bus 0x7E000000 on every chip) through fd, readable, writable and shared. Returns
// the window, or nullptr on failure.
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
constexpr uint64_t PAGEMAP_PRESENT = 1ull << 63;
constexpr uint64_t PAGEMAP_FRAME = (1ull << 55) - 1;
constexpr int PAGEMAP_FRAME_SHIFT = 12;  // a frame's number is its physical address over 4096

// Writes the data cache's lines over [start, start + bytes) back to memory, so that the DMA
// engine reads what the program stored there (locked pages are seen through the cache).
void periphCleanCache(const void *start, size_t bytes);

// The system calls that a taker of VideoCore memory makes (mailbox.h): nullptr for the system's
// own, the simulated firmware, mailbox and /dev/mem on the simulated chip.
const struct VcioSys *periphVcioSys(void);

// Locks every page of the process, now and to come, in memory: 0, or -1 with errno set.
int periphLockAll(void);
// Raises the calling thread to real-time (first in, first out) scheduling: 0, or -1 with errno
// set where that is not allowed.
int periphRealtime(void);

// Who the kernel says holds a DMA channel, as far as it can be told without touching the chip.
enum PeriphDmaOwner {
	PERIPH_DMA_FREE,         // nothing holds it
	PERIPH_DMA_FRAMEBUFFER,  // the legacy frame-buffer driver (bcm2708_fb), on channel 0 without KMS
	PERIPH_DMA_KERNEL,       // Linux's DMA engine driver, which hands it to its drivers on demand
	PERIPH_DMA_FIRMWARE,     // not among the channels the firmware leaves to Linux: its own
};
// The kernel's view of DMA channel ch: the device tree's brcm,dma-channel-mask and the drivers
// bound in sysfs. Reads no register and opens nothing but those files.
PeriphDmaOwner periphDmaChannelOwner(int ch);

// Whether the kernel says a driver or a program holds GPIO line `line` of the header's GPIO chip
// (the GPIO character device's line information: in use, and by which consumer). 1 when held,
// its consumer's name (empty when the kernel names none) in consumer (size bytes, NUL-ended);
// 0 when it is free or nothing can be told (no GPIO character device). Touches no register.
int periphGpioLineHolder(int line, char *consumer, size_t size);
// The folder where a run keeps the records that the next run needs after this one is killed (the
// clock pin's function before the run took it, the VideoCore memory it holds): /run/zarn on the
// real chip, or ZARN_RUN_DIR when that is an absolute path; nullptr where none is kept.
const char *periphRunDir(void);
// The text of /proc/PID/stat for process pid, at most size - 1 bytes and NUL-terminated: its
// length, or -1 with errno set (ENOENT: no such process runs).
int periphProcessStat(int pid, char *buf, size_t size);

// A monotonic clock in nanoseconds.
uint64_t periphClockNs(void);
// Sleeps for us microseconds.
void periphSleepUs(unsigned us);
// Whether a signal that has just come must wait: a handler of zarn's asks first and returns at
// once when told so; the backend raises the signal again when it may run. The real chip never
// holds one back; the simulated chip does while a sleep runs its engine.
bool periphHoldsSignal(int sig);
// Waits until descriptor fd has something to read (bytes, its end or an error) for at most us
// microseconds (a negative us: as long as it takes): 1 when it has, 0 when the time ran out
// first, -1 with errno set (EINTR: a signal came). The real backend polls the descriptor; the
// simulated chip waits in virtual time, its engine running on, where a stall of the input is due
// (simStallInput), and otherwise answers 1 at once (the read that follows may then wait in real
// time, while virtual time stands still).
int periphWaitInput(int fd, int64_t us);
