// tonebake's WAV writer, as the driver sees it: the file's opening with a provisional header, the
// account of the audio taken so far, and the closing with the final sizes. Defined in
// wav_writer.cpp; its byte side is the audio sink (audio_sink.h), which the tone generator and the
// HDLC bit sender call.
#pragma once

#include "audio_sink.h"
#include "modem_config.h"

#include <cstdint>

// Creates the file with a provisional header (sizes 0, or 0xFFFFFFFF on an output that can't
// seek); 0 when ready, -1 after its messages. Zero fields of the configuration take their defaults
// (1 channel, 44100 samples/s, 16 bits) and are written back.
int audio_file_open(const char *fname, struct modem_config *pa);

// Why audio_put refuses bytes, if it does.
enum audio_file_stop {
	AUDIO_FILE_TAKING = 0,   // every byte so far went to the stream
	AUDIO_FILE_WRITE_FAILED, // a write failed; the error is reported at the close
	AUDIO_FILE_FULL,         // the audio reached the largest size the header's sizes can describe
};

struct audio_file_tally {
	uint32_t bytes;            // audio bytes written after the header
	enum audio_file_stop stop; // whether audio_put still takes bytes
};

// The audio so far.
struct audio_file_tally audio_file_tally(void);

// Rewrites the header with the final sizes and closes; 0 when all audio and the header were
// written, -1 after its messages (lost audio leaves the provisional sizes in the header). An output
// that can't seek keeps its provisional header, with a warning, and gives 0 when all audio went.
int audio_file_close(void);
