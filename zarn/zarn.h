// zarn, the FM transmitter: its lifecycle (the ring's set-up with the exit and signal handlers,
// and zarnMain, the whole program), with the headers of its parts: settings, chip and ring,
// sample chain, sample loop. Defined in zarn.cpp; called by the two program entries
// (zarn_main.cpp, zarn_sim_main.cpp) and by the tests.
#pragma once

#include "zarn_chain.h"
#include "zarn_play.h"
#include "zarn_ring.h"
#include "zarn_settings.h"

// Registers the exit handler, installs handSig for the four signals, and builds and starts the
// ring for the carrier freq in MHz.
void setupDMA(float freq);
// Exit handler: prints "exiting", stops the ring, then the carrier, and gives back the ring's
// VideoCore memory (ringTeardown).
void unSetupDMA(void);

[[noreturn]] void handSig(int sig);
[[noreturn]] void OffhandSig(int sig);

// The whole program: banner, arguments, set-up, transmission, stop. Returns the exit status.
int zarnMain(int argc, char **argv);
