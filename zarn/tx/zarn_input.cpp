// zarn's input: the descriptor and its buffer (file-level statics, owned by inputOpen and the
// sample loop), the guard of the standard descriptors, and the check of the WAV header (read by
// the common WAV module) against what will be played.
#include "zarn_input.h"

#include "zarn_signals.h"

#include "wav_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The bytes of the WAV header, skipped unread by the sample loop.
static constexpr size_t WAV_HEADER_BYTES = WAV_HEADER_SIZE;

// Input of the sample loop: a descriptor and a small buffer, so that samples do not cost a read
// each.
static int inFd = -1;
static unsigned char inBuf[4096];
static size_t inLen;
static size_t inPos;
static bool inOpened;     // inputOpen has opened the input and read its header
static int inErr;         // errno of the read that failed; 0 while none has
static bool stdinClosed;  // descriptor 0 was closed when the program started
static void (*beforeRead)(void);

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

bool inputFill(size_t want)
{
	if (inLen - inPos >= want)
		return true;
	memmove(inBuf, inBuf + inPos, inLen - inPos);
	inLen -= inPos;
	inPos = 0;
	while (inLen < want) {
		if (beforeRead != nullptr)
			beforeRead();  // the blocks written so far reach the engine even if the read waits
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
	}
	return true;
}

bool inputSample(int16_t *s)
{
	if (!inputFill(2))
		return false;
	*s = (int16_t)(uint16_t)(inBuf[inPos] | inBuf[inPos + 1] << 8);
	inPos += 2;
	return true;
}

bool inputOpen(const char *path)
{
	inLen = 0;
	inPos = 0;
	inErr = 0;
	inOpened = false;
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
	if (inErr == 0)
		inputFill(WAV_HEADER_BYTES);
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
	if (inLen < WAV_HEADER_BYTES)
		return false;
	inPos = WAV_HEADER_BYTES;
	return true;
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

void inputCheckHeader(const char *path, double rateHz)
{
	if (!inOpened || inLen < WAV_HEADER_BYTES)
		return;
	const char *name = path[0] == '-' ? "standard input" : path;
	struct wav_header h;
	switch (wav_header_get(inBuf, &h)) {
	case WAV_HEADER_NONE:
		fprintf(stderr, "Warning: %s has no WAV header; its bytes after the first 44 are played "
		                "as 16-bit mono at %.10g Hz\n", name, rateHz);
		return;
	case WAV_HEADER_OTHER:
		fprintf(stderr, "Warning: %s has a WAV header of another layout; its bytes after the first "
		                "44 are played as 16-bit mono at %.10g Hz\n", name, rateHz);
		return;
	case WAV_HEADER_CANONICAL:
		break;
	}
	uint32_t format = h.format, channels = h.channels, rate = h.rate, bits = h.bits;
	if (format == WAV_FORMAT_PCM && channels == 1 && bits == 16 && (double)rate == rateHz)
		return;
	char layout[16], kind[24];
	if (channels == 1 || channels == 2)
		snprintf(layout, sizeof layout, "%s", channels == 1 ? "mono" : "stereo");
	else
		snprintf(layout, sizeof layout, "%u-channel", (unsigned)channels);
	if (formatName(format) != nullptr)
		snprintf(kind, sizeof kind, "%s", formatName(format));
	else
		snprintf(kind, sizeof kind, "format %u", (unsigned)format);
	fprintf(stderr, "Warning: %s says %u-bit %s %s at %u Hz; it is played as 16-bit mono PCM at "
	                "%.10g Hz\n", name, (unsigned)bits, layout, kind, (unsigned)rate, rateHz);
}
