// Received frames, copies, address editing, the packet carried in another's information, and the
// two checksums.
#include "ax25_test_util.h"

#include "fcs_calc.h"

#include <string>
#include <vector>

namespace {

// Builds packets from raw frame bytes, then copies, edits, unwraps and checksums them, and
// compares the result as monitor text, packed bytes or single ssid_bits values. Tests make a
// packet with parse or decode, run an operation, and catch its message with output_of where that
// matters. This array is the 35-byte form of one text packet, shared by the decoding, copying and
// frame check tests. Other frames come from address and cat, destination first, although the
// monitor text puts the source first.
const std::vector<unsigned char> example_frame = bytes({
	0xA2, 0xB4, 0x72, 0xB0, 0xB2, 0xB4, 0xE0, 0xA2, 0xB4, 0x62, 0x82, 0x84, 0x86, 0xE2,
	0xA2, 0xB4, 0x64, 0x96, 0x98, 0x9A, 0xE4, 0xA2, 0xB4, 0x66, 0x9C, 0x9E, 0xA0, 0x61,
	0x03, 0xF0, 0x68, 0x65, 0x6C, 0x6C, 0x6F,
});

// Seven address bytes for a call sign of up to six characters.
std::vector<unsigned char> address(const std::string &call, int last_byte)
{
	// Six shifted spaces (0x20 << 1 is 0x40) come first, so a short call sign is already padded:
	// "QZ1" gives A2 B4 62 40 40 40.
	std::vector<unsigned char> a(6, 0x40);
	for (size_t i = 0; i < call.size() && i < 6; i++)
		a[i] = (unsigned char)(call[i] << 1);
	// The seventh byte goes in raw. Bit 0 is the end mark, bits 1 to 4 the SSID and bit 7 the H or
	// command bit, so 0xE3 means SSID 1, top bit set, last address.
	a.push_back((unsigned char)last_byte);
	return a;
}

std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> parts)
{
	std::vector<unsigned char> v;
	for (const auto &p : parts)
		v.insert(v.end(), p.begin(), p.end());
	return v;
}

TEST(FromFrame, ExampleFrameGivesTheExamplePacketAndPacksBack)
{
	std::string out;
	packet_ptr f = decode(example_frame, &out);
	ASSERT_TRUE(f);
	EXPECT_EQ("", out);
	packet_ptr t = parse("QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:hello", 1);
	expect_same_packet(t.get(), f.get());
	EXPECT_EQ(example_frame, pack(f.get()));
	EXPECT_EQ("QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:hello", monitor_of(f.get()));
}

TEST(FromFrame, LengthOutsideTheLimitsIsRefusedUncounted)
{
	// 14 and 2124 are the nearest lengths outside the range, so a limit that is off by one shows
	// up here.
	for (int len : {14, 2124, 0, -1}) {
		// The buffer holds at least one byte, because -1 cast to size_t would ask for an
		// impossible size and an empty vector may hand out a null pointer.
		std::vector<unsigned char> frame(len > 0 ? (size_t)len : 1, 0x40);
		int n0, d0, n1, d1;
		ax25_get_counts(&n0, &d0);
		ax25_packet *p = nullptr;
		std::string out = output_of([&] { p = ax25_from_frame(frame.data(), len); });
		ax25_get_counts(&n1, &d1);
		EXPECT_EQ(nullptr, p);
		EXPECT_EQ(RED + "Frame length " + std::to_string(len) + " not in allowable range of 15 to 2123.\n", out);
		EXPECT_EQ(n0, n1);
		EXPECT_EQ(d0, d1);
	}
}

TEST(FromFrame, AddressFieldFillingTheFrameIsTooShort)
{
	// Three addresses take 21 bytes, which passes the minimum of 15, but the end mark sits in byte
	// 21 and no control byte follows.
	std::vector<unsigned char> frame =
		cat({address("QZ9XYZ", 0x60), address("QZ1ABC", 0x60), address("QZ2KLM", 0x61)});
	ASSERT_EQ(21u, frame.size());
	int before = live_packets();
	std::string out;
	packet_ptr p = decode(frame, &out);
	EXPECT_FALSE(p);
	EXPECT_EQ(RED + "Frame too short to include control field.\n", out);
	EXPECT_EQ(before, live_packets());
}

TEST(FromFrame, UnusableAddressFieldKeepsTheWholeFrame)
{
	std::vector<unsigned char> first_marked(20, 0x40);
	first_marked[0] = 0x41;
	std::vector<unsigned char> none_marked(20, 0x40);
	std::vector<unsigned char> ten_bytes(20, 0x40); // end mark in byte 10: not a multiple of 7
	ten_bytes[9] = 0x61;
	// Seven bytes are a whole address, but a usable field needs at least a destination and a
	// source.
	std::vector<unsigned char> one_address =
		cat({address("QZ9XYZ", 0x61), bytes({0x03, 0xF0}) + "one address only"});
	std::vector<unsigned char> eleven;
	// Eleven addresses make 77 bytes, a multiple of 7 yet one address more than the ten a packet
	// holds. The mark goes only on the last, or the field would end early.
	for (int i = 0; i < 11; i++)
		eleven = cat({eleven, address("QZ" + std::to_string(i), i == 10 ? 0x61 : 0x60)});
	eleven = cat({eleven, bytes({0x03, 0xF0}) + "x"});

	for (const auto *frame : {&first_marked, &none_marked, &ten_bytes, &one_address, &eleven}) {
		std::string out;
		packet_ptr p = decode(*frame, &out);
		ASSERT_TRUE(p);
		EXPECT_EQ("", out);
		// The frame is not refused: it becomes a packet with no addresses whose rest is every
		// received byte, so packing returns the frame unchanged.
		EXPECT_EQ(0, p->num_addr);
		EXPECT_EQ((int)frame->size(), p->the_rest_len);
		EXPECT_EQ(*frame, pack(p.get()));
		EXPECT_EQ(0, p->the_rest[p->the_rest_len]);
	}
}

TEST(FromFrame, SpacesAreLeftOutOfCallSignsWhereverTheyStand)
{
	std::vector<unsigned char> frame =
		cat({address("QZ 1AB", 0xE0), address(" Q Z1 ", 0xE3), bytes({0x03, 0xF0})});
	packet_ptr p = decode(frame);
	ASSERT_TRUE(p);
	EXPECT_STREQ("QZ1AB", p->addrs[0]);
	EXPECT_STREQ("QZ1", p->addrs[1]);
	EXPECT_EQ(0xE2, p->ssid_bits[1]); // SSID 1; the end mark is not kept
	EXPECT_EQ("QZ1-1>QZ1AB:", monitor_of(p.get()));
}

TEST(FromFrame, LargestFramesAreKeptWhole)
{
	// Two addresses and 2109 bytes after them; and 2123 bytes without a usable address field.
	std::vector<unsigned char> two = cat({address("QZ9XYZ", 0xE0), address("QZ1ABC", 0xE1)});
	two.push_back(0x03);
	two.push_back(0xF0);
	while (two.size() < 2123)
		two.push_back((unsigned char)('0' + two.size() % 10));
	std::vector<unsigned char> whole(2123, 0x40);

	for (const auto *frame : {&two, &whole}) {
		packet_ptr p = decode(*frame);
		ASSERT_TRUE(p);
		EXPECT_EQ((int)frame->size() - 7 * p->num_addr, p->the_rest_len);
		EXPECT_EQ(*frame, pack(p.get()));
		EXPECT_EQ(0, p->the_rest[p->the_rest_len]);
	}
	packet_ptr p = decode(two);
	// Control and PID take 2 of the 2109 bytes after the addresses.
	EXPECT_EQ(2107, (int)info_of(p.get()).size());
}

TEST(Dup, CopiesEveryFieldAndOutlivesItsSource)
{
	packet_ptr other = parse("QZ5AAA>QZ9XYZ:other", 1);
	ax25_packet *src = nullptr;
	output_of([&] { src = ax25_from_text("QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:hello", 1); });
	ASSERT_TRUE(src);
	ax25_set_nextp(src, other.get());

	int n0, d0;
	ax25_get_counts(&n0, &d0);
	packet_ptr copy(ax25_dup(src));
	int n1, d1;
	ax25_get_counts(&n1, &d1);
	EXPECT_EQ(n0 + 1, n1);
	ASSERT_TRUE(copy);
	ASSERT_NE(src, copy.get());
	expect_same_packet(src, copy.get());
	// The pointer itself is copied; the packet it points to is not, as the single new creation
	// shows.
	EXPECT_EQ(other.get(), ax25_get_nextp(copy.get()));

	// From here the copy must stand on its own bytes; any storage shared with the source would be
	// gone.
	ax25_delete(src);
	EXPECT_EQ(example_frame, pack(copy.get()));
	EXPECT_EQ(other.get(), ax25_get_nextp(copy.get()));
}

TEST(SetAddr, ReplacesAppendsAndExtends)
{
	packet_ptr p = parse("QZ1ABC>QZ9XYZ,QZ2KLM*:x", 1);
	ASSERT_TRUE(p);

	ax25_set_addr(p.get(), 2, "qz7new-3*"); // lenient; H bit kept, heard mark ignored
	EXPECT_EQ("QZ1ABC>QZ9XYZ,qz7new-3*:x", monitor_of(p.get()));
	EXPECT_EQ(0xE6, p->ssid_bits[2]);

	ax25_set_addr(p.get(), 0, "QZ8DST-9");
	EXPECT_EQ(0xF2, p->ssid_bits[0]); // command bit kept

	ax25_set_addr(p.get(), 3, "QZ3NOP*"); // n equal to num_addr: appended, H clear
	EXPECT_EQ(4, p->num_addr);
	EXPECT_EQ(0x60, p->ssid_bits[3]);
	EXPECT_EQ("QZ1ABC>QZ8DST-9,qz7new-3*,QZ3NOP:x", monitor_of(p.get()));

	packet_ptr q = parse("QZ1ABC>QZ9XYZ:x", 1);
	// Setting slot 5 of a two-address packet raises the count to 6 and leaves slots 2 to 4 empty
	// with zero bits, which print as bare commas.
	ax25_set_addr(q.get(), 5, "QZ5FAR-5");
	EXPECT_EQ(6, q->num_addr);
	for (int n = 2; n <= 4; n++) {
		EXPECT_STREQ("", q->addrs[n]);
		EXPECT_EQ(0, q->ssid_bits[n]);
	}
	EXPECT_EQ(0x6A, q->ssid_bits[5]);
	EXPECT_EQ("QZ1ABC>QZ9XYZ,,,,QZ5FAR-5:x", monitor_of(q.get()));
}

TEST(SetAddr, RejectedAddressPrintsAndKeepsWhatWasParsed)
{
	packet_ptr p = parse("QZ1ABC>QZ9XYZ,QZ2KLM-2:x", 1);
	ASSERT_TRUE(p);
	// The letters before the bad character replace the old call sign and SSID 2 becomes 0, so a
	// caller cannot count on the old address after a rejection.
	std::string out = output_of([&] { ax25_set_addr(p.get(), 2, "QZ4.BAD"); });
	EXPECT_EQ(RED + "Invalid character \".\" found in address \"QZ4.BAD\".\n", out);
	EXPECT_EQ(3, p->num_addr);
	EXPECT_STREQ("QZ4", p->addrs[2]);
	EXPECT_EQ(0x60, p->ssid_bits[2]); // the parse delivered SSID 0
}

TEST(InsertAddr, BeforeARepeaterOrRightAfterTheLast)
{
	packet_ptr p = parse("QZ1ABC>QZ9XYZ,QZ2KLM-2*:x", 1);
	ASSERT_TRUE(p);
	ax25_insert_addr(p.get(), 2, "QZ5NEW-5*");
	EXPECT_EQ("QZ1ABC>QZ9XYZ,QZ5NEW-5,QZ2KLM-2*:x", monitor_of(p.get()));
	EXPECT_EQ(0x6A, p->ssid_bits[2]); // H clear, heard mark ignored
	EXPECT_EQ(0xE4, p->ssid_bits[3]); // moved with its H bit
	// Four addresses now stand in slots 0 to 3, so 4 is the highest index an insertion may use.
	ax25_insert_addr(p.get(), 4, "QZ6END");
	EXPECT_EQ("QZ1ABC>QZ9XYZ,QZ5NEW-5,QZ2KLM-2*,QZ6END:x", monitor_of(p.get()));
	EXPECT_EQ(5, p->num_addr);
}

TEST(InsertAddr, FullPacketIsLeftAlone)
{
	const char *full = "QZ1ABC>QZ9XYZ,R1,R2,R3,R4,R5,R6,R7,R8:x";
	packet_ptr p = parse(full, 1);
	ASSERT_TRUE(p);
	std::string out = output_of([&] { ax25_insert_addr(p.get(), 2, "QZ5NEW"); });
	EXPECT_EQ("", out);
	EXPECT_EQ(full, monitor_of(p.get()));
}

TEST(RemoveAddr, ClosesTheGapAndIgnoresSlotsPastTheEnd)
{
	packet_ptr p = parse("QZ1ABC>QZ9XYZ,QZ2KLM*,QZ3NOP-3:x", 1);
	ASSERT_TRUE(p);
	ax25_remove_addr(p.get(), 2);
	EXPECT_EQ(3, p->num_addr);
	EXPECT_EQ("QZ1ABC>QZ9XYZ,QZ3NOP-3:x", monitor_of(p.get()));
	// 0x66 is 0x60 with SSID 3 shifted left once: the bits moved down with the call sign, and the
	// removed repeater's H bit did not stay in the slot.
	EXPECT_EQ(0x66, p->ssid_bits[2]);

	// No repeater at 3 or beyond: nothing changes (the last address is not dropped).
	for (int n : {3, 4, 9})
		ax25_remove_addr(p.get(), n);
	EXPECT_EQ("QZ1ABC>QZ9XYZ,QZ3NOP-3:x", monitor_of(p.get()));

	ax25_remove_addr(p.get(), 2);
	EXPECT_EQ("QZ1ABC>QZ9XYZ:x", monitor_of(p.get()));
	// Only destination and source are left, so index 2 is past the end and the call must not take
	// the source away.
	ax25_remove_addr(p.get(), 2);
	EXPECT_EQ(2, p->num_addr);
}

TEST(SetSsidAndH, OnlyTheirBitsChange)
{
	packet_ptr p = parse("QZ1ABC>QZ9XYZ,QZ2KLM*,QZ3NOP:x", 1);
	ASSERT_TRUE(p);
	struct {
		int ssid;
		// The SSID is cut to its low four bits: 17 is 10001 in binary and leaves 1, while 31 and
		// -1 leave 15.
		int expect;
	} cases[] = {{17, 1}, {15, 15}, {0, 0}, {31, 15}, {-1, 15}};
	for (const auto &c : cases) {
		ax25_set_ssid(p.get(), 2, c.ssid);
		EXPECT_EQ(c.expect, ax25_get_ssid(p.get(), 2)) << c.ssid;
		EXPECT_EQ(1, ax25_get_h(p.get(), 2)) << c.ssid;
		// For 17 this is 0x60 | 0x80 | 2, or 0xE2: the shift binds tighter than the ors, and the H
		// bit from the star survives.
		EXPECT_EQ(0x60 | 0x80 | c.expect << 1, p->ssid_bits[2]) << c.ssid;
	}
	EXPECT_EQ(0, ax25_get_h(p.get(), 3));
	ax25_set_h(p.get(), 3);
	EXPECT_EQ(1, ax25_get_h(p.get(), 3));
	EXPECT_EQ(0xE0, p->ssid_bits[3]);
	ax25_set_h(p.get(), 3);
	EXPECT_EQ(0xE0, p->ssid_bits[3]);
}

TEST(Unwrap, InnerPacketIsParsedLeniently)
{
	// The inner text starts after the brace. Only its first colon ends the addresses, so "a:b"
	// stays whole, and a lower-case call sign is accepted; an SSID of 16 is still refused.
	struct {
		const char *outer;
		const char *inner; // as monitor text, or null when refused
		std::string output;
	} cases[] = {
		{"QZ1ABC>QZ9XYZ:}QZ3NOP>QZ9XYZ,QZ2KLM*:inner", "QZ3NOP>QZ9XYZ,QZ2KLM*:inner", ""},
		{"QZ1ABC>QZ9XYZ:}qz3nop>QZ9XYZ:x", "qz3nop>QZ9XYZ:x", ""},
		{"QZ1ABC>QZ9XYZ:}QZ3NOP>QZ9XYZ:a:b\r", "QZ3NOP>QZ9XYZ:a:b\r", ""},
		{"QZ1ABC>QZ9XYZ:}QZ3NOP>QZ9XYZ-16:x", nullptr,
		 RED + "SSID out of range. SSID of \"QZ9XYZ-16\" not in range of 0 to 15.\n" + RED +
			 "Failed to create packet from text.  Bad destination address\n"},
		{"QZ1ABC>QZ9XYZ:}no colon", nullptr, ""},
		{"QZ1ABC>QZ9XYZ:!QZ3NOP>QZ9XYZ:x", nullptr,
		 RED + "Internal error: ax25_unwrap_third_party: wrong data type.\n"},
		{"QZ1ABC>QZ9XYZ:", nullptr, RED + "Internal error: ax25_unwrap_third_party: wrong data type.\n"},
	};
	for (const auto &c : cases) {
		packet_ptr outer = parse(c.outer, 1);
		ASSERT_TRUE(outer) << c.outer;
		std::vector<unsigned char> before = pack(outer.get());
		int live = live_packets();
		ax25_packet *inner = nullptr;
		std::string out = output_of([&] { inner = ax25_unwrap_third_party(outer.get()); });
		EXPECT_EQ(c.output, out) << c.outer;
		EXPECT_EQ(before, pack(outer.get())) << c.outer;
		if (c.inner) {
			ASSERT_TRUE(inner) << c.outer;
			EXPECT_EQ(c.inner, monitor_of(inner));
			// A success leaves exactly one packet more, which the caller owns and deletes; a
			// refusal leaves none.
			EXPECT_EQ(live + 1, live_packets());
			ax25_delete(inner);
		} else {
			EXPECT_EQ(nullptr, inner) << c.outer;
			EXPECT_EQ(live, live_packets()) << c.outer;
		}
	}
}

TEST(Unwrap, ReceivedFramesLongTextsAndPacketsWithoutAddresses)
{
	// Escapes in a received information part are replaced in the inner text.
	std::vector<unsigned char> frame_with_escapes =
		cat({address("QZ9XYZ", 0xE0), address("QZ1ABC", 0xE1), bytes({0x03, 0xF0}) + "}QZ3NOP<0x3e>QZ9XYZ:<0x41>"});
	// The escapes are plain characters in the frame. Unwrapping turns <0x3e> into the > between
	// the inner addresses and <0x41> into A.
	packet_ptr received = decode(frame_with_escapes);
	ASSERT_TRUE(received);
	packet_ptr unwrapped(ax25_unwrap_third_party(received.get()));
	ASSERT_TRUE(unwrapped);
	EXPECT_EQ("QZ3NOP>QZ9XYZ:A", monitor_of(unwrapped.get()));

	std::string body(1800, 'q');
	packet_ptr outer = parse("QZ1ABC>QZ9XYZ:}QZ3NOP>QZ9XYZ:" + body, 1);
	ASSERT_TRUE(outer);
	packet_ptr inner(ax25_unwrap_third_party(outer.get()));
	ASSERT_TRUE(inner);
	EXPECT_EQ(body, info_of(inner.get()));

	// The brace is 0x7D, with bit 0 set, so the first byte ends the address field and the packet
	// has no addresses. Its leading brace then does not count as a data type.
	std::vector<unsigned char> frame(20, '}');
	packet_ptr bare = decode(frame);
	ASSERT_TRUE(bare);
	ASSERT_EQ(0, bare->num_addr);
	ax25_packet *none = nullptr;
	std::string out = output_of([&] { none = ax25_unwrap_third_party(bare.get()); });
	EXPECT_EQ(nullptr, none);
	EXPECT_EQ(RED + "Internal error: ax25_unwrap_third_party: wrong data type.\n", out);
}

TEST(DedupeCrc, SameMessageByAnyPathSameValue)
{
	// EXPECT is used here because a fatal ASSERT returns without a value, which a lambda returning
	// one cannot do.
	auto crc = [](const char *text) {
		packet_ptr p = parse(text, 1);
		EXPECT_TRUE(p) << text;
		return p ? ax25_dedupe_crc(p.get()) : 0;
	};
	unsigned short base = crc("QZ1ABC>QZ9XYZ:hello");
	EXPECT_EQ(base, crc("QZ1ABC>QZ9XYZ,QZ2KLM:hello"));
	EXPECT_EQ(base, crc("QZ1ABC>QZ9XYZ,QZ2KLM*,QZ3NOP-3:hello"));
	EXPECT_NE(base, crc("QZ1ABC>QZ9XYZ-1:hello"));
	EXPECT_NE(base, crc("QZ1ABC-1>QZ9XYZ:hello"));
	EXPECT_NE(base, crc("QZ9XYZ>QZ1ABC:hello")); // source and destination are not interchangeable
	EXPECT_NE(base, crc("QZ1ABC>QZ9XYZ:hellp"));

	// The same addresses and information received with another control byte: the offset of the
	// information decides, the control and PID bytes themselves do not enter.
	std::vector<unsigned char> i_frame = cat({address("QZ9XYZ", 0xE0), address("QZ1ABC", 0xE1),
											  bytes({0x10, 0xCF}) + "hello"});
	packet_ptr f = decode(i_frame);
	ASSERT_TRUE(f);
	EXPECT_EQ(base, ax25_dedupe_crc(f.get()));
}

TEST(MmCrc, IsTheFrameCheckSequenceOfThePackedFrame)
{
	packet_ptr p = parse("QZ1ABC-1>QZ9XYZ,QZ2KLM-2*,QZ3NOP:hello", 1);
	ASSERT_TRUE(p);
	EXPECT_EQ(fcs_calc(example_frame.data(), (int)example_frame.size()), ax25_m_m_crc(p.get()));
	unsigned short before = ax25_m_m_crc(p.get());
	// The last repeater's seventh byte goes from 0x61 to 0xE1 in the packed frame.
	ax25_set_h(p.get(), 3); // unlike the dedupe value, the path counts
	EXPECT_NE(before, ax25_m_m_crc(p.get()));
}

} // namespace
