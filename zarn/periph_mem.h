// The real backend's hooks for its tests, apart from the seam (periph.h): the device tree it tells
// the chip from, and the file offset at which it maps a chip's peripherals. Defined in
// periph_mem.cpp.
#pragma once

#include "bcm283x.h"

#include <sys/types.h>

// Tells the chip from the device tree at dir from the next call on, in place of the machine's own
// (/proc/device-tree); nullptr goes back to the machine's. The verdict is told afresh.
void periphMemUseTree(const char *dir);
// The offset in /dev/mem of the chip's peripheral window: its physical base, whole in any build.
off_t periphMemWindowOffset(const BcmChip &chip);
