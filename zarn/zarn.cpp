// zarn's lifecycle: the set-up of the ring with the exit handler and the signal handlers that
// guard it, the two signal handlers, and zarnMain, which runs the program from the banner to the
// stop of the RF output. Called by both program entries; no state of its own.
#include "zarn.h"

#include "periph.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Signal disposition of System V: reset to the default on delivery, not blocked while the
// handler runs, interrupted calls not restarted.
static void installHandler(int sig, void (*handler)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = handler;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESETHAND | SA_NODEFER;
	sigaction(sig, &sa, nullptr);
}

static void installHandlers(void (*handler)(int))
{
	installHandler(SIGINT, handler);
	installHandler(SIGTERM, handler);
	installHandler(SIGHUP, handler);
	installHandler(SIGQUIT, handler);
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
	printf("exiting\n");
	ringTeardown();
}

void handSig(int)
{
	exit(0);
}

// The set-up for the carrier of divider 1, PLLD itself (500 MHz on the BCM2835).
void OffhandSig(int)
{
	setupDMA((float)(Chip->plldHz / 1e6));
	exit(0);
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
	sigemptyset(&held);
	sigaddset(&held, SIGINT);
	sigaddset(&held, SIGTERM);
	sigaddset(&held, SIGHUP);
	sigaddset(&held, SIGQUIT);
	sigprocmask(SIG_BLOCK, &held, &before);

	setup_fm();
	settingsApply(s);
	setupDMA(FreqCorr);
	sigprocmask(SIG_SETMASK, &before, nullptr);

	fprintf(stderr, "Transmitting %s in ZARN on %.4f MHz with %s ppM correction\nVirtual frequency=%.4f\n",
	        s.path, s.freqTyped, s.ppmText, (double)FreqCorr);
	fprintf(stderr, "Deviation factor=%.1f\n", (double)Deviation);
	if (s.tone)
		fprintf(stderr, "Adding Tone frequency %.1f Hz, level %.4f\n", (double)ToneFreq, (double)ToneLev);
	fprintf(stderr, "ToneSampling %.4f\n", (double)ToneSampling);

	installHandlers(OffhandSig);
	int readErr = playWav(s.path, s.rate);
	if (readErr != 0) {
		ringStop();
		clockOff();
		fprintf(stderr, "Can't read %s: %s\n", s.path, strerror(readErr));
		return 1;
	}
	STOP_rf_output((int)CM_CTL_SRC_PLLD);
	return 0;
}
