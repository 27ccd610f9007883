// The modem configuration of a run: the audio format and, per channel, the modulation, tones and
// bit rate. Filled by the driver, read by the WAV writer and the tone generator.
#pragma once

#define MAX_CHANS 2

// The codes of a channel's modulation (modem_config.modulation).
enum modem_modulation {
	MODEM_AFSK = 0,                // audio tones: mark_hz for line level 0, space_hz for 1
	MODEM_BASEBAND = 1,            // the line levels as they are; so is any code not named here
	MODEM_SCRAMBLED_BASEBAND = 2,  // the line levels through the scrambler (G3RUH mode)
};

// Audio and modem settings of one run; per-channel fields have an entry for channel 0 and 1.
struct modem_config {
	int num_channels;          // 1 (mono) or 2 (stereo)
	int samples_per_sec;       // samples per second in each channel
	int bits_per_sample;       // 8 or 16 in the header; the tone generator makes 16 only
	int modulation[MAX_CHANS]; // a modem_modulation code; any other: plain baseband
	int mark_hz[MAX_CHANS];    // tone of line level 0
	int space_hz[MAX_CHANS];   // tone of line level 1
	int bit_rate[MAX_CHANS];   // line bits per second
};
