// Fuzz target: tonebake's command line. The input, cut at its NUL bytes, is the argument list after
// the program's name (at most 64 arguments); the driver's scan for -o and its option reader run
// over it as main runs them. Whatever the arguments, the reader either refuses them (status 1) or
// leaves settings the rest of the program can take: every number inside its range, no more bits
// than samples a second, the tones of the last bit rate given, the last -o as the output, channel
// 1 untouched, and the parser's position among the arguments.
#include "fuzz_check.h"

// The driver's own file, its main renamed, so that the target reaches its static option reader.
#define main tonebake_main
#include "tonebake.cpp"
#undef main

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	FUZZ_CHECK(freopen("/dev/null", "w", stdout) != NULL);
	opterr = 0;  // getopt's own complaints would only slow the run
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> args = {"tonebake"};
	std::string arg;
	for (size_t i = 0; i < size && args.size() <= 64; i++) {
		if (data[i] == '\0') {
			args.push_back(arg);
			arg.clear();
		} else {
			arg += (char)data[i];
		}
	}
	if (!arg.empty() && args.size() <= 64)
		args.push_back(arg);
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(NULL);
	const int argc = (int)args.size();

	optind = 0;
	const char *path = scan_output_path(argc, argv.data());
	FUZZ_CHECK(optind == 0);
	struct run_options opt;
	const int status = read_options(argc, argv.data(), &opt);
	FUZZ_CHECK(status == 0 || status == 1);
	if (status != 0)
		return 0;

	const struct modem_config &m = opt.modem;
	FUZZ_CHECK(opt.amplitude >= 0 && opt.amplitude <= 100);
	FUZZ_CHECK(opt.zero_bits == 0 || (opt.zero_bits >= 8 && opt.zero_bits <= 12000));
	FUZZ_CHECK(m.samples_per_sec >= 8000 && m.samples_per_sec <= 48000);
	FUZZ_CHECK(m.bit_rate[0] >= 100 && m.bit_rate[0] <= 10000 && m.bit_rate[0] <= m.samples_per_sec);
	FUZZ_CHECK(m.num_channels == 1 && m.bits_per_sample == 16);
	FUZZ_CHECK(m.modulation[0] == 0 || m.modulation[0] == 2);
	if (m.bit_rate[0] == 1200)
		FUZZ_CHECK(m.mark_hz[0] == 1200 && m.space_hz[0] == 2200);
	if (m.bit_rate[0] == 300)
		FUZZ_CHECK(m.mark_hz[0] == 1600 && m.space_hz[0] == 1800);
	FUZZ_CHECK((m.mark_hz[0] == 1200 && m.space_hz[0] == 2200) || (m.mark_hz[0] == 1600 && m.space_hz[0] == 1800));
	FUZZ_CHECK(m.modulation[1] == 0 && m.mark_hz[1] == 1200 && m.space_hz[1] == 2200 && m.bit_rate[1] == 1200);
	FUZZ_CHECK(path == NULL ? opt.output_path[0] == '\0' : opt.output_path == path);
	FUZZ_CHECK(optind >= 1 && optind <= argc);
	return 0;
}
