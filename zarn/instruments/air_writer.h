// zarn-sim's AIR file: the receiver's samples as a WAV file of 16-bit signed mono PCM at the AIR
// rate, buffered behind a header written through at the start: with provisional sizes in a file,
// fixed at the end, or, on an output that can't seek (a pipe), the sizes of a stream of unknown
// length, which stay. A file takes samples up to the largest even size its header can describe.
// One file per process (file-level state in air_writer.cpp).
#pragma once

#include <cstdint>

// The largest number of bytes of samples that a file's header can describe: the riff size, 36 more,
// fits its 32 bits, in whole samples.
inline constexpr uint64_t AIR_BYTES_MAX = (0xFFFFFFFFull - 36) / 2 * 2;

// Starts the AIR on fd, open for writing at its start (and empty), with the header of an empty
// file, or that of a stream where fd can't seek. The header goes out at once; a failure to write it
// is kept, as any write's, for airWriterFinish.
void airWriterStart(int fd, double rate);
// Lowers the limit of a file's samples to bytes (an odd number to the sample below), for a rehearsal
// of the limit; a limit above AIR_BYTES_MAX stays AIR_BYTES_MAX.
void airWriterLimit(uint64_t bytes);
// One sample (ctx unused: the receiver's put). Past the limit of a file, samples are dropped.
void airWriterPut(int16_t sample, void *ctx);
// The buffered samples, the final header of a file (after a failed write the header keeps its
// provisional sizes: it claims no sample it can't vouch for) and the close; false when a write
// failed, the reason of the first failure in airWriterError.
bool airWriterFinish(void);
int airWriterError(void);
// Whether the output can't seek (its header is a stream's), and whether samples were dropped at
// the limit of a file (its header then describes the limit's bytes, all there).
bool airWriterIsStream(void);
bool airWriterFull(void);
// The limit of a file's samples, in bytes.
uint64_t airWriterLimitBytes(void);
