// Stands in for the tone generator and the audio sink's flush under the HDLC bit sender's tests:
// records every line bit with its channel and counts the ends of transmission.
#include "fakes.h"

#include "audio_sink.h"
#include "gen_tone.h"

std::vector<line_bit> fake_line_bits;
int fake_flush_calls;

void tone_gen_put_bit(int chan, int dat)
{
	fake_line_bits.push_back({chan, dat});
}

int audio_flush(void)
{
	fake_flush_calls++;
	return 0;
}
