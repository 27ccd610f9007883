// zarn's progress line: the terminal's descriptor opened anew without blocking (standard error's
// own open file, shared with the shell, keeps its flags), the texts, the erase.
#include "zarn_progress.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

static int lineFd = -1;
static bool shown;            // something is on the line
static uint64_t lastNs;       // when it was last written
static bool ticked;           // written once at least
static double lineRate;
static double lineLength;     // seconds, or negative

// The terminal's erase of the current line: back to its start, then clear to its end.
static const char ERASE[] = "\r\033[K";

void progressEnd(void)
{
	if (lineFd < 0)
		return;
	if (shown && write(lineFd, ERASE, sizeof ERASE - 1) < 0) {
		// a terminal that can't take it now keeps the line
	}
	close(lineFd);
	lineFd = -1;
	shown = false;
}

void progressStart(double lengthSeconds, double rate)
{
	progressEnd();
	if (!isatty(STDERR_FILENO))
		return;
	lineFd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (lineFd < 0) {
		const char *tty = ttyname(STDERR_FILENO);
		if (tty == nullptr)
			return;
		lineFd = open(tty, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (lineFd < 0)
			return;
	}
	static bool registered;
	if (!registered) {
		registered = true;
		atexit(progressEnd);
	}
	lineRate = rate;
	lineLength = lengthSeconds;
	ticked = false;
}

// Seconds as m:ss, or h:mm:ss from an hour on.
static int clockText(char *out, size_t size, double seconds)
{
	unsigned long long s = seconds > 0.0 ? (unsigned long long)seconds : 0;
	if (s >= 3600)
		return snprintf(out, size, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
	return snprintf(out, size, "%llu:%02llu", s / 60, s % 60);
}

void progressTick(uint64_t samples, uint64_t nowNs)
{
	if (lineFd < 0 || (ticked && nowNs - lastNs < 1000000000ull))
		return;
	ticked = true;
	lastNs = nowNs;
	char sent[32], length[32], line[96];
	clockText(sent, sizeof sent, (double)samples / lineRate);
	int n;
	if (lineLength >= 0.0) {
		clockText(length, sizeof length, lineLength);
		n = snprintf(line, sizeof line, "%sSent %s of %s", ERASE, sent, length);
	} else {
		n = snprintf(line, sizeof line, "%sSent %s", ERASE, sent);
	}
	// One write, never waited for: a line the terminal can't take now is lost.
	if (n > 0 && write(lineFd, line, (size_t)n) > 0)
		shown = true;
}
