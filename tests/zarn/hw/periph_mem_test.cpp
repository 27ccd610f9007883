// The real backend where it can run off a Pi: the chip told from device trees of several boards
// (laid out in scratch folders), the refusal of the others before /dev/mem is ever opened, each
// chip's window mapped at its physical base (over a sparse file standing in for /dev/mem, so that
// the 32-bit build shows its offsets whole), the page-map entry of a locked page, the range of a
// cache clean, and the kernel's view of the DMA channels.
#include "periph.h"
#include "periph_mem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "device_tree_cells.h"

namespace {

using namespace std::string_literals;

// A device tree in a scratch folder: compatible, model and soc/ranges, each only when given.
struct Tree {
	std::string dir;
	Tree(const std::string &compatible, const std::string &model, const std::string &ranges)
	{
		char name[] = "/tmp/zarn-tree-XXXXXX";
		EXPECT_NE(mkdtemp(name), nullptr);
		dir = name;
		mkdir((dir + "/soc").c_str(), 0755);
		put("compatible", compatible);
		put("model", model);
		put("soc/ranges", ranges);
	}
	void put(const std::string &file, const std::string &bytes)
	{
		if (!bytes.empty())
			std::ofstream(dir + "/" + file, std::ios::binary) << bytes;
	}
	~Tree()
	{
		for (const char *f : {"compatible", "model", "soc/ranges"})
			unlink((dir + "/" + f).c_str());
		rmdir((dir + "/soc").c_str());
		rmdir(dir.c_str());
		periphMemUseTree(nullptr);
	}
};

const std::string RANGES_2835 = cells({0x7E000000, 0x20000000, 0x02000000});
const std::string RANGES_2837 =
	cells({0x7E000000, 0x3F000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000});
const std::string RANGES_2711 = cells({0x7E000000, 0, 0xFE000000, 0x01800000});
const std::string PI5_REFUSAL = "zarn: Raspberry Pi 5 Model B Rev 1.0: a BCM2712, whose GPIO, "
	"clocks and PWM sit behind its RP1 I/O controller, out of reach of the clock and DMA that "
	"zarn drives\n";

struct Machine {
	const char *what;
	std::string compatible, model, ranges;
	const BcmChip *chip;
	std::string stderrText;  // the refusal, printed once
};

const Machine MACHINES[] = {
	{"Pi Zero W", "raspberrypi,model-zero-w\0brcm,bcm2835\0"s, "Raspberry Pi Zero W Rev 1.1\0"s,
		RANGES_2835, &CHIP_BCM2835, ""},
	{"Pi 3", "raspberrypi,3-model-b\0brcm,bcm2837\0"s, "Raspberry Pi 3 Model B Rev 1.2\0"s,
		RANGES_2837, &CHIP_BCM2837, ""},
	{"Pi 4", "raspberrypi,4-model-b\0brcm,bcm2711\0"s, "Raspberry Pi 4 Model B Rev 1.4\0"s,
		RANGES_2711, &CHIP_BCM2711, ""},
	{"Pi 5", "raspberrypi,5-model-b\0brcm,bcm2712\0"s, "Raspberry Pi 5 Model B Rev 1.0\0"s, "",
		nullptr, PI5_REFUSAL},
	{"a Pi 4 whose tree puts the peripherals elsewhere", "raspberrypi,4-model-b\0brcm,bcm2711\0"s,
		"Raspberry Pi 4 Model B Rev 1.4\0"s, cells({0x7E000000, 0, 0x3F000000, 0x01800000}),
		nullptr, "zarn: Raspberry Pi 4 Model B Rev 1.4: a BCM2711, but the device tree puts its "
		"peripherals at 0x3F000000, not at 0xFE000000\n"},
	{"no device tree", "", "", "", nullptr, "zarn: this machine: no device tree names its chip, "
		"which zarn needs to be a BCM2835, BCM2836, BCM2837 or BCM2711\n"},
};

TEST(PeriphMem, TellsTheChipFromTheDeviceTreeOnce)
{
	for (const Machine &m : MACHINES) {
		Tree tree(m.compatible, m.model, m.ranges);
		periphMemUseTree(tree.dir.c_str());
		testing::internal::CaptureStderr();
		const BcmChip *first = periphChip();
		const BcmChip *again = periphChip();
		EXPECT_EQ(testing::internal::GetCapturedStderr(), m.stderrText) << m.what;
		EXPECT_EQ(first, m.chip) << m.what;
		EXPECT_EQ(again, m.chip) << m.what;
	}
}

// The next descriptor that open would give.
int nextDescriptor(void)
{
	int fd = open("/dev/null", O_RDONLY);
	close(fd);
	return fd;
}

// periphOpen and periphMap on a machine zarn can't drive: ENODEV, the refusal on standard error
// once, and no descriptor opened.
void expectRefusedBeforeOpening(const std::string &what, const std::string &line)
{
	int before = nextDescriptor();
	ASSERT_GE(before, 0);
	testing::internal::CaptureStderr();
	errno = 0;
	int fd = periphOpen();
	int saved = errno;
	int null_fd = open("/dev/null", O_RDWR);
	errno = 0;
	volatile uint32_t *window = periphMap(null_fd);
	int mapErrno = errno;
	close(null_fd);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(fd, -1) << what;
	EXPECT_EQ(saved, ENODEV) << what;
	EXPECT_EQ(window, nullptr) << what;
	EXPECT_EQ(mapErrno, ENODEV) << what;
	EXPECT_EQ(err, line) << what;
	EXPECT_EQ(nextDescriptor(), before) << what << ": a descriptor was left open";
}

TEST(PeriphMem, RefusesOtherMachinesBeforeOpeningAnything)
{
	for (const Machine &m : MACHINES) {
		if (m.chip != nullptr)
			continue;
		Tree tree(m.compatible, m.model, m.ranges);
		periphMemUseTree(tree.dir.c_str());
		expectRefusedBeforeOpening(m.what, m.stderrText);
	}
}

TEST(PeriphMem, RefusesOnThisMachineBeforeOpeningAnything)
{
	if (access("/proc/device-tree/compatible", F_OK) == 0 ||
	    access("/sys/firmware/devicetree/base/compatible", F_OK) == 0)
		GTEST_SKIP() << "a machine with a device tree: the refusal is tested on others";
	periphMemUseTree(nullptr);
	expectRefusedBeforeOpening("this machine", "zarn: this machine: no device tree names its "
		"chip, which zarn needs to be a BCM2835, BCM2836, BCM2837 or BCM2711\n");
}

// A sparse file as large as the BCM2711's physical address of its window's end stands in for
// /dev/mem: a word stored through the window lands at the chip's physical base plus its offset.
TEST(PeriphMem, MapsEachChipsWindowAtItsPhysicalBase)
{
	char name[] = "/tmp/zarn-devmem-XXXXXX";
	int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	unlink(name);
	const off_t size = (off_t)CHIP_BCM2711.periphPhys + CHIP_BCM2711.periphBytes;
	ASSERT_GT(size, (off_t)0xFFFFFFFFu >> 1) << "off_t can't hold the BCM2711's window";
	if (ftruncate(fd, size) != 0) {
		int err = errno;
		close(fd);
		GTEST_SKIP() << "no sparse file of " << size << " bytes here: " << strerror(err);
	}
	for (const Machine &m : MACHINES) {
		if (m.chip == nullptr)
			continue;
		Tree tree(m.compatible, m.model, m.ranges);
		periphMemUseTree(tree.dir.c_str());
		EXPECT_EQ(periphMemWindowOffset(*m.chip), (off_t)m.chip->periphPhys) << m.what;
		volatile uint32_t *window = periphMap(fd);
		ASSERT_NE(window, nullptr) << m.what << ": " << strerror(errno);
		const uint32_t last = m.chip->periphBytes - 4;
		periphWrite(window, GPFSEL0, 0xC0FFEE00u + m.chip->periphPhys / 0x1000000);
		periphWrite(window, last, 0x600DF00Du);
		EXPECT_EQ(periphRead(window, GPFSEL0), 0xC0FFEE00u + m.chip->periphPhys / 0x1000000);
		uint32_t word = 0;
		ASSERT_EQ(pread(fd, &word, 4, (off_t)m.chip->periphPhys + GPFSEL0), 4) << m.what;
		EXPECT_EQ(word, 0xC0FFEE00u + m.chip->periphPhys / 0x1000000) << m.what;
		ASSERT_EQ(pread(fd, &word, 4, (off_t)m.chip->periphPhys + last), 4) << m.what;
		EXPECT_EQ(word, 0x600DF00Du) << m.what;
		munmap((void *)window, m.chip->periphBytes);
	}
	close(fd);
}

TEST(PeriphMem, LockedPageHasAPresentFrame)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "page-frame numbers are shown to root only";
	Tree tree(MACHINES[0].compatible, MACHINES[0].model, MACHINES[0].ranges);  // a Pi Zero W
	periphMemUseTree(tree.dir.c_str());
	void *v = periphAllocPage();
	ASSERT_NE(v, nullptr);
	EXPECT_EQ((uintptr_t)v % 4096, 0u);
	*(volatile uint32_t *)v = 1;
	ASSERT_EQ(periphLockPage(v), 0) << strerror(errno);
	uint64_t entry = 0;
	ASSERT_EQ(periphPageEntry(v, &entry), 0) << strerror(errno);
	EXPECT_NE(entry >> 63, 0u) << "present flag";
	EXPECT_NE(entry & ((1ull << 55) - 1), 0u) << "page-frame number";
	periphFreePage(v);
}

// The range a cache clean covers: every byte asked for, from the first to one past the last, for
// the ring's uses (a whole page, one control block, a run of blocks from inside a page) and the
// smallest ranges.
TEST(PeriphMem, CacheCleanCoversTheWholeRangeAskedFor)
{
	alignas(4096) static char page[2 * 4096];
	const struct Case {
		const char *what;
		size_t offset, bytes;
	} cases[] = {
		{"a whole page", 4096, 4096},
		{"one control block", 64, 32},
		{"five blocks from inside a page", 4096 - 96, 5 * 32},
		{"one byte", 4095, 1},
		{"nothing", 128, 0},
	};
	for (const Case &c : cases) {
		PeriphCacheRange r = periphCacheRange(page + c.offset, c.bytes);
		EXPECT_EQ(r.from, page + c.offset) << c.what;
		EXPECT_EQ(r.to, page + c.offset + c.bytes) << c.what;
		EXPECT_EQ((size_t)(r.to - r.from), c.bytes) << c.what;
	}
}

// A made-up root with the files the kernel's view of the DMA channels reads; a content that
// starts with "-> " makes a symbolic link.
struct FakeRoot {
	std::string dir;
	FakeRoot()
	{
		char name[] = "/tmp/zarn-dma-owner-XXXXXX";
		dir = mkdtemp(name) ? name : "";
	}
	~FakeRoot() { std::filesystem::remove_all(dir); }
	void put(const std::string &path, const std::string &bytes)
	{
		std::string full = dir + path;
		std::filesystem::create_directories(full.substr(0, full.rfind('/')));
		if (bytes.rfind("-> ", 0) == 0) {
			ASSERT_EQ(symlink(bytes.c_str() + 3, full.c_str()), 0) << full;
			return;
		}
		int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
		close(fd);
	}
};

TEST(PeriphMem, KernelsViewOfTheDmaChannels)
{
	const std::string MASK = "/proc/device-tree/soc/dma@7e007000/brcm,dma-channel-mask";
	const std::string MASK_7F35 = "\x00\x00\x7f\x35"s;  // channels 0, 2, 4, 5, 8-14
	const std::string FB0 = "/sys/class/graphics/fb0/device/driver", FB1 = "/sys/class/graphics/fb1/device/driver";
	const std::string LEGACY = "-> ../../../bus/platform/drivers/bcm2708_fb";
	const std::string KMS = "-> ../../../../bus/platform/drivers/vc4-drm";
	struct Case {
		const char *what;
		std::vector<std::pair<std::string, std::string>> files;
		int ch;
		PeriphDmaOwner owner;
	} cases[] = {
		{"nothing to read", {}, 0, PERIPH_DMA_FREE},
		{"nothing to read, another channel", {}, 5, PERIPH_DMA_FREE},
		{"mask, frame buffer of KMS", {{MASK, MASK_7F35}, {FB0, KMS}}, 0, PERIPH_DMA_FREE},
		{"legacy frame buffer", {{MASK, MASK_7F35}, {FB0, LEGACY}}, 0, PERIPH_DMA_FRAMEBUFFER},
		{"legacy frame buffer second, no mask", {{FB0, KMS}, {FB1, LEGACY}}, 0, PERIPH_DMA_FRAMEBUFFER},
		{"legacy frame buffer, another channel", {{MASK, MASK_7F35}, {FB0, LEGACY}}, 5, PERIPH_DMA_KERNEL},
		{"Linux's channel", {{MASK, MASK_7F35}}, 2, PERIPH_DMA_KERNEL},
		{"the firmware's channel", {{MASK, MASK_7F35}}, 1, PERIPH_DMA_FIRMWARE},
		{"newer node name", {{"/proc/device-tree/soc/dma-controller@7e007000/brcm,dma-channel-mask",
		  "\x00\x00\x7f\x34"s}}, 0, PERIPH_DMA_FIRMWARE},
		{"mask too short to read", {{MASK, "\x7f"s}}, 1, PERIPH_DMA_FREE},
	};
	for (const Case &c : cases) {
		FakeRoot root;
		ASSERT_FALSE(root.dir.empty());
		for (const auto &f : c.files)
			root.put(f.first, f.second);
		EXPECT_EQ(periphDmaOwnerAt(root.dir.c_str(), c.ch), c.owner) << c.what;
	}
}

// Where the GPIO character device can tell nothing (missing, or a file that answers no line
// information), the line counts as free and the consumer is empty: zarn goes on.
TEST(GpioLines, NothingToTellIsFree)
{
	for (const char *device : {"/nonexistent/gpiochip0", "/dev/null"}) {
		char consumer[32];
		memset(consumer, 'x', sizeof consumer);
		EXPECT_EQ(periphGpioLineHolderAt(device, 4, consumer, sizeof consumer), 0) << device;
		EXPECT_STREQ(consumer, "") << device;
	}
}

}  // namespace

// The wait for the input: a pipe with nothing in it runs out of time, one with bytes in it or
// whose writer has gone (its end, for the read to see) has something at once, limit or none.
TEST(PeriphMem, WaitsForTheInputOnlyAsLongAsAsked)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	EXPECT_EQ(periphWaitInput(p[0], 0), 0);
	EXPECT_EQ(periphWaitInput(p[0], 2000), 0);
	ASSERT_EQ(write(p[1], "ab", 2), 2);
	EXPECT_EQ(periphWaitInput(p[0], 0), 1);
	EXPECT_EQ(periphWaitInput(p[0], -1), 1);
	char b[2];
	ASSERT_EQ(read(p[0], b, 2), 2);
	EXPECT_EQ(periphWaitInput(p[0], 0), 0);
	close(p[1]);
	EXPECT_EQ(periphWaitInput(p[0], -1), 1);
	EXPECT_EQ(read(p[0], b, 2), 0);
	close(p[0]);
}
