// Cost of zarn's per-sample chain: loops chainSample over a buffer of audio with the tone on, so
// that callgrind can count the instructions of chainLoop alone (see run.sh).
#include "zarn.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The measured loop: every sample through the chain, the results kept so nothing is dropped.
__attribute__((noinline)) uint64_t chainLoop(const int16_t *in, size_t count, const ChainPlan *plan)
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
	size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1000000;
	// The parameters of a run at 29.6 MHz with a CTCSS tone: the chain's dearest case.
	const char *args[] = {"zarn", "-", "29.6", "11025", "0", "5", "400", "0.1", "110.9", nullptr};
	ZarnSettings settings = zarnSettings(9, (char **)args);
	chainPlan(&plan, settings, *Chip);

	std::vector<int16_t> in(count);
	for (size_t j = 0; j < count; j++)
		in[j] = (int16_t)(12000.0 * sin(j * 0.31) + (int)(j * 7919 % 2001) - 1000);
	uint64_t sum = chainLoop(in.data(), count, &plan);
	printf("%zu samples, checksum %llu\n", count, (unsigned long long)sum);
	return 0;
}
