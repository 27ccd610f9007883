// The release of the VideoCore memory that a killed zarn left allocated: its record read and
// checked, its owner checked by PID and start time, the DMA channel stopped where it still reads
// that memory, the handle checked against the recorded bus address, and the block given back, each
// outcome in one line. No state of its own.
#include "zarn_leftover.h"

#include "periph.h"
#include "vcio.h"
#include "zarn_ring.h"

#include <cstdio>

ZarnFailure leftoverCheck(Leftover *left)
{
	*left = Leftover{};
	const char *why = nullptr;
	VcRecord r;
	switch (vcRecordRead(&r, &why)) {
	case VC_RECORD_NONE:
		return ZarnFailure{};
	case VC_RECORD_UNTRUSTED:
		fprintf(stderr, "Ignored the record of VideoCore memory: %s; no memory given back\n", why);
		return ZarnFailure{};
	case VC_RECORD_FOUND:
		break;
	}
	if (vcRecordOwner(r) == VC_OWNER_RUNNING) {
		ZarnFailure f{ZARN_FAIL_CHIP, {}};
		snprintf(f.line, sizeof f.line,
			 "zarn PID %d is still running and holds the DMA ring's VideoCore memory (handle %u, "
			 "recorded in %s): one zarn at a time drives DMA channel %d; stop that one first",
			 r.pid, r.handle, vcRecordPath(), Chip->dmaChannel);
		return f;
	}
	*left = Leftover{true, r};
	return ZarnFailure{};
}

// Whether DMA channel's current block lies in the recorded memory (alias bits aside).
static bool channelReads(const VcRecord &r)
{
	uint32_t block = periphRead(allof7e, dmaReg(Chip->dmaChannel, DMA_CONBLK_AD));
	return block != 0 && ((block & ~VC_BUS_ALIAS_MASK) - (r.bus & ~VC_BUS_ALIAS_MASK)) < r.bytes;
}

void leftoverRelease(const Leftover &left)
{
	if (!left.found)
		return;
	const VcRecord &r = left.record;
	if (channelReads(r) && (!ringStop() || channelReads(r))) {
		fprintf(stderr, "Left the VideoCore memory that zarn PID %d left allocated (handle %u): DMA "
		        "channel %d still reads it\n", r.pid, r.handle, Chip->dmaChannel);
		return;
	}
	vcioUseSys(periphVcioSys());
	const char *why = vcioOpen();
	uint32_t lockedAt = 0;
	VcReclaim done = VC_RECLAIM_FAILED;
	if (why == nullptr)
		done = vcioReclaim(r.handle, r.bus, &lockedAt, &why);
	switch (done) {
	case VC_RECLAIM_DONE:
		vcRecordRemove();
		fprintf(stderr, "Gave back %u bytes of VideoCore memory (handle %u, bus address 0x%08X) that "
		        "zarn PID %d left allocated when it ended (killed?)\n", r.bytes, r.handle, r.bus, r.pid);
		return;
	case VC_RECLAIM_ELSEWHERE: {
		vcRecordRemove();
		char where[80];
		if (lockedAt != 0)
			snprintf(where, sizeof where, "locks at 0x%08X", lockedAt);
		else
			snprintf(where, sizeof where, "locks nowhere (the firmware knows no such handle)");
		fprintf(stderr, "Left VideoCore handle %u alone: zarn PID %d had its ring at bus address 0x%08X, "
		        "but the handle now %s; removed the stale record\n", r.handle, r.pid, r.bus, where);
		return;
	}
	case VC_RECLAIM_FAILED:
		fprintf(stderr, "Can't give back the VideoCore memory that zarn PID %d left allocated (handle "
		        "%u): %s\n", r.pid, r.handle, why);
		return;
	}
}
