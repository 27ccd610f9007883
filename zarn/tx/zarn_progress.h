// zarn's progress line: when standard error is a terminal, one line on it that is rewritten about
// once a second (the time sent and, for a file, its length) and erased at the end. Defined in
// zarn_progress.cpp (state: its own descriptor of the terminal and what it last showed); driven by
// the sample loop (zarn_play.cpp). It never holds the loop up: it writes without blocking, through
// a descriptor of its own, so that a terminal that stalls costs a line, never a lap. When standard
// error is not a terminal it does nothing at all.
#pragma once

#include <cstdint>

// Begins the line for a run at rate samples a second of an input of lengthSeconds (negative: not
// known, as for a pipe). The line is erased at exit too, before the exit handlers that print.
void progressStart(double lengthSeconds, double rate);
// The input's samples sent so far, at nowNs (periphClockNs): rewrites the line when a second has
// gone by since it was last written.
void progressTick(uint64_t samples, uint64_t nowNs);
// Erases the line and closes the descriptor; nothing when there is none.
void progressEnd(void);
