// zarn's signals: the set of signals that end the run and how each ends it, their handlers, and
// the hold of the end while the program is inside stdio. Defined in zarn_signals.cpp (state: how
// the run ends); installed by the lifecycle (zarn.cpp), held around the sample loop's printing
// (zarn_play.cpp). A handler stops the ring and the carrier through the ring's module, with
// register stores only.
#pragma once

#include <csignal>

// The handlers of the signals that end the run, handSig from the set-up on, OffhandSig for the
// sample loop. Each stops the ring and the carrier at once, with register stores only, and ends the
// process through the exit path: "exiting" once (handSig) or twice (OffhandSig), status 0 for
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and the terminal's stops, 128 + the signal's number for the
// others. While the program is inside stdio the end waits until it leaves, and once the end has
// begun a signal only stops the carrier again: then they return.
void handSig(int sig);
void OffhandSig(int sig);

// Installs handler for the signals that end the run and the fault handler for the faults
// (FAULT_SIGNALS); a signal that the program started with ignored stays ignored, but for the four
// that zarn always handled and the faults. The dispositions the program started with are noted at
// the first call.
void installHandlers(void (*handler)(int));
// The signals that end the run from outside (all but the faults), for holding back.
void endingSignals(sigset_t *set);

// Around code that prints through stdio while the handlers are in place: a signal then stops the
// ring and the carrier at once, and ends the run when the outermost section is left.
void zarnHoldEnd(void);
void zarnReleaseEnd(void);
// From here on the program ends by itself (the exit path, or a failure on its way out): a signal
// only stops the carrier again.
void zarnEndStarts(void);

// Called by the handler of a fault (FAULT_SIGNALS) once the carrier is off, before the signal is
// raised again with its default action: last words for zarn-sim and the tests. Must be safe in a
// signal handler.
void zarnOnFault(void (*hook)(int sig));
