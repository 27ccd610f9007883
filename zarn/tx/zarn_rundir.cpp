// zarn's run folder: the seam's folder checked before a record in it is written or trusted, and
// the paths of the records in it. No state.
#include "zarn_rundir.h"

#include "periph.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

const char *runDirTrusted(bool make)
{
	const char *dir = periphRunDir();
	if (dir == nullptr || dir[0] == 0)
		return nullptr;
	if (make && mkdir(dir, 0700) != 0 && errno != EEXIST)
		return nullptr;
	struct stat st;
	if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
		return nullptr;
	return dir;
}

bool runDirRecord(const char *name, bool make, char *path, size_t size)
{
	if (size == 0)
		return false;
	path[0] = 0;
	const char *dir = runDirTrusted(make);
	if (dir == nullptr)
		return false;
	int n = snprintf(path, size, "%s/%s", dir, name);
	if (n < 0 || (size_t)n >= size) {
		path[0] = 0;
		return false;
	}
	return true;
}
