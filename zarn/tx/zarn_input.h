// zarn's input: the WAV file or standard input, opened and its header read before the chip is
// touched, the check of that header against what will be played, and the samples after it through
// a small buffer. Defined in zarn_input.cpp; called by zarnMain (and zarn-sim, for the standard
// descriptors) and by the sample loop (playWav).
#pragma once

#include <cstddef>
#include <cstdint>

// Puts /dev/null in place of any of the descriptors 0, 1 and 2 that is closed, so that no file
// opened later (the peripherals, an output) takes its number, and remembers that standard input
// was closed. Called first thing; a second call changes nothing.
void inputGuardStandardFds(void);

// Opens the input at path ('-' first: standard input) and reads its 44-byte header, before the
// chip is touched; where that is a WAV file's, walks its chunks to the data chunk (wav_walk, so
// bounded), reading and dropping what lies between (the same from a file and from standard input,
// which can't seek). False, with "Can't open PATH: reason" or "Can't read PATH: reason" on
// standard error, when it can't be opened or read (a folder, standard input closed).
bool inputOpen(const char *path);

// One warning on standard error when the header says something other than what will be played
// (16-bit mono PCM at rateHz): another format, another rate, or no WAV header at all; when a WAV
// file's audio does not begin at byte 44 (it names the byte, and the format when it differs); or
// when no data chunk was found (nothing is played). Nothing for a matching header with its audio
// at 44 or an input shorter than a header. After inputOpen.
void inputCheckHeader(const char *path, double rateHz);

// Whether inputOpen has opened an input that the sample loop has not taken yet; inputTake marks it
// taken (a later run opens its input anew).
bool inputIsOpen(void);
void inputTake(void);

// Runs before every read (or wait) of the sample loop's input, which may wait: the sample loop
// hands its written blocks to the engine there. nullptr for none (the default). Not run by
// inputOpen.
void inputBeforeRead(void (*hook)(void));

// Makes at least want bytes available unless the input ends or fails first (inputError).
bool inputFill(size_t want);
// Steps over the header, to the data chunk's audio in a WAV file (to byte 44 of anything else):
// false, and nothing to play, when the input is shorter than a header or a WAV file's data chunk
// was not found.
bool inputSkipHeader(void);
// The bytes of audio from where inputSkipHeader left the input to its end, for a regular file (a
// file named, or standard input redirected from one); -1 for anything else (a pipe, a terminal).
int64_t inputAudioBytes(void);
// Next signed 16-bit little-endian sample; false at the end of the input (an odd byte dropped) or
// when a read fails (inputError).
bool inputSample(int16_t *s);
// What inputSampleWithin found.
enum InputGot {
	INPUT_SAMPLE,  // a sample
	INPUT_LATE,    // none by the deadline (what came of one is kept for the next call)
	INPUT_END,     // the end of the input (an odd byte dropped), or a read that failed (inputError)
};
// The next sample as inputSample takes it, but waiting for the input (periphWaitInput) only until
// the time that deadline gives (periphClockNs; UINT64_MAX: as long as it takes), asked after the
// hook of inputBeforeRead and only when the buffer holds no whole sample. deadline nullptr: as
// long as it takes.
InputGot inputSampleWithin(int16_t *s, uint64_t (*deadline)(void));
// The errno of the read that failed; 0 while none has.
int inputError(void);
// Closes the input; standard input stays open, so that its number is not handed to a file opened
// later.
void inputClose(void);
