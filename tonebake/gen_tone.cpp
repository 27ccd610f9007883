// Tone generator: line bits to 16-bit PCM samples, continuous-phase AFSK or two-level baseband
// (scrambled for G3RUH modems), each byte into the audio sink (audio_put). State: a copy of the
// modem settings, phase, bit clock and scrambler per channel, set by gen_tone_init. Callers: the
// driver (gen_tone_init) and the HDLC bit sender (tone_gen_put_bit).
#include "gen_tone.h"

#include "audio_sink.h"
#include "fatal.h"

#include <cmath>
#include <cstdint>

#define TICKS_PER_SEC 4294967296.0 // a tick is 2^-32 second; 2^32 is also one cycle of phase

static struct modem_config modem;
static int amp16bit;
static int ticks_per_sample;
static int ticks_per_bit[MAX_CHANS];
static int f1_change_per_sample[MAX_CHANS];
static int f2_change_per_sample[MAX_CHANS];
static uint32_t tone_phase[MAX_CHANS];
static int bit_len_acc[MAX_CHANS];
static uint32_t lfsr[MAX_CHANS];
static short sine_table[256];

int gen_tone_init(struct modem_config *pconfig, int amp)
{
	modem = *pconfig;
	amp16bit = amp * 32767 / 100;
	ticks_per_sample = (int)(TICKS_PER_SEC / modem.samples_per_sec + 0.5);

	// A record that claims more channels than the state holds sets up only those it holds;
	// tone_gen_put_bit refuses it before the first sample.
	int nchan = modem.num_channels < MAX_CHANS ? modem.num_channels : MAX_CHANS;
	for (int chan = 0; chan < nchan; chan++) {
		tone_phase[chan] = 0;
		ticks_per_bit[chan] = (int)(TICKS_PER_SEC / modem.bit_rate[chan] + 0.5);
		f1_change_per_sample[chan] =
			(int)(modem.mark_hz[chan] * TICKS_PER_SEC / modem.samples_per_sec + 0.5);
		f2_change_per_sample[chan] =
			(int)(modem.space_hz[chan] * TICKS_PER_SEC / modem.samples_per_sec + 0.5);
	}
	for (int chan = 0; chan < nchan; chan++) {
		bit_len_acc[chan] = 0;
		lfsr[chan] = 0;
	}

	for (int k = 0; k < 256; k++) {
		double a = k * (1.0 / 256.0) * 2.0 * M_PI;
		double s = (k == 0 ? 0.0 : sin(a)) * 32767.0 * amp / 100.0;
		FATAL_ASSERT(s >= -32768 && s <= 32767);
		sine_table[k] = (short)s;
	}
	return 0;
}

// One sample, 16-bit two's complement, low byte first.
static void put_sample(int s)
{
	audio_put(s & 0xff);
	audio_put((s >> 8) & 0xff);
}

void tone_gen_put_bit(int chan, int dat)
{
	FATAL_ASSERT(chan >= 0 && chan < MAX_CHANS);

	int step = dat ? f2_change_per_sample[chan] : f1_change_per_sample[chan];

	// Scrambler 1 + x^12 + x^17: bit k of the register is the output of k + 1 bits earlier.
	if (modem.modulation[chan] == MODEM_SCRAMBLED_BASEBAND) {
		uint32_t x = (uint32_t)(dat & 1) ^ ((lfsr[chan] >> 16) & 1) ^ ((lfsr[chan] >> 11) & 1);
		lfsr[chan] = (lfsr[chan] << 1) | x;
		dat = (int)x;
	}

	do {
		int sam;
		if (modem.modulation[chan] == MODEM_AFSK) {
			tone_phase[chan] += (uint32_t)step;
			sam = sine_table[tone_phase[chan] >> 24];
		} else {
			sam = dat ? amp16bit : -amp16bit;
		}

		FATAL_ASSERT(modem.num_channels == 1 || modem.num_channels == 2);
		FATAL_ASSERT(modem.bits_per_sample == 16);

		// A stereo frame is left then right; the other channel's side stays silent.
		if (modem.num_channels == 1) {
			put_sample(sam);
		} else if (chan == 0) {
			put_sample(sam);
			put_sample(0);
		} else {
			put_sample(0);
			put_sample(sam);
		}

		bit_len_acc[chan] += ticks_per_sample;
	} while (bit_len_acc[chan] < ticks_per_bit[chan]);
	bit_len_acc[chan] -= ticks_per_bit[chan];
}

int gen_tone_sine_entry(int k)
{
	FATAL_ASSERT(k >= 0 && k < 256);
	return sine_table[k];
}

int gen_tone_ticks_per_sample(void)
{
	return ticks_per_sample;
}

int gen_tone_ticks_per_bit(int chan)
{
	FATAL_ASSERT(chan >= 0 && chan < MAX_CHANS);
	return ticks_per_bit[chan];
}

int gen_tone_phase_step(int chan, int dat)
{
	FATAL_ASSERT(chan >= 0 && chan < MAX_CHANS);
	return dat ? f2_change_per_sample[chan] : f1_change_per_sample[chan];
}
