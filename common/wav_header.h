// The 44-byte header of a canonical WAV file, the contract between tonebake (which writes it),
// zarn (which reads it before it plays the audio behind it) and zarn-sim (which writes its AIR
// file with it): the header's numbers, its bytes written from them and read back into them.
//
//  0       4       8       12      16      20  22  24      28      32  34  36      40      44
//  +-------+-------+-------+-------+-------+---+---+-------+-------+---+---+-------+-------+
//  | "RIFF"| riff  | "WAVE"| "fmt "| 16    |fmt|ch | rate  | byte  |blk|bit| "data"| data  | audio ...
//  |       | size  |       |       |       |   |   |       | rate  |   |   |       | size  |
//  +-------+-------+-------+-------+-------+---+---+-------+-------+---+---+-------+-------+
//
// Every number is unsigned little-endian, of 4 bytes (riff size, 16, rate, byte rate, data size) or
// of 2 (fmt, ch, blk, bit). The riff size counts the bytes after its own field (36 + data size);
// 16 is the size of the format chunk; fmt is the format tag (1: PCM); ch the channels; blk the
// bytes of one sample of every channel (bit / 8 x ch); the byte rate is rate x blk; bit the bits
// of one channel's sample. A writer that can't know the size of its audio (a stream) puts
// WAV_SIZE_UNKNOWN in both sizes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t WAV_HEADER_SIZE = 44;
inline constexpr uint32_t WAV_SIZE_UNKNOWN = 0xFFFFFFFFu;  // both sizes of a stream's header
inline constexpr uint16_t WAV_FORMAT_PCM = 1;

// The numbers of a header; the four tags are not kept (a written header has them all).
struct wav_header {
	uint32_t riff_size;    // 36 + data_size in a finished file
	uint32_t fmt_size;     // 16
	uint16_t format;       // WAV_FORMAT_PCM, or the tag of another format
	uint16_t channels;
	uint32_t rate;         // samples a second in each channel
	uint32_t byte_rate;    // rate x block_align
	uint16_t block_align;  // bits / 8 x channels
	uint16_t bits;         // bits of one channel's sample
	uint32_t data_size;    // bytes of audio after the header
};

// The PCM header of data_bytes of audio in that form: riff_size 36 + data_bytes, block_align and
// byte_rate worked out from the rest, each in the width of its field (a riff size or byte rate
// past 32 bits wraps as the field holds it).
struct wav_header wav_header_pcm(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes);

// The 44 bytes of h, tags included.
void wav_header_put(const struct wav_header *h, unsigned char out[WAV_HEADER_SIZE]);

// The 44 bytes of the PCM header of data_bytes of audio in that form, in one call (wav_header_put
// of wav_header_pcm).
void wav_header_fill(unsigned char out[WAV_HEADER_SIZE], uint32_t rate, uint16_t channels, uint16_t bits,
		     uint32_t data_bytes);

// What the first 44 bytes of a file are.
enum wav_header_kind {
	WAV_HEADER_NONE = 0,   // no "RIFF" at 0 and "WAVE" at 8: not a WAV header
	WAV_HEADER_OTHER,      // a WAV header whose format chunk is not at 12: another layout
	WAV_HEADER_CANONICAL,  // "fmt " at 12: the numbers are read (the "data" tag is not looked at)
};

// Reads the first 44 bytes of a file: their kind, and in *h the numbers of a canonical header
// (all 0 for the other kinds).
enum wav_header_kind wav_header_get(const unsigned char in[WAV_HEADER_SIZE], struct wav_header *h);
