// The driver's shared record and the WAV writer: the audio settings of a run (read by the WAV
// writer and the tone generator) and the byte sink that the tone generator streams samples into.
#pragma once

#define MAX_CHANS 2

// Audio and modem settings of one run; per-channel fields have an entry for channel 0 and 1.
struct modem_config {
	int num_channels;          // 1 (mono) or 2 (stereo)
	int samples_per_sec;       // samples per second in each channel
	int bits_per_sample;       // 8 or 16 in the header; the tone generator makes 16 only
	int modulation[MAX_CHANS]; // 0 AFSK, 2 scrambled baseband, other: plain baseband
	int mark_hz[MAX_CHANS];    // tone of line level 0
	int space_hz[MAX_CHANS];   // tone of line level 1
	int bit_rate[MAX_CHANS];   // line bits per second
};

// Creates the file with a provisional header; 0 when ready, -1 after its messages.
int audio_file_open(const char *fname, struct modem_config *pa);
// Appends one byte (low 8 bits of c); the stream's result for it. Refuses (EOF) once a write has
// failed or the audio has reached the largest size the header's 32-bit fields can describe.
int audio_put(int c);
// End of a transmission: nothing to do for a file.
int audio_flush(void);
// Rewrites the header with the final sizes and closes; 0 when all audio and the header were
// written, -1 after its messages (lost audio leaves the provisional sizes 0 in the header).
int audio_file_close(void);
