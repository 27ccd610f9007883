// The independent reading of a clock timeline file (see timeline_dft.h): parsing, the mean
// carrier, and the Hann-weighted Fourier integral of the record at one frequency, all in long
// double and std::complex, piece by piece in closed form.
#include "timeline_dft.h"

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using Cld = std::complex<long double>;

static const long double PI_L = 3.141592653589793238462643383279502884L;

// Output frequency of a word, 0 for none (a divider of 0).
static long double wordHz(uint32_t word, long double plldHz)
{
	uint32_t d = word & 0xFFFFFFu;
	return d == 0 ? 0.0L : plldHz * 4096.0L / (long double)d;
}

bool timelineRead(const char *path, std::vector<TimelinePoint> *points, std::string *err)
{
	points->clear();
	FILE *f = fopen(path, "r");
	if (f == nullptr) {
		*err = std::string("can't open ") + path + ": " + strerror(errno);
		return false;
	}
	char line[256];
	int n = 0;
	bool ok = true;
	while (ok && fgets(line, sizeof line, f) != nullptr) {
		n++;
		char *end;
		errno = 0;
		long double t = strtold(line, &end);
		char *w = end;
		unsigned long word = strtoul(w, &end, 0);
		if (end == w || errno != 0 || word > 0xFFFFFFFFul || (*end != '\n' && *end != '\0')) {
			*err = std::string(path) + ": line " + std::to_string(n) + " is not \"time word\"";
			ok = false;
		} else if (!points->empty() && t < points->back().tNs) {
			*err = std::string(path) + ": line " + std::to_string(n) + " goes back in time";
			ok = false;
		} else {
			points->push_back({t, (uint32_t)word});
		}
	}
	fclose(f);
	if (ok && points->size() < 2) {
		*err = std::string(path) + ": fewer than two lines";
		ok = false;
	}
	return ok;
}

double timelineCarrierHz(const std::vector<TimelinePoint> &points, double plldHz)
{
	long double sum = 0.0L, out = 0.0L;
	for (size_t i = 0; i + 1 < points.size(); i++) {
		long double f = wordHz(points[i].word, plldHz);
		long double d = points[i + 1].tNs - points[i].tNs;
		if (f > 0.0L) {
			sum += f * d;
			out += d;
		}
	}
	return out > 0.0L ? (double)(sum / out) : NAN;
}

// Integral of exp(j 2 pi mu s) for s from 0 to d (seconds).
static Cld rotIntegral(long double mu, long double d)
{
	long double th = 2.0L * PI_L * mu * d;
	if (fabsl(th) < 1e-12L)
		return Cld(d, 0.0L);
	return (std::polar(1.0L, th) - 1.0L) / Cld(0.0L, 2.0L * PI_L * mu);
}

double timelineLineDbc(const std::vector<TimelinePoint> &points, double plldHz, double refHz,
		       double offsetHz)
{
	const long double t0 = points.front().tNs;
	const long double len = (points.back().tNs - t0) * 1e-9L;
	// The Hann window 1/2 - 1/4 exp(j th) - 1/4 exp(-j th), th = 2 pi t / len, turns the integral
	// at one frequency into three plain ones.
	const long double nu[3] = {offsetHz, offsetHz - 1.0L / len, offsetHz + 1.0L / len};
	Cld F[3];
	long double phase = 0.0L;   // cycles; unchanged while there is no output
	long double w2 = 0.0L;      // integral of the squared window over the time with output
	for (size_t i = 0; i + 1 < points.size(); i++) {
		long double f = wordHz(points[i].word, plldHz);
		long double a = (points[i].tNs - t0) * 1e-9L, b = (points[i + 1].tNs - t0) * 1e-9L;
		long double d = b - a;
		if (f <= 0.0L || d <= 0.0L)
			continue;
		long double off = f - refHz;
		for (int k = 0; k < 3; k++)
			F[k] += std::polar(1.0L, 2.0L * PI_L * (phase - nu[k] * a)) * rotIntegral(off - nu[k], d);
		phase += off * d;
		phase -= floorl(phase);
		// w^2 = 3/8 - cos(th) / 2 + cos(2 th) / 8
		long double ta = 2.0L * PI_L * a / len, tb = 2.0L * PI_L * b / len;
		w2 += 0.375L * d - 0.5L * len / (2.0L * PI_L) * (sinl(tb) - sinl(ta)) +
		      0.125L * len / (4.0L * PI_L) * (sinl(2.0L * tb) - sinl(2.0L * ta));
	}
	Cld X = 0.5L * F[0] - 0.25L * F[1] - 0.25L * F[2];
	long double line = std::norm(X) / (len * len / 4.0L);
	long double mean = w2 / (0.375L * len);
	return (double)(10.0L * log10l(line / mean));
}
