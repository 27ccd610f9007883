// The canonical WAV header's bytes (the layout is drawn in wav_header.h): written from its numbers
// and read back, with the little-endian helpers of both programs.
#include "wav_header.h"

#include <cstring>

static void put_le16(unsigned char *p, uint16_t v)
{
	p[0] = (unsigned char)(v & 0xFF);
	p[1] = (unsigned char)(v >> 8);
}

static void put_le32(unsigned char *p, uint32_t v)
{
	put_le16(p, (uint16_t)(v & 0xFFFF));
	put_le16(p + 2, (uint16_t)(v >> 16));
}

static uint16_t get_le16(const unsigned char *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t get_le32(const unsigned char *p)
{
	return get_le16(p) | (uint32_t)get_le16(p + 2) << 16;
}

struct wav_header wav_header_pcm(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes)
{
	struct wav_header h = {};
	h.riff_size = data_bytes + 36;
	h.fmt_size = 16;
	h.format = WAV_FORMAT_PCM;
	h.channels = channels;
	h.rate = rate;
	h.bits = bits;
	h.block_align = (uint16_t)(bits / 8 * channels);
	h.byte_rate = h.block_align * rate;
	h.data_size = data_bytes;
	return h;
}

void wav_header_put(const struct wav_header *h, unsigned char out[WAV_HEADER_SIZE])
{
	memcpy(out + 0, "RIFF", 4);
	put_le32(out + 4, h->riff_size);
	memcpy(out + 8, "WAVE", 4);
	memcpy(out + 12, "fmt ", 4);
	put_le32(out + 16, h->fmt_size);
	put_le16(out + 20, h->format);
	put_le16(out + 22, h->channels);
	put_le32(out + 24, h->rate);
	put_le32(out + 28, h->byte_rate);
	put_le16(out + 32, h->block_align);
	put_le16(out + 34, h->bits);
	memcpy(out + 36, "data", 4);
	put_le32(out + 40, h->data_size);
}

void wav_header_fill(unsigned char out[WAV_HEADER_SIZE], uint32_t rate, uint16_t channels, uint16_t bits,
		     uint32_t data_bytes)
{
	struct wav_header h = wav_header_pcm(rate, channels, bits, data_bytes);
	wav_header_put(&h, out);
}

enum wav_header_kind wav_header_get(const unsigned char in[WAV_HEADER_SIZE], struct wav_header *h)
{
	*h = {};
	if (memcmp(in, "RIFF", 4) != 0 || memcmp(in + 8, "WAVE", 4) != 0)
		return WAV_HEADER_NONE;
	if (memcmp(in + 12, "fmt ", 4) != 0)
		return WAV_HEADER_OTHER;
	h->riff_size = get_le32(in + 4);
	h->fmt_size = get_le32(in + 16);
	h->format = get_le16(in + 20);
	h->channels = get_le16(in + 22);
	h->rate = get_le32(in + 24);
	h->byte_rate = get_le32(in + 28);
	h->block_align = get_le16(in + 32);
	h->bits = get_le16(in + 34);
	h->data_size = get_le32(in + 40);
	return WAV_HEADER_CANONICAL;
}
