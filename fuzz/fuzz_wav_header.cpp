// Fuzz target: the WAV header's reading, over the first 44 bytes of the input (shorter inputs are
// skipped, as zarn does). The kind follows from the three tags alone; a canonical header's numbers,
// written again, give back its bytes (the "data" tag, which is not read, apart); the other kinds
// leave no numbers.
#include "fuzz_check.h"
#include "wav_header.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < WAV_HEADER_SIZE)
		return 0;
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
