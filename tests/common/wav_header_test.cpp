// The WAV header's bytes: the canonical PCM header written field by field against bytes spelt out
// by hand, every number read back from where it was written, and the three kinds of the reading.
#include "wav_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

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

// ---- The walk of the chunks to the data chunk ----

using namespace std::string_literals;

// A file of RIFF, its size, WAVE and the chunks given as id and body (each padded to even).
static std::string riffFile(std::initializer_list<std::pair<std::string, std::string>> chunks)
{
	std::string f = std::string("RIFF") + std::string(4, '\0') + "WAVE";
	for (const auto &[id, body] : chunks) {
		uint32_t n = (uint32_t)body.size();
		f += id;
		f += std::string{(char)(n & 0xFF), (char)(n >> 8 & 0xFF), (char)(n >> 16 & 0xFF), (char)(n >> 24)};
		f += body;
		if (n & 1)
			f += '\0';
	}
	return f;
}

static std::string fmtBody(size_t bytes)
{
	std::string b(reinterpret_cast<const char *>(mono16) + 20, 16);
	return b + std::string(bytes - 16, '\0');
}

TEST(WavWalk, FindsTheDataChunkPastEveryCommonLayout)
{
	const std::string audio = "\x11\x22\x33\x44";
	const struct {
		const char *name;
		std::string file;
		uint64_t audioAt;  // 0: no data chunk
		bool fmt;
	} cases[] = {
		{"canonical", std::string(reinterpret_cast<const char *>(mono16), 44) + audio, 44, true},
		{"fmt of 18", riffFile({{"fmt ", fmtBody(18)}, {"data", audio}}), 46, true},
		{"fmt of 40 (extensible)", riffFile({{"fmt ", fmtBody(40)}, {"data", audio}}), 68, true},
		{"LIST before data", riffFile({{"fmt ", fmtBody(16)}, {"LIST", "INFOISFT\x05\0\0\0abcde"s}, {"data", audio}}),
		 36 + 8 + 18 + 8, true},
		{"fact, odd JUNK padded", riffFile({{"fmt ", fmtBody(16)}, {"fact", "\4\0\0\0"s}, {"JUNK", "xyz"}, {"data", audio}}),
		 36 + 12 + 12 + 8, true},
		{"data before fmt", riffFile({{"data", audio}, {"fmt ", fmtBody(16)}}), 20, false},
		{"ends before data", riffFile({{"fmt ", fmtBody(16)}, {"LIST", "abcd"}}), 0, true},
		{"an id that is not text", riffFile({{"fmt ", fmtBody(16)}, {std::string("\x01\x02\x03\x04", 4), "ab"},
						      {"data", audio}}), 0, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const auto *bytes = reinterpret_cast<const unsigned char *>(c.file.data());
		struct wav_walk w;
		wav_walk_begin(&w);
		enum wav_walk_step step = wav_walk_bytes(&w, bytes, c.file.size());
		if (c.audioAt == 0) {
			EXPECT_EQ(step, WAV_WALK_LOST);
			continue;
		}
		ASSERT_EQ(step, WAV_WALK_DATA);
		EXPECT_EQ(w.at + 8, c.audioAt);
		EXPECT_EQ(0, memcmp(bytes + c.audioAt, audio.data(), audio.size()));
		EXPECT_EQ(w.fmt_body != 0, c.fmt);
		if (c.fmt) {
			EXPECT_EQ(w.fmt_body, 20u);
			struct wav_header h;
			wav_fmt_get(bytes + w.fmt_body, &h);
			EXPECT_EQ(h.format, WAV_FORMAT_PCM);
			EXPECT_EQ(h.channels, 1);
			EXPECT_EQ(h.rate, 44100u);
			EXPECT_EQ(h.bits, 16);
		}
		// Once ended, the walk gives the same answer and stays where it stopped.
		uint64_t at = w.at;
		EXPECT_EQ(wav_walk_chunk(&w, bytes), WAV_WALK_DATA);
		EXPECT_EQ(w.at, at);
	}
}

TEST(WavWalk, IsBoundedInChunksAndInBytes)
{
	// As many empty chunks as the bound allows, then data: lost at the bound, found one below it.
	for (uint32_t empties : {WAV_WALK_MAX_CHUNKS - 1, WAV_WALK_MAX_CHUNKS}) {
		std::string f = riffFile({});
		for (uint32_t k = 0; k < empties; k++)
			f += std::string("JUNK") + std::string(4, '\0');
		f += std::string("data") + std::string(4, '\0');
		struct wav_walk w;
		wav_walk_begin(&w);
		EXPECT_EQ(wav_walk_bytes(&w, reinterpret_cast<const unsigned char *>(f.data()), f.size()),
			  empties < WAV_WALK_MAX_CHUNKS ? WAV_WALK_DATA : WAV_WALK_LOST) << empties;
	}
	// A chunk that claims 4 GiB: the next header would lie past the bound, and is never asked for.
	struct wav_walk w;
	wav_walk_begin(&w);
	const unsigned char huge[8] = {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF};
	ASSERT_EQ(wav_walk_chunk(&w, huge), WAV_WALK_NEXT);
	EXPECT_EQ(w.at, WAV_WALK_FIRST + 8 + 0xFFFFFFFFull + 1);  // the odd size padded
	const unsigned char data[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
	EXPECT_EQ(wav_walk_chunk(&w, data), WAV_WALK_LOST);
	// A data chunk whose header ends exactly at the bound is still found.
	wav_walk_begin(&w);
	const uint32_t fill = (uint32_t)(WAV_WALK_MAX_BYTES - 8 - WAV_WALK_FIRST - 8);
	const unsigned char big[8] = {'J', 'U', 'N', 'K', (unsigned char)(fill & 0xFF), (unsigned char)(fill >> 8 & 0xFF),
				      (unsigned char)(fill >> 16 & 0xFF), (unsigned char)(fill >> 24)};
	ASSERT_EQ(wav_walk_chunk(&w, big), WAV_WALK_NEXT);
	EXPECT_EQ(w.at + 8, WAV_WALK_MAX_BYTES);
	EXPECT_EQ(wav_walk_chunk(&w, data), WAV_WALK_DATA);
}
