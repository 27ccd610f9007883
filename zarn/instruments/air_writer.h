// zarn-sim's WAV files of received audio (the AIR, and the modelled radio's): a receiver's samples
// as a WAV file of 16-bit signed mono PCM at the receiver's rate, buffered, its header written with
// provisional sizes at the start and with the final ones at the end. All state of one file lives
// in its AirWriter record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct AirWriter {
	FILE *file;
	bool failed;
	int err;  // the reason of the first failure
	uint64_t samples;
	unsigned char buf[8192];
	size_t len;
	double rate;
};

// Creates the file at path with the header of an empty file; false, errno set, when it can't.
bool airWriterCreate(AirWriter *w, const char *path, double rate);
// One sample (ctx: the AirWriter; a receiver's put).
void airWriterPut(int16_t sample, void *ctx);
// The buffered samples, the final header (after a failed write the header keeps its provisional
// sizes: it claims no sample it can't vouch for) and the close; false when a write failed, the
// reason of the first failure in airWriterError.
bool airWriterFinish(AirWriter *w);
int airWriterError(const AirWriter *w);
