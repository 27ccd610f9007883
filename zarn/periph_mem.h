// The real BCM2835 backend's machine check, apart so that its tests can feed it the texts of other
// machines. Defined in periph_mem.cpp; periphOpen and periphMap refuse unless it says yes.
#pragma once

#include "periph.h"

#include <string_view>

// True when the texts describe a BCM2835 (Raspberry Pi 1 or Zero), whose peripherals sit at
// physical 0x20000000. compatible is the device tree's compatible list (entries separated by NUL
// bytes), empty on a machine without a device tree; only then does cpuinfo (/proc/cpuinfo) decide.
bool periphIsBcm2835(std::string_view compatible, std::string_view cpuinfo);

// The kernel's view of DMA channel ch (periphDmaChannelOwner) from the files under root ("" for
// the machine's own): the device tree's brcm,dma-channel-mask of the DMA controller at 0x7E007000
// (a channel outside it is the firmware's; inside it, Linux's DMA engine driver hands out every
// channel but 0), and a frame buffer of the legacy frame-buffer driver (bcm2708_fb, the driver
// link of /sys/class/graphics/fbN/device), which takes channel 0.
PeriphDmaOwner periphDmaOwnerAt(const char *root, int ch);
