// Fuzz target: the WAV header's reading, over the first 44 bytes of the input (shorter inputs are
// skipped, as zarn does). The kind follows from the three tags alone; a canonical header's numbers,
// written again, give back its bytes (the "data" tag, which is not read, apart); the other kinds
// leave no numbers. The walk of the chunks over the whole input ends where a plain walk along the
// chain of sizes ends, within its bounds, and finds the canonical header's data at 44.
#include "fuzz_check.h"
#include "wav_header.h"

#include <cstdint>
#include <cstring>

// The walk, fed every chunk header in turn, against the chain of sizes followed by hand.
static void checkWalk(const uint8_t *data, size_t size)
{
	struct wav_walk w;
	wav_walk_begin(&w);
	enum wav_walk_step step = wav_walk_bytes(&w, data, size);
	uint64_t at = 12;
	uint32_t headers = 0;
	bool found = false;
	while (at + 8 <= size && at + 8 <= WAV_WALK_MAX_BYTES && headers < WAV_WALK_MAX_CHUNKS) {
		bool text = true;
		for (int k = 0; k < 4; k++)
			text = text && data[at + k] >= 0x20 && data[at + k] <= 0x7E;
		if (!text)
			break;
		headers++;
		if (memcmp(data + at, "data", 4) == 0) {
			found = true;
			break;
		}
		uint32_t n = (uint32_t)data[at + 4] | (uint32_t)data[at + 5] << 8 | (uint32_t)data[at + 6] << 16 |
			     (uint32_t)data[at + 7] << 24;
		at += 8 + (uint64_t)n + (n & 1);
	}
	FUZZ_CHECK(step == (found ? WAV_WALK_DATA : WAV_WALK_LOST));
	if (!found)
		return;
	FUZZ_CHECK(w.at == at && w.chunks == headers);
	FUZZ_CHECK(w.at + 8 <= size && w.at + 8 <= WAV_WALK_MAX_BYTES && w.chunks <= WAV_WALK_MAX_CHUNKS);
	FUZZ_CHECK(w.fmt_body == 0 || (w.fmt_body >= 20 && w.fmt_body <= w.at && memcmp(data + w.fmt_body - 8, "fmt ", 4) == 0));
	// A second walk fed by hand, header after header, takes the same steps.
	struct wav_walk v;
	wav_walk_begin(&v);
	while (wav_walk_chunk(&v, data + v.at) == WAV_WALK_NEXT)
		FUZZ_CHECK(v.at + 8 <= size);
	FUZZ_CHECK(v.at == w.at && v.fmt_body == w.fmt_body && v.fmt_size == w.fmt_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < WAV_HEADER_SIZE)
		return 0;
	checkWalk(data, size);
	unsigned char in[WAV_HEADER_SIZE];
	memcpy(in, data, sizeof in);

	struct wav_header h;
	memset(&h, 0xA5, sizeof h);
	enum wav_header_kind kind = wav_header_get(in, &h);
	const bool wav = memcmp(in, "RIFF", 4) == 0 && memcmp(in + 8, "WAVE", 4) == 0;
	const bool fmt = memcmp(in + 12, "fmt ", 4) == 0;
	FUZZ_CHECK(kind == (!wav ? WAV_HEADER_NONE : !fmt ? WAV_HEADER_OTHER : WAV_HEADER_CANONICAL));
	FUZZ_CHECK(memcmp(in, data, sizeof in) == 0);  // read only

	if (kind != WAV_HEADER_CANONICAL) {
		const struct wav_header zero = {};
		FUZZ_CHECK(memcmp(&h, &zero, sizeof h) == 0);
		return 0;
	}
	unsigned char out[WAV_HEADER_SIZE];
	if (h.fmt_size == 16 && memcmp(in + 36, "data", 4) == 0) {
		struct wav_walk w;
		wav_walk_begin(&w);
		FUZZ_CHECK(wav_walk_bytes(&w, data, size) == WAV_WALK_DATA && w.at + 8 == WAV_HEADER_SIZE);
		FUZZ_CHECK(w.fmt_body == 20 && w.fmt_size == 16);
		struct wav_header f;
		wav_fmt_get(data + 20, &f);
		FUZZ_CHECK(f.format == h.format && f.channels == h.channels && f.rate == h.rate && f.bits == h.bits);
	}
	wav_header_put(&h, out);
	FUZZ_CHECK(memcmp(out, in, 36) == 0);
	FUZZ_CHECK(memcmp(out + 36, "data", 4) == 0);
	FUZZ_CHECK(memcmp(out + 40, in + 40, 4) == 0);

	// A PCM header made of the numbers read is read back with the same numbers.
	wav_header_fill(out, h.rate, h.channels, h.bits, h.data_size);
	struct wav_header back;
	FUZZ_CHECK(wav_header_get(out, &back) == WAV_HEADER_CANONICAL);
	FUZZ_CHECK(back.rate == h.rate && back.channels == h.channels && back.bits == h.bits);
	FUZZ_CHECK(back.data_size == h.data_size && back.riff_size == h.data_size + 36);
	FUZZ_CHECK(back.format == WAV_FORMAT_PCM && back.fmt_size == 16);
	FUZZ_CHECK(back.block_align == (uint16_t)(h.bits / 8 * h.channels));
	FUZZ_CHECK(back.byte_rate == (uint32_t)(back.block_align * h.rate));
	return 0;
}
