// zarn's lifecycle: the set-up of the clock pin and of the ring with the exit handler and the
// signal handlers that guard it, the stop of the RF output, and zarnMain, which runs the program
// from the banner to that stop. The one place where a failure that the parts return becomes what
// zarn prints and its exit status (zarnReport). No state of its own.
#include "zarn.h"

#include "periph.h"
#include "zarn_channel.h"
#include "zarn_engine.h"
#include "zarn_leftover.h"
#include "zarn_pin.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

// The AIR file that the rehearsal suggested off a Pi writes.
static const char REHEARSAL_AIR[] = "zarn-air.wav";

int zarnReport(const ZarnFailure &f)
{
	switch (f.kind) {
	case ZARN_OK:
		return 0;
	case ZARN_FAIL_CHIP:
		if (f.line[0] != 0)
			printf("%s\n", f.line);
		return 255;
	case ZARN_FAIL_INPUT:
		if (f.line[0] != 0)
			fprintf(stderr, "%s\n", f.line);
		return 1;
	}
	return 255;
}

[[noreturn]] static void endWith(const ZarnFailure &f)
{
	exit(zarnReport(f));
}

// The clock pin: the window, the record of a killed run's memory, the DMA channel's claim (which
// says why it refuses), that memory given back, the pin's line free of drivers, the clock on (or
// left off, for the engine to be timed first).
static ZarnFailure fmSetUp(bool clockOn = true)
{
	if (ZarnFailure f = windowMap(); f.kind != ZARN_OK)
		return f;
	Leftover left;
	if (ZarnFailure f = leftoverCheck(&left); f.kind != ZARN_OK)
		return f;
	if (!dmaChannelClaim())
		return ZarnFailure{ZARN_FAIL_CHIP, {}};
	leftoverRelease(left);
	if (ZarnFailure f = pinFree(); f.kind != ZARN_OK)
		return f;
	if (clockOn)
		clockStart();
	return ZarnFailure{};
}

static ZarnFailure rfStop(int source)
{
	if (ZarnFailure f = windowMap(); f.kind != ZARN_OK)
		return f;
	clockStop(source);
	return ZarnFailure{};
}

static ZarnFailure dmaSetUp(float freq)
{
	if (allof7e == nullptr) {  // setup_fm maps the window first; nothing else may call this
		fprintf(stderr, "setupDMA: the peripherals are not mapped\n");
		abort();
	}
	atexit(unSetupDMA);
	installHandlers(handSig);
	if (ZarnFailure f = ringBuild(freq); f.kind != ZARN_OK)
		return f;
	ringStart();
	return ZarnFailure{};
}

// The ring of a transmission: its memory taken, the pacer started, the engine timed on that memory
// with the clock off, the ring sized from what was measured (or the rate refused, nothing
// transmitted), then the clock on, on the carrier's divider, and the channel started on the ring.
static ZarnFailure dmaSetUpMeasured(ZarnSettings s)
{
	atexit(unSetupDMA);
	installHandlers(handSig);
	if (ZarnFailure f = ringBuild(FreqCorr); f.kind != ZARN_OK)
		return f;
	ringPacerStart();
	EngineFigures figures;
	if (ZarnFailure f = engineMeasure(&figures, ENGINE_PACED_START_S); f.kind != ZARN_OK)
		return f;
	EnginePlan plan = enginePlan(figures, s.rate, s.options.blocksPerSecond);
	if (!plan.fits)
		return engineRefusal(figures, plan, s.rate);
	engineSay(figures, plan);
	s.subsMost = plan.subs;
	s.holdWords = plan.holdWords;
	settingsApply(s);
	ringLink();
	ringCarrierDivider();
	clockStart();
	ringRun();
	return ZarnFailure{};
}

ZarnFailure zarnSetUp(const ZarnSettings &s)
{
	if (ZarnFailure f = fmSetUp(false); f.kind != ZARN_OK)
		return f;
	settingsApply(s);
	return dmaSetUpMeasured(s);
}

// The end of a --measure run: the channel reset, the clock (never on) left off, the memory given
// back, nothing said.
static void measureTeardown(void)
{
	zarnEndStarts();
	ringTeardown();
}

void setup_fm(void)
{
	if (ZarnFailure f = fmSetUp(); f.kind != ZARN_OK)
		endWith(f);
}

void STOP_rf_output(int source)
{
	if (ZarnFailure f = rfStop(source); f.kind != ZARN_OK)
		endWith(f);
}

void setupDMA(float freq)
{
	if (ZarnFailure f = dmaSetUp(freq); f.kind != ZARN_OK)
		endWith(f);
}

// Stops the ring, then the carrier, so that nothing stays on the air, and gives the memory back.
void unSetupDMA(void)
{
	zarnEndStarts();
	printf("exiting\n");
	ringTeardown();
}

void getRealMemPage(void **virt_out, void **phys_out)
{
	LockedPage page;
	uint64_t entry;
	if (ZarnFailure f = ringLockPage(&page, &entry); f.kind != ZARN_OK)
		endWith(f);
	*virt_out = page.virt;
	*phys_out = (void *)(uintptr_t)page.phys;
}

void freeRealMemPage(void *virt)
{
	periphFreePage(virt);
}

// The command line that zarnMain was given, for the refusal of a machine that can't run zarn;
// nullptr when zarnRun is called otherwise (zarn-sim).
static char **commandLine;
static int commandOptions;  // arguments before the positional ones: the options, and "--"

// An argument as the shell would take it back: as it is, or in single quotes.
static void printQuoted(const char *arg)
{
	bool plain = *arg != 0;
	for (const char *p = arg; *p != 0; p++) {
		if (!(isalnum((unsigned char)*p) || strchr("_./=:@%+,-", *p) != nullptr))
			plain = false;
	}
	if (plain) {
		fputs(arg, stderr);
		return;
	}
	fputc('\'', stderr);
	for (const char *p = arg; *p != 0; p++) {
		if (*p == '\'')
			fputs("'\\''", stderr);
		else
			fputc(*p, stderr);
	}
	fputc('\'', stderr);
}

// On a machine zarn can't drive: the same transmission rehearsed on a simulated chip, with the
// user's own arguments (zarn's options before the AIR file's name, as zarn-sim takes them).
static void sayRehearsal(int argc, char **argv)
{
	if (commandLine == nullptr)
		return;
	fprintf(stderr, "To rehearse the same transmission on a simulated chip, and hear it in %s: zarn-sim", REHEARSAL_AIR);
	for (int i = 1; i < commandOptions; i++) {
		fputc(' ', stderr);
		printQuoted(commandLine[i]);
	}
	fprintf(stderr, " %s", REHEARSAL_AIR);
	for (int i = 1; i < argc; i++) {
		fputc(' ', stderr);
		printQuoted(argv[i]);
	}
	fputc('\n', stderr);
}

int zarnMain(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
		zarnUsage(argv[0], stdout);
		return 0;
	}
	if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
		printf("zarn %s\n", zarnVersion());
		return 0;
	}
	ZarnOptions options = zarnOptionsDefault();
	int at = zarnOptionsRead(argc, argv, &options);
	if (at == ZARN_OPTION_UNKNOWN)
		zarnUsage(argv[0]);
	if (at < 0)
		return 1;
	commandLine = argv;
	commandOptions = at;
	// The positional arguments follow the program's name.
	std::vector<char *> positional{argv[0]};
	positional.insert(positional.end(), argv + at, argv + argc);
	positional.push_back(nullptr);
	if (options.measure)
		return zarnMeasure(options, (int)positional.size() - 1, positional.data());
	return zarnRun(options, (int)positional.size() - 1, positional.data());
}

int zarnMeasure(const ZarnOptions &options, int argc, char **argv)
{
	inputGuardStandardFds();
	// freq and sampling follow the options; the settings read them after a WAV name.
	std::vector<char *> args{argv[0], (char *)"-"};
	args.insert(args.end(), argv + 1, argv + argc);
	args.push_back(nullptr);
	if (argc > 3) {
		fprintf(stderr, "zarn: --measure takes at most a frequency and a sampling rate\n");
		return 1;
	}
	if (chipTake() == nullptr) {
		if (commandLine != nullptr) {
			fprintf(stderr, "To measure a simulated chip's DMA engine: zarn-sim --measure");
			for (int i = 1; i < argc; i++) {
				fputc(' ', stderr);
				printQuoted(argv[i]);
			}
			fputc('\n', stderr);
		}
		ZarnFailure refused{ZARN_FAIL_CHIP, "can't open /dev/mem "};
		return zarnReport(refused);
	}
	ZarnSettings s = zarnSettings((int)args.size() - 1, args.data());
	s.options = options;
	s.pin = options.pin;
	s.pinText = options.pinText;
	if (!settingsUsable(s))
		return 1;
	ClockMash = s.options.mash;
	sigset_t held, before;
	endingSignals(&held);
	sigprocmask(SIG_BLOCK, &held, &before);
	if (ZarnFailure f = fmSetUp(false); f.kind != ZARN_OK)
		return zarnReport(f);
	settingsApply(s);
	atexit(measureTeardown);
	installHandlers(handSig);
	sigprocmask(SIG_SETMASK, &before, nullptr);
	if (ZarnFailure f = ringBuild(FreqCorr); f.kind != ZARN_OK)
		return zarnReport(f);
	ringPacerStart();
	EngineFigures figures;
	if (ZarnFailure f = engineMeasure(&figures, ENGINE_PACED_MEASURE_S); f.kind != ZARN_OK)
		return zarnReport(f);
	engineMeasureLine(figures, enginePlan(figures, s.rate, s.options.blocksPerSecond), s.freqTyped, s.rate);
	fflush(stdout);
	return 0;
}

int zarnRun(const ZarnOptions &options, int argc, char **argv)
{
	inputGuardStandardFds();
	fprintf(stderr, "\n\n************************************");
	fprintf(stderr, "\nZARN transmitter v20140730 by QZ1ABC\n\n");
	if (argc < 2) {
		zarnUsage(argv[0]);
		return commandOptions > 1 ? 1 : 0;
	}
	if (int late = zarnOptionMisplaced(argc, argv, 2); late != 0) {
		fprintf(stderr, "zarn: %s: options go before the WAV file\n", argv[late]);
		return 1;
	}
	// The chip's clock rates set the carrier's range: it is told before the settings are checked,
	// and a machine zarn can't drive is refused as /dev/mem would be, before anything is opened.
	if (chipTake() == nullptr) {
		sayRehearsal(argc, argv);
		ZarnFailure refused{ZARN_FAIL_CHIP, "can't open /dev/mem "};
		return zarnReport(refused);
	}
	ZarnSettings s = zarnSettings(argc, argv);
	s.options = options;
	s.pin = options.pin;
	s.pinText = options.pinText;
	if (s.given == 0) {  // options alone
		zarnUsage(argv[0]);
		return 0;
	}
	if (!settingsUsable(s))
		return 1;
	// Audio never comes from a keyboard.
	if (s.path[0] == '-' && isatty(STDIN_FILENO)) {
		fprintf(stderr, "standard input is a terminal: pipe a WAV file into zarn, or name one\n");
		return 1;
	}
	pinChoose(s.pin);
	ClockMash = s.options.mash;
	// The input is opened and its header read before the chip is touched.
	if (!inputOpen(s.path))
		return 1;
	inputCheckHeader(s.path, s.rateHz);

	// From the clock's enable to the handlers' installation a signal is held back, so that no
	// signal can end the process with the carrier on. A failure on the way ends the run with them
	// still held back.
	sigset_t held, before;
	endingSignals(&held);
	sigprocmask(SIG_BLOCK, &held, &before);

	if (ZarnFailure f = zarnSetUp(s); f.kind != ZARN_OK)
		return zarnReport(f);
	// From here to the end of the transmission a signal stops the carrier at once, and its end waits
	// for the main path: the lines below, then the sample loop's next point (zarnEndPoint).
	zarnHoldEnd();
	sigprocmask(SIG_SETMASK, &before, nullptr);

	fprintf(stderr, "Transmitting %s in ZARN on %.4f MHz with %s ppM correction\nVirtual frequency=%.4f\n",
	        s.path, s.freqTyped, s.ppmText, (double)FreqCorr);
	fprintf(stderr, "Deviation factor=%.1f\n", (double)Deviation);
	if (s.tone)
		fprintf(stderr, "Adding Tone frequency %.1f Hz, level %.4f\n", (double)ToneFreq, (double)ToneLev);
	fprintf(stderr, "ToneSampling %.4f\n", (double)ToneSampling);

	installHandlers(OffhandSig);
	ZarnFailure played = playWav(s.path, s.rate);
	zarnReleaseEnd();  // a signal that came meanwhile ends the run here
	zarnEndStarts();   // from here on the program ends by itself
	if (played.kind == ZARN_FAIL_INPUT) {  // a read failed: the ring still runs
		ringStop();
		clockOff();
	}
	if (played.kind != ZARN_OK)
		return zarnReport(played);
	return zarnReport(rfStop((int)CM_CTL_SRC_PLLD));
}
