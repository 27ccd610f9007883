// What a zarn that SIGKILL ended left behind in the firmware: the ring's VideoCore memory, named
// by its record (zarn_vcrecord.h). The next run checks the record before it claims the DMA channel
// and gives the block back once that channel no longer reads it. Defined in zarn_leftover.cpp (no
// state of its own); called by the lifecycle's set-up (zarn.cpp).
#pragma once

#include "zarn_failure.h"
#include "zarn_vcrecord.h"

// A record found, and whether its owner is gone (so that its block may be given back).
struct Leftover {
	bool found;
	VcRecord record;
};

// Reads the record before anything of the chip is written. None: nothing found. One not to be
// trusted: a line on standard error says so, nothing found (the record of this run replaces it).
// One whose owner still runs (its PID with its start time): refused, with the line on standard
// output: that zarn transmits, and DMA channel 0 is its. One whose owner is gone (no such PID, or
// a process started at another time): found.
ZarnFailure leftoverCheck(Leftover *left);

// Once the channel is claimed (a transmitter's ring left running is reset by then): gives the
// block found back. The DMA channel is stopped first if it still holds a block in that memory; the
// handle must still lock at the recorded bus address. One line on standard error says what was
// done: given back (the record removed), left alone because the handle lies elsewhere or nowhere
// (the record, stale, removed), or left because it can't be given back (the record kept).
void leftoverRelease(const Leftover &left);
