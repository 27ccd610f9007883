// zarn-sim's AIR file: the receiver's samples as a WAV file of 16-bit signed mono PCM at the AIR
// rate, buffered, its header written with provisional sizes at the start and with the final ones
// at the end. One file per process (file-level state in air_writer.cpp).
#pragma once

#include <cstdint>

// Creates the file at path with the header of an empty file; false, errno set, when it can't.
bool airWriterCreate(const char *path, double rate);
// One sample (ctx unused: the receiver's put).
void airWriterPut(int16_t sample, void *ctx);
// The buffered samples, the final header (after a failed write the header keeps its provisional
// sizes: it claims no sample it can't vouch for) and the close; false when a write failed, the
// reason of the first failure in airWriterError.
bool airWriterFinish(void);
int airWriterError(void);
