// The simulated chip's VideoCore memory through the mailbox module: blocks allocated, locked at the
// alias of their flags and mapped through /dev/mem; the DMA engine's decode of RAM addresses (any
// alias on the BCM2835, only the chip's on the later chips, nothing beyond the DMA's reach); memory
// given back leaves the bus; /dev/mem refuses any other RAM; the mailbox's knobs.
#include "periph.h"
#include "periph_sim.h"
#include "vcio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>

namespace {

constexpr uint32_t TI_COPY = 0x04000000;  // no wide bursts: unpaced
constexpr uint32_t BUS_GP0DIV = 0x7E101074;

std::string text(const char *failed)
{
	return failed != nullptr ? failed : "(none)";
}

class SimVc : public testing::Test {
protected:
	volatile uint32_t *win = nullptr;
	int memFd = -1;

	void SetUp() override { fresh(CHIP_BCM2835); }
	void TearDown() override
	{
		vcioReleaseAll();  // the program gives its memory back before the chip's reset
		simReset();
		vcioUseSys(nullptr);
	}

	void fresh(const BcmChip &chip)
	{
		vcioReleaseAll();
		simReset();
		simSetChip(&chip);
		vcioUseSys(periphVcioSys());
		memFd = periphOpen();
		win = periphMap(memFd);
		ASSERT_NE(win, nullptr);
	}

	// A mapped block of the chip's memory.
	VcBlock take(const BcmChip &chip, uint32_t bytes = 9 * 4096)
	{
		VcBlock b = {};
		EXPECT_EQ(text(vcioOpen()), "(none)");
		EXPECT_EQ(text(vcioAllocate(chip, bytes, &b)), "(none)");
		EXPECT_EQ(text(vcioMap(&b, memFd)), "(none)");
		return b;
	}

	// One block at the start of the memory that copies the word at byte 0x800 into CM_GP0DIV; the
	// engine is started on it through the given bus address of the block.
	void runCopyAt(volatile uint32_t *mem, uint32_t busOfMem)
	{
		mem[0x200] = 0x5A010E45;
		const uint32_t cb[8] = {TI_COPY, busOfMem + 0x800, BUS_GP0DIV, 4, 0, 0, 0, 0};
		for (int i = 0; i < 8; i++)
			mem[i] = cb[i];
		periphWrite(win, DMA0_CS, DMA_CS_RESET);
		periphWrite(win, DMA0_CONBLK_AD, busOfMem);
		periphWrite(win, DMA0_CS, 0x00FF0001);
		simAdvance(1e-6);
	}
};

TEST_F(SimVc, BlocksLockAtTheAliasOfTheChipsFlagsInTheRegion)
{
	struct Case { const BcmChip &chip; uint32_t alias; };
	const Case cases[] = {
		{CHIP_BCM2835, 0x40000000}, {CHIP_BCM2836, 0xC0000000}, {CHIP_BCM2711, 0xC0000000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.chip.name);
		fresh(c.chip);
		EXPECT_EQ(simVcioRegionPhys(), c.chip.dmaRamBytes - SIM_VC_BELOW_TOP);
		VcBlock a = take(c.chip);
		VcBlock b = take(c.chip, 4096);
		EXPECT_EQ(a.bus, c.alias | simVcioRegionPhys());
		EXPECT_EQ(b.bus, a.bus + 9 * 4096);  // first fit, after the block before it
		EXPECT_EQ(simPageBusAddress((char *)a.virt + 4100), a.bus + 4100);
		EXPECT_EQ(simPageBusAddress(b.virt), b.bus);
		EXPECT_EQ(simVcioBlocksHeld(), 2);
		EXPECT_TRUE(simVcioDeviceOpen());
		EXPECT_EQ(text(vcioFree(&a)), "(none)");
		EXPECT_EQ(simVcioBlocksHeld(), 1);
		EXPECT_EQ(vcioReleaseAll(), 0);
		EXPECT_EQ(simVcioBlocksHeld(), 0);
		EXPECT_FALSE(simVcioDeviceOpen());
	}
}

TEST_F(SimVc, EngineTakesRamThroughAnyAliasOnTheBcm2835AndOnlyTheChipsOnTheOthers)
{
	struct Case { const BcmChip &chip; uint32_t alias; const char *fault; };
	const Case cases[] = {
		{CHIP_BCM2835, 0x00000000, nullptr},
		{CHIP_BCM2835, 0x40000000, nullptr},
		{CHIP_BCM2835, 0xC0000000, nullptr},
		{CHIP_BCM2837, 0xC0000000, nullptr},
		{CHIP_BCM2837, 0x40000000, "RAM seen without the chip's alias 0xC0000000"},
		{CHIP_BCM2837, 0x00000000, "RAM seen without the chip's alias 0xC0000000"},
		{CHIP_BCM2711, 0x80000000, "RAM seen without the chip's alias 0xC0000000"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.chip.name) + " " + std::to_string(c.alias >> 30));
		fresh(c.chip);
		VcBlock b = take(c.chip);
		testing::internal::CaptureStderr();
		runCopyAt((volatile uint32_t *)b.virt, c.alias | (b.bus & ~0xC0000000u));
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(simBusFault(), c.fault != nullptr) << err;
		EXPECT_EQ(simDivWriteCount(), c.fault != nullptr ? 0u : 1u);
		if (c.fault != nullptr) {
			EXPECT_NE(err.find(c.fault), std::string::npos) << err;
		}
	}
}

TEST_F(SimVc, NothingBeyondTheDmasReach)
{
	testing::internal::CaptureStderr();
	periphWrite(win, DMA0_CONBLK_AD, 0x40000000 | (512u << 20));
	periphWrite(win, DMA0_CS, 0x00FF0001);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_TRUE(simBusFault());
	EXPECT_NE(err.find("0x60000000, beyond the 512 MiB of RAM that the DMA engine reaches"), std::string::npos)
		<< err;
}

TEST_F(SimVc, MemoryGivenBackLeavesTheBus)
{
	VcBlock b = take(CHIP_BCM2835);
	volatile uint32_t *mem = (volatile uint32_t *)b.virt;
	uint32_t bus = b.bus;
	runCopyAt(mem, bus);
	ASSERT_EQ(simDivWriteCount(), 1u);
	// The engine keeps its look-up of the block between blocks; giving the block back ends it.
	EXPECT_EQ(text(vcioFree(&b)), "(none)");
	testing::internal::CaptureStderr();
	periphWrite(win, DMA0_CS, DMA_CS_RESET);
	periphWrite(win, DMA0_CONBLK_AD, bus);
	periphWrite(win, DMA0_CS, 0x00FF0001);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_TRUE(simBusFault());
	EXPECT_NE(err.find("neither a page nor a register"), std::string::npos) << err;
	EXPECT_EQ(simPageBusAddress((const void *)mem), 0u);
}

// A block a killed process left, given back through its handle (vcioReclaim): only where the
// handle still locks at the address named; elsewhere the firmware's count of locks is as before,
// the block still locked (/dev/mem still maps it).
TEST_F(SimVc, LeftBlockIsGivenBackOnlyAtTheAddressNamed)
{
	uint32_t bus = 0;
	uint32_t handle = simVcioLeaveBlock(9 * 4096, VC_MEM_L1_NONALLOCATING, &bus);
	ASSERT_NE(handle, 0u);
	EXPECT_EQ(bus, 0x40000000u | simVcioRegionPhys());
	EXPECT_EQ(simVcioBlocksInFirmware(), 1);
	EXPECT_EQ(simVcioBlocksHeld(), 0);
	ASSERT_EQ(text(vcioOpen()), "(none)");
	const VcioSys *sys = periphVcioSys();
	uint32_t at = 1;
	const char *why = nullptr;
	EXPECT_EQ(vcioReclaim(handle, bus + 4096, &at, &why), VC_RECLAIM_ELSEWHERE);
	EXPECT_EQ(at, bus);
	void *mapped = sys->sysMmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, simVcioRegionPhys());
	EXPECT_NE(mapped, MAP_FAILED) << "the taker's lock undone";
	if (mapped != MAP_FAILED)
		sys->sysMunmap(mapped, 4096);
	EXPECT_EQ(vcioReclaim(handle + 1, bus, &at, &why), VC_RECLAIM_ELSEWHERE);
	EXPECT_EQ(at, 0u);
	EXPECT_EQ(simVcioBlocksInFirmware(), 1);

	simSetVcio(SIM_VCIO_REFUSES);
	EXPECT_EQ(vcioReclaim(handle, bus, &at, &why), VC_RECLAIM_FAILED);
	EXPECT_EQ(text(why), "the VideoCore firmware did not process the request to lock memory (reply code 0x80000001)");
	simSetVcio(SIM_VCIO_OK);
	EXPECT_EQ(vcioReclaim(handle, bus, &at, &why), VC_RECLAIM_DONE);
	EXPECT_EQ(why, nullptr);
	EXPECT_EQ(simVcioBlocksInFirmware(), 0);
	EXPECT_EQ(sys->sysMmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, simVcioRegionPhys()), MAP_FAILED);
	vcioReleaseAll();
}

// The firmware counts locks: a block locked twice stays on the bus until its second unlock.
TEST_F(SimVc, LocksAreCounted)
{
	uint32_t bus = 0;
	uint32_t handle = simVcioLeaveBlock(4096, VC_MEM_DIRECT, &bus);  // locked once
	const VcioSys *sys = periphVcioSys();
	int fd = sys->sysOpen("/dev/vcio", O_RDWR);
	ASSERT_GE(fd, 0);
	auto tag = [&](uint32_t id) {
		uint32_t m[7] = {28, 0, id, 4, 0, handle, 0};
		EXPECT_EQ(sys->sysIoctl(fd, IOCTL_MBOX_PROPERTY, m), 0);
		return m[5];
	};
	auto mapped = [&]() {
		void *p = sys->sysMmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, bus & ~VC_BUS_ALIAS_MASK);
		if (p == MAP_FAILED)
			return false;
		sys->sysMunmap(p, 4096);
		return true;
	};
	EXPECT_EQ(tag(MBOX_TAG_LOCK_MEMORY), bus);
	EXPECT_EQ(tag(MBOX_TAG_UNLOCK_MEMORY), 0u);
	EXPECT_TRUE(mapped());
	EXPECT_EQ(tag(MBOX_TAG_UNLOCK_MEMORY), 0u);
	EXPECT_FALSE(mapped());
	EXPECT_EQ(tag(MBOX_TAG_UNLOCK_MEMORY), 1u);  // nothing left to unlock
	EXPECT_EQ(tag(MBOX_TAG_RELEASE_MEMORY), 0u);
	EXPECT_EQ(simVcioBlocksInFirmware(), 0);
	sys->sysClose(fd);
}

TEST_F(SimVc, DevMemMapsLockedBlocksAndRefusesOtherRam)
{
	VcBlock b = take(CHIP_BCM2835);
	const VcioSys *sys = periphVcioSys();
	uint32_t phys = b.bus & ~0xC0000000u;
	void *page = periphAllocPage();
	ASSERT_NE(page, nullptr);
	struct Case { const char *what; int fd; uint32_t offset; size_t bytes; int err; };
	const Case cases[] = {
		{"a page of the block", memFd, phys + 4096, 4096, 0},
		{"the block whole", memFd, phys, 9 * 4096, 0},
		{"past its end", memFd, phys + 4096, 9 * 4096, EPERM},
		{"a page of the process", memFd, simPageBusAddress(page), 4096, EPERM},
		{"the region beyond the block", memFd, phys + 9 * 4096, 4096, EPERM},
		{"not /dev/mem", 0, phys, 4096, EINVAL},
	};
	for (const Case &c : cases) {
		errno = 0;
		void *p = sys->sysMmap(nullptr, c.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, c.fd, (off_t)c.offset);
		if (c.err == 0) {
			ASSERT_NE(p, MAP_FAILED) << c.what;
			EXPECT_EQ(simPageBusAddress(p), 0x40000000u | c.offset) << c.what;
			EXPECT_EQ(sys->sysMunmap(p, c.bytes), 0) << c.what;
		} else {
			EXPECT_EQ(p, MAP_FAILED) << c.what;
			EXPECT_EQ(errno, c.err) << c.what;
		}
	}
}

TEST_F(SimVc, KnobsChangeHowTheMailboxAnswers)
{
	struct Case { SimVcio mode; uint32_t leftLocked; const char *why; int err; };
	const Case cases[] = {
		{SIM_VCIO_MISSING, 0, "can't open /dev/vcio, the VideoCore mailbox: No such file or directory", ENOENT},
		{SIM_VCIO_NO_ACCESS, 0, "can't open /dev/vcio, the VideoCore mailbox: Permission denied", EACCES},
		{SIM_VCIO_REFUSES, 0,
		 "the VideoCore firmware did not process the request to allocate memory (reply code 0x80000001)", 0},
		{SIM_VCIO_OUT_OF_REACH, 0,
		 "VideoCore memory at bus address 0x5FFFF000 (36864 bytes) lies outside the first 512 MiB of RAM, "
		 "which the DMA engine can reach", 0},
		{SIM_VCIO_OK, SIM_VC_BYTES - 8 * 4096,
		 "the VideoCore firmware has no 36864 bytes of memory to give (flags 0xC)", 0},
		{SIM_VCIO_OK, SIM_VC_BYTES - 9 * 4096, nullptr, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE((int)c.mode);
		fresh(CHIP_BCM2835);
		simSetVcio(c.mode);
		simVcioLeftLocked(c.leftLocked);
		errno = 0;
		const char *failed = vcioOpen();
		VcBlock b = {};
		if (failed == nullptr)
			failed = vcioAllocate(CHIP_BCM2835, 9 * 4096, &b);
		EXPECT_EQ(text(failed), c.why != nullptr ? c.why : "(none)");
		if (c.err != 0) {
			EXPECT_EQ(errno, c.err);
		}
		EXPECT_EQ(simVcioBlocksHeld(), c.why != nullptr ? 0 : 1);  // the left blocks are not ours
	}
}

}  // namespace
