// Shared by zarn's benchmarks of the receivers and the RF report: a timeline such as zarn's ring
// gives (two divider changes a sample, dithering between neighbour words around the carrier, a
// 1 kHz tone at 3 kHz deviation, on 500 MHz), and the process's CPU time.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

struct Change {
	double tNs;
	uint32_t word;
};

inline std::vector<Change> timeline(double seconds, double rate, double carrierHz)
{
	const double plld = 500e6, byteNs = 32.0;
	const int P = (int)(31.25e6 / rate);
	std::vector<Change> out;
	out.reserve((size_t)(seconds * rate * 2) + 2);
	double t = 0.0;
	long samples = (long)(seconds * rate);
	for (long k = 0; k < samples; k++) {
		double f = carrierHz + 3000.0 * sin(2 * M_PI * 1000.0 * (double)k / rate);
		double w = plld * 4096.0 / f;
		uint32_t n = (uint32_t)floor(w);
		// The share of the sample on n + 1 that makes the mean word w.
		int m = (int)lround((w - n) * P);
		if (m > 0) {
			out.push_back({t, 0x5A000000u | (n + 1)});
			t += m * byteNs;
		}
		if (m < P) {
			out.push_back({t, 0x5A000000u | n});
			t += (P - m) * byteNs;
		}
	}
	out.push_back({t, 0});
	return out;
}

inline double cpuSeconds(void)
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}
