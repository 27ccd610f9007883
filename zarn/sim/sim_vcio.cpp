// The simulated chip's VideoCore memory: the firmware's allocator over a region near the top of
// the RAM the DMA reaches, the mailbox behind a simulated /dev/vcio that answers the memory tags,
// and /dev/mem over the locked blocks, handed to zarn as the system calls of mailbox.h
// (periphVcioSys); the locked blocks as a region of RAM on the bus. The knobs of periph_sim.h
// choose how the mailbox answers. State: sim.vc and the blocks and mappings of simStore
// (sim_state.h); the region's memory here.
#include "periph.h"
#include "periph_sim.h"
#include "sim_bus.h"
#include "sim_state.h"
#include "mailbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// The region's memory, taken once and never given back (a stale pointer stays harmless).
static unsigned char *region;

static unsigned char *regionMemory(void)
{
	if (region == nullptr)
		region = busMemory(SIM_VC_BYTES);
	return region;
}

void vcReset(void)
{
	sim.vc.mode = SIM_VCIO_OK;
	sim.vc.phys = sim.chip->dmaRamBytes - SIM_VC_BELOW_TOP;
	sim.vc.next_handle = 1;
	memset(regionMemory(), 0, SIM_VC_BYTES);
}

// The bus alias that the allocation flags give a block.
static uint32_t aliasOf(uint32_t flags)
{
	switch (flags & VC_MEM_L1_NONALLOCATING) {
	case VC_MEM_DIRECT: return 0xC0000000u;
	case VC_MEM_COHERENT: return 0x80000000u;
	case VC_MEM_L1_NONALLOCATING: return 0x40000000u;
	default: return 0;
	}
}

static SimVcBlock *blockByHandle(uint32_t handle)
{
	for (SimVcBlock &b : simStore.vc_blocks)
		if (b.handle == handle && handle != 0)
			return &b;
	return nullptr;
}

// The page of a locked block holding a physical address (mapped uncached: no memory behind a
// cache).
static unsigned char *vcFind(uint32_t phys, unsigned char **ram)
{
	*ram = nullptr;
	uint32_t at = phys - sim.vc.phys;
	if (at >= SIM_VC_BYTES)
		return nullptr;
	for (const SimVcBlock &b : simStore.vc_blocks)
		if (b.locked && at - b.offset < b.bytes)
			return regionMemory() + (at & ~(SIM_PAGE_BYTES - 1));
	return nullptr;
}

void vcAttach(void)
{
	busAddRam(vcFind);
}

uint32_t vcBusAddress(const void *virt)
{
	uintptr_t at = (uintptr_t)virt - (uintptr_t)regionMemory();
	if (region == nullptr || at >= SIM_VC_BYTES)
		return 0;
	for (const SimVcBlock &b : simStore.vc_blocks)
		if (b.locked && at - b.offset < b.bytes && (b.bus & ~VC_BUS_ALIAS_MASK) == sim.vc.phys + b.offset)
			return b.bus + (uint32_t)(at - b.offset);
	return 0;
}

// First fit, page-aligned, among the blocks held; 0 when the region has no room.
static uint32_t allocate(uint32_t bytes, uint32_t flags, bool earlier)
{
	uint32_t size = (bytes + SIM_PAGE_BYTES - 1) & ~(SIM_PAGE_BYTES - 1);
	if (size == 0 || size > SIM_VC_BYTES)
		return 0;
	uint32_t at = 0;
	for (;;) {
		bool moved = false;
		for (const SimVcBlock &b : simStore.vc_blocks) {
			if (at < b.offset + b.bytes && b.offset < at + size) {
				at = b.offset + b.bytes;
				moved = true;
			}
		}
		if (at + size > SIM_VC_BYTES)
			return 0;
		if (!moved)
			break;
	}
	uint32_t handle = sim.vc.next_handle++;
	simStore.vc_blocks.push_back(SimVcBlock{handle, at, size, flags, false, 0, earlier, 0});
	return handle;
}

static uint32_t lock(uint32_t handle)
{
	SimVcBlock *b = blockByHandle(handle);
	if (b == nullptr)
		return 0;
	uint32_t phys = sim.vc.phys + b->offset;
	if (sim.vc.mode == SIM_VCIO_OUT_OF_REACH)
		phys = sim.chip->dmaRamBytes - SIM_PAGE_BYTES;
	if (b->locks++ == 0) {
		b->locked = true;
		b->bus = aliasOf(b->flags) | phys;
	}
	return b->bus;
}

// Unlocking and releasing take the block off the bus: the engine's look-ups go.
static uint32_t unlock(uint32_t handle)
{
	SimVcBlock *b = blockByHandle(handle);
	if (b == nullptr || b->locks == 0)
		return 1;
	if (--b->locks > 0)
		return 0;
	b->locked = false;
	b->bus = 0;
	busForget();
	return 0;
}

static uint32_t release(uint32_t handle)
{
	for (size_t i = 0; i < simStore.vc_blocks.size(); i++) {
		if (simStore.vc_blocks[i].handle == handle && handle != 0) {
			simStore.vc_blocks.erase(simStore.vc_blocks.begin() + (long)i);
			busForget();
			return 0;
		}
	}
	return 1;
}

static int simOpen(const char *path, int flags)
{
	if (strcmp(path, "/dev/vcio") != 0 || sim.vc.mode == SIM_VCIO_MISSING) {
		errno = ENOENT;
		return -1;
	}
	if (sim.vc.mode == SIM_VCIO_NO_ACCESS) {
		errno = EACCES;
		return -1;
	}
	simEnter();
	int fd = open("/dev/null", flags);
	if (fd >= 0) {
		if (sim.vc.fd >= 0)
			close(sim.vc.fd);
		sim.vc.fd = fd;
	}
	simLeave();
	return fd;
}

static int simClose(int fd)
{
	simEnter();
	if (fd == sim.vc.fd)
		sim.vc.fd = -1;
	int rc = close(fd);
	simLeave();
	return rc;
}

// The property interface over one buffer (layout in vcio.cpp): answers the four memory tags in
// place; a buffer it can't read comes back with the code 0x80000001.
//   word 0 size  1 code  2 tag  3 value size  4 request/response  5.. values  last 0
static void answer(uint32_t *m)
{
	uint32_t words = m[0] / 4;
	bool readable = m[0] % 4 == 0 && words >= 7 && words <= 64 && m[1] == MBOX_REQUEST &&
			m[4] == 0 && m[3] % 4 == 0 && 5 + m[3] / 4 < words && m[words - 1] == MBOX_TAG_END;
	uint32_t tag = m[2];
	uint32_t need = tag == MBOX_TAG_ALLOCATE_MEMORY ? 12 : 4;
	bool known = tag == MBOX_TAG_ALLOCATE_MEMORY || tag == MBOX_TAG_LOCK_MEMORY ||
		     tag == MBOX_TAG_UNLOCK_MEMORY || tag == MBOX_TAG_RELEASE_MEMORY;
	if (!readable || !known || m[3] < need || sim.vc.mode == SIM_VCIO_REFUSES) {
		m[1] = MBOX_RESPONSE_OK | 1;
		return;
	}
	uint32_t value = 0;
	switch (tag) {
	case MBOX_TAG_ALLOCATE_MEMORY: value = allocate(m[5], m[7], false); break;
	case MBOX_TAG_LOCK_MEMORY: value = lock(m[5]); break;
	case MBOX_TAG_UNLOCK_MEMORY: value = unlock(m[5]); break;
	default: value = release(m[5]); break;
	}
	m[1] = MBOX_RESPONSE_OK;
	m[4] = MBOX_TAG_RESPONSE | 4;
	m[5] = value;
}

static int simIoctl(int fd, unsigned long request, void *arg)
{
	if (fd < 0 || fd != sim.vc.fd) {
		errno = EBADF;
		return -1;
	}
	if (request != IOCTL_MBOX_PROPERTY) {
		errno = ENOTTY;
		return -1;
	}
	simEnter();
	answer((uint32_t *)arg);
	simLeave();
	return 0;
}

static bool isMemFd(int fd)
{
	for (int f : simStore.mem_fds)
		if (f == fd)
			return true;
	return false;
}

// /dev/mem: a locked block of this region, whole pages of it; any other RAM is refused.
static void *simMmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
	if (addr != nullptr || !(flags & MAP_SHARED) || (prot & ~(PROT_READ | PROT_WRITE)) || !isMemFd(fd)) {
		errno = EINVAL;
		return MAP_FAILED;
	}
	simEnter();
	void *out = MAP_FAILED;
	uint64_t at = (uint64_t)offset - sim.vc.phys;
	errno = EPERM;
	if (offset >= 0 && (uint64_t)offset % SIM_PAGE_BYTES == 0 && length > 0) {
		for (const SimVcBlock &b : simStore.vc_blocks) {
			if (b.locked && at >= b.offset && at + length <= (uint64_t)b.offset + b.bytes) {
				out = regionMemory() + at;
				simStore.vc_maps.push_back(SimVcMap{(unsigned char *)out, length});
				break;
			}
		}
	}
	simLeave();
	return out;
}

static int simMunmap(void *addr, size_t length)
{
	simEnter();
	int rc = -1;
	errno = EINVAL;
	for (size_t i = 0; i < simStore.vc_maps.size(); i++) {
		if (simStore.vc_maps[i].virt == addr && simStore.vc_maps[i].bytes == length) {
			simStore.vc_maps.erase(simStore.vc_maps.begin() + (long)i);
			rc = 0;
			break;
		}
	}
	simLeave();
	return rc;
}

static const VcioSys SIM_VCIO_SYS = {simOpen, simClose, simIoctl, simMmap, simMunmap};

const VcioSys *periphVcioSys(void)
{
	return &SIM_VCIO_SYS;
}

void simSetVcio(SimVcio mode)
{
	sim.vc.mode = mode;
}

void simVcioLeftLocked(uint32_t bytes)
{
	simEnter();
	while (bytes > 0) {
		uint32_t part = bytes < 9 * SIM_PAGE_BYTES ? bytes : 9 * SIM_PAGE_BYTES;
		uint32_t handle = allocate(part, VC_MEM_DIRECT, true);
		if (handle == 0)
			break;
		lock(handle);
		bytes -= part;
	}
	simLeave();
}

uint32_t simVcioLeaveBlock(uint32_t bytes, uint32_t flags, uint32_t *bus)
{
	simEnter();
	uint32_t handle = allocate(bytes, flags, true);
	*bus = handle != 0 ? lock(handle) : 0;
	simLeave();
	return handle;
}

int simVcioBlocksInFirmware(void)
{
	return (int)simStore.vc_blocks.size();
}

int simVcioBlocksHeld(void)
{
	int n = 0;
	for (const SimVcBlock &b : simStore.vc_blocks)
		n += !b.earlier;
	return n;
}

bool simVcioDeviceOpen(void)
{
	return sim.vc.fd >= 0;
}

uint32_t simVcioRegionPhys(void)
{
	return sim.vc.phys;
}
