// The WAV header's bytes: the canonical PCM header written field by field against bytes spelt out
// by hand, every number read back from where it was written, and the three kinds of the reading.
#include "wav_header.h"

#include <gtest/gtest.h>

#include <cstring>

// 1000 bytes of 16-bit mono at 44100 samples a second, each number spelt out little-endian.
static const unsigned char mono16[WAV_HEADER_SIZE] = {
	'R', 'I', 'F', 'F', 0x0C, 0x04, 0x00, 0x00,  // 36 + 1000 = 0x40C
	'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
	0x10, 0x00, 0x00, 0x00,                      // 16
	0x01, 0x00, 0x01, 0x00,                      // PCM, 1 channel
	0x44, 0xAC, 0x00, 0x00,                      // 44100
	0x88, 0x58, 0x01, 0x00,                      // 88200 bytes a second
	0x02, 0x00, 0x10, 0x00,                      // block 2, 16 bits
	'd', 'a', 't', 'a', 0xE8, 0x03, 0x00, 0x00,  // 1000
};

TEST(WavHeader, FillWritesTheCanonicalPcmHeaderByteForByte)
{
	unsigned char b[WAV_HEADER_SIZE];
	memset(b, 0xA5, sizeof b);
	wav_header_fill(b, 44100, 1, 16, 1000);
	EXPECT_EQ(0, memcmp(b, mono16, sizeof b));
}

struct pcm_case {
	uint32_t rate;
	uint16_t channels, bits;
	uint32_t data;
	uint32_t riff, byte_rate;
	uint16_t align;
};

TEST(WavHeader, PcmWorksOutTheDerivedNumbersInTheWidthOfTheirFields)
{
	const pcm_case cases[] = {
		{44100, 1, 16, 1000, 1036, 88200, 2},
		{8000, 2, 8, 0, 36, 16000, 2},
		{48000, 2, 16, 7, 43, 192000, 4},
		{22050, 1, 8, 0xFFFFFFFFu - 36, 0xFFFFFFFFu, 22050, 1},
		{22050, 1, 16, WAV_SIZE_UNKNOWN, 35, 44100, 2},          // 36 + 0xFFFFFFFF wraps
		{0xFFFFFFFFu, 2, 16, 0, 36, 0xFFFFFFFCu, 4},            // rate x 4 wraps
	};
	for (const pcm_case &c : cases) {
		wav_header h = wav_header_pcm(c.rate, c.channels, c.bits, c.data);
		SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " x " << c.bits << " bits");
		EXPECT_EQ(h.riff_size, c.riff);
		EXPECT_EQ(h.fmt_size, 16u);
		EXPECT_EQ(h.format, WAV_FORMAT_PCM);
		EXPECT_EQ(h.channels, c.channels);
		EXPECT_EQ(h.rate, c.rate);
		EXPECT_EQ(h.byte_rate, c.byte_rate);
		EXPECT_EQ(h.block_align, c.align);
		EXPECT_EQ(h.bits, c.bits);
		EXPECT_EQ(h.data_size, c.data);
	}
}

// Every byte of every number differs, so that a field put at the wrong offset, in the wrong order
// or too short reads back wrong.
TEST(WavHeader, EveryNumberReadsBackFromWhereItWasPut)
{
	wav_header h;
	h.riff_size = 0x04030201;
	h.fmt_size = 0x08070605;
	h.format = 0x0A09;
	h.channels = 0x0C0B;
	h.rate = 0x100F0E0D;
	h.byte_rate = 0x14131211;
	h.block_align = 0x1615;
	h.bits = 0x1817;
	h.data_size = 0x8C1B1A19;
	unsigned char b[WAV_HEADER_SIZE];
	wav_header_put(&h, b);
	EXPECT_EQ(0, memcmp(b, "RIFF", 4));
	EXPECT_EQ(0, memcmp(b + 8, "WAVEfmt ", 8));
	EXPECT_EQ(0, memcmp(b + 36, "data", 4));
	EXPECT_EQ(b[4], 0x01);
	EXPECT_EQ(b[7], 0x04);
	EXPECT_EQ(b[43], 0x8C);

	wav_header r;
	ASSERT_EQ(wav_header_get(b, &r), WAV_HEADER_CANONICAL);
	EXPECT_EQ(r.riff_size, h.riff_size);
	EXPECT_EQ(r.fmt_size, h.fmt_size);
	EXPECT_EQ(r.format, h.format);
	EXPECT_EQ(r.channels, h.channels);
	EXPECT_EQ(r.rate, h.rate);
	EXPECT_EQ(r.byte_rate, h.byte_rate);
	EXPECT_EQ(r.block_align, h.block_align);
	EXPECT_EQ(r.bits, h.bits);
	EXPECT_EQ(r.data_size, h.data_size);
}

struct kind_case {
	size_t at;          // where the hand-written header is spoilt
	const char *with;   // four bytes put there
	wav_header_kind kind;
};

TEST(WavHeader, GetTellsTheKindFromTheTagsAlone)
{
	const kind_case cases[] = {
		{0, "RIFX", WAV_HEADER_NONE},
		{8, "AVI ", WAV_HEADER_NONE},
		{12, "LIST", WAV_HEADER_OTHER},
		{12, "FMT ", WAV_HEADER_OTHER},
		{36, "fact", WAV_HEADER_CANONICAL},  // the data chunk's tag is not looked at
		{20, "\x03\x00\x02\x00", WAV_HEADER_CANONICAL},
	};
	for (const kind_case &c : cases) {
		SCOPED_TRACE(testing::Message() << "\"" << c.with << "\" at " << c.at);
		unsigned char b[WAV_HEADER_SIZE];
		memcpy(b, mono16, sizeof b);
		memcpy(b + c.at, c.with, 4);
		wav_header h;
		memset(&h, 0x5A, sizeof h);
		ASSERT_EQ(wav_header_get(b, &h), c.kind);
		if (c.kind != WAV_HEADER_CANONICAL) {
			EXPECT_EQ(h.rate, 0u);
			EXPECT_EQ(h.format, 0u);
			EXPECT_EQ(h.data_size, 0u);
		} else {
			EXPECT_EQ(h.rate, 44100u);
			EXPECT_EQ(h.data_size, 1000u);
		}
	}
	unsigned char b[WAV_HEADER_SIZE];
	memcpy(b, mono16, sizeof b);
	memcpy(b + 20, "\x03\x00\x02\x00", 4);
	wav_header h;
	wav_header_get(b, &h);
	EXPECT_EQ(h.format, 3u);
	EXPECT_EQ(h.channels, 2u);
}
