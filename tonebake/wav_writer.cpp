// tonebake's WAV writer, the audio sink of the program: it opens the file with a provisional
// header, streams the tone generator's bytes into it up to the largest size the header can
// describe, keeps the account of them, and closes with the final sizes. State: the stream, the
// header's numbers, the byte count and its limit, the first write error.
#include "wav_writer.h"

#include "fatal.h"
#include "textcolor.h"
#include "wav_header.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#define WAV_SIZE_MAX 0xFFFFFFFFu  // the header's sizes are 32-bit
// Both sizes of the header on an output that can't seek (a pipe, a FIFO, a terminal): the largest
// value, which readers of a stream take as "until the end of the input".
#define WAV_SIZE_STREAM WAV_SIZE_UNKNOWN

static FILE *out_fp;
static const char *out_name;
static struct wav_header header;
static uint32_t byte_count;
static uint32_t byte_limit;  // audio_put refuses bytes from here on: the size limit, or 0 after an error
static int put_errno;        // first write error of the audio, 0 while every byte went out
static int put_full;         // audio was refused because the header could not describe more
static int out_is_stream;    // the output can't seek: the provisional header is the final one

// Writes the header at the stream's position; 0 when all 44 bytes were handed over.
static int header_write(FILE *fp)
{
	unsigned char b[WAV_HEADER_SIZE];
	wav_header_put(&header, b);
	return fwrite(b, 1, sizeof b, fp) == sizeof b ? 0 : -1;
}

int audio_file_open(const char *fname, struct modem_config *pa)
{
	if (pa->num_channels == 0)
		pa->num_channels = 1;
	if (pa->samples_per_sec == 0)
		pa->samples_per_sec = 44100;
	if (pa->bits_per_sample == 0)
		pa->bits_per_sample = 16;

	out_fp = fopen(fname, "wb");
	if (out_fp == NULL) {
		int err = errno;
		con_print_text("\033[1m\033[33mCouldn't open file for write: ", fname, "\n");
		con_print_errno(err);
		return -1;
	}
	out_name = fname;
	out_is_stream = lseek(fileno(out_fp), 0, SEEK_CUR) == -1 && errno == ESPIPE;

	// Provisional sizes: 0 in a file until the close, or those of a stream of unknown length.
	header = wav_header_pcm((uint32_t)pa->samples_per_sec, (uint16_t)pa->num_channels,
				(uint16_t)pa->bits_per_sample, 0);
	header.riff_size = out_is_stream ? WAV_SIZE_STREAM : 0;
	header.data_size = out_is_stream ? WAV_SIZE_STREAM : 0;

	FATAL_ASSERT(header.channels == 1 || header.channels == 2);

	// The header goes out at once, so that a full disk shows before any audio is made.
	if (header_write(out_fp) != 0 || fflush(out_fp) != 0) {
		int err = errno;
		con_print_text("\033[1m\033[33mCouldn't write header to: ", fname, "\n");
		con_print_errno(err);
		fclose(out_fp);
		out_fp = NULL;
		return -1;
	}

	// The audio stops at the largest whole number of samples that the riff size can still count.
	uint32_t align = header.block_align ? header.block_align : 1;
	byte_count = 0;
	byte_limit = (WAV_SIZE_MAX - 36) / align * align;
	put_errno = 0;
	put_full = 0;
	return 0;
}

// Refuses (EOF) once a write has failed or the audio has reached the largest size the header's
// 32-bit fields can describe.
int audio_put(int c)
{
	if (byte_count >= byte_limit) { // no file, the size limit, or an earlier write error
		if (put_errno == 0 && out_fp != NULL)
			put_full = 1;
		return EOF;
	}
	byte_count++;
	int r = putc_unlocked(c & 0xFF, out_fp);
	if (r == EOF) {
		put_errno = errno ? errno : EIO;
		byte_limit = 0;
	}
	return r;
}

int audio_flush(void)
{
	return 0;
}

struct audio_file_tally audio_file_tally(void)
{
	struct audio_file_tally t;
	t.bytes = byte_count;
	t.stop = put_errno != 0 ? AUDIO_FILE_WRITE_FAILED : put_full ? AUDIO_FILE_FULL : AUDIO_FILE_TAKING;
	return t;
}

int audio_file_close(void)
{
	header.riff_size = byte_count + 36;
	header.data_size = byte_count;
	if (out_fp == NULL)
		return -1;

	FILE *fp = out_fp;
	out_fp = NULL;
	byte_limit = 0;

	// After lost audio the provisional sizes stay: 0 in a file says its writer stopped early.
	if (put_errno == 0 && fflush(fp) != 0)
		put_errno = errno;
	if (put_errno != 0) {
		con_print_text("\033[1m\033[33mCouldn't write audio to: ", out_name, "\n");
		con_print_errno(put_errno);
		fclose(fp);
		return -1;
	}

	// A stream can't go back to its start: the provisional header, with the sizes of a stream of
	// unknown length, is what its reader has got.
	if (out_is_stream) {
		if (fclose(fp) != 0) {
			int err = errno;
			con_print_text("\033[1m\033[33mCouldn't write audio to: ", out_name, "\n");
			con_print_errno(err);
			return -1;
		}
		con_print_text("Warning: The output ", out_name,
			       " can't seek: the WAV header's sizes can't be fixed and stay 0xFFFFFFFF (length unknown).\n");
		return 0;
	}

	int ok = fseek(fp, 0L, SEEK_SET) == 0 && header_write(fp) == 0 && fflush(fp) == 0;
	int err = errno;
	if (fclose(fp) != 0 && ok) {
		ok = 0;
		err = errno;
	}
	if (!ok) {
		con_printf("\033[1m\033[33mCouldn't write header to audio file.\n");
		con_print_errno(err);
		return -1;
	}
	return 0;
}
