// zarn-sim's WAV files of received audio (air_writer.h): per file, the open file, its buffer, the
// samples written, the limit of a file's size and whether it was reached, the first failure, and
// its header.
#include "air_writer.h"

#include "wav_header.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

// Marks the file as failed, keeping the reason of the first failure.
static void airFail(AirWriter *w)
{
	if (!w->failed)
		w->err = errno != 0 ? errno : EIO;
	w->failed = true;
}

static void airFlush(AirWriter *w)
{
	if (w->len > 0 && !w->failed && fwrite(w->buf, 1, w->len, w->file) != w->len)
		airFail(w);
	w->len = 0;
}

static uint64_t limitOf(const AirWriter *w)
{
	return w->limitSet ? w->limit : AIR_BYTES_MAX;
}

void airWriterPut(int16_t sample, void *ctx)
{
	AirWriter *w = (AirWriter *)ctx;
	if (!w->stream && (w->samples + 1) * 2 > limitOf(w)) {
		w->dropped = true;
		return;
	}
	uint16_t u = (uint16_t)sample;
	w->buf[w->len++] = (unsigned char)(u & 0xFF);
	w->buf[w->len++] = (unsigned char)(u >> 8);
	if (w->len == sizeof w->buf)
		airFlush(w);
	w->samples++;
}

// The canonical header (wav_header.h), 16-bit signed mono PCM: in a file the sizes of the samples
// given (within the limit, which the header holds), on a stream those of unknown length. Written
// through to the file.
static bool airWriteHeader(AirWriter *w, uint64_t samples)
{
	uint32_t rate = w->rate >= 1.0 && w->rate < 2147483647.0 ? (uint32_t)(w->rate + 0.5) : 0;
	wav_header h = wav_header_pcm(rate, 1, 16, (uint32_t)(samples * 2));
	if (w->stream)
		h.riff_size = h.data_size = WAV_SIZE_UNKNOWN;
	unsigned char b[WAV_HEADER_SIZE];
	wav_header_put(&h, b);
	return (w->stream || fseek(w->file, 0, SEEK_SET) == 0) && fwrite(b, 1, sizeof b, w->file) == sizeof b &&
	       fflush(w->file) == 0;
}

void airWriterStart(AirWriter *w, int fd, double rate)
{
	w->rate = rate;
	w->stream = lseek(fd, 0, SEEK_CUR) == -1 && errno == ESPIPE;
	w->file = fdopen(fd, "wb");
	if (w->file == nullptr) {
		airFail(w);
		close(fd);
		return;
	}
	if (!airWriteHeader(w, 0))
		airFail(w);
}

void airWriterLimit(AirWriter *w, uint64_t bytes)
{
	w->limit = (bytes < AIR_BYTES_MAX ? bytes : AIR_BYTES_MAX) / 2 * 2;
	w->limitSet = true;
}

bool airWriterFinish(AirWriter *w)
{
	if (w->file == nullptr)
		return false;
	airFlush(w);
	if (!w->failed && !w->stream && !airWriteHeader(w, w->samples))
		airFail(w);
	if (fclose(w->file) != 0)
		airFail(w);
	w->file = nullptr;
	return !w->failed;
}

int airWriterError(const AirWriter *w)
{
	return w->err;
}

bool airWriterIsStream(const AirWriter *w)
{
	return w->stream;
}

bool airWriterFull(const AirWriter *w)
{
	return w->dropped;
}

uint64_t airWriterLimitBytes(const AirWriter *w)
{
	return limitOf(w);
}
