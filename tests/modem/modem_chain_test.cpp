// The HDLC bit sender driving the real tone generator into a byte sink: the first samples of a
// transmission, and a scrambled baseband transmission read back by run lengths, a descrambler
// and an independent HDLC receiver.
#include "fakes.h"
#include "hdlc_receiver.h"

#include "gen_tone.h"
#include "hdlc_send.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

std::vector<int> samples()
{
	std::vector<int> v;
	for (size_t i = 0; i + 1 < fake_audio_bytes.size(); i += 2)
		v.push_back((int16_t)(fake_audio_bytes[i] | fake_audio_bytes[i + 1] << 8));
	return v;
}

// An AX.25 UI frame as packed: QZ1ABC-1>BEACON,QZ2KLM-2:Hi<0xFF>
const std::vector<unsigned char> FRAME = {
	0x84, 0x8a, 0x82, 0x86, 0x9e, 0x9c, 0x60, 0xa2, 0xb4, 0x62, 0x82, 0x84, 0x86, 0x62,
	0xa2, 0xb4, 0x64, 0x96, 0x98, 0x9a, 0x65, 0x03, 0xf0, 'H',  'i',  0xff,
};

// The sender's NRZI level lives on between tests: read it through plain baseband, where the
// sample's sign is the level, and bring it to 0.
void bring_level_to_zero()
{
	modem_config c = make_config(44100, 1200, 1);
	gen_tone_init(&c, 50);
	fake_audio_bytes.clear();
	hdlc_send_zero_bits(0, 1);
	if (samples().at(0) > 0)
		hdlc_send_zero_bits(0, 1);
	fake_audio_bytes.clear();
}

TEST(ModemChain, OneFlagAtTheDefaults)
{
	bring_level_to_zero();
	modem_config c = make_config(44100, 1200, 0);
	gen_tone_init(&c, 50);
	fake_flush_calls = 0;
	EXPECT_EQ(hdlc_send_flags(0, 1, 0), 8);
	EXPECT_EQ(fake_audio_bytes.size(), 588u);
	// The flag's first bit is a change to level 1: the 2200 Hz tone from one step past phase 0.
	std::vector<int> s = samples();
	EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + 5), (std::vector<int>{4755, 9433, 13159, 15556, 16378}));
	EXPECT_EQ(fake_flush_calls, 0);
	hdlc_send_flags(0, 2, 1);
	EXPECT_EQ(fake_flush_calls, 1);
}

TEST(ModemChain, ScrambledBasebandReadsBack)
{
	const int sps = 44100, rate = 9600;
	modem_config c = make_config(sps, rate, 2);
	gen_tone_init(&c, 50);
	fake_audio_bytes.clear();
	for (int rep = 0; rep < 2; rep++) {
		hdlc_send_flags(0, 8, 0);
		hdlc_send_frame(0, FRAME.data(), (int)FRAME.size());
		hdlc_send_flags(0, 2, 1);
	}

	// Line bits from the lengths of runs of one sign.
	std::vector<int> s = samples();
	std::vector<int> line;
	for (size_t i = 0; i < s.size();) {
		ASSERT_TRUE(s[i] == 16383 || s[i] == -16383) << s[i];
		size_t j = i;
		while (j < s.size() && s[j] == s[i])
			j++;
		long nbits = std::lround((double)(j - i) * rate / sps);
		ASSERT_GE(nbits, 1);
		line.insert(line.end(), nbits, s[i] > 0);
		i = j;
	}

	// Descramble (the generator's register started clear), then NRZI and HDLC.
	std::vector<int> levels;
	for (size_t n = 0; n < line.size(); n++)
		levels.push_back(line[n] ^ (n >= 12 ? line[n - 12] : 0) ^ (n >= 17 ? line[n - 17] : 0));
	std::vector<received_frame> got = hdlc_receive(nrzi_decode(levels, levels[0]));
	ASSERT_EQ(got.size(), 2u);
	for (const received_frame &f : got) {
		EXPECT_TRUE(f.whole_bytes);
		EXPECT_TRUE(f.fcs_ok);
		ASSERT_EQ(f.bytes.size(), FRAME.size() + 2);
		EXPECT_TRUE(std::equal(FRAME.begin(), FRAME.end(), f.bytes.begin()));
	}
}

} // namespace
