// Console output: the 999-character limit of con_printf and its full-length result, the colour
// escapes of text_color_set and text_color_init with colours on and off, and the switch of every
// console text to standard error.
#include "textcolor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

std::string captured()
{
	// Text may still sit in the stdio buffer, so it is pushed out before the capture is read and
	// ended.
	fflush(stdout);
	return GetCapturedStdout();
}

const char BLACK[] = "\033[0;30m\033[1;47m";

class TextColor : public ::testing::Test {
protected:
	void SetUp() override { g_enable_color = 1; }
	// The colour flag and the stream switch are globals that outlive a test. The last test leaves
	// the switch on standard error, so both are put back here, which GoogleTest also does after a
	// failed assertion.
	void TearDown() override
	{
		g_enable_color = 1;
		con_use_stderr(0);
	}
};

TEST_F(TextColor, ConPrintfCutsAt999AndReturnsFullLength)
{
	for (int len : {0, 1, 998, 999, 1000, 1200, 5000}) {
		std::string text(len, 'x');
		// The end mark shows where the cut falls: with 999 characters the E is the last one
		// printed, with 1000 it is the first one lost.
		if (len > 0)
			text[len - 1] = 'E';
		CaptureStdout();
		int r = con_printf("%s", text.c_str());
		std::string out = captured();
		EXPECT_EQ(r, len);
		EXPECT_EQ(out, text.substr(0, 999)) << len << " characters";
	}
}

TEST_F(TextColor, ConPrintfFormatsWithoutAddingLineFeed)
{
	CaptureStdout();
	int r = con_printf("Data rate set to %d bits / second.%s", 300, "");
	EXPECT_EQ(captured(), "Data rate set to 300 bits / second.");
	EXPECT_EQ(r, 35);

	// A 1200-character expansion from a short format.
	CaptureStdout();
	// The number is padded on the left with 1199 blanks, so the 7 itself lies beyond the cut and
	// only 999 blanks come out, while the result still counts 1200.
	r = con_printf("%1200d", 7);
	std::string out = captured();
	EXPECT_EQ(r, 1200);
	EXPECT_EQ(out, std::string(999, ' '));
}

TEST_F(TextColor, EscapeOfEachColour)
{
	struct {
		int c;
		const char *text;
	} cases[] = {
		{TEXT_COLOR_BLACK, BLACK},
		{TEXT_COLOR_RED, "\033[1;31m\033[1;47m"},
		{TEXT_COLOR_GREEN, "\033[1;32m\033[1;47m"},
		{TEXT_COLOR_BLUE, "\033[1;34m\033[1;47m"},
		{TEXT_COLOR_MAGENTA, "\033[1;35m\033[1;47m"},
		{TEXT_COLOR_DARK_GREEN, "\033[0;32m\033[1;47m"},
		{6, BLACK},
		{-1, BLACK},
		{1000, BLACK},
	};
	for (const auto &c : cases) {
		CaptureStdout();
		text_color_set(c.c);
		EXPECT_EQ(captured(), c.text) << "colour " << c.c;
	}
}

TEST_F(TextColor, ColoursOffSilencesOnlyTextColorSet)
{
	CaptureStdout();
	text_color_init(0);
	text_color_set(TEXT_COLOR_RED);
	text_color_set(TEXT_COLOR_BLACK);
	// Escapes written inside the text itself pass through even with colours off; the two calls
	// before it and the init must leave nothing in the capture.
	con_printf("\033[1m\033[33mAmplitude must be in range of 0 to 100.\n");
	EXPECT_EQ(captured(), "\033[1m\033[33mAmplitude must be in range of 0 to 100.\n");
	EXPECT_EQ(g_enable_color, 0);
}

TEST_F(TextColor, InitWithColoursOnPrintsWhiteBackgroundThenBlack)
{
	CaptureStdout();
	text_color_init(1);
	text_color_set(TEXT_COLOR_DARK_GREEN);
	EXPECT_EQ(captured(), std::string("\033[47;1m") + BLACK + "\033[0;32m\033[1;47m");
	EXPECT_EQ(g_enable_color, 1);
}

TEST_F(TextColor, EveryTextFollowsTheSwitchToStandardError)
{
	// Each printer of the module, once on each stream; the long text shows the cut on stderr too.
	auto print_all = [] {
		text_color_init(1);
		text_color_set(TEXT_COLOR_RED);
		con_printf("Output file set to %s\n", "/dev/stdout");
		con_printf("%1200d", 7);
	};
	const std::string all = std::string("\033[47;1m") + BLACK + "\033[1;31m\033[1;47m" +
				"Output file set to /dev/stdout\n" + std::string(999, ' ');
	// On, off and on again shows that the switch works in both directions. Each round expects the
	// full text on one stream and nothing on the other, so a printer that ignored the switch would
	// fail both comparisons.
	for (int on : {1, 0, 1}) {
		con_use_stderr(on);
		CaptureStdout();
		CaptureStderr();
		print_all();
		fflush(stdout);
		std::string err = GetCapturedStderr();
		std::string out = GetCapturedStdout();
		EXPECT_EQ(on ? "" : all, out) << "switch " << on;
		EXPECT_EQ(on ? all : "", err) << "switch " << on;
	}
}

} // namespace
