// zarn's lifecycle: the set-up of the ring with the exit handler and the signal handlers that
// guard it, the handlers themselves, and zarnMain, which runs the program from the banner to the
// stop of the RF output. Called by both program entries. State: how the run ends (the statics
// shared with the handlers, below).
#include "zarn.h"

#include "periph.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// How a signal that zarn handles ends the run.
enum SignalEnd {
	END_STATUS_0,       // as SIGINT and SIGTERM always have: the exit path, status 0
	END_STATUS_SIGNAL,  // the other signals whose default ends a process: status 128 + the number
	END_FAULT,          // a fault: the carrier off, then the signal again with its default action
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
	{SIGSEGV, END_FAULT, true},
	{SIGBUS, END_FAULT, true},
	{SIGILL, END_FAULT, true},
	{SIGFPE, END_FAULT, true},
	{SIGABRT, END_FAULT, true},
	{SIGSYS, END_FAULT, true},
	{SIGTRAP, END_FAULT, true},
};

// Shared with the handlers. A handler stops the carrier first, with register stores only; the
// end itself runs the exit path (exit handlers, stdio), and so only where the program is not
// inside stdio itself: at once when the signal interrupts the sample loop or a wait, else when the
// program leaves the section it holds (zarnHoldEnd .. zarnReleaseEnd).
static volatile sig_atomic_t endSignal;  // the signal that ends the run; 0 before one comes
static volatile sig_atomic_t endLines;   // lines "exiting" its end prints before the exit handler's
static volatile sig_atomic_t endHeld;    // the program is inside stdio (nested): the end waits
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

// Stops the ring and the carrier: register stores, safe in a handler.
static void carrierStop(void)
{
	if (allof7e == nullptr)
		return;
	ringStop();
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

// A fault: the carrier off and the memory given back (the exit path won't run), the hook's last
// words, then the signal with its default action, so that the process ends as the fault would have
// ended it (with a core where the limits allow).
static void faultSig(int sig)
{
	ringTeardown();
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

// handler for the signals that end the run, faultSig for the faults; a signal that the program
// started with ignored stays ignored, but for the four that zarn always handled and the faults.
static void installHandlers(void (*handler)(int))
{
	noteDispositions();
	for (const HandledSignal &h : SIGNALS)
		if (h.always || !ignoredAtStart[h.sig])
			installHandler(h.sig, h.end == END_FAULT ? faultSig : handler);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		if (!ignoredAtStart[sig])
			installHandler(sig, handler);
}

// The signals that end the run from outside (all but the faults), for holding back.
static void endingSignals(sigset_t *set)
{
	sigemptyset(set);
	for (const HandledSignal &h : SIGNALS)
		if (h.end != END_FAULT)
			sigaddset(set, h.sig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		sigaddset(set, sig);
}

void zarnOnFault(void (*hook)(int sig))
{
	faultHook = hook;
}

void setupDMA(float freq)
{
	if (allof7e == nullptr) {  // setup_fm maps the window first; nothing else may call this
		fprintf(stderr, "setupDMA: the peripherals are not mapped\n");
		abort();
	}
	atexit(unSetupDMA);
	installHandlers(handSig);
	ringBuild(freq);
	ringStart();
}

// Stops the ring, then the carrier, so that nothing stays on the air, and gives the memory back.
void unSetupDMA(void)
{
	ending = 1;
	printf("exiting\n");
	ringTeardown();
}

void handSig(int sig)
{
	endBySignal(sig, 0);
}

void OffhandSig(int sig)
{
	endBySignal(sig, 1);
}

int zarnMain(int argc, char **argv)
{
	inputGuardStandardFds();
	fprintf(stderr, "\n\n************************************");
	fprintf(stderr, "\nZARN transmitter v20140730 by QZ1ABC\n\n");
	if (argc < 2) {
		zarnUsage(argv[0]);
		return 0;
	}
	// The chip's clock rates set the carrier's range: it is told before the settings are checked,
	// and a machine zarn can't drive is refused as /dev/mem would be, before anything is opened.
	const BcmChip *chip = periphChip();
	if (chip == nullptr) {
		printf("can't open /dev/mem \n");
		return 255;
	}
	Chip = chip;
	ZarnSettings s = zarnSettings(argc, argv);
	if (!settingsUsable(s))
		return 1;
	// The input is opened and its header read before the chip is touched.
	if (!inputOpen(s.path))
		return 1;
	inputCheckHeader(s.path, s.rateHz);

	// From the clock's enable to the handlers' installation a signal is held back, so that no
	// signal can end the process with the carrier on.
	sigset_t held, before;
	endingSignals(&held);
	sigprocmask(SIG_BLOCK, &held, &before);

	setup_fm();
	settingsApply(s);
	setupDMA(FreqCorr);
	// The lines below go through stdio: a signal stops the carrier at once, its end waits for them.
	zarnHoldEnd();
	sigprocmask(SIG_SETMASK, &before, nullptr);

	fprintf(stderr, "Transmitting %s in ZARN on %.4f MHz with %s ppM correction\nVirtual frequency=%.4f\n",
	        s.path, s.freqTyped, s.ppmText, (double)FreqCorr);
	fprintf(stderr, "Deviation factor=%.1f\n", (double)Deviation);
	if (s.tone)
		fprintf(stderr, "Adding Tone frequency %.1f Hz, level %.4f\n", (double)ToneFreq, (double)ToneLev);
	fprintf(stderr, "ToneSampling %.4f\n", (double)ToneSampling);

	installHandlers(OffhandSig);
	zarnReleaseEnd();
	int readErr = playWav(s.path, s.rate);
	ending = 1;  // from here on the program ends by itself
	if (readErr != 0) {
		ringStop();
		clockOff();
		fprintf(stderr, "Can't read %s: %s\n", s.path, strerror(readErr));
		return 1;
	}
	STOP_rf_output((int)CM_CTL_SRC_PLLD);
	return 0;
}
