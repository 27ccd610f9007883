// The real backend where it can run off a Pi: the BCM2835 check fed with the texts of several
// machines, its refusal on this one (before /dev/mem is ever opened), and the page-map entry of
// a locked page.
#include "periph.h"
#include "periph_mem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// The cpuinfo texts differ in what they prove: this one and PI2_CPUINFO both say "Hardware:
// BCM2835" and "CPU architecture: 7", so neither line can tell the boards apart. The ARMv6 or
// ARMv7 model name and the revision still differ.
const std::string PI1_CPUINFO =
	"processor\t: 0\nmodel name\t: ARMv6-compatible processor rev 7 (v6l)\nBogoMIPS\t: 697.95\n"
	"Features\t: half thumb fastmult vfp edsp java tls\nCPU implementer\t: 0x41\n"
	"CPU architecture: 7\nCPU part\t: 0xb76\n\nHardware\t: BCM2835\nRevision\t: 000e\n";
const std::string PI1_OLD_CPUINFO =
	"Processor\t: ARMv6-compatible processor rev 7 (v6l)\nBogoMIPS\t: 2.00\n\n"
	"Hardware\t: BCM2708\nRevision\t: 0010\n";
const std::string PI2_CPUINFO =
	"processor\t: 0\nmodel name\t: ARMv7 Processor rev 5 (v7l)\nBogoMIPS\t: 38.40\n"
	"CPU architecture: 7\n\nHardware\t: BCM2835\nRevision\t: a01041\n";
const std::string X86_CPUINFO =
	"processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
	"model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nflags\t\t: fpu vme de pse\n";

TEST(PeriphMem, Bcm2835CheckAcceptsOnlyThePi1AndZero)
{
	struct Case {
		const char *what;
		// Both are std::string built from s-suffixed literals where NULs occur: a compatible
		// property is a list of NUL-terminated names, and a plain literal would end at the first
		// one, losing "brcm,bcm2835".
		std::string compatible, cpuinfo;
		bool yes;
	} cases[] = {
		{"Pi 1 B device tree", "raspberrypi,model-b\0brcm,bcm2835\0"s, "", true},
		{"Pi Zero W device tree", "raspberrypi,model-zero-w\0brcm,bcm2835\0"s, "", true},
		{"older Pi 1 device tree", "brcm,bcm2708\0"s, "", true},
		{"Pi 1 cpuinfo, no device tree", "", PI1_CPUINFO, true},
		{"older Pi 1 cpuinfo", "", PI1_OLD_CPUINFO, true},
		{"Pi 2 device tree", "raspberrypi,2-model-b\0brcm,bcm2836\0"s, PI2_CPUINFO, false},
		{"Pi Zero 2 device tree", "raspberrypi,model-zero-2-w\0brcm,bcm2837\0"s, "", false},
		{"Pi 2 cpuinfo naming BCM2835", "", PI2_CPUINFO, false},
		{"device tree wins over cpuinfo", "raspberrypi,3-model-b\0brcm,bcm2837\0"s, PI1_CPUINFO, false},
		{"a longer name is another chip", "brcm,bcm2835-extra\0"s, "", false},
		{"this kind of machine", "", X86_CPUINFO, false},
		{"nothing at all", "", "", false},
	};
	for (const Case &c : cases)
		EXPECT_EQ(periphIsBcm2835(c.compatible, c.cpuinfo), c.yes) << c.what;
}

TEST(PeriphMem, RefusesOnThisMachineBeforeOpeningAnything)
{
	if (access("/proc/device-tree/compatible", F_OK) == 0)
		GTEST_SKIP() << "a machine with a device tree: the refusal is tested on others";
	// POSIX hands out the lowest free number, so opening again after the call shows a leak: if
	// this gives 3 and periphOpen kept 3, the later open would give 4.
	int before = open("/dev/null", O_RDONLY);  // the next free descriptor
	ASSERT_GE(before, 0);
	close(before);

	testing::internal::CaptureStderr();
	// Cleared so that an ENODEV left by earlier code cannot satisfy the check.
	errno = 0;
	int fd = periphOpen();
	// Saved at once, since collecting the captured text does file work of its own that may change
	// errno.
	int saved = errno;
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(fd, -1);
	EXPECT_EQ(saved, ENODEV);
	EXPECT_NE(err.find("not a BCM2835"), std::string::npos) << err;
	EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
	int after = open("/dev/null", O_RDONLY);
	EXPECT_EQ(after, before) << "a descriptor was left open";
	close(after);

	// Mapping refuses as well, whatever descriptor it is handed.
	int null_fd = open("/dev/null", O_RDWR);
	// The refusal above left ENODEV behind, so without this reset the second check would prove
	// nothing.
	errno = 0;
	EXPECT_EQ(periphMap(null_fd), nullptr);
	EXPECT_EQ(errno, ENODEV);
	close(null_fd);
}

TEST(PeriphMem, LockedPageHasAPresentFrame)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "page-frame numbers are shown to root only";
	void *v = periphAllocPage();
	ASSERT_NE(v, nullptr);
	EXPECT_EQ((uintptr_t)v % 4096, 0u);
	*(volatile uint32_t *)v = 1;
	// The volatile store above has already touched the page, so it has memory behind it when it is
	// locked.
	ASSERT_EQ(periphLockPage(v), 0) << strerror(errno);
	uint64_t entry = 0;
	ASSERT_EQ(periphPageEntry(v, &entry), 0) << strerror(errno);
	// In a Linux page-map entry bit 63 means present and bits 0 to 54 hold the frame number, hence
	// the mask (1 << 55) - 1 below.
	EXPECT_NE(entry >> 63, 0u) << "present flag";
	EXPECT_NE(entry & ((1ull << 55) - 1), 0u) << "page-frame number";
	periphFreePage(v);
}

// A made-up root with the files the kernel's view of the DMA channels reads; a content that
// starts with "-> " makes a symbolic link.
struct FakeRoot {
	// Empty when mkdtemp fails. The caller must check that before put, because an empty prefix
	// would turn every path into one on the real machine.
	std::string dir;
	FakeRoot()
	{
		// A writable array, because mkdtemp replaces the X characters in place.
		char name[] = "/tmp/zarn-dma-owner-XXXXXX";
		dir = mkdtemp(name) ? name : "";
	}
	~FakeRoot() { std::filesystem::remove_all(dir); }
	// The path must start with a slash; missing parent directories are created. A failed ASSERT
	// leaves only this function, so the calling test carries on.
	void put(const std::string &path, const std::string &bytes)
	{
		std::string full = dir + path;
		std::filesystem::create_directories(full.substr(0, full.rfind('/')));
		if (bytes.rfind("-> ", 0) == 0) {
			// The target need not exist, and here nothing is created at it, so the driver's name
			// can come only from the text of the link.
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
	// The suffix matters here too: the value starts with NUL, so a plain literal would give an
	// empty file.
	const std::string MASK_7F35 = "\x00\x00\x7f\x35"s;  // channels 0, 2, 4, 5, 8-14
	const std::string FB0 = "/sys/class/graphics/fb0/device/driver", FB1 = "/sys/class/graphics/fb1/device/driver";
	const std::string LEGACY = "-> ../../../bus/platform/drivers/bcm2708_fb";
	const std::string KMS = "-> ../../../../bus/platform/drivers/vc4-drm";
	// With a mask, a clear bit means the firmware's channel: 0x35 has bit 1 clear, and 0x34 also
	// clears bit 0. A set bit means the kernel's, except for channel 0, which is free unless
	// either frame buffer uses the legacy driver. A one-byte mask counts as none, so channel 1 is
	// free.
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
		// A new root for each case, removed at the end of the pass, keeps one case's files from
		// answering for the next.
		FakeRoot root;
		ASSERT_FALSE(root.dir.empty());
		for (const auto &f : c.files)
			root.put(f.first, f.second);
		EXPECT_EQ(periphDmaOwnerAt(root.dir.c_str(), c.ch), c.owner) << c.what;
	}
}

}  // namespace
