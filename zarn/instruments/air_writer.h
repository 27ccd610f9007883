// zarn-sim's WAV files of received audio (the AIR, and the modelled radio's): a receiver's samples
// as a WAV file of 16-bit signed mono PCM at the receiver's rate, buffered behind a header written
// through at the start: with provisional sizes in a file, fixed at the end, or, on an output that
// can't seek (a pipe), the sizes of a stream of unknown length, which stay. A file takes samples up
// to the largest even size its header can describe. All state of one file lives in its AirWriter
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The largest number of bytes of samples that a file's header can describe: the riff size, 36 more,
// fits its 32 bits, in whole samples.
inline constexpr uint64_t AIR_BYTES_MAX = (0xFFFFFFFFull - 36) / 2 * 2;

struct AirWriter {
	FILE *file;
	bool failed;
	int err;  // the reason of the first failure
	uint64_t samples;
	uint64_t limit;  // a file's bytes of samples (0 before airWriterStart: AIR_BYTES_MAX)
	bool limitSet;
	bool stream;     // the output can't seek: its header stays a stream's
	bool dropped;    // samples came past the limit
	unsigned char buf[8192];
	size_t len;
	double rate;
};

// Starts the file on fd, open for writing at its start (and empty), with the header of an empty
// file, or that of a stream where fd can't seek. The header goes out at once; a failure to write it
// is kept, as any write's, for airWriterFinish.
void airWriterStart(AirWriter *w, int fd, double rate);
// Lowers the limit of a file's samples to bytes (an odd number to the sample below), for a rehearsal
// of the limit; a limit above AIR_BYTES_MAX stays AIR_BYTES_MAX.
void airWriterLimit(AirWriter *w, uint64_t bytes);
// One sample (ctx: the AirWriter; a receiver's put). Past the limit of a file, samples are dropped.
void airWriterPut(int16_t sample, void *ctx);
// The buffered samples, the final header of a file (after a failed write the header keeps its
// provisional sizes: it claims no sample it can't vouch for) and the close; false when a write
// failed, the reason of the first failure in airWriterError.
bool airWriterFinish(AirWriter *w);
int airWriterError(const AirWriter *w);
// Whether the output can't seek (its header is a stream's), and whether samples were dropped at
// the limit of a file (its header then describes the limit's bytes, all there).
bool airWriterIsStream(const AirWriter *w);
bool airWriterFull(const AirWriter *w);
// The limit of a file's samples, in bytes.
uint64_t airWriterLimitBytes(const AirWriter *w);
