// zarn's run folder: where a run keeps the records that the next run needs after this one is
// killed (the clock pin's function from before, zarn_pin.h; the ring's VideoCore memory,
// zarn_vcrecord.h). The seam names it (periphRunDir); it is trusted only as a folder of the user
// zarn runs as that no one else can write. Defined in zarn_rundir.cpp (no state); calls nothing
// but the seam and the system.
#pragma once

#include <cstddef>

// The run folder when the seam names one and it is a folder (not a link) of this user that no
// one else can write; nullptr otherwise. Made (mode 0700) when missing and make is set.
const char *runDirTrusted(bool make);

// The path of the record name in the trusted run folder (runDirTrusted(make)) into path (size
// bytes): false, path empty, without such a folder or when the path does not fit.
bool runDirRecord(const char *name, bool make, char *path, size_t size);
