// Cost of the modelled NBFM receiver: a minute of a timeline such as zarn's ring gives at 11025 and
// at 48000 Hz (two divider changes a sample, dithering between neighbour words around 144.8 MHz,
// a 1 kHz tone at 3 kHz deviation), received with the voice path, the flat data path, the
// 12.5 kHz plan and with noise, in seconds of timeline per CPU second.
// Usage: zarn_radio_bench [seconds]   (default 60)
#include "sim_radio.h"

#include "bench_timeline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

static void put(int16_t s, void *ctx)
{
	*(int64_t *)ctx += s;
}

static void run(double seconds, double rate)
{
	const double carrier = 144.8e6;
	std::vector<Change> tl = timeline(seconds, rate, carrier);
	double span = tl.back().tNs * 1e-9;
	static SimRadio radio;
	const char *names[] = {"voice", "flat", "12.5 kHz", "CNR 10 dB"};
	printf("at %5.0f Hz:", rate);
	for (int v = 0; v < 4; v++) {
		SimRadioConfig cfg = simRadioDefaults(500e6, carrier, rate, v == 1);
		if (v == 2)
			cfg.channelKhz = 12.5;
		if (v == 3)
			cfg.cnrDb = 10.0;
		int64_t sum = 0;
		cfg.put = put;
		cfg.ctx = &sum;
		double c0 = cpuSeconds();
		simRadioBegin(&radio, &cfg, 0.0, tl[0].word, true);
		for (size_t i = 1; i + 1 < tl.size(); i++)
			simRadioDivider(&radio, tl[i].tNs, tl[i].word);
		simRadioEnd(&radio, tl.back().tNs);
		double cpu = cpuSeconds() - c0;
		printf(" %s %.0f s/s (checksum %lld)%s", names[v], span / cpu, (long long)sum,
		       v < 3 ? "," : "\n");
	}
}

int main(int argc, char **argv)
{
	double seconds = argc > 1 ? atof(argv[1]) : 60.0;
	run(seconds, 11025.0);
	run(seconds, 48000.0);
	return 0;
}
