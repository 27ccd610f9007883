// zarn's sample loop: writes each sample of the input (zarn_input.h) into the running ring one lap
// ahead of the engine. Defined in zarn_play.cpp; called by zarnMain.
#pragma once

#include "zarn_chain.h"
#include "zarn_failure.h"

// Plays the input at rate samples a second with the settings in force (settingsInForce) on the
// chip (Chip), then one lap of silence, and returns when every sample of the input has gone on the
// air: nothing failed at the end of the input. Takes the input that inputOpen opened; without one
// it opens path itself. With a time-out (the settings' options) the loop stops once that long has
// gone by since it began, says so ("Time-out: the transmission ends after T s"), and returns as at
// the end of the input, without the lap of silence. Returns a failure when the input can't be opened (said already; the
// carrier stopped), when a read fails ("Can't read PATH: reason"; the lap of silence is then not
// played, the ring and the carrier left running), or when a check of the ring fails (ringCheck:
// the ring and the carrier stopped).
ZarnFailure playWav(const char *path, float rate);

// What the latest playWav cost in accesses the processor makes uncached: the stores into the
// ring's blocks (and those saved, the value being there already), the reads of the engine's
// position, and the reads of the clock.
struct PlayCounts {
	uint64_t ringStores;
	uint64_t storesSaved;
	uint64_t positionReads;
	uint64_t clockReads;
};
const PlayCounts &playCounts(void);
