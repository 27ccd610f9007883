// Fuzz target: the tone generator at any sample rate and bit rate that tonebake takes (8000 to
// 48000 samples a second, 100 to 10000 bits a second, no more bits than samples), with any tones
// below half the sample rate, AFSK, scrambled or plain baseband, mono or stereo. Its samples,
// caught by a stand-in for the audio sink, are checked against a model: every bit gets the samples
// its share of the bit clock gives it (its count always within one of rate / bit rate, the clock's
// remainder never a whole sample), the AFSK phase runs on from bit to bit without a jump, and
// baseband follows the line level (through the scrambler for G3RUH).
//
// Input: bytes 0-1 the sample rate, 2-3 the bit rate, 4 the modulation (bits 0-1: AFSK,
// scrambled, plain) and the channels (bit 2 stereo, bit 3 the right channel), 5 the amplitude,
// 6-7 and 8-9 the two tones; the rest are the line bits, least significant first.
#include "fuzz_check.h"

#include "audio_sink.h"
#include "gen_tone.h"
#include "modem_config.h"

#include <algorithm>
#include <cstdint>
#include <vector>

static std::vector<unsigned char> bytes;  // every byte handed to the sink

int audio_put(int c)
{
	bytes.push_back((unsigned char)(c & 0xFF));
	return c & 0xFF;
}

int audio_flush(void)
{
	return 0;
}

static unsigned u16(const uint8_t *p)
{
	return p[0] | p[1] << 8;
}

static int sample_at(size_t i)
{
	return (int16_t)(uint16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

// The ticks (2^-32 s) of 1 / per_sec, as the generator rounds them.
static int64_t ticks(double num, double per_sec)
{
	return (int64_t)(num * 4294967296.0 / per_sec + 0.5);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 10)
		return 0;
	const int rate = 8000 + (int)(u16(data) % 40001);
	int bit_rate = 100 + (int)(u16(data + 2) % 9901);
	if (bit_rate > rate)
		bit_rate = rate;
	const int code = data[4] & 3;
	const int modulation = code == 0 ? 0 : code == 1 ? 2 : 1;  // 1 stands for any other code
	const bool stereo = data[4] & 4;
	const int chan = stereo && (data[4] & 8) ? 1 : 0;
	const int amp = data[5] % 101;
	const int mark = (int)(u16(data + 6) % (unsigned)(rate / 2));
	const int space = (int)(u16(data + 8) % (unsigned)(rate / 2));

	modem_config m{};
	m.num_channels = stereo ? 2 : 1;
	m.samples_per_sec = rate;
	m.bits_per_sample = 16;
	for (int c = 0; c < MAX_CHANS; c++) {
		m.modulation[c] = modulation;
		m.mark_hz[c] = mark;
		m.space_hz[c] = space;
		m.bit_rate[c] = bit_rate;
	}
	gen_tone_init(&m, amp);

	const int64_t tps = gen_tone_ticks_per_sample(), tpb = gen_tone_ticks_per_bit(chan);
	FUZZ_CHECK(tps == ticks(1, rate) && tpb == ticks(1, bit_rate));
	FUZZ_CHECK(gen_tone_phase_step(chan, 0) == ticks(mark, rate));
	FUZZ_CHECK(gen_tone_phase_step(chan, 1) == ticks(space, rate));
	const int amp16 = amp * 32767 / 100;

	// About 100000 samples at most, so that an input stays quick.
	const size_t max_bits = (size_t)(100000.0 * bit_rate / rate) + 1;
	const size_t nbits = std::min((size - 10) * 8, max_bits);
	const int frame = stereo ? 2 : 1;       // samples of one frame in the sink
	const int side = stereo ? chan : 0;     // the channel's sample in its frame

	bytes.clear();
	int64_t acc = 0;       // the bit clock's remainder after each bit
	uint32_t phase = 0;    // the AFSK phase
	uint32_t lfsr = 0;     // the scrambler
	size_t frames_seen = 0;
	for (size_t k = 0; k < nbits; k++) {
		int dat = (data[10 + k / 8] >> (k % 8)) & 1;
		tone_gen_put_bit(chan, dat);
		FUZZ_CHECK(bytes.size() % (2 * (size_t)frame) == 0);
		const size_t frames_now = bytes.size() / (2 * (size_t)frame);
		const int64_t n = (int64_t)(frames_now - frames_seen);
		FUZZ_CHECK(n >= 1 && n >= tpb / tps && n <= tpb / tps + 1);
		acc += n * tps - tpb;
		FUZZ_CHECK(acc >= 0 && acc < tps);

		int level = dat;
		if (modulation == 2) {
			uint32_t x = (uint32_t)dat ^ ((lfsr >> 16) & 1) ^ ((lfsr >> 11) & 1);
			lfsr = (lfsr << 1) | x;
			level = (int)x;
		}
		const uint32_t step = (uint32_t)(dat ? gen_tone_phase_step(chan, 1) : gen_tone_phase_step(chan, 0));
		for (size_t f = frames_seen; f < frames_now; f++) {
			int want;
			if (modulation == 0) {
				phase += step;
				want = gen_tone_sine_entry((int)(phase >> 24));
			} else {
				want = level ? amp16 : -amp16;
			}
			FUZZ_CHECK(sample_at(f * (size_t)frame + (size_t)side) == want);
			if (stereo)
				FUZZ_CHECK(sample_at(f * (size_t)frame + (size_t)(1 - side)) == 0);
		}
		frames_seen = frames_now;
	}
	return 0;
}
