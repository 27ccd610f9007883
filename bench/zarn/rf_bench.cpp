// Cost of the RF report's engine: a minute of a timeline such as zarn's ring gives at 11025 and at
// 48000 Hz (bench_timeline.h), fed once to the AIR receiver (the baseline) and once to the RF
// engine, in seconds of timeline per CPU second.
// Usage: zarn_rf_bench [seconds]   (default 60)
#include "sim_air.h"
#include "sim_rf.h"

#include "bench_timeline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

static void airPut(int16_t s, void *ctx)
{
	*(int64_t *)ctx += s;
}

// One rate: the line of the RF report, and both costs.
static void run(double seconds, double rate)
{
	const double carrier = 144.8e6;
	std::vector<Change> tl = timeline(seconds, rate, carrier);
	double span = tl.back().tNs * 1e-9;

	static SimAir air;
	int64_t sum = 0;
	double c0 = cpuSeconds();
	SimAirConfig receiver = {rate, 5.0, carrier, 500e6, airPut, &sum};
	simAirBegin(&air, &receiver, 0.0, (uint32_t)lround(500e6 * 4096.0 / carrier) | 0x5A000000u,
		    tl[0].word, true);
	for (size_t i = 1; i + 1 < tl.size(); i++)
		simAirDivider(&air, tl[i].tNs * 1e-9, tl[i].word);
	simAirEnd(&air, span);
	double airCpu = cpuSeconds() - c0;

	static SimRf rf;
	SimRfConfig cfg = {500e6, carrier, rate, nullptr};
	c0 = cpuSeconds();
	simRfBegin(&rf, &cfg, 0.0, tl[0].word, true);
	for (size_t i = 1; i + 1 < tl.size(); i++)
		simRfDivider(&rf, tl[i].tNs, tl[i].word);
	simRfEnd(&rf, tl.back().tNs);
	SimRfReport r = simRfReport(&rf);
	double rfCpu = cpuSeconds() - c0;

	char line[400];
	simRfFormat(&r, line, sizeof line);
	printf("%s\n", line);
	printf("at %5.0f Hz: AIR receiver %.0f s of timeline per CPU second (checksum %lld), RF engine %.0f: "
	       "%.2f x the receiver's cost\n",
	       rate, span / airCpu, (long long)sum, span / rfCpu, rfCpu / airCpu);
}

int main(int argc, char **argv)
{
	double seconds = argc > 1 ? atof(argv[1]) : 60.0;
	run(seconds, 11025.0);
	run(seconds, 48000.0);
	return 0;
}
