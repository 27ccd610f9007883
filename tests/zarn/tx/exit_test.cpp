// zarn's ways out on the simulated chip, each in a child process: /dev/mem failures, page faults,
// carriers the divider can't make, an input that can't be opened or read, refused settings.
// Whatever the path, the carrier must be off when the process is gone. The parent never sets the
// ring up, so each child has only the exit handlers that its own run registers. (The signals:
// signal_test.cpp.)
#include "child_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <vector>
#include <unistd.h>

namespace {

TEST(ExitDeathTest, DevMemThatCannotBeOpenedOrMapped)
{
	EXPECT_EXIT({ child(); simFailOpen(0); setup_fm(); }, ExitedWithCode(255),
		    "^can't open /dev/mem \n\\[dma never started, clock off, 0 writes\\]\n$");
	EXPECT_EXIT({ child(); simFailMap(0); setup_fm(); }, ExitedWithCode(255),
		    "^\\[dma never started, clock off, 0 writes\\]\n$");
	// At the stop: the exit handler still resets the ring and stops the carrier.
	EXPECT_EXIT({ child(); setUpCarrier(); simFailOpen(1); STOP_rf_output(6); }, ExitedWithCode(255),
		    "^can't open /dev/mem \nexiting\n\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
	EXPECT_EXIT({ child(); setUpCarrier(); simFailMap(1); STOP_rf_output(6); }, ExitedWithCode(255),
		    "^exiting\n\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
}

TEST(ExitDeathTest, PageThatCannotBeUsedNeverReachesTheEngine)
{
	struct Case { SimPageFault fault; const char *message; };
	const Case cases[] = {
		{SIM_PAGE_NO_ALLOC, "can't allocate a page for the DMA ring"},
		{SIM_PAGE_NO_LOCK, "can't lock a page of the DMA ring in memory: Cannot allocate memory"},
		{SIM_PAGE_NO_ENTRY, "can't read /proc/self/pagemap: Input/output error"},
		{SIM_PAGE_ZERO_FRAME, "no physical address for a page of the DMA ring \\(run as root\\)"},
		{SIM_PAGE_NOT_PRESENT, "a page of the DMA ring is not present in memory"},
	};
	// The constant page, the first and the last instruction page, on a BCM2835 without /dev/vcio.
	for (const Case &c : cases) {
		for (int page : {0, 1, 8}) {
			EXPECT_EXIT({ child(); simSetVcio(SIM_VCIO_MISSING); simInjectPageFault(page, c.fault); setUpCarrier(); },
				    ExitedWithCode(255),
				    std::string("^") + c.message + "\nexiting\n\\[dma never started, clock off, [0-9]+ writes\\]\n$")
				<< "page " << page;
		}
	}
}

// A locked page (the BCM2835's memory without a mailbox) whose frame lies past the 512 MiB of RAM
// that its DMA reaches is refused before the engine could read it.
TEST(ExitDeathTest, PageBeyondTheDmasReachIsRefused)
{
	for (int page : {0, 8}) {
		EXPECT_EXIT({ child(); simSetVcio(SIM_VCIO_MISSING); simInjectPageFault(page, SIM_PAGE_OUT_OF_REACH);
			      setUpCarrier(); },
			    ExitedWithCode(255),
			    "^a page of the DMA ring lies above 512 MiB, out of the DMA engine's reach\nexiting\n"
			    "\\[dma never started, clock off, [0-9]+ writes\\]\n$")
			<< "page " << page;
	}
}

TEST(ExitDeathTest, CarrierOutsideTheDividerIsNeverStarted)
{
	for (float freq : {0.0f, 0.1f, 5000.0f, -29.6f}) {
		EXPECT_EXIT({ child(); setup_fm(); setupDMA(freq); }, ExitedWithCode(255),
			    "^carrier frequency outside the range of the clock divider\nexiting\n"
			    "\\[dma never started, clock off, [0-9]+ writes\\]\n$")
			<< freq;
	}
}

TEST(ExitDeathTest, InputThatCannotBeOpened)
{
	EXPECT_EXIT({ child(); setUpCarrier(); exit(zarnReport(playWav("/nonexistent/dir/x.wav", 11025.0f))); },
		    ExitedWithCode(1),
		    "^Can't open /nonexistent/dir/x.wav: No such file or directory\nexiting\n"
		    "\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
}

TEST(ExitDeathTest, InputThatCannotBeOpenedOrReadIsRefusedBeforeTheChip)
{
	struct Case { const char *what; std::vector<const char *> args; int stdinAs; const char *message; };
	enum { STDIN_KEPT, STDIN_FOLDER, STDIN_CLOSED };
	const Case cases[] = {
		{"missing file", {"/nonexistent/in.wav"}, STDIN_KEPT,
		 "Can't open /nonexistent/in.wav: No such file or directory"},
		{"folder", {"/"}, STDIN_KEPT, "Can't read /: Is a directory"},
		{"standard input a folder", {"-", "144.8"}, STDIN_FOLDER, "Can't read -: Is a directory"},
		{"standard input closed", {"-stdin"}, STDIN_CLOSED, "Can't read -stdin: Bad file descriptor"},
	};
	for (const Case &c : cases) {
		EXPECT_EXIT({
			child();
			atexit(reportTouched);
			if (c.stdinAs == STDIN_FOLDER)
				dup2(open("/", O_RDONLY), 0);
			if (c.stdinAs == STDIN_CLOSED)
				close(0);
			runZarn(c.args);
		}, ExitedWithCode(1), std::string("\nZARN transmitter v20140730 by QZ1ABC\n\n") + c.message +
			"\n\\[opens 0, writes 0\\]\n\\[dma never started, clock off, 0 writes\\]\n$")
			<< c.what;
	}
}

TEST(ExitDeathTest, ClosedStandardInputIsNotHandedToTheNextFileOpened)
{
	// The first file opened after the program starts takes the lowest free descriptor: with standard
	// input closed, that would be the peripherals' (here /dev/null), played as an empty input.
	EXPECT_EXIT({ child(); close(0); runZarn({"-"}); }, ExitedWithCode(1),
		    "Can't read -: Bad file descriptor\n\\[dma never started, clock off, 0 writes\\]\n$");
	for (int closed : {0, 1, 2}) {
		EXPECT_EXIT({
			int report = dup(2);
			close(closed);
			inputGuardStandardFds();
			int fd = open("/dev/null", O_RDONLY);
			dprintf(report, "[next file %s descriptor %d]\n", fd == closed ? "takes" : "leaves", closed);
			_exit(0);
		}, ExitedWithCode(0), "^\\[next file leaves descriptor [0-2]\\]\n$") << closed;
	}
}

TEST(ExitDeathTest, ReadErrorDuringTheTransmissionEndsItWithStatus1)
{
	// A header and two laps of samples, then the error.
	std::vector<unsigned char> bytes(44 + 2 * 512 * 2, 0);
	EXPECT_EXIT({
		child();
		int fd = resetAfter(bytes);
		if (fd < 0)
			_exit(98);
		dup2(fd, 0);
		runZarn({"-"});
	}, ExitedWithCode(1),
		"ToneSampling 0.0101\nCan't read -: Connection reset by peer\nexiting\n"
		"\\[dma stopped, clock off, [0-9]+ writes\\]\n$");
}

TEST(ExitDeathTest, RefusedSettingsTouchNothing)
{
	struct Case { std::vector<const char *> args; const char *message; };
	const Case cases[] = {
		{{"/nonexistent/in.wav", "300"}, "Refused: carrier 300.0000 MHz is outside the range"},
		{{"/nonexistent/in.wav", "0.122"}, "Refused: carrier 0.1220 MHz is outside the range"},
		{{"/nonexistent/in.wav", "nan"}, "Refused: carrier -?nan MHz"},
		{{"/nonexistent/in.wav", "29.6", "0.5"}, "Refused: sampling rate 0.5 Hz is outside 1 to 200000 Hz"},
		{{"/nonexistent/in.wav", "29.6", "nan"}, "Refused: sampling rate nan Hz"},
		// atoi: 62, which is not the sample period (62.5 us) but lifts the audio too far.
		{{"/nonexistent/in.wav", "29.6", "16000", "0", "5", "62.5"},
		 "Refused: a pre-emphasis of 62 us at 16000 Hz lifts full-scale audio at a deviation of 5 kHz out of "
		 "the divider table at 29.6000 MHz; p-emph must be at most 59 or at least 66 us \\(0 for none\\), or "
		 "dev at most 0.7578 kHz"},
		{{"/nonexistent/in.wav", "29.6", "16000", "0", "5", "66"}, ""},
		{{"/nonexistent/in.wav", "29.6", "20000", "0", "5", "50"}, "Refused: a pre-emphasis of 50 us at 20000 Hz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "nan"},
		 "Refused: a deviation of nan kHz can't be sent; dev must be a number other than 0"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "0"}, "Refused: a deviation of 0 kHz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "-inf"}, "Refused: a deviation of -inf kHz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "119"}, "Refused: a pre-emphasis of 400 us at 11025 Hz "
		 "lifts full-scale audio at a deviation of 119 kHz out of the divider table at 29.6000 MHz; p-emph must "
		 "be at most 20 or at least 401 us \\(0 for none\\), or dev at most 118.9 kHz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "200", "0"}, "Refused: a deviation of 200 kHz takes "
		 "full-scale audio out of the divider table at 29.6000 MHz; dev must be non-zero and at most 188.6 kHz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "188.6", "0"}, ""},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "188.7", "0"}, "Refused: a deviation of 188.7 kHz"},
		{{"/nonexistent/in.wav", "3.5"}, "Refused: a deviation of 5 kHz takes full-scale audio out of the "
		 "divider table at 3.5000 MHz; dev must be non-zero and at most 1.662 kHz"},
		{{"/nonexistent/in.wav", "3.5", "11025", "0", "1.662"}, ""},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "91"}, "Refused: a pre-emphasis of 91 us at 11025 Hz "
		 "lifts full-scale audio at a deviation of 5 kHz out of the divider table at 29.6000 MHz; p-emph must "
		 "be at most 86 or at least 96 us \\(0 for none\\), or dev at most 0.3084 kHz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "86"}, ""},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "96"}, ""},
		{{"/nonexistent/in.wav", "145", "11025", "0", "5", "91"}, ""},  // the lift fits at 145 MHz
		// A tone that is not a number would send the bare carrier.
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "400", "nan"},
		 "Refused: a tone of level nan at 110.9 Hz can't be sent; ToneL and ToneF must be numbers"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "400", "0", "inf"}, "Refused: a tone of level 0 at inf Hz"},
		// Full-scale audio with a tone of level 2 peaks at 3: a third of 188.69 kHz without the emphasis.
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "63", "0", "2"}, "Refused: a deviation of 63 kHz .* at most 62.89 kHz"},
		// A deviation beyond the range of a float: the factor is infinite, the range that works is not.
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "1e308"}, "Refused: a deviation of 1e308 kHz takes full-scale "
		 "audio out of the divider table at 29.6000 MHz; dev must be non-zero and at most 118.9 kHz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "3e38", "0"}, "Refused: a deviation of 3e38 kHz takes "
		 "full-scale audio out of the divider table at 29.6000 MHz; dev must be non-zero and at most 188.6 kHz"},
		// A tone level that alone takes the audio out is named, with the levels that work.
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "400", "100"}, "Refused: a deviation of 5 kHz with a tone "
		 "of level 100 takes full-scale audio out of the divider table at 29.6000 MHz; ToneL must be from -11.39 "
		 "to 12.39, or dev at most 0.5976 kHz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "400", "-1e38"}, "Refused: a deviation of 5 kHz with a "
		 "tone of level -1e\\+38 .*; ToneL must be from -11.39 to 12.39, or dev at most 5.946e-37 kHz"},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "400", "12.39"}, ""},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "400", "-11.39"}, ""},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "400", "12.4"}, "Refused: a deviation of 5 kHz with a tone "
		 "of level 12.4 "},
		{{"/nonexistent/in.wav", "29.6", "11025", "0", "5", "400", "-11.4"}, "Refused: a deviation of 5 kHz with a tone "
		 "of level -11.4 "},
	};
	for (const Case &c : cases) {
		std::vector<const char *> argv = {"zarn"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		argv.push_back(nullptr);
		if (*c.message == 0) {
			EXPECT_EXIT({ child(); exit(zarnMain((int)argv.size() - 1, (char **)argv.data())); }, ExitedWithCode(1),
				    "Can't open /nonexistent/in.wav");
			continue;
		}
		EXPECT_EXIT({ child(); atexit(reportTouched); exit(zarnMain((int)argv.size() - 1, (char **)argv.data())); },
			    ExitedWithCode(1), std::string(c.message) + ".*\n\\[opens 0, writes 0\\]\n")
			<< c.message;
	}
}

}  // namespace
