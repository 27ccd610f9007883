// zarn's signals: the set of signals that end the run and how each ends it, their handlers, and
// the hold of the end while the program is inside stdio. Defined in zarn_signals.cpp (state: how
// the run ends); installed by the lifecycle (zarn.cpp), held around the sample loop's printing
// (zarn_play.cpp). A handler stops the ring and the carrier through the ring's module, with
// register stores only; the rest of the end runs on the main path (zarnEndPoint).
#pragma once

#include <csignal>

// The handlers of the signals that end the run, handSig from the set-up on, OffhandSig for the
// sample loop. Each stops the ring and the carrier at once, with two register stores, and the
// process ends through the exit path: "exiting" once (handSig) or twice (OffhandSig), status 0 for
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and the terminal's stops, 128 + the signal's number for the
// others. While the program holds a section (zarnHoldEnd) the handler only notes the signal and
// returns, and the main path ends at its next zarnEndPoint or as it leaves the section; outside
// every section the handler ends the process itself. Once the end has begun a signal only stops
// the carrier again.
void handSig(int sig);
void OffhandSig(int sig);

// Installs handler for the signals that end the run and the fault handler for the faults
// (FAULT_SIGNALS); a signal that the program started with ignored stays ignored, but for the four
// that zarn always handled and the faults. The dispositions the program started with are noted at
// the first call.
void installHandlers(void (*handler)(int));
// The signals that end the run from outside (all but the faults), for holding back.
void endingSignals(sigset_t *set);

// Around code that must not be cut short by the end (stdio, the allocator) while the handlers are
// in place: a signal then stops the ring and the carrier at once, and ends the run at the next
// zarnEndPoint or when the outermost section is left.
void zarnHoldEnd(void);
void zarnReleaseEnd(void);
// A point of the main path, outside stdio and the allocator, where the run may end: a signal that
// has come ends it here, through the exit path. Nothing when none has, or once the end has begun.
void zarnEndPoint(void);
// From here on the program ends by itself (the exit path, or a failure on its way out): a signal
// only stops the carrier again.
void zarnEndStarts(void);

// Called by the handler of a fault (FAULT_SIGNALS) once the carrier is off, before the signal is
// raised again with its default action: last words for zarn-sim and the tests. Must be safe in a
// signal handler.
void zarnOnFault(void (*hook)(int sig));
