// zarn-sim's AIR file (air_writer.h): the open file, its buffer, the samples written and the
// first failure, and the canonical 44-byte header's little-endian fields.
#include "air_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

static void put32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
	p[2] = (unsigned char)(v >> 16);
	p[3] = (unsigned char)(v >> 24);
}

// The canonical 44-byte header, little-endian, 16-bit signed mono PCM:
//   0 "RIFF"  4 36 + data bytes  8 "WAVE"
//  12 "fmt "  16 16  20 1 (PCM)  22 1 channel  24 rate  28 rate x 2  32 block 2  34 16 bits
//  36 "data"  40 data bytes
static bool airWriteHeader(uint64_t samples)
{
	unsigned char h[44];
	uint64_t bytes = samples * 2;
	uint32_t data = bytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : (uint32_t)bytes;
	uint32_t rate = airRate >= 1.0 && airRate < 2147483647.0 ? (uint32_t)(airRate + 0.5) : 0;
	memcpy(h, "RIFF", 4);
	put32(h + 4, 36 + data);
	memcpy(h + 8, "WAVEfmt ", 8);
	put32(h + 16, 16);
	h[20] = 1; h[21] = 0;
	h[22] = 1; h[23] = 0;
	put32(h + 24, rate);
	put32(h + 28, rate * 2);
	h[32] = 2; h[33] = 0;
	h[34] = 16; h[35] = 0;
	memcpy(h + 36, "data", 4);
	put32(h + 40, data);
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
