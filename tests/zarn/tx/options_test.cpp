// zarn's named options and its first refusals, on the simulated chip: the options read by hand in
// the long form only (a single "-" and "-x" stay the WAV name, "--" ends them, an unknown or
// misplaced one is refused), --help and --version alone, standard input that is a terminal
// refused before the chip is touched, and the time-out that ends a transmission through the normal
// end.
#include "child_util.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <vector>

namespace {

// How a run that touched nothing leaves the chip (reportTouched, then child's report).
const std::string UNTOUCHED = "\\[opens 0, writes 0\\]\n\\[dma never started, clock off, 0 writes\\]\n$";

struct Read {
	int at;               // what zarnOptionsRead returns
	ZarnOptions options;
	std::string err;
};

Read readOf(std::vector<const char *> args)
{
	args.insert(args.begin(), "zarn");
	args.push_back(nullptr);
	Read r;
	r.options = zarnOptionsDefault();
	testing::internal::CaptureStderr();
	r.at = zarnOptionsRead((int)args.size() - 1, (char **)args.data(), &r.options);
	r.err = testing::internal::GetCapturedStderr();
	return r;
}

TEST(Options, ReadInTheLongFormOnlyUpToTheWavName)
{
	struct Case {
		std::vector<const char *> args;
		int at;            // index of the WAV name, or the refusal
		double timeoutS;
		const char *err;
	};
	const char *takes = "a number of seconds above 0 and at most 1000000";
	const Case cases[] = {
		{{}, 1, 0, ""},
		{{"in.wav", "144.8"}, 1, 0, ""},
		{{"-"}, 1, 0, ""},
		{{"-x", "--timeout=5"}, 1, 0, ""},        // a single dash: the WAV name, what follows is not read
		{{"-10"}, 1, 0, ""},
		{{"--"}, 2, 0, ""},
		{{"--", "--timeout=5"}, 2, 0, ""},       // after "--" a name, even one beginning with "--"
		{{"--timeout=5", "in.wav"}, 2, 5, ""},
		{{"--timeout", "5", "in.wav"}, 3, 5, ""},
		{{"--timeout", "2.5", "--", "-"}, 4, 2.5, ""},
		{{"--time=0.25", "-"}, 2, 0.25, ""},     // a name shortened while it stays unique
		{{"--timeout=1", "--timeout=7", "in.wav"}, 3, 7, ""},  // the last one counts
		{{"--timeout", "-1"}, ZARN_OPTION_REFUSED, 0, "zarn: --timeout=-1: --timeout takes "},
		{{"--timeout=0"}, ZARN_OPTION_REFUSED, 0, "zarn: --timeout=0: --timeout takes "},
		{{"--timeout=5s"}, ZARN_OPTION_REFUSED, 0, "zarn: --timeout=5s: --timeout takes "},
		{{"--timeout="}, ZARN_OPTION_REFUSED, 0, "zarn: --timeout=: --timeout takes "},
		{{"--timeout=nan"}, ZARN_OPTION_REFUSED, 0, "zarn: --timeout=nan: --timeout takes "},
		{{"--timeout=1000001"}, ZARN_OPTION_REFUSED, 0, "zarn: --timeout=1000001: --timeout takes "},
		{{"--timeout"}, ZARN_OPTION_REFUSED, 0, "zarn: --timeout needs a value: "},
		{{"--bogus", "in.wav"}, ZARN_OPTION_UNKNOWN, 0, "zarn: unknown option --bogus\n"},
		{{"--bogus=1"}, ZARN_OPTION_UNKNOWN, 0, "zarn: unknown option --bogus\n"},
		{{"--timeouts=1"}, ZARN_OPTION_UNKNOWN, 0, "zarn: unknown option --timeouts\n"},
		{{"--=1"}, ZARN_OPTION_UNKNOWN, 0, "zarn: unknown option --\n"},
		{{"--help"}, ZARN_OPTION_UNKNOWN, 0, "zarn: unknown option --help\n"},  // zarnMain's, first only
	};
	for (const Case &c : cases) {
		Read r = readOf(c.args);
		std::string what = c.args.empty() ? "(none)" : c.args[0];
		EXPECT_EQ(r.at, c.at) << what;
		EXPECT_EQ(r.options.timeoutS, c.timeoutS) << what;
		std::string err = c.err;
		if (!err.empty() && err.back() == ' ')
			err += std::string(takes) + "\n";
		EXPECT_EQ(r.err, err) << what;
	}
}

TEST(Options, EveryOptionOfTheTableInTheUsage)
{
	testing::internal::CaptureStderr();
	zarnUsage("zarn");
	std::string usage = testing::internal::GetCapturedStderr();
	for (int i = 0; i < ZARN_OPTION_COUNT; i++)
		EXPECT_NE(usage.find(std::string("\n--") + ZARN_OPTIONS[i].name), std::string::npos) << ZARN_OPTIONS[i].name;
	EXPECT_NE(usage.find("\n--help, --version "), std::string::npos);
}

// --help and --version as the first argument: on standard output, status 0, nothing opened.
TEST(OptionsDeathTest, HelpAndVersionTouchNothing)
{
	EXPECT_EXIT({ child(); atexit(reportTouched); runZarn({"--help", "in.wav", "--bogus"}); }, ExitedWithCode(0),
		    std::string("^Usage:\nzarn wavfile.wav .*\n--timeout=SECONDS .*\n--help, --version [^\n]*\n") + UNTOUCHED);
	EXPECT_EXIT({ child(); atexit(reportTouched); runZarn({"--version"}); }, ExitedWithCode(0),
		    std::string("^zarn ") + zarnVersion() + "\n" + UNTOUCHED);
	EXPECT_STRNE(zarnVersion(), "");
}

// Refusals before the chip is touched, status 1: an unknown option (with the usage), a value
// refused, an option after the WAV name, standard input that is a terminal.
TEST(OptionsDeathTest, RefusedBeforeTheChipIsTouched)
{
	EXPECT_EXIT({ child(); atexit(reportTouched); runZarn({"--bogus", "in.wav"}); }, ExitedWithCode(1),
		    std::string("^zarn: unknown option --bogus\nUsage:\nzarn wavfile.wav .*\n--help, --version [^\n]*\n") + UNTOUCHED);
	EXPECT_EXIT({ child(); atexit(reportTouched); runZarn({"--timeout=never", "in.wav"}); }, ExitedWithCode(1),
		    std::string("^zarn: --timeout=never: --timeout takes a number of seconds above 0 and at most "
				"1000000\n") + UNTOUCHED);
	for (std::vector<const char *> args : {std::vector<const char *>{"in.wav", "144.8", "--timeout=5"},
			std::vector<const char *>{"in.wav", "--", "48000"}, std::vector<const char *>{"-", "--help"},
			std::vector<const char *>{"--", "in.wav", "--chip=bcm2711"}}) {
		std::string late;
		for (const char *a : args)
			if (late.empty() && std::string(a).rfind("--", 0) == 0 && a != args[0])
				late = a;
		EXPECT_EXIT({ child(); atexit(reportTouched); runZarn(args); }, ExitedWithCode(1),
			    "ZARN transmitter v20140730 by QZ1ABC\n\nzarn: " + late +
			    ": options go before the WAV file\n" + UNTOUCHED) << late;
	}
	// A terminal on standard input, for "-" and a name beginning with a dash.
	for (const char *dash : {"-", "-x"}) {
		EXPECT_EXIT({
			child();
			atexit(reportTouched);
			int pty = posix_openpt(O_RDWR | O_NOCTTY);
			if (pty < 0 || grantpt(pty) != 0 || unlockpt(pty) != 0)
				exit(3);
			int tty = open(ptsname(pty), O_RDWR | O_NOCTTY);
			if (tty < 0 || dup2(tty, 0) != 0)
				exit(3);
			runZarn({dash, "144.8"});
		}, ExitedWithCode(1),
		   std::string("QZ1ABC\n\nstandard input is a terminal: pipe a WAV file into zarn, or name one\n") +
			   UNTOUCHED) << dash;
	}
}

// "-x" is standard input, read from a pipe as "-" is; "--" before it changes nothing.
TEST(OptionsDeathTest, DashNamesReadStandardInput)
{
	WavFile wav(std::vector<int16_t>(2000, 8000), 11025);
	for (std::vector<const char *> args : {std::vector<const char *>{"-x"}, std::vector<const char *>{"--", "-"}}) {
		EXPECT_EXIT({
			child();
			int fd = open(wav.path, O_RDONLY);
			if (fd < 0 || dup2(fd, 0) != 0)
				exit(3);
			runZarn(args);
			}, ExitedWithCode(0),
			std::string("Transmitting ") + args.back() + " in ZARN on 29.6000 MHz.*ToneSampling 0.0101\nexiting\n"
			"\\[dma stopped, clock off, [0-9]+ writes\\]\n$") << args.back();
	}
}

// The time-out ends the run through its normal end (the carrier off, "exiting", status 0) once so
// long has gone by on the chip's clock, with a line that says so; an input that ends first is sent
// whole, as without it.
TEST(OptionsDeathTest, TimeOutEndsTheTransmission)
{
	WavFile wav(std::vector<int16_t>(11025, 8000), 11025);  // 1 s
	auto airAtExit = [] {
		fprintf(stderr, "[air %.3f s]\n", simNow() - simDmaStartTime());
	};
	EXPECT_EXIT({ child(); atexit(airAtExit); runZarn({"--timeout=0.25", wav.path}); }, ExitedWithCode(0),
		    "ToneSampling 0.0101\nTime-out: the transmission ends after 0.25 s\nexiting\n\\[air 0.25[0-9] s\\]\n"
		    "\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
	EXPECT_EXIT({ child(); atexit(airAtExit); runZarn({"--timeout", "3", wav.path}); }, ExitedWithCode(0),
		    "ToneSampling 0.0101\nexiting\n\\[air 1.0[0-9]+ s\\]\n\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
}

}  // namespace
