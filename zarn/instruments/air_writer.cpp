// zarn-sim's WAV files of received audio (air_writer.h): the open file, its buffer, the samples
// written and the first failure, and its header.
#include "air_writer.h"

#include "wav_header.h"

#include <cerrno>

// Marks the file as failed, keeping the reason of the first failure.
static void airFail(AirWriter *w)
{
	if (!w->failed)
		w->err = errno;
	w->failed = true;
}

static void airFlush(AirWriter *w)
{
	if (w->len > 0 && !w->failed && fwrite(w->buf, 1, w->len, w->file) != w->len)
		airFail(w);
	w->len = 0;
}

void airWriterPut(int16_t sample, void *ctx)
{
	AirWriter *w = (AirWriter *)ctx;
	uint16_t u = (uint16_t)sample;
	w->buf[w->len++] = (unsigned char)(u & 0xFF);
	w->buf[w->len++] = (unsigned char)(u >> 8);
	if (w->len == sizeof w->buf)
		airFlush(w);
	w->samples++;
}

// The canonical header (wav_header.h), 16-bit signed mono PCM, its sizes clamped to what the
// header's fields hold.
static bool airWriteHeader(AirWriter *w, uint64_t samples)
{
	unsigned char h[WAV_HEADER_SIZE];
	uint64_t bytes = samples * 2;
	uint32_t data = bytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : (uint32_t)bytes;
	uint32_t rate = w->rate >= 1.0 && w->rate < 2147483647.0 ? (uint32_t)(w->rate + 0.5) : 0;
	wav_header_fill(h, rate, 1, 16, data);
	return fseek(w->file, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, w->file) == sizeof h;
}

bool airWriterCreate(AirWriter *w, const char *path, double rate)
{
	*w = AirWriter{};
	w->rate = rate;
	w->file = fopen(path, "wb");
	return w->file != nullptr && airWriteHeader(w, 0);
}

bool airWriterFinish(AirWriter *w)
{
	airFlush(w);
	if (!w->failed && !airWriteHeader(w, w->samples))
		airFail(w);
	if (fclose(w->file) != 0)
		airFail(w);
	return !w->failed;
}

int airWriterError(const AirWriter *w)
{
	return w->err;
}
