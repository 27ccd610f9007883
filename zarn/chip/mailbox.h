// The mailbox's property interface as /dev/vcio speaks it: the ioctl, the buffer and tag codes of
// the memory tags, the allocation flags and the bus alias bits; and the system calls a taker of
// VideoCore memory makes, which the seam (periph.h) hands out: the system's own on the real chip,
// the simulated firmware on the simulated one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/ioctl.h>
#include <sys/types.h>

// The property ioctl of /dev/vcio: 0xC0046400 for 32-bit programs, 0xC0086400 for 64-bit ones.
constexpr unsigned long IOCTL_MBOX_PROPERTY = _IOWR(100, 0, char *);

// Buffer codes: a request, and the reply of a processed one.
constexpr uint32_t MBOX_REQUEST = 0x00000000;
constexpr uint32_t MBOX_RESPONSE_OK = 0x80000000;
// Bit 31 of a tag's request/response word, set by the firmware on the tags it answered.
constexpr uint32_t MBOX_TAG_RESPONSE = 0x80000000;
constexpr uint32_t MBOX_TAG_LENGTH_MASK = 0x7FFFFFFF;
constexpr uint32_t MBOX_TAG_END = 0;

// The memory tags: Allocate (size, alignment, flags -> handle), Lock (handle -> bus address),
// Unlock (handle -> 0) and Release (handle -> 0).
constexpr uint32_t MBOX_TAG_ALLOCATE_MEMORY = 0x3000C;
constexpr uint32_t MBOX_TAG_LOCK_MEMORY = 0x3000D;
constexpr uint32_t MBOX_TAG_UNLOCK_MEMORY = 0x3000E;
constexpr uint32_t MBOX_TAG_RELEASE_MEMORY = 0x3000F;

// Allocation flags.
constexpr uint32_t VC_MEM_DIRECT = 0x4;            // seen through the 0xC alias, uncached
constexpr uint32_t VC_MEM_COHERENT = 0x8;          // the 0x8 alias, not allocating in the L2
constexpr uint32_t VC_MEM_L1_NONALLOCATING = 0xC;  // DIRECT | COHERENT: allocating in the L2

// The two top bits of a bus address in RAM choose the cache alias; without them it is physical.
constexpr uint32_t VC_BUS_ALIAS_MASK = 0xC0000000;
constexpr uint32_t VC_PAGE_BYTES = 4096;

// The system calls a taker of VideoCore memory makes: open(2), close(2), ioctl(2), mmap(2),
// munmap(2).
struct VcioSys {
	int (*sysOpen)(const char *path, int flags);
	int (*sysClose)(int fd);
	int (*sysIoctl)(int fd, unsigned long request, void *arg);
	void *(*sysMmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
	int (*sysMunmap)(void *addr, size_t length);
};
