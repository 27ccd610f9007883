// zarn-sim's AIR file (air_writer.h): the open file, its buffer, the samples written, the limit of
// a file's size and whether it was reached, the first failure, and its header.
#include "air_writer.h"

#include "wav_header.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

static FILE *airFile;
static bool airFailed;
static int airErrno;  // the reason of the first failure
static uint64_t airSamples;
static uint64_t airLimit = AIR_BYTES_MAX;  // a file's bytes of samples
static bool airStream;                     // the output can't seek: its header stays a stream's
static bool airDropped;                    // samples came past the limit
static unsigned char airBuf[8192];
static size_t airLen;
static double airRate;

// Marks the AIR as failed, keeping the reason of the first failure.
static void airFail(void)
{
	if (!airFailed)
		airErrno = errno != 0 ? errno : EIO;
	airFailed = true;
}

static void airFlush(void)
{
	if (airLen > 0 && !airFailed && fwrite(airBuf, 1, airLen, airFile) != airLen)
		airFail();
	airLen = 0;
}

void airWriterPut(int16_t sample, void *)
{
	if (!airStream && (airSamples + 1) * 2 > airLimit) {
		airDropped = true;
		return;
	}
	uint16_t u = (uint16_t)sample;
	airBuf[airLen++] = (unsigned char)(u & 0xFF);
	airBuf[airLen++] = (unsigned char)(u >> 8);
	if (airLen == sizeof airBuf)
		airFlush();
	airSamples++;
}

// The canonical header (wav_header.h), 16-bit signed mono PCM: in a file the sizes of the samples
// given (within the limit, which the header holds), on a stream those of unknown length. Written
// through to the file.
static bool airWriteHeader(uint64_t samples)
{
	uint32_t rate = airRate >= 1.0 && airRate < 2147483647.0 ? (uint32_t)(airRate + 0.5) : 0;
	wav_header h = wav_header_pcm(rate, 1, 16, (uint32_t)(samples * 2));
	if (airStream)
		h.riff_size = h.data_size = WAV_SIZE_UNKNOWN;
	unsigned char b[WAV_HEADER_SIZE];
	wav_header_put(&h, b);
	return (airStream || fseek(airFile, 0, SEEK_SET) == 0) && fwrite(b, 1, sizeof b, airFile) == sizeof b &&
	       fflush(airFile) == 0;
}

void airWriterStart(int fd, double rate)
{
	airRate = rate;
	airStream = lseek(fd, 0, SEEK_CUR) == -1 && errno == ESPIPE;
	airFile = fdopen(fd, "wb");
	if (airFile == nullptr) {
		airFail();
		close(fd);
		return;
	}
	if (!airWriteHeader(0))
		airFail();
}

void airWriterLimit(uint64_t bytes)
{
	airLimit = (bytes < AIR_BYTES_MAX ? bytes : AIR_BYTES_MAX) / 2 * 2;
}

bool airWriterFinish(void)
{
	if (airFile == nullptr)
		return false;
	airFlush();
	if (!airFailed && !airStream && !airWriteHeader(airSamples))
		airFail();
	if (fclose(airFile) != 0)
		airFail();
	airFile = nullptr;
	return !airFailed;
}

int airWriterError(void)
{
	return airErrno;
}

bool airWriterIsStream(void)
{
	return airStream;
}

bool airWriterFull(void)
{
	return airDropped;
}

uint64_t airWriterLimitBytes(void)
{
	return airLimit;
}
