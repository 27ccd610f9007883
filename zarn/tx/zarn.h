// zarn, the FM transmitter: its lifecycle (the ring's set-up with the exit and signal handlers,
// and zarnMain, the whole program), with the headers of its parts: settings, chip and ring,
// sample chain, input, sample loop. Defined in zarn.cpp; called by the two program entries
// (zarn_main.cpp, zarn_sim_main.cpp) and by the tests.
#pragma once

#include "zarn_chain.h"
#include "zarn_input.h"
#include "zarn_play.h"
#include "zarn_ring.h"
#include "zarn_settings.h"

// Registers the exit handler, installs handSig for the four signals, and builds and starts the
// ring for the carrier freq in MHz.
void setupDMA(float freq);
// Exit handler: prints "exiting", stops the ring, then the carrier, and gives back the ring's
// VideoCore memory (ringTeardown).
void unSetupDMA(void);

// The handlers of the signals that end the run, handSig from the set-up on, OffhandSig for the
// sample loop. Each stops the ring and the carrier at once, with register stores only, and ends the
// process through the exit path: "exiting" once (handSig) or twice (OffhandSig), status 0 for
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and the terminal's stops, 128 + the signal's number for the
// others. While the program is inside stdio the end waits until it leaves, and once the end has
// begun a signal only stops the carrier again: then they return.
void handSig(int sig);
void OffhandSig(int sig);
// Around code that prints through stdio while the handlers are in place: a signal then stops the
// ring and the carrier at once, and ends the run when the outermost section is left.
void zarnHoldEnd(void);
void zarnReleaseEnd(void);
// Called by the handler of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP)
// once the carrier is off, before the signal is raised again with its default action: last words
// for zarn-sim and the tests. Must be safe in a signal handler.
void zarnOnFault(void (*hook)(int sig));

// The whole program: banner, arguments, set-up, transmission, stop. Returns the exit status.
int zarnMain(int argc, char **argv);
