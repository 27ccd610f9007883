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

// ---- The chunks of a RIFF WAVE file, walked to its "data" chunk ----
// After "RIFF", its size and "WAVE" (bytes 0 to 11) come chunks one after another: an id of four
// characters, a size (4 bytes little-endian: the bytes of the body, not counting these 8) and the
// body, followed by one pad byte when the size is odd. The audio is the body of the "data" chunk;
// the format numbers are the first 16 bytes of the body of the "fmt " chunk. The canonical header
// is the walk of two chunks: "fmt " of 16 at 12, "data" at 36, its audio at 44.
//
// The walk is fed one chunk's 8 header bytes at a time (so that an input that can't seek is read
// once, the bodies dropped) and is bounded: a hostile file of endless chunks, or of one chunk that
// claims gigabytes, ends it after at most WAV_WALK_MAX_CHUNKS headers, none of them beyond the
// first WAV_WALK_MAX_BYTES of the file.
inline constexpr uint32_t WAV_WALK_MAX_CHUNKS = 64;
inline constexpr uint64_t WAV_WALK_MAX_BYTES = 1u << 20;
inline constexpr uint64_t WAV_WALK_FIRST = 12;  // the first chunk's id

struct wav_walk {
	uint64_t at;        // the offset of the next chunk's id
	uint32_t chunks;    // chunk headers taken
	uint64_t fmt_body;  // offset of the body of the first "fmt " chunk passed, 0 for none
	uint32_t fmt_size;  // its size
	int ended;          // 0 while walking; then the step that ended the walk (DATA or LOST)
};

enum wav_walk_step {
	WAV_WALK_NEXT = 0,  // another chunk: `at` has moved past its body and pad byte, to the next id
	WAV_WALK_DATA,   // the chunk at `at` is "data": its audio begins at at + 8
	WAV_WALK_LOST,   // no data chunk within the bounds, or an id that is not four printable
	                 // characters (not a chunk: the walk has left the file's structure)
};

// A walk from the first chunk (at WAV_WALK_FIRST).
void wav_walk_begin(struct wav_walk *w);
// Takes the 8 bytes at w->at: the chunk's id and size. Once it has answered DATA or LOST, it
// answers the same again.
enum wav_walk_step wav_walk_chunk(struct wav_walk *w, const unsigned char head[8]);
// The whole walk over the first size bytes of a file (its header included), for a reader that
// has them at hand: DATA with w->at at the data chunk's id, or LOST (the bytes ran out first
// counts as LOST too).
enum wav_walk_step wav_walk_bytes(struct wav_walk *w, const unsigned char *file, size_t size);

// The format numbers of a "fmt " chunk's first 16 bytes into *h (fmt_size, the sizes of the file
// and of the data left 0).
void wav_fmt_get(const unsigned char body[16], struct wav_header *h);
