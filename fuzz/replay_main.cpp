// Replay of a fuzz target's inputs without libFuzzer: linked with one target's
// LLVMFuzzerTestOneInput, it feeds every file of the folders (or the files) named as arguments to
// it once, in name order, each in a buffer of exactly its size. A failed check aborts as it would
// under the fuzzer; an argument that can't be read, or no input at all, fails the run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static const char *replay_prog = "replay";

// The whole file into a buffer of its size; false with a message when it can't be read.
static bool replay_read(const std::string &path, std::unique_ptr<uint8_t[]> &data, size_t &size)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (f == NULL) {
		fprintf(stderr, "%s: can't open %s: %s\n", replay_prog, path.c_str(), strerror(errno));
		return false;
	}
	std::vector<uint8_t> bytes;
	uint8_t chunk[4096];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
		bytes.insert(bytes.end(), chunk, chunk + n);
	const bool failed = ferror(f);
	const int read_errno = errno;
	fclose(f);
	if (failed) {
		fprintf(stderr, "%s: can't read %s: %s\n", replay_prog, path.c_str(), strerror(read_errno));
		return false;
	}
	size = bytes.size();
	data.reset(new uint8_t[size]);
	std::copy(bytes.begin(), bytes.end(), data.get());
	return true;
}

// The paths of the regular files of a folder in name order, or the argument itself when it is a
// file; false with a message when it is neither.
static bool replay_list(const char *arg, std::vector<std::string> &paths)
{
	struct stat st;
	if (stat(arg, &st) != 0) {
		fprintf(stderr, "%s: can't find %s: %s\n", replay_prog, arg, strerror(errno));
		return false;
	}
	if (!S_ISDIR(st.st_mode)) {
		paths.push_back(arg);
		return true;
	}
	DIR *dir = opendir(arg);
	if (dir == NULL) {
		fprintf(stderr, "%s: can't open the folder %s: %s\n", replay_prog, arg, strerror(errno));
		return false;
	}
	std::vector<std::string> found;
	for (;;) {
		errno = 0;
		const struct dirent *e = readdir(dir);
		if (e == NULL)
			break;
		if (e->d_name[0] == '.')
			continue;
		const std::string path = std::string(arg) + "/" + e->d_name;
		if (stat(path.c_str(), &st) != 0) {
			fprintf(stderr, "%s: can't find %s: %s\n", replay_prog, path.c_str(), strerror(errno));
			closedir(dir);
			return false;
		}
		if (S_ISREG(st.st_mode))
			found.push_back(path);
	}
	const int read_errno = errno;
	closedir(dir);
	if (read_errno != 0) {
		fprintf(stderr, "%s: can't read the folder %s: %s\n", replay_prog, arg, strerror(read_errno));
		return false;
	}
	std::sort(found.begin(), found.end());
	paths.insert(paths.end(), found.begin(), found.end());
	return true;
}

int main(int argc, char **argv)
{
	const char *slash = strrchr(argv[0], '/');
	replay_prog = slash != NULL ? slash + 1 : argv[0];
	if (argc < 2) {
		fprintf(stderr, "usage: %s <folder or file>...\n", replay_prog);
		return 2;
	}
	std::vector<std::string> paths;
	for (int i = 1; i < argc; i++)
		if (!replay_list(argv[i], paths))
			return 1;
	if (paths.empty()) {
		fprintf(stderr, "%s: no inputs in", replay_prog);
		for (int i = 1; i < argc; i++)
			fprintf(stderr, " %s", argv[i]);
		fprintf(stderr, "\n");
		return 1;
	}

	if (LLVMFuzzerInitialize != NULL)
		LLVMFuzzerInitialize(&argc, &argv);
	for (const std::string &path : paths) {
		std::unique_ptr<uint8_t[]> data;
		size_t size = 0;
		if (!replay_read(path, data, size))
			return 1;
		fprintf(stderr, "%s: %s (%zu bytes)\n", replay_prog, path.c_str(), size);
		LLVMFuzzerTestOneInput(data.get(), size);
	}
	fprintf(stderr, "%s: %zu inputs replayed\n", replay_prog, paths.size());
	return 0;
}
