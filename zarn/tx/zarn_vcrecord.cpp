// The record of the DMA ring's VideoCore memory: its one-line format, strictly parsed; its file in
// the run folder (zarn_rundir.h), written through a temporary file and read only when it can be trusted;
// the start time of a process from /proc/PID/stat. State: the paths of the record and of the one
// this process keeps (for the handlers' unlink).
#include "zarn_vcrecord.h"

#include "periph.h"
#include "zarn_rundir.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char recordPath[PATH_MAX];               // the record's path, as vcRecordPath made it last
static char keptPath[PATH_MAX];                 // the record this process keeps
static volatile sig_atomic_t kept;              // keptPath holds it
static char why[PATH_MAX + 160];                // the reason of the last failure

static const char FORMAT[] = "zarn-vcmem pid=%d start=%" PRIu64 " handle=%" PRIu32 " bus=0x%08" PRIX32
			     " bytes=%" PRIu32 "\n";

size_t vcRecordFormat(const VcRecord &r, char *buf, size_t size)
{
	int n = snprintf(buf, size, FORMAT, r.pid, r.start, r.handle, r.bus, r.bytes);
	return n > 0 && (size_t)n < size ? (size_t)n : 0;
}

// A decimal number of at most 20 digits without a leading zero at *p, up to the character end;
// false for anything else or a value above most.
static bool number(const char **p, char end, uint64_t most, uint64_t *value)
{
	const char *s = *p;
	uint64_t v = 0;
	int digits = 0;
	while (*s >= '0' && *s <= '9') {
		unsigned d = (unsigned)(*s - '0');
		if (v > (UINT64_MAX - d) / 10)
			return false;
		v = v * 10 + d;
		digits++;
		s++;
	}
	if (digits == 0 || (digits > 1 && **p == '0') || *s != end || v > most)
		return false;
	*value = v;
	*p = s + 1;
	return true;
}

static bool word(const char **p, const char *w)
{
	size_t n = strlen(w);
	if (strncmp(*p, w, n) != 0)
		return false;
	*p += n;
	return true;
}

bool vcRecordParse(const char *text, size_t length, VcRecord *out)
{
	char line[VC_RECORD_MAX];
	if (length == 0 || length >= sizeof line || memchr(text, 0, length) != nullptr)
		return false;
	memcpy(line, text, length);
	line[length] = 0;
	const char *p = line;
	uint64_t pid, start, handle, bytes, bus = 0;
	if (!word(&p, "zarn-vcmem pid=") || !number(&p, ' ', INT_MAX, &pid) || !word(&p, "start=") ||
	    !number(&p, ' ', UINT64_MAX, &start) || !word(&p, "handle=") || !number(&p, ' ', UINT32_MAX, &handle) ||
	    !word(&p, "bus=0x"))
		return false;
	for (int i = 0; i < 8; i++, p++) {
		int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10 : -1;
		if (d < 0)
			return false;
		bus = bus << 4 | (uint64_t)d;
	}
	if (!word(&p, " bytes=") || !number(&p, '\n', UINT32_MAX, &bytes) || *p != 0)
		return false;
	VcRecord r{(int)pid, start, (uint32_t)handle, (uint32_t)bus, (uint32_t)bytes};
	if (r.pid <= 0 || r.handle == 0 || r.bytes == 0 || r.bus % 4096 != 0 || r.bytes % 4096 != 0)
		return false;
	// What is left must be the record as written, byte for byte.
	char again[VC_RECORD_MAX];
	if (vcRecordFormat(r, again, sizeof again) != length || memcmp(again, line, length) != 0)
		return false;
	*out = r;
	return true;
}

bool vcProcessStart(const char *stat, uint64_t *start)
{
	const char *p = strrchr(stat, ')');
	if (p == nullptr)
		return false;
	p++;
	// Fields 3 to 21 follow the name, then the start time.
	for (int field = 3; field <= 22; field++) {
		if (*p != ' ')
			return false;
		p++;
		const char *from = p;
		while (*p != ' ' && *p != '\n' && *p != 0)
			p++;
		if (p == from)
			return false;
		if (field == 22) {
			uint64_t v = 0;
			for (const char *d = from; d < p; d++) {
				if (*d < '0' || *d > '9' || v > (UINT64_MAX - (uint64_t)(*d - '0')) / 10)
					return false;
				v = v * 10 + (uint64_t)(*d - '0');
			}
			*start = v;
			return true;
		}
	}
	return false;
}

const char *vcRecordPath(bool make)
{
	return runDirRecord(VC_RECORD_NAME, make, recordPath, sizeof recordPath) ? recordPath : nullptr;
}

// The seam names a run folder.
static bool runDirNamed(void)
{
	const char *dir = periphRunDir();
	return dir != nullptr && dir[0] != 0;
}

// The reason why the run folder the seam names holds no record that can be trusted.
static const char *untrustedFolder(void)
{
	snprintf(why, sizeof why, "the run folder %s is not a folder of this user that no one else can write",
		 periphRunDir());
	return why;
}

// The start time of this process; false when /proc can't tell it.
static bool ownStart(uint64_t *start)
{
	char stat[1024];
	return periphProcessStat((int)getpid(), stat, sizeof stat) > 0 && vcProcessStart(stat, start);
}

const char *vcRecordWrite(const VcRecord &r)
{
	const char *path = vcRecordPath(true);
	if (path == nullptr && runDirNamed())
		return untrustedFolder();
	char line[VC_RECORD_MAX];
	size_t length = vcRecordFormat(r, line, sizeof line);
	char temp[PATH_MAX];
	if (path == nullptr || length == 0 ||
	    snprintf(temp, sizeof temp, "%s.%d", path, (int)getpid()) >= (int)sizeof temp) {
		snprintf(why, sizeof why, "no place for the record of the VideoCore memory");
		return why;
	}
	unlink(temp);  // one a killed process of this PID left; unlink follows no link
	int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0) {
		snprintf(why, sizeof why, "can't create %s: %s", temp, strerror(errno));
		return why;
	}
	bool written = fchmod(fd, 0644) == 0 && write(fd, line, length) == (ssize_t)length;
	int err = errno;
	if (close(fd) != 0 && written) {
		written = false;
		err = errno;
	}
	if (!written) {
		unlink(temp);
		snprintf(why, sizeof why, "can't write %s: %s", temp, strerror(err));
		return why;
	}
	if (rename(temp, path) != 0) {
		err = errno;
		unlink(temp);
		snprintf(why, sizeof why, "can't put the record in place as %s: %s", path, strerror(err));
		return why;
	}
	return nullptr;
}

const char *vcRecordKeep(uint32_t handle, uint32_t bus, uint32_t bytes)
{
	if (!runDirNamed())
		return nullptr;
	const char *path = vcRecordPath(true);
	if (path == nullptr)
		return untrustedFolder();
	uint64_t start;
	if (!ownStart(&start)) {
		snprintf(why, sizeof why, "can't tell this process's start time from /proc/%d/stat", (int)getpid());
		return why;
	}
	// Kept before the file exists, so that no way out misses it.
	kept = 0;
	snprintf(keptPath, sizeof keptPath, "%s", path);
	kept = 1;
	const char *failed = vcRecordWrite(VcRecord{(int)getpid(), start, handle, bus, bytes});
	if (failed != nullptr)
		kept = 0;
	return failed;
}

void vcRecordDrop(void)
{
	if (!kept)
		return;
	kept = 0;
	int saved = errno;
	unlink(keptPath);
	errno = saved;
}

VcRecordFound vcRecordRead(VcRecord *r, const char **reason)
{
	*reason = nullptr;
	const char *path = vcRecordPath();
	if (path == nullptr) {
		// A record in a folder that others may write may be anyone's.
		char named[PATH_MAX];
		struct stat st;
		if (!runDirNamed() || snprintf(named, sizeof named, "%s/%s", periphRunDir(), VC_RECORD_NAME) >=
		    (int)sizeof named || lstat(named, &st) != 0)
			return VC_RECORD_NONE;
		snprintf(why, sizeof why, "%s is not to be trusted: its folder is not this user's alone", named);
		*reason = why;
		return VC_RECORD_UNTRUSTED;
	}
	int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT)
			return VC_RECORD_NONE;
		snprintf(why, sizeof why, "%s can't be opened as a file: %s", path,
			 errno == ELOOP ? "it is a symbolic link" : strerror(errno));
		*reason = why;
		return VC_RECORD_UNTRUSTED;
	}
	struct stat st;
	char text[VC_RECORD_MAX + 1];
	ssize_t n = -1;
	const char *wrong = nullptr;
	if (fstat(fd, &st) != 0)
		wrong = "it can't be examined";
	else if (!S_ISREG(st.st_mode))
		wrong = "it is not a regular file";
	else if (st.st_nlink != 1)
		wrong = "it has other links";
	else if (st.st_uid != geteuid())
		wrong = "another user owns it";
	else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
		wrong = "others may write it";
	else if ((n = read(fd, text, sizeof text)) < 0)
		wrong = "it can't be read";
	else if (!vcRecordParse(text, (size_t)n, r))
		wrong = "it is not a record zarn writes";
	close(fd);
	if (wrong != nullptr) {
		snprintf(why, sizeof why, "%s is not to be trusted: %s", path, wrong);
		*reason = why;
		return VC_RECORD_UNTRUSTED;
	}
	return VC_RECORD_FOUND;
}

void vcRecordRemove(void)
{
	if (const char *path = vcRecordPath())
		unlink(path);
}

VcOwner vcRecordOwner(const VcRecord &r)
{
	char stat[1024];
	if (periphProcessStat(r.pid, stat, sizeof stat) < 0)
		return errno == ENOENT || errno == ESRCH ? VC_OWNER_GONE : VC_OWNER_RUNNING;
	uint64_t start;
	if (!vcProcessStart(stat, &start))
		return VC_OWNER_RUNNING;  // not proven gone
	return start == r.start ? VC_OWNER_RUNNING : VC_OWNER_REUSED;
}
