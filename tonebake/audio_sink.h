// The audio sink: where the tone generator puts the bytes of its samples and where the HDLC bit
// sender marks the end of a transmission. The WAV writer (wav_writer.cpp) is the sink of the
// program; unit tests link fakes in its place.
#pragma once

// Appends one byte (low 8 bits of c); the byte, or EOF when the sink takes no more.
int audio_put(int c);
// End of a transmission; 0.
int audio_flush(void);
