// Stands in for the audio sink under the tone generator's tests: keeps every byte handed over and
// counts the ends of transmission.
#include "fakes.h"

#include "audio_sink.h"

std::vector<unsigned char> fake_audio_bytes;
int fake_flush_calls;

int audio_put(int c)
{
	fake_audio_bytes.push_back((unsigned char)(c & 0xff));
	return c & 0xff;
}

int audio_flush(void)
{
	fake_flush_calls++;
	return 0;
}
