// The HDLC bit sender against a recorder of line bits: flag and frame level sequences, zero-bit
// insertion, the NRZI level carried between calls, and frames read back by an independent receiver.
#include "fakes.h"
#include "hdlc_receiver.h"

#include "hdlc_send.h"

#include <gtest/gtest.h>

namespace {

const std::vector<int> FLAG_FROM_0 = {1, 1, 1, 1, 1, 1, 1, 0};

class HdlcSend : public ::testing::Test {
protected:
	// The sender's NRZI level lives on between tests; bring it to 0 (one zero bit changes it)
	// and start each test with an empty record.
	void SetUp() override
	{
		if (!fake_line_bits.empty() && fake_line_bits.back().level == 1)
			hdlc_send_zero_bits(0, 1);
		ASSERT_TRUE(fake_line_bits.empty() || fake_line_bits.back().level == 0);
		fake_line_bits.clear();
		fake_flush_calls = 0;
	}

	static std::vector<int> levels()
	{
		std::vector<int> v;
		for (const line_bit &b : fake_line_bits)
			v.push_back(b.level);
		return v;
	}
};

TEST_F(HdlcSend, OneFlagFromLevelZero)
{
	EXPECT_EQ(hdlc_send_flags(0, 1, 0), 8);
	EXPECT_EQ(levels(), FLAG_FROM_0);
	EXPECT_EQ(fake_flush_calls, 0);
}

TEST_F(HdlcSend, FlagCountsAndFinish)
{
	struct {
		int flags, finish, bits, flushes;
	} cases[] = {
		{0, 0, 0, 0}, {-3, 0, 0, 0}, {0, 1, 0, 1}, {-1, 1, 0, 1}, {8, 0, 64, 0}, {2, 1, 16, 1}, {3, 7, 24, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "flags " << c.flags << " finish " << c.finish);
		fake_line_bits.clear();
		fake_flush_calls = 0;
		EXPECT_EQ(hdlc_send_flags(0, c.flags, c.finish), c.bits);
		ASSERT_EQ((int)fake_line_bits.size(), c.bits);
		EXPECT_EQ(fake_flush_calls, c.flushes);
		// Flags leave the level where it was: every flag from 0 reads the same.
		for (int i = 0; i < c.bits; i++)
			EXPECT_EQ(fake_line_bits[i].level, FLAG_FROM_0[i % 8]) << "bit " << i;
	}
}

TEST_F(HdlcSend, FrameOfOneByteFF)
{
	const unsigned char frame[] = {0xff};
	const std::vector<int> expect = {
		1, 1, 1, 1, 1, 1, 1, 0, // opening flag
		0, 0, 0, 0, 0,          // five 1 bits
		1,                      // inserted 0
		1, 1, 1,                // last three 1 bits
		0, 1, 0, 1, 0, 1, 0, 1, // FCS low byte 0x00
		1, 1, 1, 1, 1,          // FCS high byte 0xFF: five 1 bits
		0,                      // inserted 0
		0, 0, 0,                // its last three 1 bits
		1, 1, 1, 1, 1, 1, 1, 0, // closing flag
	};
	EXPECT_EQ(hdlc_send_frame(0, frame, 1), 42);
	EXPECT_EQ(levels(), expect);
}

TEST_F(HdlcSend, EmptyFrameIsFlagFcsZeroFlag)
{
	std::vector<int> expect = FLAG_FROM_0;
	for (int i = 0; i < 16; i++)
		expect.push_back(i % 2 == 0 ? 1 : 0); // 0x0000: sixteen changes of level
	expect.insert(expect.end(), FLAG_FROM_0.begin(), FLAG_FROM_0.end());

	for (int len : {0, -4}) {
		SCOPED_TRACE(testing::Message() << "length " << len);
		fake_line_bits.clear();
		EXPECT_EQ(hdlc_send_frame(0, nullptr, len), 32);
		EXPECT_EQ(levels(), expect);
	}
}

TEST_F(HdlcSend, StuffingRunsAcrossBytes)
{
	// 0xE0 ends with three 1 bits, 0x03 starts with two: the 0 goes in after bit 1 of 0x03.
	const unsigned char frame[] = {0xe0, 0x03};
	int n = hdlc_send_frame(0, frame, 2);
	ASSERT_EQ(n, (int)fake_line_bits.size());
	std::vector<int> bits = nrzi_decode(levels(), 0);
	std::vector<int> data(bits.begin() + 8, bits.begin() + 25);
	EXPECT_EQ(data, (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
	// FCS 0xD445 goes out as 1010 0010 0010 1011 with no run of five: 8 + 17 + 16 + 8.
	EXPECT_EQ(n, 49);
}

TEST_F(HdlcSend, FramesReadBackByReceiver)
{
	std::vector<std::vector<unsigned char>> frames = {
		{},
		{0xff},
		{0x7e},
		{0x7e, 0x7e, 0x7e},
		std::vector<unsigned char>(40, 0xff),
		{0x00, 0x1f, 0xf8, 0x3e, 0x7c, 0xfc, 0x3f},
		{0xe0, 0x03},
	};
	std::vector<unsigned char> every_byte;
	for (int i = 0; i < 256; i++)
		every_byte.push_back((unsigned char)i);
	frames.push_back(every_byte);
	std::vector<unsigned char> long_frame;
	unsigned x = 12345;
	for (int i = 0; i < 2123; i++) {
		x = x * 1103515245u + 12345u;
		long_frame.push_back((unsigned char)(x >> 16));
	}
	frames.push_back(long_frame);

	for (size_t k = 0; k < frames.size(); k++) {
		SCOPED_TRACE(testing::Message() << "frame " << k << ", " << frames[k].size() << " bytes");
		const std::vector<unsigned char> &f = frames[k];
		int start = fake_line_bits.empty() ? 0 : fake_line_bits.back().level;
		fake_line_bits.clear();
		int n = hdlc_send_frame(1, f.data(), (int)f.size());
		ASSERT_EQ(n, (int)fake_line_bits.size());
		for (const line_bit &b : fake_line_bits)
			ASSERT_EQ(b.chan, 1);

		std::vector<int> bits = nrzi_decode(levels(), start);
		std::vector<received_frame> got = hdlc_receive(bits);
		ASSERT_EQ(got.size(), 1u);
		EXPECT_TRUE(got[0].whole_bytes);
		EXPECT_TRUE(got[0].fcs_ok);
		ASSERT_EQ(got[0].bytes.size(), f.size() + 2);
		EXPECT_TRUE(std::equal(f.begin(), f.end(), got[0].bytes.begin()));
	}
}

TEST_F(HdlcSend, LevelCarriesIntoNextRepetition)
{
	// One repetition as the frame run sends it, with a frame that leaves the level at 1.
	const unsigned char frame[] = {0xe0, 0x03};
	hdlc_send_flags(0, 8, 0);
	hdlc_send_frame(0, frame, 2);
	hdlc_send_flags(0, 2, 1);
	int end_level = fake_line_bits.back().level;
	ASSERT_EQ(end_level, 1);
	size_t first = fake_line_bits.size();

	hdlc_send_flags(0, 8, 0);
	hdlc_send_frame(0, frame, 2);
	hdlc_send_flags(0, 2, 1);
	EXPECT_EQ(fake_flush_calls, 2);
	std::vector<int> second;
	for (size_t i = first; i < first + 8; i++)
		second.push_back(fake_line_bits[i].level);
	EXPECT_EQ(second, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1}));

	// Both repetitions read back whole, with the second decoded from where the first ended.
	std::vector<int> all = levels();
	struct {
		std::vector<int> levels;
		int start;
	} parts[] = {
		{std::vector<int>(all.begin(), all.begin() + first), 0},
		{std::vector<int>(all.begin() + first, all.end()), end_level},
	};
	for (const auto &part : parts) {
		std::vector<received_frame> got = hdlc_receive(nrzi_decode(part.levels, part.start));
		ASSERT_EQ(got.size(), 1u);
		EXPECT_TRUE(got[0].fcs_ok);
		EXPECT_EQ(got[0].bytes, (std::vector<unsigned char>{0xe0, 0x03, 0x45, 0xd4}));
	}
}

TEST_F(HdlcSend, ZeroBits)
{
	EXPECT_EQ(hdlc_send_zero_bits(0, 12), 12);
	EXPECT_EQ(levels(), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));

	for (int n : {0, -1, -12000}) {
		fake_line_bits.clear();
		EXPECT_EQ(hdlc_send_zero_bits(0, n), 0) << n;
		EXPECT_TRUE(fake_line_bits.empty()) << n;
	}

	// The count is of this call only, and an odd run leaves the level changed for the flags.
	const unsigned char frame[] = {0xff};
	EXPECT_EQ(hdlc_send_frame(0, frame, 1), 42);
	fake_line_bits.clear();
	EXPECT_EQ(hdlc_send_zero_bits(1, 3), 3);
	EXPECT_EQ(fake_line_bits[0].chan, 1);
	EXPECT_EQ(levels(), (std::vector<int>{1, 0, 1}));
	fake_line_bits.clear();
	hdlc_send_flags(0, 1, 0);
	EXPECT_EQ(levels(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 1}));
	EXPECT_EQ(fake_flush_calls, 0);
}

} // namespace
