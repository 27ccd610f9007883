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

bool timelineRead(const char *path, std::vector<TimelinePoint> *points, std::string *err,
		  std::vector<TimelinePoint> *controls)
{
	points->clear();
	if (controls != nullptr)
		controls->clear();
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
		bool control = line[0] == '#';
		long double t = strtold(control ? line + 1 : line, &end);
		char *w = end;
		unsigned long word = strtoul(w, &end, 0);
		if (end == w || errno != 0 || word > 0xFFFFFFFFul || (*end != '\n' && *end != '\0')) {
			*err = std::string(path) + ": line " + std::to_string(n) + " is not \"time word\"";
			ok = false;
		} else if (!points->empty() && t < points->back().tNs) {
			*err = std::string(path) + ": line " + std::to_string(n) + " goes back in time";
			ok = false;
		} else if (control) {
			if (controls != nullptr)
				controls->push_back({t, (uint32_t)word});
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

// One change the clock takes: the tick where it lands, and the word (a control word, or a divider
// word of the timeline: 0 for no output).
struct Landing {
	long long tick;
	bool control;
	uint32_t word;
};

bool timelineEdges(const std::vector<TimelinePoint> &points, const std::vector<TimelinePoint> &controls,
		   double plldHz, double refHz, const std::vector<double> &offsetsHz, TimelineEdges *out,
		   std::string *err)
{
	const long double plld = plldHz;
	auto tickAt = [&](long double tNs) { return (long long)ceill(tNs * plld * 1e-9L - 1e-6L); };
	std::vector<Landing> land;
	size_t a = 0, b = 0;
	while (a < points.size() || b < controls.size()) {
		// At one time the control word first, as the clock hears it before the edge it causes.
		if (b < controls.size() && (a == points.size() || controls[b].tNs <= points[a].tNs)) {
			land.push_back({tickAt(controls[b].tNs), true, controls[b].word});
			b++;
		} else {
			land.push_back({tickAt(points[a].tNs), false, points[a].word});
			a++;
		}
	}
	const long long first = tickAt(points.front().tNs), last = tickAt(points.back().tNs);
	const long double len = (long double)(last - first);  // ticks
	// The window w(u) = 1/2 - exp(j 2 pi u / len) / 4 - exp(-j 2 pi u / len) / 4, u in ticks from
	// the record's start, turns the windowed integral at f into three plain ones F(f), F(f -+
	// 1 / len), F(g) the sum over the pulses [u, u + h) of the integral of exp(-j 2 pi g u).
	std::vector<long double> g;  // cycles a tick: per frequency asked for, its three
	auto addFrequency = [&](long double hz) {
		g.push_back(hz / plld);
		g.push_back(hz / plld - 1.0L / len);
		g.push_back(hz / plld + 1.0L / len);
	};
	addFrequency(refHz);
	for (double o : offsetsHz)
		addFrequency(refHz + o);
	// Sums in double (a few million terms of similar size); each pulse's phase exact from the
	// tick count in long double.
	using Cd = std::complex<double>;
	std::vector<Cd> F(g.size());
	// The integral over a pulse of h ticks starting at u = 0, per frequency and h (cached).
	std::vector<std::vector<Cd>> pulse(g.size());
	auto pulseIntegral = [&](size_t i, unsigned h) -> const Cd & {
		std::vector<Cd> &c = pulse[i];
		if (c.size() <= h)
			c.resize(h + 1, Cd(NAN, NAN));
		if (std::isnan(c[h].real())) {
			long double w = -2.0L * PI_L * g[i];
			Cld v = (std::polar(1.0L, w * (long double)h) - 1.0L) / Cld(0.0L, w);
			c[h] = Cd((double)v.real(), (double)v.imag());
		}
		return c[h];
	};
	std::vector<Cd> x;
	std::vector<std::vector<Cd>> turn;
	uint32_t ctl = 0x5A000200, div = 0;  // MASH 1 until told
	unsigned acc = 0;
	long long tick = first, cycles = 0, ticks = 0;
	size_t next = 0;
	for (;;) {
		while (next < land.size() && land[next].tick <= tick) {
			if (land[next].control)
				ctl = land[next].word;
			else
				div = land[next].word;
			next++;
		}
		int mash = (int)(ctl >> 9 & 3);
		if (mash > 1) {
			*err = "MASH " + std::to_string(mash) + " is not rebuilt";
			return false;
		}
		unsigned divi = div >> 12 & 0xFFF, divf = div & 0xFFF;
		bool on = (ctl & 0x10) != 0 && divi != 0;
		if (!on) {
			if (next == land.size() || land[next].tick >= last)
				break;
			tick = land[next].tick;
			x.clear();  // taken up anew where the output starts again
			continue;
		}
		if (tick >= last)
			break;
		unsigned n = divi;
		if (mash == 1) {
			acc += divf;
			if (acc >= 4096) {
				acc -= 4096;
				n++;
			}
		}
		unsigned high = n / 2 > 0 ? n / 2 : 1;
		if (x.empty()) {
			// exp(-j 2 pi g u), taken up from the tick count where the output starts, then
			// turned by exp(-j 2 pi g n) a cycle (cached per n).
			for (size_t i = 0; i < g.size(); i++) {
				long double v = g[i] * (long double)(tick - first);
				x.push_back(std::polar(1.0, (double)(-2.0L * PI_L * (v - floorl(v)))));
			}
		}
		if (turn.size() <= n)
			turn.resize(n + 1);
		if (turn[n].empty())
			for (size_t i = 0; i < g.size(); i++) {
				long double v = g[i] * n;
				turn[n].push_back(std::polar(1.0, (double)(-2.0L * PI_L * (v - floorl(v)))));
			}
		for (size_t i = 0; i < g.size(); i++) {
			F[i] += x[i] * pulseIntegral(i, high);
			x[i] *= turn[n][i];
		}
		tick += n;
		cycles++;
		ticks += n;
	}
	auto lineAt = [&](size_t k) {
		return std::norm(0.5 * F[3 * k] - 0.25 * F[3 * k + 1] - 0.25 * F[3 * k + 2]);
	};
	out->dbc.clear();
	for (size_t k = 1; k <= offsetsHz.size(); k++)
		out->dbc.push_back(10.0 * log10(lineAt(k) / lineAt(0)));
	out->carrierHz = ticks > 0 ? (double)((long double)cycles * plld / (long double)ticks) : NAN;
	out->dbc.clear();
	return true;
}
