// zarn's claim on its DMA channel before the ring starts: who the kernel says holds it, and what
// its registers show (idle, a transmitter's ring left running, another user's transfer). Defined
// in zarn_channel.cpp; called by the lifecycle's set-up (zarn.cpp) once the peripherals are mapped,
// before the clock is enabled. Builds on the ring's module (the chip, the window, the stops). No
// state of its own.
#pragma once

// True when the channel is zarn's to take. The kernel's view is asked first. A transmitter's ring
// still running on a channel that no one else holds (left by a zarn that SIGKILL ended) is reset
// and the clock stopped, with a line on standard error. False, with the reason and what to do on
// standard output, when the kernel or the firmware holds the channel or another user's transfer
// occupies it: the channel is then not touched, and the clock only when it is still on GPIO 4 as a
// transmitter leaves it (enabled, MASH 1 from PLLD): it is stopped, with a line on standard error.
bool dmaChannelClaim(void);
