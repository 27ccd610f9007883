// zarn's sample loop: writes each sample of the input (zarn_input.h) into the running ring one lap
// ahead of the engine. Defined in zarn_play.cpp; called by zarnMain.
#pragma once

#include "zarn_chain.h"

// Plays the input at rate samples a second, then one lap of silence, and returns when every
// sample of the input has gone on the air: 0 at the end of the input, or the errno of a read that
// failed (the lap of silence is then not played). Takes the input that inputOpen opened; without
// one it opens path itself, and an input that can't be opened stops the carrier and ends the
// process with status 1.
int playWav(const char *path, float rate);
