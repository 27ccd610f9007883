// zarn's sample loop: opens and checks the input (a WAV file or standard input) before the chip is
// touched, and writes each sample into the running ring one lap ahead of the engine. Defined in
// zarn_play.cpp; called by zarnMain (and zarn-sim, for the standard descriptors).
#pragma once

#include "zarn_chain.h"
#include "zarn_failure.h"

// Puts /dev/null in place of any of the descriptors 0, 1 and 2 that is closed, so that no file
// opened later (the peripherals, an output) takes its number, and remembers that standard input
// was closed. Called first thing; a second call changes nothing.
void inputGuardStandardFds(void);

// Opens the input at path ('-' first: standard input) and reads its 44-byte header, before the
// chip is touched. False, with "Can't open PATH: reason" or "Can't read PATH: reason" on standard
// error, when it can't be opened or read (a folder, standard input closed).
bool inputOpen(const char *path);

// One warning on standard error when the header says something other than what will be played
// (16-bit mono PCM at rateHz): another format, another rate, or no WAV header at all. Nothing for a
// matching header or an input shorter than a header. After inputOpen.
void inputCheckHeader(const char *path, double rateHz);

// Plays the input at rate samples a second with the settings in force (settingsInForce) on the
// chip (Chip), then one lap of silence, and returns when every sample of the input has gone on the
// air: nothing failed at the end of the input. Takes the input that inputOpen opened; without one
// it opens path itself. Returns a failure when the input can't be opened (said already; the
// carrier stopped), when a read fails ("Can't read PATH: reason"; the lap of silence is then not
// played, the ring and the carrier left running), or when a check of the ring fails (ringCheck:
// the ring and the carrier stopped).
ZarnFailure playWav(const char *path, float rate);
