// Benchmark of tonebake's whole run: a long run (hundreds of repetitions of a 399-character
// message at 48000 samples per second) against plain buffered writes of the same number of bytes,
// measured in the same run; and the peak memory of the run for two run lengths.
//
// bench_tonebake TONEBAKE [SCRATCH_DIR [REPETITIONS]]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

struct run_result {
	double seconds; // wall-clock time of the child
	long max_rss_kb; // peak resident memory of the child
};

static double now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Runs fn in a child process (stdout to /dev/null) and measures that child alone.
template <typename F> static run_result in_child(F fn)
{
	double t0 = now();
	pid_t pid = fork();
	if (pid < 0) {
		perror("fork");
		exit(2);
	}
	if (pid == 0) {
		int null_fd = open("/dev/null", O_WRONLY);
		dup2(null_fd, 1);
		_exit(fn());
	}
	int status;
	struct rusage ru;
	if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "child failed (status 0x%x)\n", status);
		exit(2);
	}
	return {now() - t0, ru.ru_maxrss};
}

static run_result run_tonebake(const char *prog, const std::string &msg, const std::string &out, int reps)
{
	std::string n = std::to_string(reps);
	return in_child([&] {
		execl(prog, prog, "-r", "48000", "-n", n.c_str(), "-o", out.c_str(), msg.c_str(), (char *)NULL);
		perror("exec");
		return 127;
	});
}

// The same number of bytes through a buffered stream, one byte per call, as the WAV writer hands
// them over, but with nothing to compute.
static run_result plain_bytewise(const std::string &out, long long bytes)
{
	return in_child([&] {
		FILE *fp = fopen(out.c_str(), "wb");
		if (!fp)
			return 1;
		for (long long i = 0; i < bytes; i++)
			putc_unlocked((int)(i & 0xFF), fp);
		return fclose(fp) == 0 ? 0 : 1;
	});
}

// The same number of bytes through a buffered stream in 64 KiB blocks.
static run_result plain_blocks(const std::string &out, long long bytes)
{
	return in_child([&] {
		static unsigned char block[65536];
		for (size_t i = 0; i < sizeof block; i++)
			block[i] = (unsigned char)i;
		FILE *fp = fopen(out.c_str(), "wb");
		if (!fp)
			return 1;
		for (long long left = bytes; left > 0;) {
			size_t part = left < (long long)sizeof block ? (size_t)left : sizeof block;
			if (fwrite(block, 1, part, fp) != part)
				return 1;
			left -= (long long)part;
		}
		return fclose(fp) == 0 ? 0 : 1;
	});
}

template <typename F> static run_result best_of(int times, F fn)
{
	run_result best = fn();
	for (int i = 1; i < times; i++) {
		run_result r = fn();
		if (r.seconds < best.seconds)
			best.seconds = r.seconds;
		if (r.max_rss_kb > best.max_rss_kb)
			best.max_rss_kb = r.max_rss_kb;
	}
	return best;
}

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: %s TONEBAKE [SCRATCH_DIR [REPETITIONS]]\n", argv[0]);
		return 2;
	}
	const char *prog = argv[1];
	std::string dir = argc > 2 ? argv[2] : "/tmp";
	int reps = argc > 3 ? atoi(argv[3]) : 400;

	std::string msg = dir + "/bench_tonebake_msg.txt";
	std::string wav = dir + "/bench_tonebake.wav";
	std::string plain = dir + "/bench_tonebake_plain.bin";
	FILE *fp = fopen(msg.c_str(), "w");
	if (!fp) {
		perror(msg.c_str());
		return 2;
	}
	std::string text = "QZ1ABC-1>QZ9XYZ,QZ2KLM-2:";
	text += std::string(399 - text.size(), 'x');
	fputs(text.c_str(), fp);
	fclose(fp);

	run_result tb = best_of(3, [&] { return run_tonebake(prog, msg, wav, reps); });
	struct stat st;
	stat(wav.c_str(), &st);
	long long bytes = (long long)st.st_size;
	run_result bw = best_of(3, [&] { return plain_bytewise(plain, bytes); });
	run_result bl = best_of(3, [&] { return plain_blocks(plain, bytes); });

	// Memory must not grow with the run: a run a quarter as long, and one twice as long.
	run_result short_run = run_tonebake(prog, msg, wav, reps / 4 > 0 ? reps / 4 : 1);
	run_result long_run = run_tonebake(prog, msg, wav, reps * 2);

	printf("tonebake -r 48000 -n %d, 399-character message: %lld bytes (%.1f MB)\n", reps, bytes, bytes / 1e6);
	printf("  tonebake                      %8.3f s  %7.1f MB/s  peak %ld kB\n", tb.seconds,
	       bytes / tb.seconds / 1e6, tb.max_rss_kb);
	printf("  plain write, byte by byte     %8.3f s  %7.1f MB/s  peak %ld kB\n", bw.seconds,
	       bytes / bw.seconds / 1e6, bw.max_rss_kb);
	printf("  plain write, 64 KiB blocks    %8.3f s  %7.1f MB/s  peak %ld kB\n", bl.seconds,
	       bytes / bl.seconds / 1e6, bl.max_rss_kb);
	double ratio = tb.seconds / bw.seconds;
	printf("ratio to the byte-by-byte write: %.2f (target at most 2): %s\n", ratio, ratio <= 2.0 ? "met" : "MISSED");
	printf("ratio to the block write:        %.2f\n", tb.seconds / bl.seconds);
	printf("peak memory: -n %d %ld kB, -n %d %ld kB, -n %d %ld kB: %s\n", reps / 4 > 0 ? reps / 4 : 1,
	       short_run.max_rss_kb, reps, tb.max_rss_kb, reps * 2, long_run.max_rss_kb,
	       long_run.max_rss_kb <= short_run.max_rss_kb + 256 ? "does not grow with the run" : "GROWS with the run");

	unlink(msg.c_str());
	unlink(wav.c_str());
	unlink(plain.c_str());
	return 0;
}
