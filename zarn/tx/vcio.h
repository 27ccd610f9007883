// VideoCore memory for the DMA engine, taken from the firmware through the mailbox property
// interface of /dev/vcio: blocks allocated, locked at a bus address, mapped through /dev/mem, and
// a table of every block taken, so that one call gives them all back on any way out. Defined in
// vcio.cpp (state: the device's descriptor and that table); called by zarn's ring set-up and exit
// paths. Every system call goes through VcioSys, which tests replace with a fake firmware.
#pragma once

#include "bcm283x.h"
#include "mailbox.h"

#include <cstddef>
#include <cstdint>

// Blocks held at once.
constexpr int VC_MAX_BLOCKS = 8;

// One block of VideoCore memory as its taker holds it. bus is the address to give the DMA
// engine (bus + offset for any byte of the block); virt is the block in the process once mapped.
struct VcBlock {
	uint32_t ticket;  // names the block in the table; 0 = no block
	uint32_t handle;  // the firmware's handle
	uint32_t bus;     // locked bus address, alias bits included
	uint32_t bytes;   // size, whole pages
	void *virt;       // nullptr until mapped
};

// Replaces the system calls (tests stand in for the device, the firmware and /dev/mem); nullptr
// puts the system's own back.
void vcioUseSys(const VcioSys *sys);

// The allocation flags for a chip: L1_NONALLOCATING on the BCM2835, DIRECT on the later chips.
uint32_t vcioFlagsFor(const BcmChip &chip);

// Every function below that can fail returns nullptr on success, or the reason as one line of
// text without a newline, valid until the next call.

// Opens /dev/vcio, once; it stays open until vcioReleaseAll. On failure errno is open's (ENOENT:
// no such device, as on a kernel without the mailbox driver).
const char *vcioOpen(void);

// Allocates a block of at least bytes (rounded up to whole pages, page-aligned, the chip's
// flags) and locks it. The bus address must lie within the RAM the chip's DMA can reach. On
// success the block is in the table and *block describes it; on failure whatever was taken is
// given back and *block is cleared. vcioOpen must have succeeded.
const char *vcioAllocate(const BcmChip &chip, uint32_t bytes, VcBlock *block);

// Maps a block of the table through memFd (/dev/mem, opened for reading and writing) at its
// physical address, bus & ~VC_BUS_ALIAS_MASK, into block->virt. On failure the block stays
// allocated and locked, in the table.
const char *vcioMap(VcBlock *block, int memFd);

// Unmaps, unlocks and releases one block and drops it from the table, then clears *block. A
// block no longer in the table (freed before, or by vcioReleaseAll) is left alone. The block
// leaves the table even when the firmware refuses a step; the first refusal is returned.
const char *vcioFree(VcBlock *block);

// Unmaps, unlocks and releases every block in the table, then closes /dev/vcio. Safe in an exit
// handler and a signal handler (system calls only, errno kept), and again after it has run.
// Returns the number of steps that failed.
int vcioReleaseAll(void);

// How vcioReclaim went.
enum VcReclaim {
	VC_RECLAIM_DONE,       // the block was unlocked and released
	VC_RECLAIM_ELSEWHERE,  // the handle locks at another address (*lockedAt; 0 when the firmware
	                       // knows no such handle): not the block named, left as it was
	VC_RECLAIM_FAILED,     // the mailbox or the firmware failed a step (*why)
};
// Gives back a block that another process took and could not give back (it was killed): the
// handle it had, the bus address it had it locked at. The handle is locked once more to see where
// it lies: at another address the lock is undone and nothing else touched; at bus, this lock and
// the one its taker held are undone (the firmware counts them; a refusal of the second is no
// failure) and the block is released. Not in the table. vcioOpen must have succeeded.
VcReclaim vcioReclaim(uint32_t handle, uint32_t bus, uint32_t *lockedAt, const char **why);
