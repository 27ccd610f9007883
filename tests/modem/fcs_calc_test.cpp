// The frame check sequence: the standard check values, the residue of a frame with its FCS, chained
// seeds, and the compiled-in table against its generator polynomial.
#include "hdlc_receiver.h"

#include "fcs_calc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const unsigned char DIGITS[] = "123456789";

// Entry i of the byte table, read through crc16: from R = 0 one byte i leaves R = table[i].
unsigned table_entry(int i)
{
	unsigned char b = (unsigned char)i;
	return crc16(&b, 1, 0) ^ 0xffff;
}

TEST(FcsCalc, CheckValues)
{
	const unsigned char ff = 0xff;
	EXPECT_EQ(fcs_calc(DIGITS, 9), 0x906e);
	EXPECT_EQ(crc16(DIGITS, 9, 0xffff), 0x906e);
	EXPECT_EQ(fcs_calc(&ff, 1), 0xff00);
	EXPECT_EQ(fcs_calc(DIGITS, 0), 0x0000);
	EXPECT_EQ(fcs_calc(DIGITS, -5), 0x0000);
	EXPECT_EQ(crc16(DIGITS, 0, 0xffff), 0x0000);
	EXPECT_EQ(crc16(DIGITS, 0, 0x0000), 0xffff);
	EXPECT_EQ(crc16(DIGITS, -1, 0x1234), 0xedcb);
}

TEST(FcsCalc, ChainedSeedsAreNotOneRun)
{
	unsigned short first = crc16(DIGITS, 4, 0xffff);
	EXPECT_EQ(crc16(DIGITS + 4, 5, first), 0xa0e6);
}

TEST(FcsCalc, TableMatchesPolynomial)
{
	EXPECT_EQ(table_entry(0), 0x0000u);
	EXPECT_EQ(table_entry(1), 0x1189u);
	EXPECT_EQ(table_entry(2), 0x2312u);
	EXPECT_EQ(table_entry(3), 0x329bu);
	EXPECT_EQ(table_entry(255), 0x0f78u);
	for (int i = 0; i < 256; i++) {
		unsigned v = (unsigned)i;
		for (int k = 0; k < 8; k++)
			v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
		EXPECT_EQ(table_entry(i), v) << "entry " << i;
	}
}

TEST(FcsCalc, AgreesWithBitwiseCrcOnAnyBytes)
{
	// Bytes above 0x7F included: they index the table like any other value.
	std::vector<unsigned char> data;
	unsigned x = 99;
	for (int i = 0; i < 600; i++) {
		x = x * 1103515245u + 12345u;
		data.push_back((unsigned char)(x >> 16));
	}
	for (int i = 0x80; i <= 0xff; i++)
		data.push_back((unsigned char)i);
	for (size_t n : {size_t(1), size_t(2), size_t(7), size_t(300), data.size()}) {
		EXPECT_EQ(fcs_calc(data.data(), (int)n), bitwise_fcs(data.data(), n)) << n << " bytes";
		EXPECT_EQ(crc16(data.data(), (int)n, 0xffff), bitwise_fcs(data.data(), n)) << n << " bytes";
	}
	const unsigned char high[] = {0x80, 0xfe, 0xff};
	EXPECT_EQ(fcs_calc(high, 3), bitwise_fcs(high, 3));
}

TEST(FcsCalc, ResidueOfFrameWithItsFcs)
{
	const char *contents[] = {"", "123456789", "\x82\xa0\xa4\xa6\x40\x40\xe0\xff\x7f\x80", "A"};
	for (const char *c : contents) {
		std::vector<unsigned char> buf(c, c + strlen(c));
		unsigned short fcs = fcs_calc(buf.data(), (int)buf.size());
		buf.push_back((unsigned char)(fcs & 0xff));
		buf.push_back((unsigned char)(fcs >> 8));
		// crc16 complements at the end: undo it to see the register.
		EXPECT_EQ(crc16(buf.data(), (int)buf.size(), 0xffff) ^ 0xffff, 0xf0b8) << '"' << c << '"';
	}
}

} // namespace
