// zarn's signals: the table of the signals that end the run and how each ends it, the handlers of
// those and of the faults, the installation that keeps what the program started with ignored, and
// the hold of the end around stdio. State: how the run ends (the statics shared with the handlers,
// below).
#include "zarn_signals.h"

#include "fault_signals.h"
#include "periph.h"
#include "zarn_ring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// How a signal that ends the run from outside ends it. The faults (FAULT_SIGNALS) end by their own
// default action, once the carrier is off.
enum SignalEnd {
	END_STATUS_0,       // as SIGINT and SIGTERM always have: the exit path, status 0
	END_STATUS_SIGNAL,  // the other signals whose default ends a process: status 128 + the number
};

struct HandledSignal {
	int sig;
	SignalEnd end;
	bool always;  // handled even when the program started with it ignored
};

// The stops from the terminal (SIGTSTP, SIGTTIN, SIGTTOU) end the run as SIGTERM does: a stopped
// process would leave the ring replaying its last lap on the air. The real-time signals are handled
// as END_STATUS_SIGNAL too (installHandlers).
static const HandledSignal SIGNALS[] = {
	{SIGINT, END_STATUS_0, true},
	{SIGTERM, END_STATUS_0, true},
	{SIGHUP, END_STATUS_0, true},
	{SIGQUIT, END_STATUS_0, true},
	{SIGTSTP, END_STATUS_0, false},
	{SIGTTIN, END_STATUS_0, false},
	{SIGTTOU, END_STATUS_0, false},
	{SIGPIPE, END_STATUS_SIGNAL, false},
	{SIGALRM, END_STATUS_SIGNAL, false},
	{SIGUSR1, END_STATUS_SIGNAL, false},
	{SIGUSR2, END_STATUS_SIGNAL, false},
	{SIGXCPU, END_STATUS_SIGNAL, false},
	{SIGXFSZ, END_STATUS_SIGNAL, false},
	{SIGVTALRM, END_STATUS_SIGNAL, false},
	{SIGPROF, END_STATUS_SIGNAL, false},
	{SIGIO, END_STATUS_SIGNAL, false},
#ifdef SIGPWR
	{SIGPWR, END_STATUS_SIGNAL, false},
#endif
#ifdef SIGSTKFLT
	{SIGSTKFLT, END_STATUS_SIGNAL, false},
#endif
};

// Shared with the handlers. A handler stops the carrier first, with register stores only; the
// end itself runs the exit path (exit handlers, stdio), and so never inside the handler while the
// program holds a section (zarnHoldEnd .. zarnReleaseEnd): zarnMain holds one over the whole run,
// and its end comes where the main path reaches a point where it may end (zarnEndPoint: the sample
// loop's, each sample, each wait and each interrupted read) or leaves the section. Outside every
// section (a caller of the set-up that holds none) the handler ends the run at once.
static volatile sig_atomic_t endSignal;  // the signal that ends the run; 0 before one comes
static volatile sig_atomic_t endLines;   // lines "exiting" its end prints before the exit handler's
static volatile sig_atomic_t endHeld;    // sections held (nested): the end waits for the main path
static volatile sig_atomic_t ending;     // the end has begun: a signal only stops the carrier
static void (*faultHook)(int sig);
static bool ignoredAtStart[NSIG];
static bool dispositionsNoted;

static SignalEnd endOf(int sig)
{
	for (const HandledSignal &h : SIGNALS)
		if (h.sig == sig)
			return h.end;
	return END_STATUS_SIGNAL;  // a real-time signal
}

// Stops the ring and the carrier, and gives the clock pin back its function from before (in
// clockOff): register stores and the pin record's unlink, safe in a handler.
static void carrierStop(void)
{
	if (allof7e == nullptr)
		return;
	ringHalt();
	clockOff();
}

[[noreturn]] static void endNow(void)
{
	ending = 1;
	for (int i = 0; i < endLines; i++)
		printf("exiting\n");
	exit(endOf(endSignal) == END_STATUS_0 ? 0 : 128 + endSignal);
}

static void endBySignal(int sig, int lines)
{
	if (periphHoldsSignal(sig))
		return;  // it comes again when the chip may be touched
	carrierStop();
	if (ending || endSignal != 0)
		return;  // the end under way goes on; no signal cuts it short
	endSignal = sig;
	endLines = lines;
	if (!endHeld)
		endNow();
}

void zarnHoldEnd(void)
{
	endHeld = endHeld + 1;
}

void zarnReleaseEnd(void)
{
	endHeld = endHeld - 1;
	if (endHeld == 0 && endSignal != 0 && !ending)
		endNow();
}

void zarnEndPoint(void)
{
	if (endSignal != 0 && !ending)
		endNow();
}

void zarnEndStarts(void)
{
	ending = 1;
}

// A fault: the carrier off and the memory given back (the exit path won't run), the hook's last
// words, then the signal with its default action, so that the process ends as the fault would have
// ended it (with a core where the limits allow). Register accesses and system calls only.
static void faultSig(int sig)
{
	ringFaultTeardown();
	ending = 1;
	if (faultHook != nullptr)
		faultHook(sig);
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = SIG_DFL;
	sigemptyset(&sa.sa_mask);
	sigaction(sig, &sa, nullptr);
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, sig);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	raise(sig);
	_exit(128 + sig);
}

// Every handler runs with every other signal held back, so that none can run beside it.
static void installHandler(int sig, void (*handler)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = handler;
	sigfillset(&sa.sa_mask);
	sa.sa_flags = 0;
	sigaction(sig, &sa, nullptr);
}

// The dispositions the program started with, before zarn changes any.
static void noteDispositions(void)
{
	if (dispositionsNoted)
		return;
	dispositionsNoted = true;
	for (int sig = 1; sig < NSIG; sig++) {
		struct sigaction sa;
		ignoredAtStart[sig] = sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
	}
}

void installHandlers(void (*handler)(int))
{
	noteDispositions();
	for (const HandledSignal &h : SIGNALS)
		if (h.always || !ignoredAtStart[h.sig])
			installHandler(h.sig, handler);
	for (int sig : FAULT_SIGNALS)
		installHandler(sig, faultSig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		if (!ignoredAtStart[sig])
			installHandler(sig, handler);
}

void endingSignals(sigset_t *set)
{
	sigemptyset(set);
	for (const HandledSignal &h : SIGNALS)
		sigaddset(set, h.sig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		sigaddset(set, sig);
}

void zarnOnFault(void (*hook)(int sig))
{
	faultHook = hook;
}

void handSig(int sig)
{
	endBySignal(sig, 0);
}

void OffhandSig(int sig)
{
	endBySignal(sig, 1);
}
