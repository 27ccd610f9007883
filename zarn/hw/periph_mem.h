// The real backend's hooks for its tests, apart from the seam (periph.h): the device tree it tells
// the chip from, the file offset at which it maps a chip's peripherals, the range a cache clean
// hands the compiler's clean, and the kernel's view of a DMA channel from the files under any
// root, and the line information of any GPIO character device. Defined in periph_mem.cpp.
#pragma once

#include "bcm283x.h"
#include "periph.h"

#include <cstddef>
#include <sys/types.h>

// Tells the chip from the device tree at dir from the next call on, in place of the machine's own
// (/proc/device-tree); nullptr goes back to the machine's. The verdict is told afresh.
void periphMemUseTree(const char *dir);
// The offset in /dev/mem of the chip's peripheral window: its physical base, whole in any build.
off_t periphMemWindowOffset(const BcmChip &chip);

// The addresses periphCleanCache(start, bytes) cleans the data cache over, [from, to): every byte
// of the range given, the first at start and the last at start + bytes - 1.
struct PeriphCacheRange {
	char *from;
	char *to;
};
PeriphCacheRange periphCacheRange(const void *start, size_t bytes);

// The kernel's view of DMA channel ch (periphDmaChannelOwner) from the files under root ("" for
// the machine's own): the device tree's brcm,dma-channel-mask of the DMA controller at 0x7E007000
// (a channel outside it is the firmware's; inside it, Linux's DMA engine driver hands out every
// channel but 0), and a frame buffer of the legacy frame-buffer driver (bcm2708_fb, the driver
// link of /sys/class/graphics/fbN/device), which takes channel 0.
PeriphDmaOwner periphDmaOwnerAt(const char *root, int ch);

// periphGpioLineHolder on the GPIO character device at device (the machine's: /dev/gpiochip0):
// the second version of its line information, else the first; 0 when the device can't be opened
// or answers neither.
int periphGpioLineHolderAt(const char *device, int line, char *consumer, size_t size);
