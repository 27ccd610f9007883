// zarn-sim's AIR file (air_writer.h): the open file, its buffer, the samples written and the
// first failure, and its header.
#include "air_writer.h"

#include "wav_header.h"

#include <cerrno>
#include <cstdio>

static FILE *airFile;
static bool airFailed;
static int airErrno;  // the reason of the first failure
static uint64_t airSamples;
static unsigned char airBuf[8192];
static size_t airLen;
static double airRate;

// Marks the AIR as failed, keeping the reason of the first failure.
static void airFail(void)
{
	if (!airFailed)
		airErrno = errno;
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
	uint16_t u = (uint16_t)sample;
	airBuf[airLen++] = (unsigned char)(u & 0xFF);
	airBuf[airLen++] = (unsigned char)(u >> 8);
	if (airLen == sizeof airBuf)
		airFlush();
	airSamples++;
}

// The canonical header (wav_header.h), 16-bit signed mono PCM, its sizes clamped to what the
// header's fields hold.
static bool airWriteHeader(uint64_t samples)
{
	unsigned char h[WAV_HEADER_SIZE];
	uint64_t bytes = samples * 2;
	uint32_t data = bytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : (uint32_t)bytes;
	uint32_t rate = airRate >= 1.0 && airRate < 2147483647.0 ? (uint32_t)(airRate + 0.5) : 0;
	wav_header_fill(h, rate, 1, 16, data);
	return fseek(airFile, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, airFile) == sizeof h;
}

bool airWriterCreate(const char *path, double rate)
{
	airRate = rate;
	airFile = fopen(path, "wb");
	return airFile != nullptr && airWriteHeader(0);
}

bool airWriterFinish(void)
{
	airFlush();
	if (!airFailed && !airWriteHeader(airSamples))
		airFail();
	if (fclose(airFile) != 0)
		airFail();
	return !airFailed;
}

int airWriterError(void)
{
	return airErrno;
}
