// zarn's claim on its DMA channel before the ring starts: who the kernel says holds it, and what
// its registers show (idle, a transmitter's ring left running, another user's transfer). Defined
// in zarn_channel.cpp; called by the lifecycle's set-up (zarn.cpp) once the peripherals are mapped,
// before the clock is enabled. Builds on the ring's module (the chip, the window, the stops). No
// state of its own.
#pragma once

// True when the channel is zarn's to take. A transmitter's ring still running on it (left by a
// zarn that SIGKILL ended) is reset and the clock stopped, with a line on standard error. False,
// with the reason and what to do on standard output, when the kernel or the firmware holds the
// channel or another user's transfer occupies it; the clock is then not touched.
bool dmaChannelClaim(void);
