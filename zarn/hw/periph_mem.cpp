// The real chip behind periph.h: the BCM283x that the device tree names, its peripherals mapped
// through /dev/mem at the physical base of its record, valloc'd pages locked with mlock and looked
// up in /proc/self/pagemap, cache cleans, the system's own calls for VideoCore memory, mlockall,
// real-time scheduling, the monotonic clock and usleep, the poll of the input, the kernel's view
// of the DMA channels and of the GPIO lines, and the run folder.
// The only code that touches /dev/mem; on a machine whose chip zarn can't drive it refuses, naming
// the board, before opening anything. State: the verdict, told once, and the device tree it is
// told from. Called only through the seam, by the transmitter (zarn/tx), and by its own tests.
#include "bcm283x.h"
#include "chip_detect.h"
#include "periph.h"
#include "periph_mem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

// The window's physical base is beyond 2 GiB on the BCM2711 (0xFE000000): a 32-bit build needs a
// 64-bit file offset to reach it through /dev/mem (the build sets _FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) >= 8, "mmap of /dev/mem needs a 64-bit off_t");

static constexpr size_t PAGE_BYTES = 4096;
// The sample loop's real-time priority: above every ordinary process, below the kernel's
// interrupt threads (50).
static constexpr int REALTIME_PRIORITY = 10;

// The device tree: where the kernel shows it, and where older kernels without /proc/device-tree
// have it.
static const char *const TREE_DIRS[] = {"/proc/device-tree", "/sys/firmware/devicetree/base"};

static const char *treeOverride;  // periphMemUseTree
static bool told;
static const BcmChip *chip;       // the machine's chip once told, nullptr when refused

// Tells the chip from the device tree once; a refusal goes to standard error then, on one line.
const BcmChip *periphChip(void)
{
	if (told)
		return chip;
	const char *dir = treeOverride;
	if (dir == nullptr) {
		dir = TREE_DIRS[0];
		for (const char *d : TREE_DIRS) {
			if (access((std::string(d) + "/compatible").c_str(), F_OK) == 0) {
				dir = d;
				break;
			}
		}
	}
	ChipVerdict verdict = chipDetectTree(dir);
	chip = verdict.chip;
	told = true;
	if (chip == nullptr)
		fprintf(stderr, "zarn: %s\n", verdict.refusal.c_str());
	return chip;
}

void periphMemUseTree(const char *dir)
{
	treeOverride = dir;
	told = false;
	chip = nullptr;
}

int periphOpen(void)
{
	if (periphChip() == nullptr) {
		errno = ENODEV;
		return -1;
	}
	return open("/dev/mem", O_RDWR | O_SYNC);
}

off_t periphMemWindowOffset(const BcmChip &chip)
{
	return (off_t)chip.periphPhys;
}

volatile uint32_t *periphMap(int fd)
{
	const BcmChip *c = periphChip();
	if (c == nullptr) {
		errno = ENODEV;
		return nullptr;
	}
	void *p = mmap(nullptr, c->periphBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
			periphMemWindowOffset(*c));
	return p == MAP_FAILED ? nullptr : (volatile uint32_t *)p;
}

uint32_t periphRead(volatile uint32_t *window, uint32_t offset)
{
	return window[offset / 4];
}

void periphWrite(volatile uint32_t *window, uint32_t offset, uint32_t value)
{
	window[offset / 4] = value;
}

void *periphAllocPage(void)
{
	return valloc(PAGE_BYTES);
}

int periphLockPage(void *virt)
{
	return mlock(virt, PAGE_BYTES);
}

void periphFreePage(void *virt)
{
	munlock(virt, PAGE_BYTES);
	free(virt);
}

int periphPageEntry(void *virt, uint64_t *entry)
{
	int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	// One 64-bit entry per page of the address space, in page order.
	off_t at = (off_t)((uintptr_t)virt / PAGE_BYTES) * 8;
	uint64_t e = 0;
	ssize_t n = pread(fd, &e, sizeof e, at);
	int saved = errno;
	close(fd);
	if (n != (ssize_t)sizeof e) {
		errno = n < 0 ? saved : EIO;
		return -1;
	}
	*entry = e;
	return 0;
}

// On 32-bit ARM the compiler's builtin is the cacheflush system call, which cleans the data cache
// over the range (and invalidates the instruction cache); on AArch64 it cleans by address.
PeriphCacheRange periphCacheRange(const void *start, size_t bytes)
{
	char *from = (char *)start;
	return PeriphCacheRange{from, from + bytes};
}

void periphCleanCache(const void *start, size_t bytes)
{
	PeriphCacheRange range = periphCacheRange(start, bytes);
	__builtin___clear_cache(range.from, range.to);
}

const VcioSys *periphVcioSys(void)
{
	return nullptr;
}

int periphLockAll(void)
{
	return mlockall(MCL_CURRENT | MCL_FUTURE);
}

int periphRealtime(void)
{
	struct sched_param param = {};
	param.sched_priority = REALTIME_PRIORITY;
	return sched_setscheduler(0, SCHED_FIFO, &param);
}

int periphProcessStat(int pid, char *buf, size_t size)
{
	if (pid <= 0 || size == 0) {
		errno = ENOENT;
		return -1;
	}
	char path[32];
	snprintf(path, sizeof path, "/proc/%d/stat", pid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	ssize_t n = read(fd, buf, size - 1);
	int saved = errno;
	close(fd);
	if (n < 0) {
		errno = saved;
		return -1;
	}
	buf[n] = 0;
	return (int)n;
}

uint64_t periphClockNs(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void periphSleepUs(unsigned us)
{
	usleep(us);
}

bool periphHoldsSignal(int)
{
	return false;
}

int periphWaitInput(int fd, int64_t us)
{
	struct pollfd in = {fd, POLLIN, 0};
	struct timespec limit = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
	return ppoll(&in, 1, us < 0 ? nullptr : &limit, nullptr);
}

// Up to size bytes of a file under root; -1 when it can't be read.
static ssize_t ownerFileBytes(const char *root, const char *path, void *buf, size_t size)
{
	std::string full = std::string(root) + path;
	int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	ssize_t n = read(fd, buf, size);
	close(fd);
	return n;
}

// True when one of the frame buffers is the legacy driver's: the driver link of its device names
// bcm2708_fb.
static bool legacyFramebuffer(const char *root)
{
	for (int n = 0; n < 32; n++) {
		std::string link = std::string(root) + "/sys/class/graphics/fb" + std::to_string(n) + "/device/driver";
		char target[512];
		ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
		if (len <= 0)
			continue;
		target[len] = 0;
		const char *name = strrchr(target, '/');
		if (strcmp(name != nullptr ? name + 1 : target, "bcm2708_fb") == 0)
			return true;
	}
	return false;
}

PeriphDmaOwner periphDmaOwnerAt(const char *root, int ch)
{
	// The mask: one big-endian 32-bit cell, one bit a channel.
	static const char *const masks[] = {
		"/proc/device-tree/soc/dma@7e007000/brcm,dma-channel-mask",
		"/proc/device-tree/soc/dma-controller@7e007000/brcm,dma-channel-mask",
	};
	bool haveMask = false;
	uint32_t mask = 0;
	for (const char *path : masks) {
		unsigned char cell[4];
		if (ownerFileBytes(root, path, cell, sizeof cell) == (ssize_t)sizeof cell) {
			mask = (uint32_t)cell[0] << 24 | (uint32_t)cell[1] << 16 | (uint32_t)cell[2] << 8 | cell[3];
			haveMask = true;
			break;
		}
	}
	if (haveMask && !(mask >> ch & 1))
		return PERIPH_DMA_FIRMWARE;
	if (ch == DMA_CHANNEL_LEGACY)
		return legacyFramebuffer(root) ? PERIPH_DMA_FRAMEBUFFER : PERIPH_DMA_FREE;
	return haveMask ? PERIPH_DMA_KERNEL : PERIPH_DMA_FREE;
}

PeriphDmaOwner periphDmaChannelOwner(int ch)
{
	return periphDmaOwnerAt("", ch);
}

// The consumer's name, NUL-ended whatever the kernel gave.
static void copyConsumer(char *out, size_t size, const char *name, size_t nameBytes)
{
	if (size == 0)
		return;
	size_t n = strnlen(name, nameBytes);
	if (n >= size)
		n = size - 1;
	memcpy(out, name, n);
	out[n] = 0;
}

int periphGpioLineHolderAt(const char *device, int line, char *consumer, size_t size)
{
	if (size > 0)
		consumer[0] = 0;
	int fd = open(device, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;  // no GPIO character device: nothing can be told
	int held = 0;
	struct gpio_v2_line_info v2;
	memset(&v2, 0, sizeof v2);
	v2.offset = (uint32_t)line;
	if (ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &v2) == 0) {
		held = (v2.flags & GPIO_V2_LINE_FLAG_USED) != 0;
		if (held)
			copyConsumer(consumer, size, v2.consumer, sizeof v2.consumer);
	} else {
		// A kernel older than 5.10 has only the first version of the line information.
		struct gpioline_info v1;
		memset(&v1, 0, sizeof v1);
		v1.line_offset = (uint32_t)line;
		if (ioctl(fd, GPIO_GET_LINEINFO_IOCTL, &v1) == 0) {
			held = (v1.flags & GPIOLINE_FLAG_KERNEL) != 0;
			if (held)
				copyConsumer(consumer, size, v1.consumer, sizeof v1.consumer);
		}
	}
	close(fd);
	return held;
}

int periphGpioLineHolder(int line, char *consumer, size_t size)
{
	return periphGpioLineHolderAt("/dev/gpiochip0", line, consumer, size);
}

// /run is emptied at every boot, as a record of the chip's state must be; ZARN_RUN_DIR moves it.
const char *periphRunDir(void)
{
	const char *dir = getenv("ZARN_RUN_DIR");
	return dir != nullptr && dir[0] == '/' ? dir : "/run/zarn";
}
