// zarn's sample loop: reads the input (a WAV file or standard input) and writes each sample into
// the running ring one lap ahead of the engine. Defined in zarn_play.cpp; called by zarnMain.
#pragma once

#include "zarn_chain.h"

// Plays the input at path ('-' first: standard input) at rate samples a second, then one lap of
// silence, and returns when every sample of the input has gone on the air. An input that can't be
// opened stops the carrier and ends the process with status 1.
void playWav(const char *path, float rate);
