// Fuzz target: the line chain's bit side. Any frame bytes go through the HDLC bit sender (flags,
// zero-bit insertion, frame check sequence, NRZI) into a recorder of line levels standing in for
// the tone generator, and the tests' own HDLC receiver reads them back: every frame must come back
// whole, byte for byte, with a good frame check sequence, and each call must count the line bits
// it sent. The first byte shapes the run: bits 0-1 one to four frames (the rest of the input cut
// into that many), bits 2-5 the zero bits of the run-in, bits 6-7 the flags between two frames.
#include "fuzz_check.h"
#include "hdlc_receiver.h"

#include "audio_sink.h"
#include "gen_tone.h"
#include "hdlc_send.h"

#include <algorithm>
#include <cstdint>
#include <vector>

static std::vector<int> levels;  // line levels of the current input
static int last_level;           // the sender's level after the previous input (it carries over)
static int flushes;

void tone_gen_put_bit(int chan, int dat)
{
	FUZZ_CHECK(chan == 0);
	FUZZ_CHECK(dat == 0 || dat == 1);
	levels.push_back(dat);
}

int audio_flush(void)
{
	flushes++;
	return 0;
}

// A call's count of line bits against the levels it recorded.
static void check_bits(size_t before, int counted)
{
	FUZZ_CHECK(counted >= 0 && (size_t)counted == levels.size() - before);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const int frames = (data[0] & 3) + 1;
	const int zero_bits = (data[0] >> 2) & 15;
	const int between = data[0] >> 6;
	const uint8_t *bytes = data + 1;
	const size_t len = size - 1;

	levels.clear();
	flushes = 0;
	const int start = last_level;

	size_t before = levels.size();
	check_bits(before, hdlc_send_zero_bits(0, zero_bits));
	std::vector<std::vector<unsigned char>> sent;
	for (int f = 0; f < frames; f++) {
		size_t from = len * (size_t)f / (size_t)frames, to = len * (size_t)(f + 1) / (size_t)frames;
		sent.emplace_back(bytes + from, bytes + to);
		if (f > 0) {
			before = levels.size();
			check_bits(before, hdlc_send_flags(0, between, 0));
		}
		before = levels.size();
		int bits = hdlc_send_frame(0, bytes + from, (int)(to - from));
		check_bits(before, bits);
		// Two flags, the bytes and the FCS, and at most one inserted 0 for every five bits.
		const int data_bits = 8 * (int)(to - from) + 16;
		FUZZ_CHECK(bits >= 16 + data_bits && bits <= 16 + data_bits + data_bits / 5);
	}
	before = levels.size();
	check_bits(before, hdlc_send_flags(0, 2, 1));
	FUZZ_CHECK(flushes == 1);
	last_level = levels.back();

	std::vector<received_frame> got = hdlc_receive(nrzi_decode(levels, start));
	FUZZ_CHECK(got.size() == sent.size());
	for (size_t f = 0; f < sent.size(); f++) {
		const std::vector<unsigned char> &s = sent[f];
		const received_frame &r = got[f];
		FUZZ_CHECK(r.whole_bytes && r.fcs_ok);
		FUZZ_CHECK(r.bytes.size() == s.size() + 2);
		FUZZ_CHECK(std::equal(s.begin(), s.end(), r.bytes.begin()));
		const unsigned fcs = bitwise_fcs(s.data(), s.size());
		FUZZ_CHECK(r.bytes[s.size()] == (fcs & 0xFF) && r.bytes[s.size() + 1] == fcs >> 8);
	}
	return 0;
}
