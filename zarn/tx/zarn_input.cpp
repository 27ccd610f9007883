// zarn's input: the descriptor and its buffer (file-level statics, owned by inputOpen and the
// sample loop), the guard of the standard descriptors, the walk of a WAV file's chunks to its
// audio, and the check of the WAV header (read by the common WAV module) against what will be
// played.
#include "zarn_input.h"

#include "periph.h"
#include "zarn_signals.h"

#include "wav_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The bytes of the WAV header, skipped unread by the sample loop when the audio follows them (or
// when the input is no WAV file at all).
static constexpr size_t WAV_HEADER_BYTES = WAV_HEADER_SIZE;

// Input of the sample loop: a descriptor and a small buffer, so that samples do not cost a read
// each.
static int inFd = -1;
static unsigned char inBuf[4096];
static uint64_t inBase;   // the input's offset of inBuf[0]
static size_t inLen;
static size_t inPos;
static bool inOpened;     // inputOpen has opened the input and read its header
static int inErr;         // errno of the read that failed; 0 while none has
static bool stdinClosed;  // descriptor 0 was closed when the program started
static void (*beforeRead)(void);

// The header as inputOpen read it: its kind, a canonical header's numbers, and for a WAV file the
// walk of its chunks (to the data chunk, or lost) with the numbers of the format chunk it passed.
static bool inShort;  // shorter than a header: nothing to play
static enum wav_header_kind inKind;
static struct wav_header inHead;
static struct wav_walk inWalk;
static bool inWalked;
static bool inFmtRead;
static struct wav_header inFmt;

void inputGuardStandardFds(void)
{
	static bool guarded;
	if (guarded)
		return;
	guarded = true;
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		if (fd == 0)
			stdinClosed = true;
		int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
		if (null >= 0 && null != fd) {
			dup2(null, fd);
			close(null);
		}
	}
}

void inputBeforeRead(void (*hook)(void))
{
	beforeRead = hook;
}

// One read into the buffer's free room: false when the input ends or the read fails (inErr).
static bool readMore(void)
{
	for (;;) {
		ssize_t got = read(inFd, inBuf + inLen, sizeof inBuf - inLen);
		if (got < 0 && errno == EINTR) {
			zarnEndPoint();  // a signal that ends the run does so here
			continue;
		}
		if (got < 0)
			inErr = errno;
		if (got <= 0)
			return false;
		inLen += (size_t)got;
		return true;
	}
}

bool inputFill(size_t want)
{
	if (inLen - inPos >= want)
		return true;
	memmove(inBuf, inBuf + inPos, inLen - inPos);
	inBase += inPos;
	inLen -= inPos;
	inPos = 0;
	while (inLen < want) {
		if (beforeRead != nullptr)
			beforeRead();  // the blocks written so far reach the engine even if the read waits
		if (!readMore())
			return false;
	}
	return true;
}

// Bytes [at, at + n) of the input in the buffer (n at most its size), at no earlier than the
// bytes it holds: what lies before at is dropped, read and thrown away where it has not come in
// yet (standard input can't seek). nullptr when the input ends first or a read fails.
static const unsigned char *inputAt(uint64_t at, size_t n)
{
	while (inBase + inLen < at) {
		inBase += inLen;
		inLen = inPos = 0;
		if (!readMore())
			return nullptr;
	}
	inPos = (size_t)(at - inBase);
	if (!inputFill(n))
		return nullptr;
	return inBuf + inPos;
}

// Walks a WAV file's chunks from the header in the buffer to its data chunk (or until the walk is
// lost), reading the format chunk's numbers on the way.
static void walkChunks(void)
{
	wav_walk_begin(&inWalk);
	inWalked = true;
	inFmtRead = false;
	for (;;) {
		const unsigned char *head = inputAt(inWalk.at, 8);
		if (head == nullptr) {
			inWalk.ended = WAV_WALK_LOST;  // the input ended first (or a read failed: inErr)
			return;
		}
		if (wav_walk_chunk(&inWalk, head) != WAV_WALK_NEXT)
			return;
		if (inWalk.fmt_body != 0 && !inFmtRead && inWalk.fmt_size >= 16) {
			const unsigned char *body = inputAt(inWalk.fmt_body, 16);
			if (body == nullptr)
				continue;  // the next header isn't there either
			wav_fmt_get(body, &inFmt);
			inFmtRead = true;
		}
	}
}

// Waits for the input until the deadline's time: 1 when it has something, 0 when the time ran out,
// -1 when the wait failed (inErr).
static int waitUntil(uint64_t by)
{
	for (;;) {
		uint64_t now = periphClockNs();
		int64_t us = by == UINT64_MAX ? -1 : by > now ? (int64_t)((by - now + 999) / 1000) : 0;
		int r = periphWaitInput(inFd, us);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			inErr = errno;
		return r;
	}
}

InputGot inputSampleWithin(int16_t *s, uint64_t (*deadline)(void))
{
	if (inLen - inPos < 2) {
		memmove(inBuf, inBuf + inPos, inLen - inPos);
		inBase += inPos;
		inLen -= inPos;
		inPos = 0;
		while (inLen < 2) {
			if (beforeRead != nullptr)
				beforeRead();  // the blocks written so far reach the engine even if the read waits
			if (deadline != nullptr) {
				int r = waitUntil(deadline());
				if (r < 0)
					return INPUT_END;
				if (r == 0)
					return INPUT_LATE;
			}
			if (!readMore())
				return INPUT_END;
		}
	}
	*s = (int16_t)(uint16_t)(inBuf[inPos] | inBuf[inPos + 1] << 8);
	inPos += 2;
	return INPUT_SAMPLE;
}

bool inputSample(int16_t *s)
{
	return inputSampleWithin(s, nullptr) == INPUT_SAMPLE;
}

bool inputOpen(const char *path)
{
	inBase = 0;
	inLen = 0;
	inPos = 0;
	inErr = 0;
	inOpened = false;
	inWalked = false;
	inFmtRead = false;
	inKind = WAV_HEADER_NONE;
	if (path[0] == '-') {
		inFd = STDIN_FILENO;
		if (stdinClosed)
			inErr = EBADF;
	} else {
		inFd = open(path, O_RDONLY | O_CLOEXEC);
		if (inFd < 0) {
			fprintf(stderr, "Can't open %s: %s\n", path, strerror(errno));
			return false;
		}
	}
	void (*hook)(void) = beforeRead;
	beforeRead = nullptr;  // nothing of a run before the chip is touched
	if (inErr == 0)
		inShort = !inputFill(WAV_HEADER_BYTES);
	if (inErr == 0 && !inShort) {
		inKind = wav_header_get(inBuf, &inHead);
		if (inKind != WAV_HEADER_NONE)
			walkChunks();
	}
	beforeRead = hook;
	if (inErr != 0) {
		fprintf(stderr, "Can't read %s: %s\n", path, strerror(inErr));
		if (inFd != STDIN_FILENO)
			close(inFd);
		inFd = -1;
		return false;
	}
	inOpened = true;
	return true;
}

bool inputIsOpen(void)
{
	return inOpened;
}

void inputTake(void)
{
	inOpened = false;
}

bool inputSkipHeader(void)
{
	if (inShort)
		return false;
	if (!inWalked) {
		inPos = WAV_HEADER_BYTES;  // the buffer still holds the input from its first byte
		return true;
	}
	if (inWalk.ended != WAV_WALK_DATA)
		return false;
	inPos = (size_t)(inWalk.at + 8 - inBase);
	return true;
}

int64_t inputAudioBytes(void)
{
	struct stat st;
	if (inFd < 0 || fstat(inFd, &st) != 0 || !S_ISREG(st.st_mode))
		return -1;
	int64_t at = (int64_t)(inBase + inPos);
	return st.st_size > at ? (int64_t)st.st_size - at : 0;
}

int inputError(void)
{
	return inErr;
}

void inputClose(void)
{
	if (inFd != STDIN_FILENO)
		close(inFd);
	inFd = -1;
}

// The words of a WAV format tag that a user may meet.
static const char *formatName(uint32_t tag)
{
	switch (tag) {
	case 1: return "PCM";
	case 3: return "floating-point";
	case 6: return "A-law";
	case 7: return "mu-law";
	case 0xFFFE: return "extensible-format";
	default: return nullptr;
	}
}

// What the numbers of a format say, as "16-bit mono PCM".
static void formatSays(const struct wav_header &h, char *out, size_t size)
{
	char layout[16], kind[24];
	if (h.channels == 1 || h.channels == 2)
		snprintf(layout, sizeof layout, "%s", h.channels == 1 ? "mono" : "stereo");
	else
		snprintf(layout, sizeof layout, "%u-channel", (unsigned)h.channels);
	if (formatName(h.format) != nullptr)
		snprintf(kind, sizeof kind, "%s", formatName(h.format));
	else
		snprintf(kind, sizeof kind, "format %u", (unsigned)h.format);
	snprintf(out, size, "%u-bit %s %s at %u Hz", (unsigned)h.bits, layout, kind, (unsigned)h.rate);
}

static bool formatPlayed(const struct wav_header &h, double rateHz)
{
	return h.format == WAV_FORMAT_PCM && h.channels == 1 && h.bits == 16 && (double)h.rate == rateHz;
}

void inputCheckHeader(const char *path, double rateHz)
{
	if (!inOpened || inShort)
		return;
	const char *name = path[0] == '-' ? "standard input" : path;
	char says[96];
	if (inKind == WAV_HEADER_NONE) {
		fprintf(stderr, "Warning: %s has no WAV header; its bytes after the first 44 are played "
		                "as 16-bit mono at %.10g Hz\n", name, rateHz);
		return;
	}
	if (inWalk.ended != WAV_WALK_DATA) {
		fprintf(stderr, "Warning: %s has a WAV header but no data chunk to be found in its first %u chunks "
		                "and %llu bytes; none of it is played\n", name, (unsigned)WAV_WALK_MAX_CHUNKS,
			(unsigned long long)WAV_WALK_MAX_BYTES);
		return;
	}
	unsigned long long audioAt = (unsigned long long)(inWalk.at + 8);
	if (audioAt != WAV_HEADER_BYTES) {
		if (!inFmtRead)
			fprintf(stderr, "Warning: %s has a WAV header of another layout, its audio at byte %llu, not 44; "
			                "it is played from there as 16-bit mono at %.10g Hz\n", name, audioAt, rateHz);
		else if (formatPlayed(inFmt, rateHz))
			fprintf(stderr, "Warning: %s has its audio at byte %llu, not 44; it is played from there as "
			                "16-bit mono PCM at %.10g Hz\n", name, audioAt, rateHz);
		else {
			formatSays(inFmt, says, sizeof says);
			fprintf(stderr, "Warning: %s says %s, its audio at byte %llu, not 44; it is played from there "
			                "as 16-bit mono PCM at %.10g Hz\n", name, says, audioAt, rateHz);
		}
		return;
	}
	if (inKind == WAV_HEADER_OTHER) {
		fprintf(stderr, "Warning: %s has a WAV header of another layout; its bytes after the first "
		                "44 are played as 16-bit mono at %.10g Hz\n", name, rateHz);
		return;
	}
	if (formatPlayed(inHead, rateHz))
		return;
	formatSays(inHead, says, sizeof says);
	fprintf(stderr, "Warning: %s says %s; it is played as 16-bit mono PCM at %.10g Hz\n", name, says, rateHz);
}
