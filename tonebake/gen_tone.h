// Tone generator: line bits to 16-bit PCM samples (continuous-phase AFSK, scrambled or plain
// baseband), written byte by byte through audio_put.
#pragma once

#include "tonebake.h"

int gen_tone_init(struct modem_config *pconfig, int amp);
void tone_gen_put_bit(int chan, int dat);
