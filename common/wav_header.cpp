// The canonical WAV header's bytes (the layout is drawn in wav_header.h): written from its numbers
// and read back, with the little-endian helpers of both programs.
#include "wav_header.h"

#include <cstring>

static void put_le16(unsigned char *p, uint16_t v)
{
	p[0] = (unsigned char)(v & 0xFF);
	// The shifts fix the byte order whatever the host's own is: 0x1234 is stored as 34 12.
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
	// The upper half is widened before the shift, since as a promoted int a half of 0x8000 or more
	// would not fit once moved up 16 bits.
	return get_le16(p) | (uint32_t)get_le16(p + 2) << 16;
}

struct wav_header wav_header_pcm(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes)
{
	struct wav_header h = {};
	// The 36 is "WAVE" (4), the format chunk with its head (8 + 16) and the data chunk's head (8).
	// A data_bytes of WAV_SIZE_UNKNOWN wraps to 35 here, so a stream's riff_size has to be set
	// after this call.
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
	// Must come before the three sizes, because wav_fmt_get clears the whole of *h.
	wav_fmt_get(in + 20, h);
	h->riff_size = get_le32(in + 4);
	h->fmt_size = get_le32(in + 16);
	h->data_size = get_le32(in + 40);
	return WAV_HEADER_CANONICAL;
}

void wav_walk_begin(struct wav_walk *w)
{
	*w = {};
	w->at = WAV_WALK_FIRST;
}

// A chunk's id: four characters from the space to the tilde, as every registered id is.
static bool chunk_id(const unsigned char id[4])
{
	for (int k = 0; k < 4; k++)
		if (id[k] < 0x20 || id[k] > 0x7E)
			return false;
	return true;
}

enum wav_walk_step wav_walk_chunk(struct wav_walk *w, const unsigned char head[8])
{
	if (w->ended != WAV_WALK_NEXT)
		return (enum wav_walk_step)w->ended;
	// Tested before the chunk is counted, so 64 heads are taken and a 65th ends the walk, even if
	// it is "data".
	if (w->chunks >= WAV_WALK_MAX_CHUNKS || w->at + 8 > WAV_WALK_MAX_BYTES || !chunk_id(head)) {
		w->ended = WAV_WALK_LOST;
		return WAV_WALK_LOST;
	}
	w->chunks++;
	// Returns before `at` moves, which leaves it on the data chunk's own id.
	if (memcmp(head, "data", 4) == 0) {
		w->ended = WAV_WALK_DATA;
		return WAV_WALK_DATA;
	}
	uint32_t size = get_le32(head + 4);
	// A later "fmt " is passed over like any other chunk. Zero can mean none because the earliest
	// body starts at 20.
	if (memcmp(head, "fmt ", 4) == 0 && w->fmt_body == 0) {
		w->fmt_body = w->at + 8;
		w->fmt_size = size;
	}
	// Summed in 64 bits, so a size near 4 GiB can't wrap `at` backwards. A chunk at 12 of size 5
	// leads to 12 + 8 + 5 + 1 = 26.
	w->at += 8 + (uint64_t)size + (size & 1);
	return WAV_WALK_NEXT;
}

enum wav_walk_step wav_walk_bytes(struct wav_walk *w, const unsigned char *file, size_t size)
{
	while (w->ended == WAV_WALK_NEXT) {
		// Keeps the 8 bytes read below inside the buffer, as a claimed size may have carried `at`
		// far past its end.
		if (w->at + 8 > size) {
			w->ended = WAV_WALK_LOST;
			break;
		}
		wav_walk_chunk(w, file + w->at);
	}
	return (enum wav_walk_step)w->ended;
}

void wav_fmt_get(const unsigned char body[16], struct wav_header *h)
{
	*h = {};
	h->format = get_le16(body + 0);
	h->channels = get_le16(body + 2);
	h->rate = get_le32(body + 4);
	h->byte_rate = get_le32(body + 8);
	h->block_align = get_le16(body + 12);
	h->bits = get_le16(body + 14);
}
