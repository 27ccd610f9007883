// Frame packing and the queries: the example frame byte for byte, station texts and their errors,
// heard and not-repeated repeaters, where the information starts for each frame type, and the
// printable rendering of bytes.
#include "ax25_test_util.h"

#include <regex>
#include <string>
#include <vector>

namespace {

// Fixes the bytes a packet packs to and the answers its queries give. Most tests are tables: parse
// turns a row's text into a packet, or decode does so for rows of raw control and PID bytes, and a
// loop compares the queries with the row's expected values. The rendering tests catch what is
// printed and finally feed it back to parse, which must restore the original bytes.
const std::vector<unsigned char> example_frame = bytes({
	0xA2, 0xB4, 0x72, 0xB0, 0xB2, 0xB4, 0xE0, // QZ9XYZ, command bit
	0xA2, 0xB4, 0x62, 0x82, 0x84, 0x86, 0xE2, // QZ1ABC-1
	0xA2, 0xB4, 0x64, 0x96, 0x98, 0x9A, 0xE4, // QZ2KLM-2, H bit
	0xA2, 0xB4, 0x66, 0x9C, 0x9E, 0xA0, 0x61, // QZ3NOP, last address
	0x03, 0xF0, 0x68, 0x65, 0x6C, 0x6C, 0x6F,  // UI, no layer 3, "hello"
});

TEST(Pack, ExamplePacketGivesThe35Bytes)
{
	packet_ptr p = parse("QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:hello", 1);
	ASSERT_TRUE(p);
	EXPECT_EQ(example_frame, pack(p.get()));
}

TEST(Pack, ShortCallSignsArePaddedWithShiftedSpaces)
{
	// Three characters leave three padding bytes of 0x40. With no repeater the source is the last
	// address, so its 0xE0 gains the end mark and becomes 0xE1.
	packet_ptr p = parse("QZ1ABC>QZ9:", 1);
	ASSERT_TRUE(p);
	EXPECT_EQ(bytes({0xA2, 0xB4, 0x72, 0x40, 0x40, 0x40, 0xE0, 0xA2, 0xB4, 0x62, 0x82, 0x84, 0x86,
					 0xE1, 0x03, 0xF0}),
			  pack(p.get()));
}

TEST(Pack, EmptyCallSignIsSixSpacesAndLongOneKeepsItsFirstSix)
{
	// The eleven-character source is cut to QZ1ABC in the frame. The empty destination still takes
	// seven bytes, the last being 0xE0 with SSID 5 shifted left once, or 0xEA.
	packet_ptr p = parse("QZ1ABCDEFGH>-5:", 0);
	ASSERT_TRUE(p);
	EXPECT_EQ(bytes({0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xEA, 0xA2, 0xB4, 0x62, 0x82, 0x84, 0x86,
					 0xE1, 0x03, 0xF0}),
			  pack(p.get()));
}

// The internal-error line names the source line; everything else is compared as printed.
std::string without_line_number(const std::string &s)
{
	return std::regex_replace(s, std::regex("line [0-9]+\\."), "line N.");
}

TEST(StationText, CallSignWithSsidOrBareOrQuestionMarks)
{
	// Three addresses, so 3 is the first index past the end. A bad index here prints a message and
	// gives question marks, where ax25_get_ssid stops the program.
	packet_ptr p = parse("QZ1ABC>QZ9XYZ-15,QZ2KLM-1*:x", 1);
	ASSERT_TRUE(p);
	struct {
		int n;
		const char *station;
		std::string output;
	} cases[] = {
		{0, "QZ9XYZ-15", ""},
		{1, "QZ1ABC", ""},
		{2, "QZ2KLM-1", ""},
		{3, "??????",
		 RED + "Internal error detected in ax25_get_addr_with_ssid, ax25_pad.cpp, line N.\n"
			   "Address index, 3, is too large for number of addresses, 3.\n"},
		{-1, "??????",
		 RED + "Internal error detected in ax25_get_addr_with_ssid, ax25_pad.cpp, line N.\n"
			   "Address index, -1, is less than zero.\n"},
	};
	for (const auto &c : cases) {
		char station[AX25_STATION_TEXT_SIZE];
		// The filler has no NUL, so the comparison fails unless the call ends the text itself.
		memset(station, '#', sizeof(station));
		std::string out = output_of([&] { ax25_get_addr_with_ssid(p.get(), c.n, station); });
		EXPECT_STREQ(c.station, station) << c.n;
		EXPECT_EQ(c.output, without_line_number(out)) << c.n;
	}
}

TEST(StationText, LongestFitsFifteenBytes)
{
	packet_ptr p = parse("QZ1ABCDEFGH-15>QZ9XYZ:", 0);
	ASSERT_TRUE(p);
	// Eleven characters, a dash, two digits and the NUL make 15; the literal size keeps this
	// independent of the header's constant.
	char station[15];
	ax25_get_addr_with_ssid(p.get(), 1, station);
	EXPECT_STREQ("QZ1ABCDEFGH-15", station);
	// The header's size for the text is the longest text and its NUL.
	EXPECT_EQ(strlen(station) + 1, (size_t)AX25_STATION_TEXT_SIZE);
}

// One row of the path table. Indexes count the destination as 0 and the source as 1, so heard is 1
// when no repeater has its H bit set, and first_not_repeated is -1 when none is left.
struct path_case {
	const char *text;
	std::vector<int> set_h; // repeaters marked repeated afterwards
	int heard;
	int first_not_repeated;
	int num_repeaters;
	const char *addrs; // ax25_format_addrs
};

TEST(Path, HeardFirstNotRepeatedAndAddressText)
{
	const path_case cases[] = {
		{"QZ1ABC>QZ9XYZ:x", {}, 1, -1, 0, "QZ1ABC>QZ9XYZ:"},
		{"QZ1ABC>QZ9XYZ,QZ2KLM:x", {}, 1, 2, 1, "QZ1ABC>QZ9XYZ,QZ2KLM:"},
		{"QZ1ABC>QZ9XYZ,QZ2KLM*:x", {}, 2, -1, 1, "QZ1ABC>QZ9XYZ,QZ2KLM*:"},
		{"QZ1ABC>QZ9XYZ,QZ2KLM,QZ3NOP:x", {3}, 3, 2, 2, "QZ1ABC>QZ9XYZ,QZ2KLM,QZ3NOP*:"},
		{"QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:hello", {}, 2, 3, 2, "QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:"},
		{"QZ1ABC>QZ9XYZ,R1,R2,R3,R4*,R5,R6,R7,R8:x", {7}, 7, 6, 8,
		 "QZ1ABC>QZ9XYZ,R1,R2,R3,R4,R5,R6*,R7,R8:"},
		{"QZ1ABC>QZ9XYZ,R1,R2,R3,R4,R5,R6,R7,R8*:x", {}, 9, -1, 8,
		 "QZ1ABC>QZ9XYZ,R1,R2,R3,R4,R5,R6,R7,R8*:"},
	};
	for (const auto &c : cases) {
		packet_ptr p = parse(c.text, 1);
		ASSERT_TRUE(p) << c.text;
		// A star in the text marks that repeater and those before it, while ax25_set_h marks one
		// alone. With R4* and 7 set, slots 2 to 5 and 7 are marked, so heard is 7 and the first
		// not repeated is 6.
		for (int n : c.set_h)
			ax25_set_h(p.get(), n);
		EXPECT_EQ(c.heard, ax25_get_heard(p.get())) << c.text;
		EXPECT_EQ(c.first_not_repeated, ax25_get_first_not_repeated(p.get())) << c.text;
		EXPECT_EQ(c.num_repeaters, ax25_get_num_repeaters(p.get())) << c.text;
		char addrs[AX25_ADDRS_TEXT_SIZE];
		std::string out = output_of([&] { ax25_format_addrs(p.get(), addrs); });
		EXPECT_STREQ(c.addrs, addrs);
		EXPECT_EQ("", out);
	}
}

TEST(Path, LongestAddressTextFits152Bytes)
{
	const char *longest = "QZ1ABCDEFGH-15>QZ2ABCDEFGH-15,QZ3ABCDEFGH-15,QZ4ABCDEFGH-15,QZ5ABCDEFGH-15,"
						  "QZ6ABCDEFGH-15,QZ7ABCDEFGH-15,QZ8ABCDEFGH-15,QZ9ABCDEFGH-15,QZ0ABCDEFGH-15*:";
	packet_ptr p = parse(longest, 0);
	ASSERT_TRUE(p);
	// Ten addresses of 14 characters, ten separators counting the colon, and the star make 151.
	char addrs[152];
	ax25_format_addrs(p.get(), addrs);
	EXPECT_STREQ(longest, addrs);
	EXPECT_EQ(151u, strlen(addrs));
	EXPECT_EQ(strlen(longest) + 1, (size_t)AX25_ADDRS_TEXT_SIZE);
}

const std::vector<unsigned char> two_addrs = bytes({0xA2, 0xB4, 0x72, 0xB0, 0xB2, 0xB4, 0x60, 0xA2,
													 0xB4, 0x62, 0x82, 0x84, 0x86, 0x61});

// One row of bytes after the addresses. Information starts at 2 for UI and information frames, at
// 3 when their PID is 0xFF and at 1 for the other frames here, but not past the end: 03 FF alone
// gives 2. For a supervisory 01 F0 the second byte is both the pid answer and the first
// information byte.
struct rest_case {
	std::vector<unsigned char> rest; // control, PID, information
	int control;
	int pid;
	int offset; // where the information starts in the rest
	int dti;
	int is_aprs;
};

TEST(Rest, InformationOffsetControlPidAndDataType)
{
	const rest_case cases[] = {
		{bytes({0x03, 0xF0}) + "!hi", 0x03, 0xF0, 2, '!', 1},
		{bytes({0x13, 0xF0}) + "!hi", 0x13, 0xF0, 2, '!', 0}, // UI with poll: not counted
		{bytes({0x03, 0xCF}) + "!hi", 0x03, 0xCF, 2, '!', 0},
		{bytes({0x00, 0xF0}) + "!hi", 0x00, 0xF0, 2, '!', 0}, // information frame
		{bytes({0x9A, 0xF0}) + "!hi", 0x9A, 0xF0, 2, '!', 0}, // information frame, N(S) 5 N(R) 4
		{bytes({0x03, 0xFF, 0x01}) + "!hi", 0x03, 0xFF, 3, '!', 0}, // escaped PID: one more byte
		{bytes({0x03, 0xFF}), 0x03, 0xFF, 2, 0, 0},                 // nothing after the escape
		{bytes({0x01, 0xF0}) + "!hi", 0x01, 0xF0, 1, 0xF0, 0},       // supervisory
		{bytes({0x3F}), 0x3F, 0, 1, 0, 0},                          // SABM alone
		{bytes({0x00}), 0x00, 0, 1, 0, 0},                          // information frame cut short
		{bytes({0x03, 0xF0}), 0x03, 0xF0, 2, 0, 1},                 // empty information
	};
	for (const auto &c : cases) {
		std::vector<unsigned char> frame = two_addrs;
		frame.insert(frame.end(), c.rest.begin(), c.rest.end());
		packet_ptr p = decode(frame);
		ASSERT_TRUE(p);
		std::string what = "control " + std::to_string(c.control) + " size " + std::to_string(c.rest.size());
		EXPECT_EQ(c.control, ax25_get_control(p.get())) << what;
		EXPECT_EQ(c.pid, ax25_get_pid(p.get())) << what;
		EXPECT_EQ(c.dti, ax25_get_dti(p.get())) << what;
		EXPECT_EQ(c.is_aprs, ax25_is_aprs(p.get())) << what;
		unsigned char *info;
		int len = ax25_get_info(p.get(), &info);
		EXPECT_EQ((int)c.rest.size() - c.offset, len) << what;
		EXPECT_EQ(std::string(c.rest.begin() + c.offset, c.rest.end()), std::string((char *)info, (size_t)len))
			<< what;
		EXPECT_EQ(0, info[len]) << what; // the information is text: a NUL follows it
	}
}

TEST(Rest, PacketWithoutAddressesIsAllInformation)
{
	std::vector<unsigned char> frame(20, 'A' << 1);
	frame[0] = 0x03; // bit 0 set in the first byte: no usable address field
	packet_ptr p = decode(frame);
	ASSERT_TRUE(p);
	ASSERT_EQ(0, ax25_get_num_addr(p.get()));
	EXPECT_EQ(0, ax25_get_num_repeaters(p.get()));
	// Without addresses there is no control byte, PID or data type to read, so the answers are -1,
	// -1 and a space, not bytes of the rest.
	EXPECT_EQ(-1, ax25_get_control(p.get()));
	EXPECT_EQ(-1, ax25_get_pid(p.get()));
	EXPECT_EQ(' ', ax25_get_dti(p.get()));
	EXPECT_EQ(0, ax25_is_aprs(p.get()));
	EXPECT_EQ(std::string(frame.begin(), frame.end()), info_of(p.get()));
	char addrs[AX25_ADDRS_TEXT_SIZE] = "junk";
	ax25_format_addrs(p.get(), addrs);
	EXPECT_STREQ("", addrs);
	EXPECT_EQ(frame, pack(p.get()));
}

TEST(Chain, NextPointerIsStoredAndReturned)
{
	packet_ptr a = parse("QZ1ABC>QZ9XYZ:a", 1);
	packet_ptr b = parse("QZ1ABC>QZ9XYZ:b", 1);
	EXPECT_EQ(nullptr, ax25_get_nextp(a.get()));
	ax25_set_nextp(a.get(), b.get());
	EXPECT_EQ(b.get(), ax25_get_nextp(a.get()));
	ax25_set_nextp(a.get(), nullptr);
	EXPECT_EQ(nullptr, ax25_get_nextp(a.get()));
}

// One row of the rendering table. A len of -1 reads up to the NUL; otherwise it is an upper limit.
// Without escape_high, 0x80 and 0xE9 pass through, yet 0x7F, 0xFE and 0xFF are still escaped.
struct safe_case {
	std::string in;
	int len;
	int escape_high;
	std::string out;
};

TEST(SafePrint, RendersUnprintableBytesAsEscapes)
{
	// Rendering stops after 500 input bytes, so the tail is dropped in both rows, whatever the
	// length says.
	const std::string five_hundred(500, 'z');
	const safe_case cases[] = {
		{"A\r\n\xE9", 4, 0, "A<0x0d><0x0a>\xE9"},
		{"A\r\n\xE9", 4, 1, "A<0x0d><0x0a><0xe9>"},
		{"\x7F\xFE\xFF\x80 ~", 6, 0, "<0x7f><0xfe><0xff>\x80 ~"},
		{"\x1F\x01", -1, 0, "<0x1f><0x01>"},
		{std::string("ab\0cd", 5), 5, 0, "ab"}, // a NUL ends it even inside the length
		{"abcdef", 3, 0, "abc"},
		{"abc", 0, 0, ""},
		{"", -1, 1, ""},
		{five_hundred + "tail", 600, 0, five_hundred.substr(0, 500)},
		{five_hundred + "tail", -1, 0, five_hundred},
	};
	for (const auto &c : cases) {
		std::string out = output_of([&] { ax25_safe_print(c.in.c_str(), c.len, c.escape_high); });
		// con_printf lets 999 characters through
		EXPECT_EQ(c.out.substr(0, 999), out) << c.in.substr(0, 20);
	}
}

TEST(SafePrint, RenderingReadsBackThroughTheTextParser)
{
	// Two runs, 1 to 127 and 128 to 255, because an escape takes six characters: the second run
	// alone prints 768, and all 255 bytes at once would pass the console's 999. Zero is left out
	// since it would end the string.
	for (int first : {1, 128}) {
		std::string chunk;
		for (int b = first; b < first + 127 + (first == 128); b++)
			chunk += (char)b;
		std::string printed = output_of([&] { ax25_safe_print(chunk.c_str(), -1, 1); });
		ASSERT_LT(printed.size(), 999u); // whole, not cut by the console
		packet_ptr p = parse("QZ1ABC>QZ9XYZ:" + printed, 0);
		ASSERT_TRUE(p);
		EXPECT_EQ(chunk, info_of(p.get())) << first;
	}
}

} // namespace
