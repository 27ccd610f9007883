// The real BCM2835 behind periph.h: /dev/mem mapped at physical 0x20000000, valloc'd pages locked
// with mlock and looked up in /proc/self/pagemap, cache cleans, the system's own calls for
// VideoCore memory, mlockall, real-time scheduling, the monotonic clock and usleep. The only code that touches /dev/mem, and
// it refuses on any machine that is not a BCM2835 before opening anything. Called by zarn_ring.cpp
// and the sample loop (zarn_play.cpp).
#include "bcm283x.h"
#include "periph.h"
#include "periph_mem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

// The chip this backend drives, and the size of the pages it locks.
static const BcmChip &chip = CHIP_BCM2835;
static constexpr size_t PAGE_BYTES = 4096;
// The sample loop's real-time priority: above every ordinary process, below the kernel's
// interrupt threads (50).
static constexpr int REALTIME_PRIORITY = 10;

// Whole small text file, empty when it can't be read.
static std::string readText(const char *path)
{
	std::string text;
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return text;
	char buf[4096];
	ssize_t n;
	while (text.size() < (1u << 20) && (n = read(fd, buf, sizeof buf)) > 0)
		text.append(buf, (size_t)n);
	close(fd);
	return text;
}

static std::string_view trim(std::string_view s)
{
	while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
		s.remove_prefix(1);
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
		s.remove_suffix(1);
	return s;
}

// Value of the first "key : value" line of /proc/cpuinfo whose key is name.
static std::string_view cpuinfoField(std::string_view cpuinfo, std::string_view name)
{
	while (!cpuinfo.empty()) {
		size_t eol = cpuinfo.find('\n');
		std::string_view line = cpuinfo.substr(0, eol);
		cpuinfo.remove_prefix(eol == std::string_view::npos ? cpuinfo.size() : eol + 1);
		size_t colon = line.find(':');
		if (colon != std::string_view::npos && trim(line.substr(0, colon)) == name)
			return trim(line.substr(colon + 1));
	}
	return {};
}

bool periphIsBcm2835(std::string_view compatible, std::string_view cpuinfo)
{
	if (!compatible.empty()) {
		while (!compatible.empty()) {
			size_t end = compatible.find('\0');
			std::string_view entry = compatible.substr(0, end);
			if (entry == "brcm,bcm2835" || entry == "brcm,bcm2708")
				return true;
			compatible.remove_prefix(end == std::string_view::npos ? compatible.size() : end + 1);
		}
		return false;
	}
	// Without a device tree: the kernel names the chip, and the later chips (whose peripherals lie
	// elsewhere) are told apart by their ARMv7 or ARMv8 cores, since some kernels call them BCM2835.
	std::string_view hardware = cpuinfoField(cpuinfo, "Hardware");
	if (hardware != "BCM2835" && hardware != "BCM2708")
		return false;
	std::string_view cpu = cpuinfoField(cpuinfo, "model name");
	if (cpu.empty())
		cpu = cpuinfoField(cpuinfo, "Processor");
	return cpu.find("ARMv6") != std::string_view::npos;
}

// The machine check, done once: the device tree where there is one, else /proc/cpuinfo.
static bool onBcm2835(void)
{
	static int known = -1;
	if (known < 0) {
		std::string compatible = readText("/proc/device-tree/compatible");
		if (compatible.empty())
			compatible = readText("/sys/firmware/devicetree/base/compatible");
		known = periphIsBcm2835(compatible, compatible.empty() ? readText("/proc/cpuinfo") : "");
	}
	return known == 1;
}

int periphOpen(void)
{
	if (!onBcm2835()) {
		fprintf(stderr, "zarn: this machine is not a BCM2835 (Raspberry Pi 1 or Zero): "
				"its peripherals are not at physical 0x20000000, /dev/mem is left alone\n");
		errno = ENODEV;
		return -1;
	}
	return open("/dev/mem", O_RDWR | O_SYNC);
}

volatile uint32_t *periphMap(int fd)
{
	if (!onBcm2835()) {
		errno = ENODEV;
		return nullptr;
	}
	void *p = mmap(nullptr, chip.periphBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)chip.periphPhys);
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
void periphCleanCache(const void *start, size_t bytes)
{
	char *from = (char *)start;
	__builtin___clear_cache(from, from + bytes);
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
