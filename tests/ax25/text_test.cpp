// The monitor-text parser and the address parser: accepted texts field by field, rejected texts with
// their whole console output, escapes, the information limit, and the creation counts.
#include "ax25_test_util.h"

#include <string>
#include <vector>

namespace {

TEST(FromText, ExamplePacketFieldByField)
{
	std::string out;
	packet_ptr p = parse("QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:hello", 1, &out);
	ASSERT_TRUE(p);
	EXPECT_EQ("", out);
	EXPECT_EQ(0x41583235, p->magic1);
	EXPECT_EQ(0x41583235, p->magic2);
	EXPECT_EQ(nullptr, p->nextp);
	ASSERT_EQ(4, p->num_addr);
	const char *calls[] = {"QZ9XYZ", "QZ1ABC", "QZ2KLM", "QZ3NOP"};
	// An SSID byte here is 0x60 plus twice the SSID, plus 0x80 for a repeater that has been used:
	// QZ2KLM-2* gives 0x80 + 0x60 + 4 = 0xE4, and the unused QZ3NOP stays at 0x60. Destination and
	// source carry the 0x80 without any star.
	const unsigned char bits[] = {0xE0, 0xE2, 0xE4, 0x60};
	for (int n = 0; n < 4; n++) {
		EXPECT_STREQ(calls[n], p->addrs[n]);
		EXPECT_EQ(bits[n], p->ssid_bits[n]) << "slot " << n;
	}
	// Control, PID and the five letters of hello; the terminating NUL is stored but not counted.
	ASSERT_EQ(7, p->the_rest_len);
	EXPECT_EQ(0, memcmp("\x03\xF0hello", p->the_rest, 8)); // with the NUL after the information
}

// One text with the packet it must give. calls and bits run in parallel, one entry per slot, and
// must have the same length because the test indexes both with one counter.
struct accepted_case {
	const char *text;
	int strict;
	std::vector<std::string> calls;  // slot order: destination, source, repeaters
	std::vector<int> bits;           // ssid_bits per slot
	std::string info;
	// googletest finds this by name and uses it to show the case; without it the report would dump
	// the raw bytes of the struct.
	friend void PrintTo(const accepted_case &c, std::ostream *os) { *os << c.text; }
};

class FromTextAccepted : public testing::TestWithParam<accepted_case> {};

// The console output must be empty too, so a text that parses but draws a warning fails here.
TEST_P(FromTextAccepted, GivesTheseFieldsSilently)
{
	const accepted_case &c = GetParam();
	std::string out;
	packet_ptr p = parse(c.text, c.strict, &out);
	ASSERT_TRUE(p) << out;
	EXPECT_EQ("", out);
	// Stops the test on a wrong count, so that the loop below compares only slots the packet has.
	ASSERT_EQ((int)c.calls.size(), p->num_addr);
	for (size_t n = 0; n < c.calls.size(); n++) {
		EXPECT_EQ(c.calls[n], p->addrs[n]) << "slot " << n;
		EXPECT_EQ(c.bits[n], p->ssid_bits[n]) << "slot " << n;
	}
	EXPECT_EQ(0x03, p->the_rest[0]);
	EXPECT_EQ(0xF0, p->the_rest[1]);
	EXPECT_EQ((int)c.info.size() + 2, p->the_rest_len);
	// Read as a C string, which also proves the terminating NUL is in place. The expected
	// information therefore cannot hold a NUL itself; the length check above covers the count.
	EXPECT_EQ(c.info, std::string((const char *)p->the_rest + 2));
}

// Empty repeaters between commas are skipped. A star on source or destination changes nothing.
// Without strict, an SSID is read up to its first non-digit, so -1A gives 1 (0xE2) and -AB gives 0
// (0xE0). Escapes are rescanned after each replacement: in <0x4<0x31>> the inner one becomes 1,
// which makes <0x41>, which becomes A. A <0x00> ends the text, so ab<0x00>cd keeps only ab and
// the_rest_len is 4.
INSTANTIATE_TEST_SUITE_P(
	Texts, FromTextAccepted,
	testing::Values(
		accepted_case{"QZ1ABC>QZ9XYZ:", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0}, ""},
		accepted_case{"QZ1ABC>QZ9XYZ:a:b\r\n", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0}, "a:b\r\n"},
		accepted_case{"QZ1ABC>QZ9XYZ,,QZ2KLM:x", 1, {"QZ9XYZ", "QZ1ABC", "QZ2KLM"}, {0xE0, 0xE0, 0x60}, "x"},
		accepted_case{"QZ1ABC>QZ9XYZ,QZ2KLM,:x", 1, {"QZ9XYZ", "QZ1ABC", "QZ2KLM"}, {0xE0, 0xE0, 0x60}, "x"},
		accepted_case{"QZ1ABC>QZ9XYZ,,,:x", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0}, "x"},
		// nine repeaters: the ninth is dropped without a word
		accepted_case{"QZ1ABC>QZ9XYZ,R1,R2,R3,R4,R5,R6,R7,R8,R9-9:x", 1,
					  {"QZ9XYZ", "QZ1ABC", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"},
					  {0xE0, 0xE0, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60}, "x"},
		// even a bad ninth repeater is never looked at
		accepted_case{"QZ1ABC>QZ9XYZ,R1,R2,R3,R4,R5,R6,R7,R8,bad.one:x", 1,
					  {"QZ9XYZ", "QZ1ABC", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"},
					  {0xE0, 0xE0, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60}, "x"},
		// the heard mark on the third of four repeaters marks the first three
		accepted_case{"QZ1ABC>QZ9XYZ,R1,R2-3,R3*,R4:x", 1,
					  {"QZ9XYZ", "QZ1ABC", "R1", "R2", "R3", "R4"},
					  {0xE0, 0xE0, 0xE0, 0xE6, 0xE0, 0x60}, "x"},
		accepted_case{"QZ1ABC-1*>QZ9XYZ*:x", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE2}, "x"},
		accepted_case{"QZ1ABC-15>QZ9XYZ-0:x", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xFE}, "x"},
		accepted_case{"QZ1ABC->QZ9XYZ-*,QZ2KLM-*:x", 1, {"QZ9XYZ", "QZ1ABC", "QZ2KLM"}, {0xE0, 0xE0, 0xE0}, "x"},
		accepted_case{"QZ1ABC>-5:x", 1, {"", "QZ1ABC"}, {0xEA, 0xE0}, "x"},
		accepted_case{"QZ1ABCDEFGH>qz9xyz:x", 0, {"qz9xyz", "QZ1ABCDEFGH"}, {0xE0, 0xE0}, "x"},
		accepted_case{"QZ1ABC-AB>QZ9XYZ-1A:x", 0, {"QZ9XYZ", "QZ1ABC"}, {0xE2, 0xE0}, "x"},
		// escapes: replaced over the whole text before it is split, and rescanned from the start
		accepted_case{"QZ1ABC>QZ9XYZ:<0x41><0x3c>0x42>", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0}, "AB"},
		// a replaced byte completing an escape that begins before it
		accepted_case{"QZ1ABC>QZ9XYZ:<0x4<0x31>>", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0}, "A"},
		accepted_case{"QZ1ABC>QZ9XYZ:<0x41<0x3e>!", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0}, "A!"},
		accepted_case{"QZ1ABC<0x3e>QZ9XYZ<0x3A>x", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0}, "x"},
		accepted_case{"QZ1ABC>QZ9XYZ:<0X41><0x4>=<0x4g><0x>", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0},
					  "<0X41><0x4>=<0x4g><0x>"},
		accepted_case{"QZ1ABC>QZ9XYZ:ab<0x00>cd", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0}, "ab"},
		accepted_case{"QZ1ABC>QZ9XYZ:<0xfF><0x0d><0x7e>", 1, {"QZ9XYZ", "QZ1ABC"}, {0xE0, 0xE0},
					  "\xFF\r~"}));

// One text that must be refused. output is compared whole, so an additional or missing line fails
// the case; an empty output means the refusal is silent.
struct rejected_case {
	const char *text;
	int strict;
	std::string output; // everything printed, escapes included
	friend void PrintTo(const rejected_case &c, std::ostream *os) { *os << c.text; }
};

class FromTextRejected : public testing::TestWithParam<rejected_case> {};

TEST_P(FromTextRejected, PrintsWhyAndDeletesItsRecord)
{
	const rejected_case &c = GetParam();
	// Taken before the parse and compared after it: a refused text returns no packet, so a record
	// left behind could not be freed by the caller and would show only in this count.
	int before = live_packets();
	std::string out;
	packet_ptr p = parse(c.text, c.strict, &out);
	EXPECT_FALSE(p);
	EXPECT_EQ(c.output, out);
	EXPECT_EQ(before, live_packets());
}

// The closing line of a refusal. A missing address prints this line alone; an address that
// ax25_parse_addr refuses prints that function's own message first, then the line naming which
// address it was.
const std::string no_src = RED + "Failed to create packet from text.  No source address\n";
const std::string no_dest = RED + "Failed to create packet from text.  No destination address\n";
const std::string bad_src = RED + "Failed to create packet from text.  Bad source address\n";
const std::string bad_dest = RED + "Failed to create packet from text.  Bad destination address\n";
const std::string bad_digi = RED + "Failed to create packet from text.  Bad digipeater address\n";

// A text without a colon is refused silently, and <0x00> before the colon has the same effect
// because it ends the text there. The source runs up to the first '>' and the destination up to
// the next comma, so a comma in the source or a second '>' is reported as an invalid character. A
// call may have 6 characters in strict mode and 11 otherwise. An SSID is tested for length before
// range: -123 is too long, -16 is out of range. One trailing star is accepted, a second is not.
INSTANTIATE_TEST_SUITE_P(
	Texts, FromTextRejected,
	testing::Values(
		rejected_case{"QZ1ABC>QZ9XYZ hello", 1, ""},
		rejected_case{"", 0, ""},
		rejected_case{"QZ1ABC>QZ9XYZ<0x00>:x", 1, ""},
		rejected_case{":hello", 1, no_src},
		rejected_case{">>:x", 1, no_src},
		rejected_case{"QZ1ABC:x", 1, no_dest},
		rejected_case{"QZ1ABC>:x", 1, no_dest},
		rejected_case{"QZ1ABC>,,:x", 0, no_dest},
		rejected_case{"qz1abc>QZ9XYZ:x", 1,
					  RED + "Address has lower case letters. \"qz1abc\" must be all upper case.\n" + bad_src},
		rejected_case{"QZ1ABCD>QZ9XYZ:x", 1,
					  RED + "Address is too long. \"QZ1ABCD\" has more than 6 characters.\n" + bad_src},
		// the length of a character is tested before its case
		rejected_case{"QZ1ABCd>QZ9XYZ:x", 1,
					  RED + "Address is too long. \"QZ1ABCd\" has more than 6 characters.\n" + bad_src},
		rejected_case{"QZ1ABCDEFGHI>QZ9XYZ:x", 0,
					  RED + "Address is too long. \"QZ1ABCDEFGHI\" has more than 11 characters.\n" + bad_src},
		rejected_case{"QZ1ABC-1A>QZ9XYZ:x", 1,
					  RED + "SSID must be digits. \"QZ1ABC-1A\" has letters in SSID.\n" + bad_src},
		rejected_case{"QZ1ABC-123>QZ9XYZ:x", 1,
					  RED + "SSID is too long. SSID part of \"QZ1ABC-123\" has more than 2 characters.\n" + bad_src},
		rejected_case{"QZ1ABC-ABC>QZ9XYZ:x", 0,
					  RED + "SSID is too long. SSID part of \"QZ1ABC-ABC\" has more than 2 characters.\n" + bad_src},
		rejected_case{"QZ1ABC-16>QZ9XYZ:x", 1,
					  RED + "SSID out of range. SSID of \"QZ1ABC-16\" not in range of 0 to 15.\n" + bad_src},
		rejected_case{"QZ1A.C>QZ9XYZ:x", 1,
					  RED + "Invalid character \".\" found in address \"QZ1A.C\".\n" + bad_src},
		rejected_case{"QZ1ABC,QZ2>QZ9XYZ:x", 0,
					  RED + "Invalid character \",\" found in address \"QZ1ABC,QZ2\".\n" + bad_src},
		rejected_case{"QZ1ABC> QZ9XYZ:x", 1,
					  RED + "Invalid character \" \" found in address \" QZ9XYZ\".\n" + bad_dest},
		rejected_case{"QZ1ABC>QZ9XYZ>QZ2:x", 1,
					  RED + "Invalid character \">\" found in address \"QZ9XYZ>QZ2\".\n" + bad_dest},
		rejected_case{"QZ1ABC>QZ9XYZ**:x", 1,
					  RED + "Invalid character \"*\" found in address \"QZ9XYZ**\".\n" + bad_dest},
		rejected_case{"QZ1ABC>QZ9XYZ,QZ2KLM,QZ3NOP-99:x", 0,
					  RED + "SSID out of range. SSID of \"QZ3NOP-99\" not in range of 0 to 15.\n" + bad_digi},
		rejected_case{"QZ1ABC>QZ9XYZ,qz2klm:x", 1,
					  RED + "Address has lower case letters. \"qz2klm\" must be all upper case.\n" + bad_digi}));

TEST(FromText, InformationPartIsCutAt2048BytesWithAWarning)
{
	const std::string head = "QZ1ABC>QZ9XYZ:";
	// One below the limit, at it, one above it, and far beyond: 2048 passes without a warning,
	// 2049 loses one byte and warns.
	for (size_t len : {2047u, 2048u, 2049u, 5000u}) {
		std::string info;
		for (size_t i = 0; i < len; i++)
			info += (char)('a' + i % 26);
		std::string out;
		packet_ptr p = parse(head + info, 1, &out);
		ASSERT_TRUE(p);
		size_t kept = len > 2048 ? 2048 : len;
		EXPECT_EQ(len > 2048 ? RED + "Warning: Information part truncated to 2048 characters.\n" : "", out)
			<< len;
		// The two bytes added are control and PID, so a cut packet has a the_rest_len of 2050.
		EXPECT_EQ((int)kept + 2, p->the_rest_len);
		EXPECT_EQ(info.substr(0, kept), std::string((const char *)p->the_rest + 2)) << len;
	}
}

TEST(FromText, TextsLongerThan511CharactersAreParsedWhole)
{
	// The escapes at the far end of a long text are replaced like those at the start.
	std::string info(1500, 'x');
	// The information shrinks to 1 + 1500 + 2 = 1503 bytes, below the 2048 limit, so no warning is
	// due.
	std::string text = "QZ1ABC>QZ9XYZ:<0x41>" + info + "<0x42><0x43>";
	std::string out;
	packet_ptr p = parse(text, 1, &out);
	ASSERT_TRUE(p);
	EXPECT_EQ("", out);
	EXPECT_EQ("A" + info + "BC", info_of(p.get()));

	// An address part far beyond 511 characters is split like a short one.
	std::string path = "QZ1ABC>QZ9XYZ" + std::string(600, ',') + ",QZ2KLM:x";
	// The 601 commas in a row count as one separator, so a single repeater is left. Assigning to p
	// also deletes the packet from the first half.
	p = parse(path, 1, &out);
	ASSERT_TRUE(p);
	EXPECT_EQ("QZ1ABC>QZ9XYZ,QZ2KLM:x", monitor_of(p.get()));
}

TEST(FromText, LeavesTheCallersTextAlone)
{
	// A writable array holding escapes both in the address part and in the information, so a
	// parser that replaced them in place would change it.
	char text[] = "QZ1ABC<0x3e>QZ9XYZ:<0x41>";
	packet_ptr p(ax25_from_text(text, 1));
	ASSERT_TRUE(p);
	EXPECT_STREQ("QZ1ABC<0x3e>QZ9XYZ:<0x41>", text);
}

// The counts are totals for the whole process, so the test compares differences and nothing else
// may create or delete a packet between the readings. Three parses give three creations; bad and
// none give two deletions at once, and good adds the third when it is reset. The text without a
// colon counts as well: its record is created before the refusal.
TEST(FromText, EachCreationIsCountedAndEachFailureDeletesItsRecord)
{
	int n0, d0, n1, d1;
	ax25_get_counts(&n0, &d0);
	packet_ptr good = parse("QZ1ABC>QZ9XYZ:x", 1);
	packet_ptr bad = parse("QZ1ABC>qz9xyz:x", 1);
	packet_ptr none = parse("no colon here", 1);
	ax25_get_counts(&n1, &d1);
	EXPECT_EQ(n0 + 3, n1);
	EXPECT_EQ(d0 + 2, d1);
	good.reset();
	ax25_get_counts(&n1, &d1);
	EXPECT_EQ(d0 + 3, d1);
}

// One address with the outputs of ax25_parse_addr. call, ssid and heard are compared only when ok
// is 1; in the refused cases they are placeholders.
struct addr_case {
	const char *text;
	int strict;
	int ok;
	const char *call;
	int ssid;
	int heard;
	std::string output;
	friend void PrintTo(const addr_case &c, std::ostream *os) { *os << c.text; }
};

class ParseAddr : public testing::TestWithParam<addr_case> {};

TEST_P(ParseAddr, Outputs)
{
	const addr_case &c = GetParam();
	char call[AX25_MAX_ADDR_LEN];
	// -1 is neither an SSID nor a heard flag, so an output the parser forgets to set cannot pass
	// as a right answer.
	int ssid = -1, heard = -1;
	// Filled with a character no expected call contains, so the call and its terminating NUL must
	// both have been written for the comparison to hold.
	memset(call, '#', sizeof(call));
	int ok = 0;
	std::string out = output_of([&] { ok = ax25_parse_addr(c.text, c.strict, call, &ssid, &heard); });
	EXPECT_EQ(c.ok, ok);
	EXPECT_EQ(c.output, out);
	if (c.ok) {
		EXPECT_STREQ(c.call, call);
		EXPECT_EQ(c.ssid, ssid);
		EXPECT_EQ(c.heard, heard);
	}
}

// An empty call is accepted here, as in -5 or a lone star; refusing a missing address is left to
// ax25_from_text. Leading zeros are allowed, so -07 is 7. The star must come last: in QZ1ABC*-1
// the '-' after it is the invalid character. The literal "QZ1\xC4""BC" is split because B and C
// are hex digits and would otherwise be read as part of the \x escape.
INSTANTIATE_TEST_SUITE_P(
	Addresses, ParseAddr,
	testing::Values(
		addr_case{"QZ1ABC-15*", 1, 1, "QZ1ABC", 15, 1, ""},
		addr_case{"QZ1ABC-07", 1, 1, "QZ1ABC", 7, 0, ""},
		addr_case{"QZ1ABC-", 1, 1, "QZ1ABC", 0, 0, ""},
		addr_case{"QZ1ABC-*", 1, 1, "QZ1ABC", 0, 1, ""},
		addr_case{"-5", 1, 1, "", 5, 0, ""},
		addr_case{"", 1, 1, "", 0, 0, ""},
		addr_case{"*", 1, 1, "", 0, 1, ""},
		addr_case{"QZ1ABCDEFGH", 0, 1, "QZ1ABCDEFGH", 0, 0, ""},
		addr_case{"qz1abc-AB", 0, 1, "qz1abc", 0, 0, ""},
		addr_case{"QZ1ABC-1a", 0, 1, "QZ1ABC", 1, 0, ""},
		addr_case{"QZ1ABC--1", 0, 0, "", 0, 0,
				  RED + "Invalid character \"-\" found in address \"QZ1ABC--1\".\n"},
		addr_case{"QZ1ABC-16", 0, 0, "", 0, 0,
				  RED + "SSID out of range. SSID of \"QZ1ABC-16\" not in range of 0 to 15.\n"},
		addr_case{"QZ1ABC*-1", 1, 0, "", 0, 0,
				  RED + "Invalid character \"-\" found in address \"QZ1ABC*-1\".\n"},
		addr_case{"QZ1\xC4""BC", 0, 0, "", 0, 0,
				  RED + "Invalid character \"\xC4\" found in address \"QZ1\xC4""BC\".\n"}));

} // namespace
