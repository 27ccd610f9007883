// zarn's clock pin: the choice of pin, the kernel's line information through the seam, the
// function before the take and its give-back, and the record in the run folder, written with the
// take and trusted only as this program writes it. State: the pin chosen, the pin taken with its
// function from before, and the record's path (shared with the handlers, below).
#include "zarn_pin.h"

#include "periph.h"
#include "zarn_rundir.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int chosen = 4;

// Shared with the handlers: the pin taken (0: none), its function before, the record's path while
// the record is there.
static volatile sig_atomic_t takenGpio;
static volatile sig_atomic_t takenEarlier;
static volatile sig_atomic_t recordThere;
static char recordPath[512];

// The record, one line: "gpio 4 function 0\n".
static const char RECORD_FORMAT[] = "gpio %d function %u\n";
static constexpr size_t RECORD_MAX = 64;

void pinChoose(int gpio)
{
	if (clockPin(gpio) != nullptr)
		chosen = gpio;
}

int pinChosen(void)
{
	return chosen;
}

ZarnFailure pinFree(void)
{
	char consumer[64];
	if (periphGpioLineHolder(chosen, consumer, sizeof consumer) == 0)
		return ZarnFailure{};
	ZarnFailure f{ZARN_FAIL_CHIP, {}};
	const char *other = chosen == 4 ? "--pin=20" : "--pin=4";
	if (consumer[0] != 0)
		snprintf(f.line, sizeof f.line, "GPIO %d is held by \"%s\", says the kernel: zarn won't take the "
			 "pin from it; free the pin (remove what claims it, the 1-Wire overlay on GPIO 4, say) or run "
			 "zarn with %s", chosen, consumer, other);
	else
		snprintf(f.line, sizeof f.line, "GPIO %d is held by a driver that gives no name, says the kernel: "
			 "zarn won't take the pin from it; free the pin or run zarn with %s", chosen, other);
	return f;
}

// The field's function now.
static uint32_t pinFunction(volatile uint32_t *window, const BcmClockPin &pin)
{
	return periphRead(window, pin.fsel) >> pin.shift & GPIO_FN_MASK;
}

// The record in dir: true, with its pin and function, only for a regular file of this user that no
// one else can write, holding exactly one line of the record's form.
static bool readRecord(const char *path, const BcmClockPin **pin, uint32_t *fn)
{
	int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st;
	char text[RECORD_MAX + 1];
	ssize_t n = -1;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
	    st.st_size > 0 && st.st_size <= (off_t)RECORD_MAX)
		n = read(fd, text, RECORD_MAX);
	close(fd);
	if (n <= 0)
		return false;
	text[n] = 0;
	int gpio;
	unsigned value;
	if (memchr(text, 0, (size_t)n) != nullptr || sscanf(text, RECORD_FORMAT, &gpio, &value) != 2)
		return false;
	char again[RECORD_MAX + 1];
	snprintf(again, sizeof again, RECORD_FORMAT, gpio, value);
	if (strcmp(again, text) != 0 || clockPin(gpio) == nullptr || value > GPIO_FN_MASK)
		return false;
	*pin = clockPin(gpio);
	*fn = value;
	return true;
}

// Sets the pin's field to fn in one read-modify-write store.
static void pinSet(volatile uint32_t *window, const BcmClockPin &pin, uint32_t fn)
{
	uint32_t v = periphRead(window, pin.fsel);
	periphWrite(window, pin.fsel, (v & ~(GPIO_FN_MASK << pin.shift)) | fn << pin.shift);
}

bool pinRecover(volatile uint32_t *window)
{
	char path[sizeof recordPath];
	if (window == nullptr || recordThere || !runDirRecord(PIN_RECORD_NAME, false, path, sizeof path))
		return false;  // the record is this run's own, or no folder to trust
	const BcmClockPin *pin;
	uint32_t fn;
	if (!readRecord(path, &pin, &fn))
		return false;
	pinSet(window, *pin, fn);
	unlink(path);
	fprintf(stderr, "Gave GPIO %d back its function from before a run that did not end (%s)\n", pin->gpio,
		GPIO_FN_NAMES[fn]);
	return true;
}

// Records the function of the pin about to be taken; nothing when there is no folder to keep it.
static void writeRecord(const BcmClockPin &pin, uint32_t fn)
{
	if (!runDirRecord(PIN_RECORD_NAME, true, recordPath, sizeof recordPath))
		return;
	unlink(recordPath);
	int fd = open(recordPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	char text[RECORD_MAX];
	int n = snprintf(text, sizeof text, RECORD_FORMAT, pin.gpio, fn);
	bool ok = write(fd, text, (size_t)n) == n;
	if (close(fd) != 0 || !ok) {
		unlink(recordPath);
		return;
	}
	recordThere = 1;
}

void pinTake(volatile uint32_t *window)
{
	const BcmClockPin &pin = *clockPin(chosen);
	uint32_t now = pinFunction(window, pin);
	if (takenGpio != 0 && takenGpio != pin.gpio)
		pinGiveBack(window);
	// A pin taken already and still on the clock keeps its function from before; one that someone
	// else has set since is no longer zarn's to give back.
	if (takenGpio == 0 || now != pin.clockFn) {
		if (recordThere) {
			unlink(recordPath);
			recordThere = 0;
		}
		pinRecover(window);
		now = pinFunction(window, pin);
		writeRecord(pin, now);
		takenEarlier = (sig_atomic_t)now;
		takenGpio = pin.gpio;
	}
	for (int bit = 2; bit >= 0; bit--) {
		uint32_t mask = 1u << (pin.shift + bit);
		uint32_t v = periphRead(window, pin.fsel);
		periphWrite(window, pin.fsel, (pin.clockFn >> bit & 1) ? v | mask : v & ~mask);
	}
}

void pinGiveBack(volatile uint32_t *window)
{
	const BcmClockPin *pin = clockPin(takenGpio);
	if (pin == nullptr || window == nullptr)
		return;
	pinSet(window, *pin, (uint32_t)takenEarlier);
	takenGpio = 0;
	if (recordThere) {
		unlink(recordPath);
		recordThere = 0;
	}
}
