// Tone generator: line bits to 16-bit PCM samples (continuous-phase AFSK, scrambled or plain
// baseband), written byte by byte into the audio sink (audio_put).
#pragma once

#include "modem_config.h"

int gen_tone_init(struct modem_config *pconfig, int amp);
void tone_gen_put_bit(int chan, int dat);

// Read-only views of the state set by gen_tone_init, for checks from outside the module.
int gen_tone_sine_entry(int k);             // sine_table[k], k from 0 to 255
int gen_tone_ticks_per_sample(void);        // ticks (2^-32 s) in one sample
int gen_tone_ticks_per_bit(int chan);       // ticks in one bit of the channel
int gen_tone_phase_step(int chan, int dat); // phase step per sample for line level dat
