// zarn-sim's files (sim_files.h): which of them are the same file, and the opening of those it
// writes, locked before any is emptied.
#include "sim_files.h"

#include "fatal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr int MAX_FILES = 8;

// What tells a file from another: its device and inode where it exists; where it doesn't yet, its
// folder's device and inode and its last name.
struct FileId {
	bool exists, device;  // stat found it; it is a character device
	dev_t dev;
	ino_t ino;
	bool folderKnown;  // it doesn't exist, and its folder does
	dev_t folderDev;
	ino_t folderIno;
	const char *base;  // the last name (in the path of the SimFile)
};

static bool isStandardInput(const SimFile &f)
{
	return f.input && f.path[0] == '-';
}

static FileId fileId(const SimFile &f)
{
	FileId id{};
	struct stat st;
	bool onStdin = isStandardInput(f);
	if ((onStdin ? fstat(STDIN_FILENO, &st) : stat(f.path, &st)) == 0) {
		id.exists = true;
		id.device = S_ISCHR(st.st_mode);
		id.dev = st.st_dev;
		id.ino = st.st_ino;
		return id;
	}
	if (onStdin || errno != ENOENT)
		return id;
	const char *slash = strrchr(f.path, '/');
	char folder[PATH_MAX];
	if (slash == nullptr)
		snprintf(folder, sizeof folder, ".");
	else if (slash == f.path)
		snprintf(folder, sizeof folder, "/");
	else
		snprintf(folder, sizeof folder, "%.*s", (int)(slash - f.path), f.path);
	id.base = slash == nullptr ? f.path : slash + 1;
	if (id.base[0] != '\0' && stat(folder, &st) == 0) {
		id.folderKnown = true;
		id.folderDev = st.st_dev;
		id.folderIno = st.st_ino;
	}
	return id;
}

static bool sameFile(const FileId &a, const FileId &b)
{
	if (a.exists && b.exists)
		return !a.device && a.dev == b.dev && a.ino == b.ino;
	return a.folderKnown && b.folderKnown && a.folderDev == b.folderDev && a.folderIno == b.folderIno &&
	       strcmp(a.base, b.base) == 0;
}

bool simFilesDistinct(const SimFile *files, int n)
{
	FATAL_ASSERT(n <= MAX_FILES);
	FileId ids[MAX_FILES];
	for (int i = 0; i < n; i++)
		if (files[i].path != nullptr)
			ids[i] = fileId(files[i]);
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < j; i++) {
			const SimFile &a = files[i], &b = files[j];
			if (a.path == nullptr || b.path == nullptr || !sameFile(ids[i], ids[j]))
				continue;
			// The later one is to be renamed; the earlier one's name is given where it differs.
			if (strcmp(a.path, b.path) == 0)
				fprintf(stderr, "zarn-sim: %s is the %s; choose another name for the %s\n", b.path, a.what,
					b.what);
			else
				fprintf(stderr, "zarn-sim: %s is the %s (%s); choose another name for the %s\n", b.path,
					a.what, isStandardInput(a) ? "standard input" : a.path, b.what);
			return false;
		}
	}
	return true;
}

bool simFilesOpen(SimFile *files, int n)
{
	FATAL_ASSERT(n <= MAX_FILES);
	bool created[MAX_FILES] = {};
	bool regular[MAX_FILES] = {};
	bool ok = true;
	int i;
	for (i = 0; i < n; i++)
		files[i].fd = -1;
	for (i = 0; i < n && ok; i++) {
		SimFile &f = files[i];
		if (f.input || f.path == nullptr)
			continue;
		// Created where missing; an existing file is opened as it is, emptied only once locked.
		f.fd = open(f.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		created[i] = f.fd >= 0;
		if (f.fd < 0 && errno == EEXIST)
			f.fd = open(f.path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
		if (f.fd < 0) {
			fprintf(stderr, "zarn-sim: can't create %s: %s\n", f.path, strerror(errno));
			ok = false;
			break;
		}
		struct stat st;
		regular[i] = fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode);
		// Only another holder refuses the run: a file system that can't lock takes it unlocked.
		if (regular[i] && flock(f.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
			fprintf(stderr, "zarn-sim: %s is locked by another run writing it; wait for its end, or "
					"choose another name for the %s\n",
				f.path, f.what);
			ok = false;
		}
	}
	for (i = 0; i < n && ok; i++) {
		if (files[i].fd >= 0 && regular[i] && ftruncate(files[i].fd, 0) != 0) {
			fprintf(stderr, "zarn-sim: can't empty %s: %s\n", files[i].path, strerror(errno));
			ok = false;
		}
	}
	if (ok)
		return true;
	for (i = 0; i < n; i++) {
		if (created[i])
			unlink(files[i].path);
		if (files[i].fd >= 0)
			close(files[i].fd);
		files[i].fd = -1;
	}
	return false;
}
