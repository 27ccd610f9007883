// zarn's signals under stress: thousands of runs of zarn on the simulated chip, each in a child
// process that a signal reaches at a random moment of its run (the banner and the parameter lines
// on their way out, the set-up, the sample loop, the end). Standard output is a file, so that its
// first use in a run allocates its buffer. No run may hang: each has a watchdog, and one that
// outlives it is killed and counted as a hang. Each ends as its signal says, with the carrier off.
#include "child_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int RUNS = 3000;
// A run takes milliseconds; one that has not ended after this long hangs.
constexpr int WATCHDOG_MS = 10000;

// Fixed lines, written as they are (the child's last words come from handlers and exit handlers).
void say(const char *line)
{
	if (write(STDERR_FILENO, line, strlen(line)) < 0)
		return;
}

// Runs after zarn's own exit handler: the chip as the exit path left it.
void reportEnd(void)
{
	say(simClockEnabled() ? "[end: clock on]\n" : "[end: clock off]\n");
}

void reportFault(int)
{
	say(simClockEnabled() ? "[fault: clock on]\n" : "[fault: clock off]\n");
}

// 0.1 s of a 400 Hz square wave at 11025 Hz behind a canonical header, and a tone on top.
std::string shortWave(void)
{
	std::vector<unsigned char> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
					16, 0, 0, 0, 1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x22, 0x56, 0, 0, 2, 0, 16, 0,
					'd', 'a', 't', 'a', 0, 0, 0, 0};
	for (int j = 0; j < 1102; j++) {
		int16_t s = (j / 14) % 2 ? 12000 : -12000;
		b.push_back((unsigned char)((uint16_t)s & 0xFF));
		b.push_back((unsigned char)((uint16_t)s >> 8));
	}
	char name[] = "/tmp/zarn-signal-stress-XXXXXX";
	int fd = mkstemp(name);
	if (fd < 0 || write(fd, b.data(), b.size()) != (ssize_t)b.size())
		return "";
	close(fd);
	return name;
}

// One run in a child: standard output and standard error into out (each line written through as
// it comes, standard output fully buffered as on a file), no core file.
[[noreturn]] void runChild(const std::string &wav, const std::string &out)
{
	int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
	if (fd < 0)
		_exit(100);
	dup2(fd, STDOUT_FILENO);
	dup2(fd, STDERR_FILENO);
	close(fd);
	struct rlimit none = {0, 0};
	setrlimit(RLIMIT_CORE, &none);
	simReset();
	atexit(reportEnd);
	zarnOnFault(reportFault);
	runZarn({wav.c_str(), "29.6", "11025", "0", "5", "400", "0.1"});
}

uint64_t nowNs(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void sleepNs(uint64_t ns)
{
	struct timespec ts = {(time_t)(ns / 1000000000u), (long)(ns % 1000000000u)};
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
	}
}

// Waits for the child with the watchdog: true with its status once it has ended, false when it
// hangs (it is then killed).
bool waitWatched(pid_t pid, int *status)
{
	for (int ms = 0; ms < WATCHDOG_MS; ms++) {
		pid_t got = waitpid(pid, status, WNOHANG);
		if (got == pid)
			return true;
		sleepNs(1000000);
	}
	kill(pid, SIGKILL);
	waitpid(pid, status, 0);
	return false;
}

std::string readAll(const std::string &path)
{
	std::string text;
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return text;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		text.append(buf, (size_t)n);
	close(fd);
	return text;
}

struct StressSignal {
	int sig;
	int status;  // the exit status of a run that it ends through the exit path
	bool fault;
};

const StressSignal SIGNALS[] = {
	{SIGINT, 0, false},  {SIGTERM, 0, false},          {SIGHUP, 0, false},
	{SIGQUIT, 0, false}, {SIGUSR1, 128 + SIGUSR1, false}, {SIGPIPE, 128 + SIGPIPE, false},
// Under AddressSanitizer its own handler takes a fault that comes before zarn's is in place; an
// emulator of another processor (qemu-user) takes a fault signal sent from outside as one of its own.
#if !defined(__SANITIZE_ADDRESS__) && !defined(ZARN_TEST_UNDER_EMULATOR)
	{SIGSEGV, 0, true},  {SIGBUS, 0, true},
#endif
};

// What is wrong with how a run ended, or "" when nothing is: a complete run or one that its signal
// ended through the exit path ends with the clock off; a fault ends by the fault, with the clock
// off once the carrier had started; any other signal ends the process by its default action only
// before the handlers are in place, that is before the transmission's first line.
std::string judge(const StressSignal &s, int status, const std::string &out)
{
	bool transmitting = out.find("Transmitting ") != std::string::npos;
	if (WIFEXITED(status)) {
		int code = WEXITSTATUS(status);
		bool complete = out.find("ToneSampling") != std::string::npos && code == 0;
		if (code != s.status && !complete)
			return "exit status " + std::to_string(code);
		// Standard output's buffer ("exiting") goes out after the exit handlers.
		if (out.find("[end: clock off]\n") == std::string::npos)
			return "the exit path did not end with the clock off";
		return "";
	}
	if (!WIFSIGNALED(status) || WTERMSIG(status) != s.sig)
		return "ended by another signal";
	if (s.fault) {
		if (out.find("[fault: clock on]") != std::string::npos)
			return "a fault left the clock on";
		if (transmitting && out.find("[fault: clock off]") == std::string::npos)
			return "a fault during the transmission left no last words";
		return "";
	}
	return transmitting ? "ended by the signal's default action during the transmission" : "";
}

TEST(SignalStressTest, RunsSignalledAtRandomMomentsNeverHangAndEndWithTheCarrierOff)
{
	std::string wav = shortWave();
	ASSERT_FALSE(wav.empty());
	std::string out = wav + ".out";

	// How long a whole run takes here, so that the signals' moments cover it all.
	uint64_t longest = 0;
	for (int i = 0; i < 5; i++) {
		uint64_t t0 = nowNs();
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
			runChild(wav, out);
		int status = 0;
		ASSERT_TRUE(waitWatched(pid, &status)) << "an unsignalled run hangs";
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(out);
		longest = std::max(longest, nowNs() - t0);
	}

	std::mt19937_64 random(19);
	std::uniform_int_distribution<uint64_t> moment(0, longest + longest / 5);
	int hangs = 0, wrong = 0, beforeTheEnd = 0;
	for (int run = 0; run < RUNS; run++) {
		const StressSignal &s = SIGNALS[run % (sizeof SIGNALS / sizeof SIGNALS[0])];
		uint64_t at = moment(random);
		unlink(out.c_str());  // a child that the signal ends before it opens the file leaves none
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
			runChild(wav, out);
		sleepNs(at);
		kill(pid, s.sig);
		int status = 0;
		bool ended = waitWatched(pid, &status);
		std::string text = readAll(out);
		if (!ended) {
			hangs++;
			ADD_FAILURE() << "run " << run << " hangs: " << strsignal(s.sig) << " after " << at << " ns\n" << text;
			continue;
		}
		// Ended by its signal: killed, a status of its own, or the two lines of an end in the loop.
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find("exiting\nexiting") != std::string::npos)
			beforeTheEnd++;
		std::string why = judge(s, status, text);
		if (!why.empty() && ++wrong <= 5)
			ADD_FAILURE() << "run " << run << ", " << strsignal(s.sig) << " after " << at << " ns: " << why << "\n"
				      << text;
	}
	EXPECT_EQ(hangs, 0);
	EXPECT_EQ(wrong, 0);
	// The moments reach into the runs, not only past their ends (how many depends on the load of the
	// machine between the measure and the runs, which a busy test machine changes by several times:
	// a loose floor, 1%).
	EXPECT_GT(beforeTheEnd, RUNS / 100);
	unlink(out.c_str());
	unlink(wav.c_str());
}

}  // namespace
