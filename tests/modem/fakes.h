// Fakes of what the modem modules call, for unit tests that link one module alone: a line-bit
// recorder standing in for the tone generator, and a byte sink standing in for the WAV writer
// behind the audio sink's interface.
#pragma once

#include "audio_sink.h"
#include "modem_config.h"

#include <vector>

struct line_bit {
	int chan;
	int level;
};

// Filled by the fake tone_gen_put_bit (fake_line.cpp).
extern std::vector<line_bit> fake_line_bits;
// Calls of the fake audio_flush (both fakes define it: fake_line.cpp and fake_audio.cpp).
extern int fake_flush_calls;
// Every byte handed to the fake audio_put (fake_audio.cpp), low 8 bits.
extern std::vector<unsigned char> fake_audio_bytes;

// A mono 16-bit configuration with the same modem on both channels.
inline modem_config make_config(int sps, int rate, int modulation = 0, int mark = 1200, int space = 2200)
{
	modem_config c{};
	c.num_channels = 1;
	c.samples_per_sec = sps;
	c.bits_per_sample = 16;
	for (int i = 0; i < MAX_CHANS; i++) {
		c.modulation[i] = modulation;
		c.mark_hz[i] = mark;
		c.space_hz[i] = space;
		c.bit_rate[i] = rate;
	}
	return c;
}
