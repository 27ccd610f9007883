// The sample loop's cost on the simulated chip: plays seconds of a 1 kHz tone through playWav at a
// rate and a budget of control blocks a second, and prints what the loop did per second of air
// (playCounts: the stores into the ring and those saved, the reads of the engine's position and of
// the clock); or runs the chain alone over as many samples of the same tone, for an instruction
// count under an emulator (see loop_cost.sh).
//   zarn_loop_bench play MHZ RATE BUDGET SECONDS
//   zarn_loop_bench chain MHZ RATE BUDGET SAMPLES
#include "periph_sim.h"
#include "vcio.h"
#include "zarn.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// The settings of "zarn --blocks-per-second=BUDGET PATH MHZ RATE".
static ZarnSettings benchSettings(const char *path, const char *mhz, const char *rate, const char *budget)
{
	const char *args[] = {"zarn", path, mhz, rate, nullptr};
	ZarnSettings s = zarnSettings(4, (char **)args);
	s.options.blocksPerSecond = atoi(budget);
	return s;
}

// A 1 kHz tone at half of full scale.
static std::vector<int16_t> tone(double rate, size_t count)
{
	std::vector<int16_t> s(count);
	for (size_t j = 0; j < count; j++)
		s[j] = (int16_t)lrint(16383.0 * sin(2.0 * M_PI * 1000.0 * (double)j / rate));
	return s;
}

// The samples in a temporary WAV file with the canonical header; its path.
static std::string writeWav(const std::vector<int16_t> &samples, uint32_t rate)
{
	std::vector<unsigned char> b;
	auto le = [&b](uint32_t v, int size) {
		for (int i = 0; i < size; i++)
			b.push_back((unsigned char)(v >> (8 * i)));
	};
	auto tag = [&b](const char *t) { b.insert(b.end(), t, t + 4); };
	uint32_t data = 2 * (uint32_t)samples.size();
	tag("RIFF"), le(36 + data, 4), tag("WAVE"), tag("fmt "), le(16, 4), le(1, 2), le(1, 2);
	le(rate, 4), le(2 * rate, 4), le(2, 2), le(16, 2), tag("data"), le(data, 4);
	for (int16_t v : samples)
		le((uint16_t)v, 2);
	char path[] = "/tmp/zarn-loop-bench-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0 || write(fd, b.data(), b.size()) != (ssize_t)b.size()) {
		perror("zarn_loop_bench: temporary WAV");
		exit(1);
	}
	close(fd);
	return path;
}

// The chain alone, every sample's sub-periods kept so that nothing is dropped.
__attribute__((noinline)) static uint64_t loopChain(const int16_t *in, size_t count, const ChainPlan *plan)
{
	ChainState st = chainStart(plan);
	uint64_t sum = 0;
	ChainOut subs[RING_SUBS_MOST];
	for (size_t j = 0; j < count; j++) {
		chainSample(in[j], plan, &st, subs);
		for (int i = 0; i < plan->subs; i++)
			sum += (uint64_t)(subs[i].step[0] + 1024) * 4096 + subs[i].words[0] + subs[i].words[1];
	}
	return sum;
}

static ChainPlan plan;

int main(int argc, char **argv)
{
	if (argc != 6 || (strcmp(argv[1], "play") != 0 && strcmp(argv[1], "chain") != 0)) {
		fprintf(stderr, "Usage: zarn_loop_bench play MHZ RATE BUDGET SECONDS\n"
				"       zarn_loop_bench chain MHZ RATE BUDGET SAMPLES\n");
		return 2;
	}
	const char *mhz = argv[2], *rateText = argv[3], *budget = argv[4];
	double rate = atof(rateText);
	if (strcmp(argv[1], "chain") == 0) {
		size_t count = strtoul(argv[5], nullptr, 10);
		ZarnSettings s = benchSettings("-", mhz, rateText, budget);
		if (!settingsUsable(s))
			return 1;
		chainPlan(&plan, s, *Chip);
		std::vector<int16_t> in = tone(rate, count);
		uint64_t sum = loopChain(in.data(), count, &plan);
		printf("chain on %s MHz at %s Hz, %d sub-periods a sample: %zu samples, checksum %llu\n", mhz, rateText, plan.subs,
			count, (unsigned long long)sum);
		return 0;
	}

	double seconds = atof(argv[5]);
	std::string path = writeWav(tone(rate, (size_t)(seconds * rate)), (uint32_t)rate);
	vcioReleaseAll();
	simResetAs(&CHIP_BCM2835);
	ZarnSettings s = benchSettings(path.c_str(), mhz, rateText, budget);
	if (!settingsUsable(s)) {
		unlink(path.c_str());
		return 1;
	}
	setup_fm();
	settingsApply(s);
	setupDMA(FreqCorr);
	ZarnFailure f = playWav(path.c_str(), s.rate);
	unlink(path.c_str());
	if (f.kind != ZARN_OK || simBusFault()) {
		fprintf(stderr, "zarn_loop_bench: the run failed\n");
		return 1;
	}
	const PlayCounts &c = playCounts();
	// The loop also plays a lap of silence behind the input: the counts are per second of what it
	// played in all.
	double air = seconds + (double)Ring.samplesPerLap / rate;
	printf("mhz %s rate %s budget %s subs %d blocks %d lap %d seconds %.6f ringStores %.1f storesSaved %.1f "
			"positionReads %.1f clockReads %.1f\n",
		mhz, rateText, budget, Ring.blocksPerSample / 4, Ring.blocks, Ring.samplesPerLap, air,
		(double)c.ringStores / air, (double)c.storesSaved / air, (double)c.positionReads / air,
		(double)c.clockReads / air);
	return 0;
}
