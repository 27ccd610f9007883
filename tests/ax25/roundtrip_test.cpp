// Round trips as a user of the module relies on them: monitor text to packet to frame to packet to
// monitor text gives back the same text and the same frame bytes; received frames of any control
// and PID pack back unchanged; and the beacon that tonebake sends decodes back to its packet.
#include "ax25_test_util.h"

#include <string>
#include <vector>

namespace {

// Steps through the 95 printable ASCII characters from space to tilde, so index 95 is a space
// again. A '<' is followed by '=', never by '0', so the result holds no <0x..> escape for the
// parser to replace.
std::string info_of_length(size_t len)
{
	std::string s;
	for (size_t i = 0; i < len; i++)
		s += (char)(' ' + i % 95);
	return s;
}

class TextRoundTrip : public testing::TestWithParam<std::string> {};

// Each text must already be spelt as monitor_of prints it: no -0, no empty repeaters, and one star
// at most, on the last repeater used. Other accepted spellings parse but come out different.
TEST_P(TextRoundTrip, TextPacketFramePacketTextGivesTheSameTextAndBytes)
{
	const std::string &text = GetParam();
	std::string out;
	packet_ptr p1 = parse(text, 1, &out);
	ASSERT_TRUE(p1) << out;
	EXPECT_EQ("", out);
	EXPECT_EQ(text, monitor_of(p1.get()));

	std::vector<unsigned char> f1 = pack(p1.get());
	// Seven bytes per address, one control and one PID byte, then the information: A>B:x packs to
	// 2 * 7 + 2 + 1 = 17 bytes.
	EXPECT_EQ(7 * p1->num_addr + 2 + info_of(p1.get()).size(), f1.size());
	packet_ptr p2 = decode(f1, &out);
	ASSERT_TRUE(p2) << out;
	EXPECT_EQ("", out);
	expect_same_packet(p1.get(), p2.get());
	EXPECT_EQ(f1, pack(p2.get()));
	EXPECT_EQ(text, monitor_of(p2.get()));

	// And once more through the text the decoded packet gives.
	packet_ptr p3 = parse(monitor_of(p2.get()), 1);
	ASSERT_TRUE(p3);
	EXPECT_EQ(f1, pack(p3.get()));
}

// The largest case has ten addresses and 2048 information bytes: 70 + 2 + 2048 = 2120 in the
// frame.
INSTANTIATE_TEST_SUITE_P(
	Packets, TextRoundTrip,
	testing::Values(
		"QZ1ABC>QZ9XYZ:hello", "A>B:x", "QZ1ABC-1>APRS,WIDE1-1,WIDE2-2:",
		"QZ1ABC-15>QZ9XYZ-15,QZ2KLM-15*:ssid fifteen",
		"QZ1ABC>QZ9XYZ,QZ2KLM*,QZ3NOP,QZ4QRS:first repeated",
		"QZ1ABC>QZ9XYZ,QZ2KLM,QZ3NOP,QZ4QRS*:all repeated",
		"QZ1ABC-7>QZ9XYZ-3,R1-1,R2-2,R3-3*,R4-4,R5-5,R6-6,R7-7,R8-15:ten addresses",
		"QZ1ABC>QZ9XYZ,R1,R2,R3,R4,R5,R6,R7,R8*:",
		"QZ1ABC>QZ9XYZ::colons: and \r\n line ends\r\n",
		"QZ1ABC>QZ9XYZ:!4903.50N/07201.75W-Test <0x4> \xE9\x7F\xFF",
		"QZ1ABC>QZ9XYZ,QZ2KLM:" + info_of_length(2048),
		"QZ1ABC-1>QZ9XYZ-2,R1*,R2,R3,R4,R5,R6,R7,R8:" + info_of_length(2048)));

class FrameRoundTrip : public testing::TestWithParam<std::vector<unsigned char>> {};

// The address field of «QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:» as tonebake packs it.
std::vector<unsigned char> example_addresses()
{
	packet_ptr p = parse("QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:", 1);
	std::vector<unsigned char> f = pack(p.get());
	// Four addresses of seven bytes. The cut drops the control and PID bytes that parse put in, so
	// each case can supply its own.
	f.resize(28);
	return f;
}

TEST_P(FrameRoundTrip, PacksBackToTheSameBytesAndAddressesReparse)
{
	std::vector<unsigned char> frame = example_addresses();
	const std::vector<unsigned char> &rest = GetParam();
	frame.insert(frame.end(), rest.begin(), rest.end());

	packet_ptr p = decode(frame);
	ASSERT_TRUE(p);
	EXPECT_EQ(4, p->num_addr);
	// the_rest starts at the control byte, so a frame with nothing but that byte after its
	// addresses has length 1.
	EXPECT_EQ((int)rest.size(), p->the_rest_len);
	EXPECT_EQ(frame, pack(p.get()));

	packet_ptr copy(ax25_dup(p.get()));
	expect_same_packet(p.get(), copy.get());
	EXPECT_EQ(frame, pack(copy.get()));

	char addrs[AX25_ADDRS_TEXT_SIZE];
	ax25_format_addrs(p.get(), addrs);
	EXPECT_STREQ("QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:", addrs);
	packet_ptr again = parse(addrs, 0);
	ASSERT_TRUE(again);
	std::vector<unsigned char> f2 = pack(again.get());
	// The reparsed packet has control 0x03 and PID 0xF0 whatever the frame had, so only the
	// address bytes can be compared.
	EXPECT_EQ(std::vector<unsigned char>(frame.begin(), frame.begin() + 28),
			  std::vector<unsigned char>(f2.begin(), f2.begin() + 28));
}

std::vector<unsigned char> longest_rest()
{
	std::vector<unsigned char> r = bytes({0x03, 0xF0});
	// 2093 information bytes, more than the 2048 the text parser keeps, so only a received frame
	// can give this packet.
	std::string info = info_of_length(2123 - 28 - 2);
	r.insert(r.end(), info.begin(), info.end());
	return r;
}

INSTANTIATE_TEST_SUITE_P(
	ControlAndPid, FrameRoundTrip,
	testing::Values(bytes({0x03, 0xF0}) + "ui", bytes({0x13, 0xF0}) + "ui poll",
					bytes({0x00, 0xCF}) + "i frame", bytes({0xFE, 0x08}) + "i frame",
					bytes({0x03, 0xFF, 0x01}) + "escaped pid", bytes({0x01}), bytes({0x3F}),
					bytes({0x03, 0xF0, 0x00, 0x01, 0x00}), longest_rest()));

TEST(BuiltInMessage, PacksToTheBeaconFrameAndDecodesBack)
{
	const char *message = "QZ1ABC-1>BEACON,QZ2KLM-2:This is the tonebake + zarn by qz1abc for Raspberry";
	std::string out;
	packet_ptr sent = parse(message, 1, &out);
	ASSERT_TRUE(sent);
	EXPECT_EQ("", out);

	// The destination goes first, though the text names the source first. Characters are shifted
	// left one bit: B, 0x42, becomes 0x84. The last SSID byte is 0x60 + (2 << 1) + 1 = 0x65, its
	// low bit ending the address field.
	std::vector<unsigned char> expected = bytes({
		0x84, 0x8A, 0x82, 0x86, 0x9E, 0x9C, 0xE0, // BEACON
		0xA2, 0xB4, 0x62, 0x82, 0x84, 0x86, 0xE2, // QZ1ABC-1
		0xA2, 0xB4, 0x64, 0x96, 0x98, 0x9A, 0x65, // QZ2KLM-2, last address
		0x03, 0xF0,
	}) + "This is the tonebake + zarn by qz1abc for Raspberry";
	unsigned char frame[AX25_MAX_PACKET_LEN];
	int len = ax25_pack(sent.get(), frame);
	ASSERT_EQ((int)expected.size(), len);
	EXPECT_EQ(expected, std::vector<unsigned char>(frame, frame + len));

	packet_ptr received(ax25_from_frame(frame, len));
	ASSERT_TRUE(received);
	expect_same_packet(sent.get(), received.get());
	EXPECT_EQ(message, monitor_of(received.get()));
	EXPECT_EQ(1, ax25_is_aprs(received.get()));
}

} // namespace
