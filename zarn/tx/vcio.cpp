// VideoCore memory through the mailbox property interface of /dev/vcio: packs and checks the
// property messages of the memory tags, keeps the table of blocks taken and gives them back.
// State: the system calls in use, the device's descriptor, the table and the last reason for a
// failure. Called by zarn's ring set-up and exit paths, and by the tests with a fake firmware.
#include "vcio.h"

#include "fatal.h"
#include "fault_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

// One block taken from the firmware, in the order it is taken: allocated (handle), locked
// (locked, bus), mapped (virt). A slot is free while its ticket is 0.
struct VcSlot {
	uint32_t ticket;
	uint32_t handle;
	bool locked;
	uint32_t bus;
	uint32_t bytes;
	void *virt;
};

static int realIoctl(int fd, unsigned long request, void *arg)
{
	return ioctl(fd, request, arg);
}

static int realOpen(const char *path, int flags)
{
	return open(path, flags);
}

static const VcioSys REAL_SYS = {realOpen, close, realIoctl, mmap, munmap};

static const VcioSys *sys = &REAL_SYS;  // the system calls in use
static int deviceFd = -1;               // /dev/vcio while open
static VcSlot table[VC_MAX_BLOCKS];     // every block held
static uint32_t lastTicket;             // the ticket handed out last
static char why[256];                   // the reason for the last failure

void vcioUseSys(const VcioSys *replacement)
{
	sys = replacement != nullptr ? replacement : &REAL_SYS;
}

uint32_t vcioFlagsFor(const BcmChip &chip)
{
	return std::string_view(chip.name) == CHIP_BCM2835.name ? VC_MEM_L1_NONALLOCATING
								 : VC_MEM_DIRECT;
}

// Holds back every signal but the faults while the table changes, so that a handler that gives
// everything back never meets a block half taken. Faults (FAULT_SIGNALS) still reach their
// handlers. Returns the mask to put back.
static sigset_t holdAllButFaults(void)
{
	sigset_t all, old;
	sigfillset(&all);
	for (int sig : FAULT_SIGNALS)
		sigdelset(&all, sig);
	sigprocmask(SIG_BLOCK, &all, &old);
	return old;
}

static void releaseSignals(const sigset_t &old)
{
	sigprocmask(SIG_SETMASK, &old, nullptr);
}

// How a property message came back.
enum MboxAnswer {
	MBOX_ANSWERED,       // processed, the tag answered with at least one word
	MBOX_IOCTL_FAILED,   // the device refused the ioctl (err)
	MBOX_NOT_PROCESSED,  // buffer code other than MBOX_RESPONSE_OK (code)
	MBOX_NOT_ANSWERED,   // the tag's response bit is clear
	MBOX_SHORT,          // the tag's value is shorter than a word (length)
};

struct MboxReply {
	MboxAnswer answer;
	int err;
	uint32_t code;
	uint32_t length;
	uint32_t value;  // the first word of the tag's response value
};

// Sends one tag with its request values and reads the first word of its response value.
// System calls only: safe in a signal handler.
//
//   word 0    total size in bytes, end tag included
//   word 1    buffer code: 0 in a request; reply 0x80000000 = processed, 0x80000001 = parse error
//   word 2    tag id
//   word 3    value buffer size in bytes (the larger of request and response, here the request)
//   word 4    request/response: 0 in a request; reply: bit 31 set, bits 30..0 response length
//   word 5..  value buffer, 4-byte words: the request values in, the response values out
//   last      0, the end tag
//
//   Allocate  [36][0][0x3000C][12][0][size][alignment][flags][0]  -> handle in word 5
//   Lock      [28][0][0x3000D][ 4][0][handle][0]                  -> bus address in word 5
//   Unlock    [28][0][0x3000E][ 4][0][handle][0]                  -> status in word 5, 0 = done
//   Release   [28][0][0x3000F][ 4][0][handle][0]                  -> status in word 5, 0 = done
static MboxReply property(uint32_t tag, const uint32_t *values, uint32_t count)
{
	uint32_t msg[6 + 3];
	FATAL_ASSERT(count >= 1 && count <= 3);
	uint32_t n = 0;
	msg[n++] = 0;
	msg[n++] = MBOX_REQUEST;
	msg[n++] = tag;
	msg[n++] = 4 * count;
	msg[n++] = 0;
	for (uint32_t i = 0; i < count; i++)
		msg[n++] = values[i];
	msg[n++] = MBOX_TAG_END;
	msg[0] = 4 * n;

	MboxReply r = {};
	if (sys->sysIoctl(deviceFd, IOCTL_MBOX_PROPERTY, msg) < 0) {
		r.answer = MBOX_IOCTL_FAILED;
		r.err = errno;
		return r;
	}
	r.code = msg[1];
	r.length = msg[4] & MBOX_TAG_LENGTH_MASK;
	if (msg[1] != MBOX_RESPONSE_OK)
		r.answer = MBOX_NOT_PROCESSED;
	else if ((msg[4] & MBOX_TAG_RESPONSE) == 0)
		r.answer = MBOX_NOT_ANSWERED;
	else if (r.length < 4)
		r.answer = MBOX_SHORT;
	else {
		r.answer = MBOX_ANSWERED;
		r.value = msg[5];
	}
	return r;
}

// The reason a request failed, in why. verb says what was asked ("lock memory").
static const char *describe(const MboxReply &r, const char *verb)
{
	switch (r.answer) {
	case MBOX_IOCTL_FAILED:
		snprintf(why, sizeof why, "the VideoCore mailbox (/dev/vcio) refused to %s: %s", verb,
			 strerror(r.err));
		break;
	case MBOX_NOT_PROCESSED:
		snprintf(why, sizeof why,
			 "the VideoCore firmware did not process the request to %s (reply code 0x%08X)",
			 verb, r.code);
		break;
	case MBOX_NOT_ANSWERED:
		snprintf(why, sizeof why, "the VideoCore firmware did not answer the request to %s",
			 verb);
		break;
	case MBOX_SHORT:
		snprintf(why, sizeof why,
			 "the VideoCore firmware's answer to %s is short (%u bytes, 4 expected)", verb,
			 r.length);
		break;
	case MBOX_ANSWERED:
		snprintf(why, sizeof why, "the VideoCore firmware refused to %s (status %u)", verb,
			 r.value);
		break;
	}
	return why;
}

// Unmaps, unlocks and releases what the slot holds, each step marked undone before it is made so
// that it is never made twice, and frees the slot. System calls only, unless describeFirst asks
// for the first failure's reason in why. Returns the number of steps that failed.
static int giveBack(VcSlot *s, bool describeFirst)
{
	int failures = 0;
	if (void *virt = s->virt) {
		s->virt = nullptr;
		if (sys->sysMunmap(virt, s->bytes) != 0) {
			if (describeFirst && failures == 0)
				snprintf(why, sizeof why, "can't unmap VideoCore memory: %s", strerror(errno));
			failures++;
		}
	}
	if (s->locked) {
		s->locked = false;
		MboxReply r = property(MBOX_TAG_UNLOCK_MEMORY, &s->handle, 1);
		if (r.answer != MBOX_ANSWERED || r.value != 0) {
			if (describeFirst && failures == 0)
				describe(r, "unlock memory");
			failures++;
		}
	}
	if (uint32_t handle = s->handle) {
		s->handle = 0;
		MboxReply r = property(MBOX_TAG_RELEASE_MEMORY, &handle, 1);
		if (r.answer != MBOX_ANSWERED || r.value != 0) {
			if (describeFirst && failures == 0)
				describe(r, "release memory");
			failures++;
		}
	}
	s->bus = 0;
	s->bytes = 0;
	s->ticket = 0;
	return failures;
}

static VcSlot *findSlot(uint32_t ticket)
{
	if (ticket != 0)
		for (VcSlot &s : table)
			if (s.ticket == ticket)
				return &s;
	return nullptr;
}

const char *vcioOpen(void)
{
	if (deviceFd >= 0)
		return nullptr;
	int fd = sys->sysOpen("/dev/vcio", O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		int saved = errno;
		snprintf(why, sizeof why, "can't open /dev/vcio, the VideoCore mailbox: %s",
			 strerror(saved));
		errno = saved;
		return why;
	}
	deviceFd = fd;
	return nullptr;
}

// Allocates and locks into a free slot; on failure gives back what was taken.
static const char *takeBlock(const BcmChip &chip, uint32_t bytes, VcBlock *block)
{
	VcSlot *s = nullptr;
	for (VcSlot &free : table)
		if (s == nullptr && free.ticket == 0)
			s = &free;
	if (s == nullptr) {
		snprintf(why, sizeof why, "no room for another block of VideoCore memory (%d held)",
			 VC_MAX_BLOCKS);
		return why;
	}
	uint32_t size = (bytes + VC_PAGE_BYTES - 1) & ~(VC_PAGE_BYTES - 1);
	uint32_t flags = vcioFlagsFor(chip);
	const uint32_t request[3] = {size, VC_PAGE_BYTES, flags};
	MboxReply r = property(MBOX_TAG_ALLOCATE_MEMORY, request, 3);
	if (r.answer != MBOX_ANSWERED)
		return describe(r, "allocate memory");
	if (r.value == 0) {
		snprintf(why, sizeof why,
			 "the VideoCore firmware has no %u bytes of memory to give (flags 0x%X)", size,
			 flags);
		return why;
	}
	if (++lastTicket == 0)
		lastTicket = 1;
	*s = VcSlot{lastTicket, r.value, false, 0, size, nullptr};

	r = property(MBOX_TAG_LOCK_MEMORY, &s->handle, 1);
	if (r.answer != MBOX_ANSWERED) {
		describe(r, "lock memory");
		giveBack(s, false);
		return why;
	}
	if (r.value == 0) {
		snprintf(why, sizeof why, "the VideoCore firmware could not lock its memory");
		giveBack(s, false);
		return why;
	}
	s->locked = true;
	s->bus = r.value;

	uint32_t phys = s->bus & ~VC_BUS_ALIAS_MASK;
	if (s->bus % VC_PAGE_BYTES != 0) {
		snprintf(why, sizeof why, "VideoCore memory at bus address 0x%08X is not aligned to a page",
			 s->bus);
		giveBack(s, false);
		return why;
	}
	if ((uint64_t)phys + size > chip.dmaRamBytes) {
		snprintf(why, sizeof why,
			 "VideoCore memory at bus address 0x%08X (%u bytes) lies outside the first "
			 "%u MiB of RAM, which the DMA engine can reach",
			 s->bus, size, chip.dmaRamBytes >> 20);
		giveBack(s, false);
		return why;
	}
	*block = VcBlock{s->ticket, s->handle, s->bus, s->bytes, nullptr};
	return nullptr;
}

const char *vcioAllocate(const BcmChip &chip, uint32_t bytes, VcBlock *block)
{
	FATAL_ASSERT(block != nullptr);
	FATAL_ASSERT(deviceFd >= 0);
	FATAL_ASSERT(bytes > 0 && bytes <= UINT32_MAX - (VC_PAGE_BYTES - 1));
	*block = VcBlock{};
	sigset_t old = holdAllButFaults();
	const char *failed = takeBlock(chip, bytes, block);
	releaseSignals(old);
	return failed;
}

const char *vcioMap(VcBlock *block, int memFd)
{
	FATAL_ASSERT(block != nullptr);
	sigset_t old = holdAllButFaults();
	VcSlot *s = findSlot(block->ticket);
	FATAL_ASSERT(s != nullptr);
	const char *failed = nullptr;
	if (s->virt == nullptr) {
		uint32_t phys = s->bus & ~VC_BUS_ALIAS_MASK;
		void *virt = sys->sysMmap(nullptr, s->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memFd,
					  (off_t)phys);
		if (virt == MAP_FAILED) {
			snprintf(why, sizeof why,
				 "can't map VideoCore memory at physical address 0x%08X through /dev/mem: %s",
				 phys, strerror(errno));
			failed = why;
		} else {
			s->virt = virt;
		}
	}
	block->virt = s->virt;
	releaseSignals(old);
	return failed;
}

const char *vcioFree(VcBlock *block)
{
	if (block == nullptr)
		return nullptr;
	sigset_t old = holdAllButFaults();
	VcSlot *s = findSlot(block->ticket);
	int failures = s != nullptr ? giveBack(s, true) : 0;
	*block = VcBlock{};
	releaseSignals(old);
	return failures != 0 ? why : nullptr;
}

int vcioReleaseAll(void)
{
	int saved = errno;
	sigset_t old = holdAllButFaults();
	int failures = 0;
	for (VcSlot &s : table)
		failures += giveBack(&s, false);
	if (int fd = deviceFd; fd >= 0) {
		deviceFd = -1;
		if (sys->sysClose(fd) != 0)
			failures++;
	}
	releaseSignals(old);
	errno = saved;
	return failures;
}

VcReclaim vcioReclaim(uint32_t handle, uint32_t bus, uint32_t *lockedAt, const char **reason)
{
	FATAL_ASSERT(deviceFd >= 0);
	*lockedAt = 0;
	*reason = nullptr;
	sigset_t old = holdAllButFaults();
	VcReclaim result = VC_RECLAIM_DONE;
	MboxReply r = property(MBOX_TAG_LOCK_MEMORY, &handle, 1);
	if (r.answer != MBOX_ANSWERED) {
		*reason = describe(r, "lock memory");
		result = VC_RECLAIM_FAILED;
	} else if (r.value != bus) {
		*lockedAt = r.value;
		if (r.value != 0)
			property(MBOX_TAG_UNLOCK_MEMORY, &handle, 1);
		result = VC_RECLAIM_ELSEWHERE;
	} else {
		*lockedAt = r.value;
		r = property(MBOX_TAG_UNLOCK_MEMORY, &handle, 1);
		if (r.answer == MBOX_ANSWERED && r.value == 0)
			property(MBOX_TAG_UNLOCK_MEMORY, &handle, 1);
		else
			*reason = describe(r, "unlock memory");
		if (*reason == nullptr) {
			r = property(MBOX_TAG_RELEASE_MEMORY, &handle, 1);
			if (r.answer != MBOX_ANSWERED || r.value != 0)
				*reason = describe(r, "release memory");
		}
		if (*reason != nullptr)
			result = VC_RECLAIM_FAILED;
	}
	releaseSignals(old);
	return result;
}
