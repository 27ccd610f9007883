// VideoCore memory against a fake firmware behind the module's system calls: every message as
// the firmware receives it, each refusal, the reachable-RAM check, and every block given back on
// every way out (a refusal, a free, a signal, the exit handler, twice). /dev/vcio and /dev/mem are
// never opened.
#include "vcio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

using Words = std::vector<uint32_t>;
using Events = std::vector<std::string>;

// Neither number is a real descriptor. fakeOpen hands out the first, and fakeClose and fakeIoctl
// insist on getting it back. The tests pass the second to vcioMap, and fakeMmap insists on that
// one, so a mix-up of the two devices fails the test.
constexpr int FAKE_VCIO_FD = 901;
constexpr int FAKE_MEM_FD = 902;

// A chip whose DMA reaches 1008 MiB through the 0xC alias, as the BCM2836 does too.
constexpr const BcmChip &LATER_CHIP = CHIP_BCM2837;

// How the fake firmware answers the first request of a chosen tag.
enum class Fault {
	NONE,
	IOCTL_FAILS,      // the device refuses the ioctl (EIO)
	NOT_PROCESSED,    // buffer code 0x80000001
	NO_RESPONSE_BIT,  // the tag comes back untouched
	SHORT,            // response bit set, length 0
	// Unlike the four faults above, the reply codes still report success here. Only the value
	// shows that the request failed.
	ZERO,             // value 0: no handle, no bus address
	STATUS,           // unlock or release refused with status 1
};

// The size moves nextBus on at a lock, and the flag lets fakeIoctl object to an unlock of a block
// that was not locked.
struct FakeBlock {
	uint32_t bytes;
	bool locked;
};

// The firmware, the device and /dev/mem as the fakes below see them.
struct Firmware {
	bool missing = false;          // no /dev/vcio
	bool mapFails = false;         // /dev/mem refuses the mapping (EACCES)
	bool open = false;
	int closes = 0;
	// Works once: fakeIoctl clears it when it strikes, so the clean-up requests that follow a
	// refusal are answered normally. 0 means no fault.
	uint32_t faultTag = 0;         // the next request of this tag gets fault
	Fault fault = Fault::NONE;
	uint32_t signalTag = 0;        // raise SIGUSR1 as a request of this tag arrives
	// Starts above 0 because a handle of 0 means that nothing was allocated.
	uint32_t nextHandle = 7;
	uint32_t nextBus = 0x5EC00000; // bus address of the next block locked
	std::vector<Words> requests;   // every message as it arrived
	Events events;                 // what was done, in order
	std::map<uint32_t, FakeBlock> blocks;  // held by the process, by handle
	// Address to length, entered by fakeMmap and erased by fakeMunmap. Empty means that every
	// mapping was undone.
	std::map<void *, size_t> maps;
};

// Global because the fakes are plain functions with no argument to carry state. The fixture
// replaces it before each of its tests.
Firmware fw;

std::string hex(uint32_t v)
{
	char s[16];
	snprintf(s, sizeof s, "0x%X", v);
	return s;
}

int fakeOpen(const char *path, int flags)
{
	EXPECT_STREQ(path, "/dev/vcio");
	EXPECT_EQ(flags, O_RDWR | O_CLOEXEC);
	EXPECT_FALSE(fw.open) << "opened twice";
	// A missing device records no event, so a test can require an empty event list after the
	// failed open.
	if (fw.missing) {
		errno = ENOENT;
		return -1;
	}
	fw.open = true;
	fw.events.push_back("open");
	return FAKE_VCIO_FD;
}

int fakeClose(int fd)
{
	EXPECT_EQ(fd, FAKE_VCIO_FD);
	EXPECT_TRUE(fw.open);
	fw.open = false;
	fw.closes++;
	fw.events.push_back("close");
	return 0;
}

// The firmware's side of the property interface, answering in place.
int fakeIoctl(int fd, unsigned long request, void *arg)
{
	EXPECT_EQ(fd, FAKE_VCIO_FD);
	EXPECT_EQ(request, IOCTL_MBOX_PROPERTY);
	EXPECT_TRUE(fw.open);
	// Word 0 is the message's size in bytes, 1 the request or reply code, 2 the tag, 3 the size of
	// the value buffer, 4 the length of the answer, and the values start at 5.
	uint32_t *m = (uint32_t *)arg;
	// 24 bytes are six words, the least that makes m[5] valid to read and write below.
	EXPECT_TRUE(m[0] % 4 == 0 && m[0] >= 24 && m[0] <= 64) << m[0];
	// Copied before anything else, because the answer is written over the same words.
	fw.requests.emplace_back(m, m + m[0] / 4);
	uint32_t tag = m[2];
	if (tag == fw.signalTag) {
		// Cleared before the signal is raised, so that requests sent by the handler cannot raise
		// it again.
		fw.signalTag = 0;
		raise(SIGUSR1);
	}
	Fault fault = Fault::NONE;
	if (tag == fw.faultTag) {
		fault = fw.fault;
		fw.faultTag = 0;
	}
	// The first four faults return before the block table is touched. A request to release that
	// fails this way therefore leaves the block held, though the request itself has been recorded.
	switch (fault) {
	case Fault::IOCTL_FAILS:
		errno = EIO;
		return -1;
	case Fault::NOT_PROCESSED:
		m[1] = 0x80000001;
		return 0;
	case Fault::NO_RESPONSE_BIT:
		m[1] = 0x80000000;
		return 0;
	case Fault::SHORT:
		m[1] = 0x80000000;
		m[4] = 0x80000000;
		return 0;
	default:
		break;
	}

	uint32_t value = 0;
	// Word 5 is the handle for lock, unlock and release. For an allocation it is the byte count,
	// and this lookup goes unused.
	auto held = fw.blocks.find(m[5]);
	if (tag == MBOX_TAG_ALLOCATE_MEMORY && fault != Fault::ZERO) {
		value = fw.nextHandle++;
		fw.blocks[value] = FakeBlock{m[5], false};
		fw.events.push_back("allocate " + hex(value));
	} else if (tag == MBOX_TAG_LOCK_MEMORY && fault != Fault::ZERO) {
		EXPECT_NE(held, fw.blocks.end()) << "lock of an unknown handle";
		if (held != fw.blocks.end()) {
			held->second.locked = true;
			value = fw.nextBus;
			// The next block follows directly: after 36864 bytes at 0x5EC00000 comes 0x5EC09000. A
			// test that needs a certain address sets nextBus before allocating.
			fw.nextBus += held->second.bytes;
			fw.events.push_back("lock " + hex(m[5]));
		}
	} else if (tag == MBOX_TAG_UNLOCK_MEMORY) {
		EXPECT_TRUE(held != fw.blocks.end() && held->second.locked) << "unlock of " << m[5];
		// Status 1 is a refusal, and it becomes 0 only once the unlock is done. Release below
		// works the same way.
		value = 1;
		if (fault != Fault::STATUS && held != fw.blocks.end()) {
			held->second.locked = false;
			value = 0;
			fw.events.push_back("unlock " + hex(m[5]));
		}
	} else if (tag == MBOX_TAG_RELEASE_MEMORY) {
		EXPECT_NE(held, fw.blocks.end()) << "release of an unknown handle";
		value = 1;
		if (fault != Fault::STATUS && held != fw.blocks.end()) {
			fw.blocks.erase(held);
			value = 0;
			fw.events.push_back("release " + hex(m[5]));
		}
	}
	m[1] = 0x80000000;
	// The top bit marks an answer and the rest is its length, here 4 bytes. The SHORT fault sends
	// the same bit with length 0.
	m[4] = 0x80000004;
	m[5] = value;
	errno = ENOTTY;  // a call that succeeds may still change errno
	return 0;
}

void *fakeMmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
	EXPECT_EQ(addr, nullptr);
	EXPECT_EQ(prot, PROT_READ | PROT_WRITE);
	EXPECT_EQ(flags, MAP_SHARED);
	EXPECT_EQ(fd, FAKE_MEM_FD);
	if (fw.mapFails) {
		errno = EACCES;
		return MAP_FAILED;
	}
	// Real anonymous memory, so a test can write through the address it gets, while the offset
	// asked for is only recorded in the event.
	void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	EXPECT_NE(p, MAP_FAILED);
	fw.maps[p] = length;
	fw.events.push_back("map " + hex((uint32_t)offset) + " " + hex((uint32_t)length));
	return p;
}

int fakeMunmap(void *addr, size_t length)
{
	auto m = fw.maps.find(addr);
	EXPECT_NE(m, fw.maps.end()) << "unmap of an address never mapped";
	// Erasing the end iterator would be undefined, so an unknown address stops here after the
	// failed expectation.
	if (m == fw.maps.end())
		return -1;
	EXPECT_EQ(m->second, length);
	fw.maps.erase(m);
	fw.events.push_back("unmap " + hex((uint32_t)length));
	return munmap(addr, length);
}

const VcioSys FAKE_SYS = {fakeOpen, fakeClose, fakeIoctl, fakeMmap, fakeMunmap};

// The tag of every request, in order.
Words tagsSent(void)
{
	Words tags;
	for (const Words &r : fw.requests)
		tags.push_back(r.size() > 2 ? r[2] : 0);
	return tags;
}

// Turns a result into a string so that EXPECT_EQ compares the characters and not the pointers. A
// std::string can't be built from nullptr, so success becomes "(none)".
std::string text(const char *failed)
{
	return failed != nullptr ? failed : "(none)";
}

// Each letter is the last hex digit of its tag, 0x3000C to 0x3000F, so an expected sequence such
// as {C, D, F} reads as allocate, lock, release.
constexpr uint32_t C = MBOX_TAG_ALLOCATE_MEMORY, D = MBOX_TAG_LOCK_MEMORY,
		   E = MBOX_TAG_UNLOCK_MEMORY, F = MBOX_TAG_RELEASE_MEMORY;

class Vcio : public testing::Test {
protected:
	void SetUp() override
	{
		fw = Firmware{};
		vcioUseSys(&FAKE_SYS);
	}
	void TearDown() override
	{
		// Must come before the fakes are taken away, so that whatever a test still holds goes back
		// through the calls that handed it out.
		vcioReleaseAll();
		vcioUseSys(nullptr);
	}
};

TEST(VcioIoctl, NumberIsTheMailboxPropertyRequest)
{
	// The number encodes the size of a pointer, 8 or 4 bytes, in its upper half, so it differs
	// between 64-bit and 32-bit builds. 0x64 is the device's type number and the final 00 the
	// request.
	EXPECT_EQ(IOCTL_MBOX_PROPERTY, sizeof(char *) == 8 ? 0xC0086400ul : 0xC0046400ul);
}

TEST_F(Vcio, TakeMapAndFreeSendExactlyTheseMessages)
{
	ASSERT_EQ(text(vcioOpen()), "(none)");
	VcBlock b;
	ASSERT_EQ(text(vcioAllocate(CHIP_BCM2835, 9 * 4096, &b)), "(none)");
	EXPECT_EQ(b.handle, 7u);
	EXPECT_EQ(b.bus, 0x5EC00000u);
	EXPECT_EQ(b.bytes, 36864u);
	// Allocating gives only a bus address. The pointer stays null until vcioMap succeeds.
	EXPECT_EQ(b.virt, nullptr);
	ASSERT_EQ(text(vcioMap(&b, FAKE_MEM_FD)), "(none)");
	ASSERT_NE(b.virt, nullptr);
	((volatile uint32_t *)b.virt)[36864 / 4 - 1] = 0x5A001000;  // the whole block is there
	ASSERT_EQ(text(vcioFree(&b)), "(none)");
	EXPECT_EQ(b.ticket, 0u);
	EXPECT_EQ(b.virt, nullptr);

	// The allocation is nine words, hence 36 bytes, with three values of 12 bytes in all: size,
	// alignment and flags. The others are seven words, 28 bytes, with the handle as their one
	// value. The last 0 ends the list of tags.
	const std::vector<Words> sent = {
		{36, 0, 0x3000C, 12, 0, 36864, 4096, 0xC, 0},
		{28, 0, 0x3000D, 4, 0, 7, 0},
		{28, 0, 0x3000E, 4, 0, 7, 0},
		{28, 0, 0x3000F, 4, 0, 7, 0},
	};
	EXPECT_EQ(fw.requests, sent);
	// The mapping uses the physical address, which is the bus address without its top two alias
	// bits: 0x5EC00000 becomes 0x1EC00000. Giving back runs in reverse: unmap, unlock, release.
	const Events done = {"open", "allocate 0x7", "lock 0x7", "map 0x1EC00000 0x9000",
			     "unmap 0x9000", "unlock 0x7", "release 0x7"};
	EXPECT_EQ(fw.events, done);
	EXPECT_TRUE(fw.blocks.empty());
	EXPECT_TRUE(fw.maps.empty());
	EXPECT_TRUE(fw.open) << "the device stays open for the next block";
}

TEST_F(Vcio, SizeRoundedToPagesWithTheChipsFlags)
{
	struct Case {
		const BcmChip &chip;
		uint32_t bytes, size, flags;
	} cases[] = {
		{CHIP_BCM2835, 1, 4096, 0xC},
		{CHIP_BCM2835, 4096, 4096, 0xC},
		{CHIP_BCM2835, 4097, 8192, 0xC},
		{CHIP_BCM2835, 36864, 36864, 0xC},
		{LATER_CHIP, 36864, 36864, 0x4},
		{LATER_CHIP, 36865, 40960, 0x4},
	};
	ASSERT_EQ(vcioOpen(), nullptr);
	for (const Case &c : cases) {
		fw.requests.clear();
		// Set anew in each round, since every lock moves it on.
		fw.nextBus = 0xC0100000;  // reachable on both
		VcBlock b;
		ASSERT_EQ(text(vcioAllocate(c.chip, c.bytes, &b)), "(none)") << c.bytes;
		EXPECT_EQ(b.bytes, c.size) << c.bytes;
		ASSERT_EQ(text(vcioFree(&b)), "(none)");
		ASSERT_EQ(fw.requests.size(), 4u);
		EXPECT_EQ(fw.requests[0], (Words{36, 0, 0x3000C, 12, 0, c.size, 4096, c.flags, 0}))
			<< c.chip.name << " " << c.bytes;
	}
	EXPECT_EQ(vcioFlagsFor(CHIP_BCM2835), VC_MEM_L1_NONALLOCATING);
	EXPECT_EQ(vcioFlagsFor(LATER_CHIP), VC_MEM_DIRECT);
}

TEST_F(Vcio, EachRefusalGivesBackWhatWasTaken)
{
	// The tags show how far the clean-up must go. A failed allocation leaves nothing to give back,
	// so only C is sent. A failed lock leaves a block that is allocated but not locked, so F
	// follows without E.
	struct Case {
		uint32_t tag;
		Fault fault;
		const char *why;
		Words tags;
	} cases[] = {
		{C, Fault::IOCTL_FAILS,
		 "the VideoCore mailbox (/dev/vcio) refused to allocate memory: Input/output error", {C}},
		{C, Fault::NOT_PROCESSED,
		 "the VideoCore firmware did not process the request to allocate memory "
		 "(reply code 0x80000001)", {C}},
		{C, Fault::NO_RESPONSE_BIT,
		 "the VideoCore firmware did not answer the request to allocate memory", {C}},
		{C, Fault::SHORT,
		 "the VideoCore firmware's answer to allocate memory is short (0 bytes, 4 expected)", {C}},
		{C, Fault::ZERO,
		 "the VideoCore firmware has no 8192 bytes of memory to give (flags 0xC)", {C}},
		{D, Fault::IOCTL_FAILS,
		 "the VideoCore mailbox (/dev/vcio) refused to lock memory: Input/output error", {C, D, F}},
		{D, Fault::NOT_PROCESSED,
		 "the VideoCore firmware did not process the request to lock memory "
		 "(reply code 0x80000001)", {C, D, F}},
		{D, Fault::NO_RESPONSE_BIT,
		 "the VideoCore firmware did not answer the request to lock memory", {C, D, F}},
		{D, Fault::SHORT,
		 "the VideoCore firmware's answer to lock memory is short (0 bytes, 4 expected)", {C, D, F}},
		{D, Fault::ZERO, "the VideoCore firmware could not lock its memory", {C, D, F}},
	};
	ASSERT_EQ(vcioOpen(), nullptr);
	for (const Case &c : cases) {
		fw.requests.clear();
		fw.faultTag = c.tag;
		fw.fault = c.fault;
		VcBlock b;
		// Any value but 0 would do: it proves that a failed vcioAllocate clears the ticket itself.
		b.ticket = 99;
		// 5000 bytes round up to two pages, hence the 8192 in the message expected for a zero
		// handle.
		EXPECT_EQ(text(vcioAllocate(CHIP_BCM2835, 5000, &b)), c.why);
		EXPECT_EQ(tagsSent(), c.tags) << c.why;
		EXPECT_TRUE(fw.blocks.empty()) << c.why;
		EXPECT_EQ(b.ticket, 0u) << c.why;
	}
	// Nothing was left in the table: giving everything back asks nothing more of the firmware.
	fw.requests.clear();
	EXPECT_EQ(vcioReleaseAll(), 0);
	EXPECT_TRUE(fw.requests.empty());
}

TEST_F(Vcio, BlockMustLieInTheRamTheDmaReaches)
{
	// The check drops the alias bits and then looks at the block's end. 0x5FFF7000 gives
	// 0x1FFF7000, and 0x9000 more is 0x20000000, exactly 512 MiB. 0xFEFF7000 ends at 0x3F000000,
	// exactly 1008 MiB. The last case would wrap to 0x8000 if its end were added up in 32 bits
	// from the bus address, and must still be refused.
	struct Case {
		const BcmChip &chip;
		uint32_t bus;
		const char *why;  // nullptr: taken
	} cases[] = {
		{CHIP_BCM2835, 0x40100000, nullptr},
		{CHIP_BCM2835, 0x5FFF7000, nullptr},  // ends at 512 MiB exactly
		{CHIP_BCM2835, 0xDFFF7000, nullptr},  // any alias
		{CHIP_BCM2835, 0x5FFF8000,
		 "VideoCore memory at bus address 0x5FFF8000 (36864 bytes) lies outside the first 512 MiB "
		 "of RAM, which the DMA engine can reach"},
		{CHIP_BCM2835, 0x7E000000,
		 "VideoCore memory at bus address 0x7E000000 (36864 bytes) lies outside the first 512 MiB "
		 "of RAM, which the DMA engine can reach"},
		{CHIP_BCM2835, 0x5EC00800, "VideoCore memory at bus address 0x5EC00800 is not aligned to a page"},
		{LATER_CHIP, 0xFEFF7000, nullptr},  // ends at 1008 MiB exactly
		{LATER_CHIP, 0xFEFF8000,
		 "VideoCore memory at bus address 0xFEFF8000 (36864 bytes) lies outside the first 1008 MiB "
		 "of RAM, which the DMA engine can reach"},
		{LATER_CHIP, 0xFFFFF000,
		 "VideoCore memory at bus address 0xFFFFF000 (36864 bytes) lies outside the first 1008 MiB "
		 "of RAM, which the DMA engine can reach"},
	};
	ASSERT_EQ(vcioOpen(), nullptr);
	for (const Case &c : cases) {
		fw.requests.clear();
		fw.nextBus = c.bus;
		VcBlock b;
		const char *failed = vcioAllocate(c.chip, 36864, &b);
		if (c.why == nullptr) {
			EXPECT_EQ(text(failed), "(none)") << hex(c.bus);
			EXPECT_EQ(b.bus, c.bus);
			EXPECT_EQ(text(vcioFree(&b)), "(none)");
		} else {
			EXPECT_EQ(text(failed), c.why);
			EXPECT_EQ(b.ticket, 0u);
		}
		// The same four requests in both outcomes: a block at a bad address has already been
		// locked, so vcioAllocate unlocks and releases it before it returns the refusal.
		EXPECT_EQ(tagsSent(), (Words{C, D, E, F})) << hex(c.bus);
		EXPECT_TRUE(fw.blocks.empty()) << hex(c.bus);
	}
}

TEST_F(Vcio, MissingDeviceIsNamedAndNothingElseHappens)
{
	fw.missing = true;
	// Cleared so that the ENOENT below can only come from this open.
	errno = 0;
	EXPECT_EQ(text(vcioOpen()), "can't open /dev/vcio, the VideoCore mailbox: No such file or directory");
	EXPECT_EQ(errno, ENOENT) << "the caller tells a missing device from a refusal";
	EXPECT_EQ(vcioReleaseAll(), 0);
	EXPECT_EQ(fw.closes, 0);
	EXPECT_TRUE(fw.events.empty());
}

TEST_F(Vcio, OpenedOnceUntilEverythingIsGivenBack)
{
	ASSERT_EQ(vcioOpen(), nullptr);
	ASSERT_EQ(vcioOpen(), nullptr);  // the fake fails the test on a second open
	EXPECT_EQ(vcioReleaseAll(), 0);
	EXPECT_EQ(fw.closes, 1);
	ASSERT_EQ(vcioOpen(), nullptr);  // and again after
	EXPECT_EQ(fw.events, (Events{"open", "close", "open"}));
}

TEST_F(Vcio, MapFailureKeepsTheBlockForTheReleaseThatFollows)
{
	ASSERT_EQ(vcioOpen(), nullptr);
	VcBlock b;
	ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &b), nullptr);
	fw.mapFails = true;
	EXPECT_EQ(text(vcioMap(&b, FAKE_MEM_FD)),
		  "can't map VideoCore memory at physical address 0x1EC00000 through /dev/mem: "
		  "Permission denied");
	EXPECT_EQ(b.virt, nullptr);
	// A failed mapping does not give the block back; it remains in the table and could be freed as
	// usual.
	EXPECT_EQ(fw.blocks.size(), 1u);
	EXPECT_EQ(vcioReleaseAll(), 0);
	// No unmap appears, because the failed mapping left nothing to undo.
	EXPECT_EQ(fw.events, (Events{"open", "allocate 0x7", "lock 0x7", "unlock 0x7", "release 0x7", "close"}));
}

TEST_F(Vcio, FreeReportsTheFirstRefusalAndStillReleases)
{
	struct Case {
		uint32_t tag;
		Fault fault;
		const char *why;
		// A refused unlock does not stop the release, so nothing is kept. After a refused release
		// the firmware still holds the block, though vcioFree has forgotten it.
		size_t kept;  // blocks the firmware still holds
	} cases[] = {
		{E, Fault::STATUS, "the VideoCore firmware refused to unlock memory (status 1)", 0},
		{E, Fault::IOCTL_FAILS,
		 "the VideoCore mailbox (/dev/vcio) refused to unlock memory: Input/output error", 0},
		{F, Fault::STATUS, "the VideoCore firmware refused to release memory (status 1)", 1},
		{F, Fault::NO_RESPONSE_BIT,
		 "the VideoCore firmware did not answer the request to release memory", 1},
	};
	ASSERT_EQ(vcioOpen(), nullptr);
	for (const Case &c : cases) {
		// Drops the block that a refused release left behind in the round before, so that the
		// count below is this round's alone.
		fw.blocks.clear();
		VcBlock b;
		ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &b), nullptr);
		fw.requests.clear();
		fw.faultTag = c.tag;
		fw.fault = c.fault;
		EXPECT_EQ(text(vcioFree(&b)), c.why);
		EXPECT_EQ(tagsSent(), (Words{E, F})) << c.why;
		EXPECT_EQ(fw.blocks.size(), c.kept) << c.why;
		EXPECT_EQ(b.ticket, 0u);
		// The block has left the table either way: nothing is asked twice.
		fw.requests.clear();
		EXPECT_EQ(vcioReleaseAll(), 0);
		EXPECT_TRUE(fw.requests.empty()) << c.why;
		// vcioReleaseAll has closed the device, and the next round's allocation needs it open.
		ASSERT_EQ(vcioOpen(), nullptr);
	}
}

TEST_F(Vcio, ReleaseAllGivesEverythingBackAndTwiceIsHarmless)
{
	ASSERT_EQ(vcioOpen(), nullptr);
	VcBlock a, b, c;
	ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &a), nullptr);
	ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 8192, &b), nullptr);
	ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &c), nullptr);
	ASSERT_EQ(vcioMap(&a, FAKE_MEM_FD), nullptr);
	ASSERT_EQ(vcioMap(&c, FAKE_MEM_FD), nullptr);
	fw.events.clear();

	// An arbitrary value. fakeIoctl changes errno even on success, so this survives only if
	// vcioReleaseAll saves and restores it, as code called from a signal handler must.
	errno = 1234;
	EXPECT_EQ(vcioReleaseAll(), 0);
	EXPECT_EQ(errno, 1234);
	// Blocks go back in the order they were taken. The second was never mapped, so it has no
	// unmap.
	const Events done = {"unmap 0x1000", "unlock 0x7", "release 0x7", "unlock 0x8", "release 0x8",
			     "unmap 0x1000", "unlock 0x9", "release 0x9", "close"};
	EXPECT_EQ(fw.events, done);
	EXPECT_TRUE(fw.blocks.empty());
	EXPECT_TRUE(fw.maps.empty());

	fw.events.clear();
	fw.requests.clear();
	EXPECT_EQ(vcioReleaseAll(), 0);
	// The caller's record still carries its old ticket, since vcioReleaseAll does not know of it.
	// Freeing it counts as success and sends nothing, even with the device closed.
	EXPECT_EQ(vcioFree(&b), nullptr);
	EXPECT_TRUE(fw.events.empty());
	EXPECT_TRUE(fw.requests.empty());
	EXPECT_EQ(fw.closes, 1);
}

TEST_F(Vcio, StaleCopyDoesNotFreeTheNextBlock)
{
	ASSERT_EQ(vcioOpen(), nullptr);
	VcBlock first, next;
	ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &first), nullptr);
	// vcioFree clears the ticket only in the record it is given, so this copy keeps the old one.
	VcBlock stale = first;
	ASSERT_EQ(vcioFree(&first), nullptr);
	ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &next), nullptr);  // takes the same slot
	fw.requests.clear();
	// The ticket and not the slot decides which block is meant, so the old ticket matches nothing
	// and the new block stays held.
	EXPECT_EQ(vcioFree(&stale), nullptr);
	EXPECT_TRUE(fw.requests.empty());
	EXPECT_EQ(fw.blocks.size(), 1u);
	EXPECT_EQ(text(vcioMap(&next, FAKE_MEM_FD)), "(none)");
}

TEST_F(Vcio, TableFullIsRefusedBeforeAskingTheFirmware)
{
	ASSERT_EQ(vcioOpen(), nullptr);
	VcBlock held[VC_MAX_BLOCKS];
	for (VcBlock &b : held)
		ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &b), nullptr);
	fw.requests.clear();
	VcBlock more;
	EXPECT_EQ(text(vcioAllocate(CHIP_BCM2835, 4096, &more)),
		  "no room for another block of VideoCore memory (8 held)");
	// Refusing after the firmware had allocated would mean a block with no place in the table, one
	// that vcioReleaseAll could not find.
	EXPECT_TRUE(fw.requests.empty());
	EXPECT_EQ(fw.blocks.size(), (size_t)VC_MAX_BLOCKS);
}

int handlerRuns;

void releaseOnSignal(int)
{
	handlerRuns++;
	vcioReleaseAll();
}

// A handler that gives everything back, and the old disposition restored afterwards.
struct SignalPath {
	// Filled by sigaction in the constructor and put back by the destructor, which also runs when
	// a failed ASSERT leaves the test early.
	struct sigaction old;
	SignalPath()
	{
		handlerRuns = 0;
		struct sigaction sa = {};
		sa.sa_handler = releaseOnSignal;
		sigemptyset(&sa.sa_mask);
		sigaction(SIGUSR1, &sa, &old);
	}
	~SignalPath() { sigaction(SIGUSR1, &old, nullptr); }
};

TEST_F(Vcio, SignalHandlerGivesEverythingBack)
{
	SignalPath path;
	ASSERT_EQ(vcioOpen(), nullptr);
	VcBlock a, b;
	ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &a), nullptr);
	ASSERT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &b), nullptr);
	ASSERT_EQ(vcioMap(&b, FAKE_MEM_FD), nullptr);
	raise(SIGUSR1);
	EXPECT_EQ(handlerRuns, 1);
	EXPECT_TRUE(fw.blocks.empty());
	EXPECT_TRUE(fw.maps.empty());
	// The handler's release closes the device too, so the frees below must succeed without it.
	EXPECT_FALSE(fw.open);
	// The main path's own free afterwards asks nothing.
	fw.requests.clear();
	EXPECT_EQ(vcioFree(&a), nullptr);
	EXPECT_EQ(vcioFree(&b), nullptr);
	EXPECT_TRUE(fw.requests.empty());
}

TEST_F(Vcio, SignalDuringATakeWaitsUntilTheBlockIsWhole)
{
	SignalPath path;
	ASSERT_EQ(vcioOpen(), nullptr);
	// fakeIoctl raises the signal before it marks the block as locked. A handler that ran at once
	// would find the block half taken.
	fw.signalTag = D;  // arrives while the firmware locks the block
	VcBlock b;
	// The call still reports success, although the handler has already given the block back by the
	// time it returns. The record is then stale, like one left over after vcioReleaseAll.
	EXPECT_EQ(vcioAllocate(CHIP_BCM2835, 4096, &b), nullptr);
	EXPECT_EQ(handlerRuns, 1);
	// The handler met the block allocated and locked, and gave back both.
	EXPECT_EQ(fw.events, (Events{"open", "allocate 0x7", "lock 0x7", "unlock 0x7", "release 0x7", "close"}));
	EXPECT_TRUE(fw.blocks.empty());
}

void reportAtExit(void)
{
	// Written to stderr because that is the stream the death test matches.
	fprintf(stderr, "blocks %zu, maps %zu, device %s\n", fw.blocks.size(), fw.maps.size(),
		fw.open ? "open" : "closed");
}

// atexit takes a function that returns nothing, while vcioReleaseAll returns a status.
void releaseAllAtExit(void)
{
	vcioReleaseAll();
}

// Takes two blocks, maps one, and exits with both still held.
[[noreturn]] void exitHoldingBlocks(void)
{
	// Runs in the death test's child process, so a failed step aborts. Ending by a signal can't be
	// mistaken for exit code 3.
	VcBlock a, b;
	if (vcioOpen() != nullptr || vcioAllocate(CHIP_BCM2835, 4096, &a) != nullptr ||
	    vcioAllocate(LATER_CHIP, 4096, &b) != nullptr || vcioMap(&a, FAKE_MEM_FD) != nullptr)
		abort();
	// Exit handlers run in reverse order of registration. Swapping these two lines would report
	// the blocks before they are given back.
	atexit(reportAtExit);      // runs last
	atexit(releaseAllAtExit);  // runs first
	exit(3);
}

TEST_F(Vcio, ExitHandlerGivesEverythingBack)
{
	// The child works on its own copy of the fake firmware, so its state can be seen here only
	// through the exit code and the printed line.
	EXPECT_EXIT(exitHoldingBlocks(), testing::ExitedWithCode(3),
		    "^blocks 0, maps 0, device closed\n$");
}

TEST_F(Vcio, AllocatingBeforeOpeningIsAFault)
{
	VcBlock b;
	// The abort happens in a child process, so the test run goes on. The pattern accepts any line
	// number but fixes the function's name and the asserted condition, so renaming either means
	// changing it here.
	EXPECT_DEATH(vcioAllocate(CHIP_BCM2835, 4096, &b),
		     "^vcio.cpp:[0-9]+: vcioAllocate: Assertion `deviceFd >= 0' failed\\.\n");
}

}  // namespace
