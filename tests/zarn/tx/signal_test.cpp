// zarn and the signals, each case in a child process on the simulated chip: every signal whose
// default ends a process stops the ring and the carrier before the process ends; the faults end by
// their own default action afterwards; signals that come quickly one after another, or during the
// end, never cut the end short; a signal while the program prints its parameters stops the carrier
// at once and ends the run once the lines are out.
#include "child_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <vector>
#include <unistd.h>

namespace {

using testing::KilledBySignal;

const std::string STOPPED = "\\[dma stopped, clock off, [0-9]+ writes\\]\n$";
// The line that qemu-user prints when a signal ends the program it runs, if any.
const std::string EMULATOR_LINE = "(qemu: uncaught target signal [^\n]*\n)?$";

// Registered after the set-up, so run before zarn's exit handler, which stops the ring and the
// carrier whatever came before it: how the handler left the chip as the exit path begins.
void reportExitBegins(void)
{
	fprintf(stderr, "[exit begins: dma %s, clock %s]\n", dmaState(), simClockEnabled() ? "on" : "off");
}

// A child with the carrier on the air for a while, the chip reported as the exit path begins.
void carrierChild(void)
{
	child();
	setUpCarrier();
	atexit(reportExitBegins);
	simAdvance(0.01);
}

const std::string STOPPED_FIRST = "\\[exit begins: dma stopped, clock off\\]\n";

TEST(SignalDeathTest, HandlersEndWithStatus0AndTheCarrierOff)
{
	EXPECT_EXIT({ carrierChild(); handSig(SIGINT); }, ExitedWithCode(0),
		    "^" + STOPPED_FIRST + "exiting\n" + STOPPED);
	EXPECT_EXIT({ carrierChild(); OffhandSig(SIGTERM); }, ExitedWithCode(0),
		    "^exiting\n" + STOPPED_FIRST + "exiting\n" + STOPPED);
}

TEST(SignalDeathTest, EverySignalThatWouldEndTheProcessStopsTheCarrierFirst)
{
	// The four that zarn always handled and the terminal's stops end with status 0; the others with
	// 128 + the signal's number, as a shell reports a process that a signal ended.
	struct Case { int sig; int status; };
	const Case cases[] = {
		{SIGINT, 0}, {SIGTERM, 0}, {SIGHUP, 0}, {SIGQUIT, 0},
		{SIGTSTP, 0}, {SIGTTIN, 0}, {SIGTTOU, 0},
		{SIGPIPE, 128 + SIGPIPE}, {SIGALRM, 128 + SIGALRM}, {SIGUSR1, 128 + SIGUSR1},
		{SIGUSR2, 128 + SIGUSR2}, {SIGXCPU, 128 + SIGXCPU}, {SIGXFSZ, 128 + SIGXFSZ},
		{SIGVTALRM, 128 + SIGVTALRM}, {SIGPROF, 128 + SIGPROF}, {SIGIO, 128 + SIGIO},
		{SIGPWR, 128 + SIGPWR}, {SIGRTMIN, 128 + SIGRTMIN}, {SIGRTMIN + 1, 128 + SIGRTMIN + 1},
	};
	for (const Case &c : cases) {
		EXPECT_EXIT({ carrierChild(); raise(c.sig); }, ExitedWithCode(c.status),
			    "^" + STOPPED_FIRST + "exiting\n" + STOPPED)
			<< strsignal(c.sig);
	}
}

// zarn's last words after a fault, as zarn-sim has them.
void reportFault(int sig)
{
	fprintf(stderr, "[fault %d: dma %s, clock %s]\n", sig, dmaState(), simClockEnabled() ? "on" : "off");
}

// A child whose fault leaves no core file behind.
void faultChild(void)
{
	child();
	struct rlimit none = {0, 0};
	setrlimit(RLIMIT_CORE, &none);
	zarnOnFault(reportFault);
	setUpCarrier();
	simAdvance(0.01);
}

// A page the process may not touch.
volatile int *forbiddenPage(void)
{
	void *p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return p == MAP_FAILED ? nullptr : (volatile int *)p;
}

// What a child that a fault ended printed: the last words, and the line an emulator (qemu-user)
// adds about the signal.
std::string faultEnd(int sig)
{
	return "^\\[fault " + std::to_string(sig) + ": dma stopped, clock off\\]\n" + EMULATOR_LINE;
}

TEST(SignalDeathTest, FaultStopsTheCarrierThenEndsTheProcessByItsDefaultAction)
{
	for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP})
		EXPECT_EXIT({ faultChild(); raise(sig); }, KilledBySignal(sig), faultEnd(sig)) << strsignal(sig);
	// Faults the program itself makes.
	EXPECT_EXIT({ volatile int *p = forbiddenPage(); faultChild(); *p = 1; }, KilledBySignal(SIGSEGV),
		    faultEnd(SIGSEGV));
	EXPECT_EXIT({ faultChild(); abort(); }, KilledBySignal(SIGABRT), faultEnd(SIGABRT));
	// Without last words (the real program), the same end.
	EXPECT_EXIT({ faultChild(); zarnOnFault(nullptr); atexit(reportChip); raise(SIGBUS); }, KilledBySignal(SIGBUS),
		    "^" + EMULATOR_LINE);
}

// zarn's last words after a fault, with what the simulated firmware still holds of its memory.
void reportFaultMemory(int sig)
{
	fprintf(stderr, "[fault %d: clock %s, %d block(s) held, /dev/vcio %s]\n", sig, simClockEnabled() ? "on" : "off",
		simVcioBlocksHeld(), simVcioDeviceOpen() ? "open" : "closed");
}

TEST(SignalDeathTest, FaultGivesTheVideoCoreMemoryBackBeforeTheProcessEnds)
{
	for (int sig : {SIGSEGV, SIGBUS, SIGABRT}) {
		EXPECT_EXIT({
			faultChild();
			zarnOnFault(reportFaultMemory);
			fprintf(stderr, "[before: %d block(s) held]\n", simVcioBlocksHeld());
			raise(sig);
		}, KilledBySignal(sig), "^\\[before: 1 block\\(s\\) held\\]\n\\[fault " + std::to_string(sig) +
			": clock off, 0 block\\(s\\) held, /dev/vcio closed\\]\n" + EMULATOR_LINE) << strsignal(sig);
	}
	// The firmware refuses: one line on standard output says so, and the fault still ends the process.
	EXPECT_EXIT({ faultChild(); simSetVcio(SIM_VCIO_REFUSES); raise(SIGSEGV); }, KilledBySignal(SIGSEGV),
		    "^can't give VideoCore memory back: the VideoCore mailbox \\(/dev/vcio\\) refused\n"
		    "\\[fault 11: dma stopped, clock off\\]\n" + EMULATOR_LINE);
}

// The event sink of the chip: raises the signals given once the engine has written this many
// divider words (the sample loop runs by then) or once the clock first starts, and others when the
// clock stops (that is, inside the handler of the first).
std::vector<int> raiseOnCue, raiseAtClockStop;
uint64_t raiseAfterDividers;
bool raiseAtClockStart;

void raisingSink(const SimEvent *ev)
{
	bool cue = false;
	if (ev->kind == SIM_EV_DIVIDER && raiseAfterDividers > 0 && simDivWriteCount() >= raiseAfterDividers) {
		raiseAfterDividers = 0;
		cue = true;
	}
	if (ev->kind == SIM_EV_CLOCK && raiseAtClockStart && ev->value == 1) {
		raiseAtClockStart = false;
		cue = true;
	}
	// Raised here, a signal is held back by the chip until the call it is in ends.
	if (cue)
		for (int sig : raiseOnCue)
			raise(sig);
	if (ev->kind == SIM_EV_CLOCK && ev->value == 0) {
		fprintf(stderr, "[clock off]\n");
		for (int sig : raiseAtClockStop)
			raise(sig);
		raiseAtClockStop.clear();
	}
}

const int TWO[] = {SIGINT, SIGTERM};

TEST(SignalDeathTest, SignalsThatComeTogetherEndTheRunOnce)
{
	// Held back together and let go at once.
	EXPECT_EXIT({
		child();
		setUpCarrier();
		sigset_t three;
		sigemptyset(&three);
		for (int sig : {SIGINT, SIGTERM, SIGHUP})
			sigaddset(&three, sig);
		sigprocmask(SIG_BLOCK, &three, nullptr);
		for (int sig : {SIGINT, SIGTERM, SIGHUP})
			raise(sig);
		sigprocmask(SIG_UNBLOCK, &three, nullptr);
	}, ExitedWithCode(0), "^exiting\n" + STOPPED);
	// A second ^C, and a SIGTERM, while the handler of the first runs.
	EXPECT_EXIT({
		child();
		setUpCarrier();
		raiseAtClockStop.assign(TWO, TWO + 2);
		simSetEventSink(raisingSink);
		raise(SIGINT);
	}, ExitedWithCode(0), "^\\[clock off\\]\nexiting\n" + STOPPED);
}

// A second of a 400 Hz square wave at 11025 Hz behind a canonical header.
std::string squareWave(void)
{
	std::vector<unsigned char> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
					16, 0, 0, 0, 1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x22, 0x56, 0, 0, 2, 0, 16, 0,
					'd', 'a', 't', 'a', 0, 0, 0, 0};
	for (int j = 0; j < 11025; j++) {
		int16_t s = (j / 14) % 2 ? 12000 : -12000;
		b.push_back((unsigned char)((uint16_t)s & 0xFF));
		b.push_back((unsigned char)((uint16_t)s >> 8));
	}
	char name[] = "/tmp/zarn-signal-test-XXXXXX";
	int fd = mkstemp(name);
	if (fd < 0 || write(fd, b.data(), b.size()) != (ssize_t)b.size())
		return "";
	close(fd);
	return name;
}

TEST(SignalDeathTest, SignalsThatComeTogetherDuringTheTransmissionEndItOnce)
{
	std::string wav = squareWave();
	ASSERT_FALSE(wav.empty());
	EXPECT_EXIT({
		child();
		raiseOnCue.assign(1, SIGINT);
		raiseAtClockStop.assign(TWO, TWO + 2);
		raiseAfterDividers = 2000;
		simSetEventSink(raisingSink);
		runZarn({wav.c_str()});
	}, ExitedWithCode(0), "ToneSampling 0.0101\n\\[clock off\\]\nexiting\nexiting\n" + STOPPED);
	unlink(wav.c_str());
}

TEST(SignalDeathTest, SignalDuringTheParameterLinesStopsTheCarrierAtOnceAndEndsAfterThem)
{
	EXPECT_EXIT({
		child();
		raiseOnCue.assign(1, SIGUSR1);
		raiseAtClockStop.assign(TWO, TWO + 2);
		raiseAtClockStart = true;
		simSetEventSink(raisingSink);
		runZarn({"/dev/null"});
	}, ExitedWithCode(128 + SIGUSR1),
		"QZ1ABC\n\nDMA engine: [^\n]*\n\\[clock off\\]\nTransmitting /dev/null in ZARN on 29.6000 MHz with 0 ppM correction\n"
		"Virtual frequency=29.6000\nDeviation factor=13.5\nToneSampling 0.0101\nexiting\n" + STOPPED);
}

// After zarn's own exit handler: whether the exit path ran on the main path, with the signals as
// the program had them, or inside a handler, which holds back every other signal while it runs.
void reportExitPath(void)
{
	sigset_t now;
	sigprocmask(SIG_BLOCK, nullptr, &now);
	fprintf(stderr, "[exit path %s]\n", sigismember(&now, SIGTERM) ? "inside a handler" : "on the main path");
}

TEST(SignalDeathTest, TheEndOfARunRunsOnTheMainPathNotInTheHandler)
{
	// During the parameter lines, during the transmission, and at the very start of the sample loop
	// (before its first sample): the handler stops the carrier and returns; printing, the exit
	// handlers and the memory given back come afterwards, where the program may end.
	std::string wav = squareWave();
	ASSERT_FALSE(wav.empty());
	EXPECT_EXIT({
		child();
		atexit(reportExitPath);
		raiseOnCue.assign(1, SIGUSR1);
		raiseAtClockStart = true;
		simSetEventSink(raisingSink);
		runZarn({wav.c_str()});
	}, ExitedWithCode(128 + SIGUSR1), "ToneSampling 0.0101\nexiting\n\\[exit path on the main path\\]\n" + STOPPED);
	EXPECT_EXIT({
		child();
		atexit(reportExitPath);
		raiseOnCue.assign(1, SIGINT);
		raiseAfterDividers = 2000;
		simSetEventSink(raisingSink);
		runZarn({wav.c_str()});
	}, ExitedWithCode(0), "ToneSampling 0.0101\n\\[clock off\\]\nexiting\nexiting\n\\[exit path on the main path\\]\n" + STOPPED);
	unlink(wav.c_str());
}

// After zarn's own exit handler: a signal, then how many times the ring was started (on its first
// block of the last page; the chains that time the engine start on the first block).
void signalDuringTheEnd(void)
{
	raise(SIGINT);
	int starts = 0;
	for (const SimRegWrite &w : simRegWrites())
		if (w.offset == SIM_DMA0_CONBLK_AD && w.value == instrPage.phys)
			starts++;
	fprintf(stderr, "[after SIGINT in the end: ring started %d time(s)]\n", starts);
}

TEST(SignalDeathTest, SignalDuringTheEndOnlyStopsTheCarrierAgain)
{
	EXPECT_EXIT({ child(); atexit(signalDuringTheEnd); runZarn({"/dev/null"}); }, ExitedWithCode(0),
		    "ToneSampling 0.0101\nexiting\n\\[after SIGINT in the end: ring started 1 time\\(s\\)\\]\n" + STOPPED);
	// A read error ends the run with status 1 however many signals follow.
	std::vector<unsigned char> lap(44 + 2 * 256, 0);
	EXPECT_EXIT({ child(); atexit(signalDuringTheEnd); dup2(resetAfter(lap), 0); runZarn({"-"}); },
		    ExitedWithCode(1), "Connection reset by peer\nexiting\n"
		    "\\[after SIGINT in the end: ring started 1 time\\(s\\)\\]\n" + STOPPED);
}

TEST(SignalDeathTest, SignalDuringTheEndOfAFailureKeepsItsStatus)
{
	// A page of the ring moves in mid-transmission: the loop stops the engine and the carrier and
	// ends with status 255; signals then wait for the end.
	std::string wav = squareWave();
	ASSERT_FALSE(wav.empty());
	EXPECT_EXIT({
		child();
		simSetVcio(SIM_VCIO_MISSING);
		simMovePageAt(0.3, 1);
		raiseAtClockStop.assign(TWO, TWO + 2);
		simSetEventSink(raisingSink);
		runZarn({wav.c_str()});
	}, ExitedWithCode(255), "\\[clock off\\]\na page of the DMA ring has moved in memory [^\n]*\nexiting\n" + STOPPED);
	unlink(wav.c_str());
}

// How each signal is handled at this point of the child, and whether its handler holds back the
// others while it runs.
void reportHandlers(void)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE, SIGUSR1, SIGXFSZ, SIGSEGV, SIGABRT}) {
		struct sigaction sa;
		sigaction(sig, nullptr, &sa);
		const char *who = sa.sa_handler == handSig ? "handSig" : sa.sa_handler == OffhandSig ? "OffhandSig"
				: sa.sa_handler == SIG_IGN ? "ignored" : sa.sa_handler == SIG_DFL ? "default" : "fault";
		bool holds = (sa.sa_flags & (SA_RESETHAND | SA_NODEFER)) == 0 && sigismember(&sa.sa_mask, SIGINT) &&
			     sigismember(&sa.sa_mask, SIGTERM) && sigismember(&sa.sa_mask, SIGPIPE) &&
			     sigismember(&sa.sa_mask, SIGUSR2);
		fprintf(stderr, "[%d %s%s]", sig, who, holds || sa.sa_handler == SIG_IGN ? "" : " lets others in");
	}
	fprintf(stderr, "\n");
	_exit(0);
}

TEST(SignalDeathTest, HandlersHoldBackEveryOtherSignalWhileTheyRun)
{
	const std::string faults = "\\[11 fault\\]\\[6 fault\\]\n$";
	EXPECT_EXIT({ child(); setUpCarrier(); reportHandlers(); }, ExitedWithCode(0),
		    "^\\[2 handSig\\]\\[15 handSig\\]\\[1 handSig\\]\\[3 handSig\\]\\[20 handSig\\]\\[13 handSig\\]"
		    "\\[10 handSig\\]\\[25 handSig\\]" + faults);
	// zarnMain puts OffhandSig in place for the sample loop; an input that ends at once shows it.
	EXPECT_EXIT({ child(); atexit(reportHandlers); runZarn({"/dev/null"}); }, ExitedWithCode(0),
		    "\\[2 OffhandSig\\]\\[15 OffhandSig\\]\\[1 OffhandSig\\]\\[3 OffhandSig\\]\\[20 OffhandSig\\]"
		    "\\[13 OffhandSig\\]\\[10 OffhandSig\\]\\[25 OffhandSig\\]" + faults);
	// A signal the program started with ignored stays ignored (a write past the file size limit then
	// fails as a write error), but for the four that zarn always handled.
	EXPECT_EXIT({
		child();
		for (int sig : {SIGINT, SIGPIPE, SIGXFSZ})
			signal(sig, SIG_IGN);
		setUpCarrier();
		reportHandlers();
	}, ExitedWithCode(0), "^\\[2 handSig\\]\\[15 handSig\\]\\[1 handSig\\]\\[3 handSig\\]\\[20 handSig\\]"
		"\\[13 ignored\\]\\[10 handSig\\]\\[25 ignored\\]" + faults);
}

}  // namespace
