// The edge-level spectrum's engine (see rf_edges.h for the method): drives the clock model between
// writes, skipping in closed form outside the analysed segments and taking every cycle inside them
// into the close-in baseband and the far-out tick sequence; transforms each finished segment; and
// turns the summed spectra into the figures, the report and the spectrum files. The FFT's tables
// are file-level statics, one set per length, built once.
#include "rf_edges.h"

#include "fatal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static constexpr double TWO_PI = 6.283185307179586476925;
static constexpr double KAISER_BETA = 8.0;
static constexpr uint64_t PRE_ROLL_TICKS = 8192;  // longer than any cycle
static constexpr size_t CYCLE_BUF = 4096;
static constexpr double FAR_FROM_HZ = 1e6;
static constexpr int64_t FAR_CLUSTER_BINS = 16;  // a Hann window's side lobes there: -79 dB

// --- FFT: radix 2, in place, double ---

struct FftTables {
	int n;
	std::vector<double> twRe, twIm;  // exp(-j 2 pi k / (2 h)) at [h + k]
	std::vector<float> twReF, twImF; // the same in single precision
	std::vector<uint32_t> rev;
};

// Built on demand and kept for the process (never destroyed: no exit-time destructors, which the
// report may still need in the exit path).
static FftTables (&fftTables)[4] = *new FftTables[1][4]();

static const FftTables *fftFor(int n)
{
	for (FftTables &t : fftTables)
		if (t.n == n)
			return &t;
	for (FftTables &t : fftTables) {
		if (t.n != 0)
			continue;
		t.twRe.resize((size_t)n);
		t.twIm.resize((size_t)n);
		for (int h = 1; h < n; h *= 2)
			for (int k = 0; k < h; k++) {
				t.twRe[(size_t)(h + k)] = cos(-TWO_PI * k / (2 * h));
				t.twIm[(size_t)(h + k)] = sin(-TWO_PI * k / (2 * h));
			}
		t.twReF.assign(t.twRe.begin(), t.twRe.end());
		t.twImF.assign(t.twIm.begin(), t.twIm.end());
		int bits = 0;
		while ((1 << bits) < n)
			bits++;
		t.rev.resize((size_t)n);
		for (int i = 0; i < n; i++) {
			uint32_t r = 0;
			for (int b = 0; b < bits; b++)
				r |= (uint32_t)((i >> b) & 1) << (bits - 1 - b);
			t.rev[(size_t)i] = r;
		}
		t.n = n;
		return &t;
	}
	FATAL_ASSERT(!"more FFT lengths than tables");
	return nullptr;
}

// Transforms (re, im) of length n (a power of 2) in place, by decimation in frequency: the
// result lies in bit-reversed order (bin k at rev[k]), which a power spectrum summed in that
// order and put right once at the end does not mind. In double, or in single precision (the
// close-in segments: their rounding lies some 130 dB under the power they hold).
static inline const double *twiddlesRe(const FftTables *t, const double *) { return t->twRe.data(); }
static inline const double *twiddlesIm(const FftTables *t, const double *) { return t->twIm.data(); }
static inline const float *twiddlesRe(const FftTables *t, const float *) { return t->twReF.data(); }
static inline const float *twiddlesIm(const FftTables *t, const float *) { return t->twImF.data(); }

// h butterflies: (a, b) becomes (a + b, (a - b) w). Parameters that alias nothing, so that the
// compiler does them several at once.
template <typename T>
static inline void fftButterflies(T *__restrict ar, T *__restrict ai, T *__restrict br, T *__restrict bi,
				  const T *__restrict wr, const T *__restrict wi, int h)
{
	for (int k = 0; k < h; k++) {
		T xr = ar[k], xi = ai[k], yr = br[k], yi = bi[k];
		T dr = xr - yr, di = xi - yi;
		ar[k] = xr + yr;
		ai[k] = xi + yi;
		br[k] = dr * wr[k] - di * wi[k];
		bi[k] = dr * wi[k] + di * wr[k];
	}
}

template <typename T>
static void fftBitReversed(T *re, T *im, int n)
{
	const FftTables *t = fftFor(n);
	for (int h = n / 2; h >= 4; h /= 2) {
		const T *wr = twiddlesRe(t, re) + h, *wi = twiddlesIm(t, re) + h;
		for (int i = 0; i < n; i += 2 * h)
			fftButterflies(re + i, im + i, re + i + h, im + i + h, wr, wi, h);
	}
	// The last two stages at once: twiddles 1 and -j for h = 2, 1 for h = 1.
	if (n >= 4) {
		for (int i = 0; i < n; i += 4) {
			T *__restrict r = re + i, *__restrict m = im + i;
			T a0r = r[0] + r[2], a0i = m[0] + m[2], a1r = r[1] + r[3], a1i = m[1] + m[3];
			T b0r = r[0] - r[2], b0i = m[0] - m[2];
			T b1r = m[1] - m[3], b1i = r[3] - r[1];  // (x1 - x3) times -j
			r[0] = a0r + a1r;
			m[0] = a0i + a1i;
			r[1] = a0r - a1r;
			m[1] = a0i - a1i;
			r[2] = b0r + b1r;
			m[2] = b0i + b1i;
			r[3] = b0r - b1r;
			m[3] = b0i - b1i;
		}
	} else if (n == 2) {
		T dr = re[0] - re[1], di = im[0] - im[1];
		re[0] += re[1];
		im[0] += im[1];
		re[1] = dr;
		im[1] = di;
	}
}

// Bin k of a spectrum summed in bit-reversed order.
static double inOrder(const std::vector<double> &p, int n, int64_t k)
{
	return p[fftFor(n)->rev[(size_t)k]];
}

// The far-out transform's tables per length M: its Hann window, and exp(-j 2 pi k / M) for k <
// M / 2 (to take a real sequence's transform apart).
struct WideTables {
	int m;
	std::vector<double> hann, twRe, twIm;
};

static WideTables (&wideTables)[4] = *new WideTables[1][4]();  // as fftTables

static const WideTables *wideFor(int m)
{
	for (WideTables &t : wideTables)
		if (t.m == m)
			return &t;
	for (WideTables &t : wideTables) {
		if (t.m != 0)
			continue;
		t.hann.resize((size_t)m);
		for (int j = 0; j < m; j++)
			t.hann[(size_t)j] = 0.5 - 0.5 * cos(TWO_PI * j / m);
		t.twRe.resize((size_t)m / 2);
		t.twIm.resize((size_t)m / 2);
		for (int k = 0; k < m / 2; k++) {
			t.twRe[(size_t)k] = cos(-TWO_PI * k / m);
			t.twIm[(size_t)k] = sin(-TWO_PI * k / m);
		}
		t.m = m;
		return &t;
	}
	FATAL_ASSERT(!"more far-out lengths than tables");
	return nullptr;
}

// The periodic Hann window of a segment, and the sum of a window's squares.
// As fftTables.
static std::vector<double> &hannN = *new std::vector<double>();

static double hannSumSquares(int n)
{
	return 0.375 * n;
}

static double besselI0(double x)
{
	double sum = 1.0, term = 1.0;
	for (int k = 1; k < 60; k++) {
		term *= (x / (2 * k)) * (x / (2 * k));
		sum += term;
		if (term < 1e-17 * sum)
			break;
	}
	return sum;
}

static double sinc(double x)
{
	return x == 0.0 ? 1.0 : sin(TWO_PI / 2 * x) / (TWO_PI / 2 * x);
}

// Fraction of x, in [0, 1).
static double frac(double x)
{
	return x - floor(x);
}

static double binHz(const RfEdges *e, int i)
{
	return (double)(i - RF_EDGES_N / 2) * e->fs / RF_EDGES_N;
}

// --- Setting up ---

static void buildFilter(RfEdges *e)
{
	int L = e->taps, c = e->centre;
	double cut = 0.5 / e->decim;  // cycles a tick
	double f0 = e->cfg.carrierHz / e->cfg.plldHz;
	std::vector<double> h((size_t)L);
	double sum = 0.0;
	for (int r = 0; r < L; r++) {
		double u = 2.0 * r / (L - 1) - 1.0;
		double w = besselI0(KAISER_BETA * sqrt(std::max(0.0, 1.0 - u * u))) / besselI0(KAISER_BETA);
		h[(size_t)r] = 2 * cut * sinc(2 * cut * (r - c)) * w;
		sum += h[(size_t)r];
	}
	for (double &x : h)
		x /= sum;
	// The taps times the mixer's phase, g[r] = h[r] exp(j 2 pi fc r / PLLD), summed over the set
	// bits of every byte of ticks: entry (k, B) is what a byte B of ticks adds to an output
	// sample k + jLo bytes after the byte under its filter's start (see takeSegment).
	std::vector<double> gRe((size_t)L), gIm((size_t)L);
	for (int r = 0; r < L; r++) {
		double ph = TWO_PI * frac(f0 * r);
		gRe[(size_t)r] = h[(size_t)r] * cos(ph);
		gIm[(size_t)r] = h[(size_t)r] * sin(ph);
	}
	e->jLo = -(c / 8);
	e->jHi = (L - 1 - c + 7) / 8;
	e->tabBytes = e->jHi - e->jLo + 1;
	e->tab.assign((size_t)e->tabBytes * 256 * 2, 0.0f);
	for (int k = 0; k < e->tabBytes; k++) {
		int j = e->jHi - k;
		for (int B = 0; B < 256; B++) {
			double re = 0.0, im = 0.0;
			for (int i = 0; i < 8; i++) {
				int r = 8 * j + c - i;
				if ((B >> i & 1) && r >= 0 && r < L) {
					re += gRe[(size_t)r];
					im += gIm[(size_t)r];
				}
			}
			e->tab[((size_t)k * 256 + (size_t)B) * 2] = (float)re;
			e->tab[((size_t)k * 256 + (size_t)B) * 2 + 1] = (float)im;
		}
	}
	// Gain to the physical power per close-in bin: the hold's sinc^2 over the filter's |H|^2
	// (linear phase about c: H is real there).
	e->respPow.assign(RF_EDGES_N, 0.0);
	for (int i = 0; i < RF_EDGES_N; i++) {
		double nu = binHz(e, i);
		if (fabs(nu) > RF_EDGES_SPAN_HZ + e->fs / RF_EDGES_N)
			continue;
		double th = TWO_PI * nu / e->cfg.plldHz;
		double c1 = cos(th), prev = cos(-th), cur = 1.0;  // cos(k th) from k = 0 on
		double H = h[(size_t)c];
		for (int k = 1; c + k < L; k++) {
			double next = 2 * c1 * cur - prev;
			prev = cur;
			cur = next;
			H += cur * (h[(size_t)(c + k)] + h[(size_t)(c - k)]);
		}
		double zoh = sinc((e->cfg.carrierHz + nu) / e->cfg.plldHz);
		e->respPow[(size_t)i] = zoh * zoh / (H * H);
	}
}

void rfEdgesBegin(RfEdges *e, const RfEdgesConfig *cfg, double t0Ns, uint32_t ctl, uint32_t div)
{
	FATAL_ASSERT(cfg->plldHz > 0.0 && cfg->carrierHz > 0.0);
	e->cfg = *cfg;
	if (e->cfg.levelSegments <= 0)
		e->cfg.levelSegments = 32;
	simGpclkInit(&e->clock, cfg->plldHz);
	e->decim = 8 * std::max(1, (int)lround(cfg->plldHz / RF_EDGES_FS_HZ / 8));
	e->fs = cfg->plldHz / e->decim;
	e->taps = RF_EDGES_TAPS_PER_SAMPLE * e->decim + 1;
	e->centre = (e->taps - 1) / 2;
	e->t0Tick = e->endTick = simGpclkTickAt(&e->clock, t0Ns);
	e->ended = false;
	buildFilter(e);
	if (hannN.empty()) {
		hannN.resize(RF_EDGES_N);
		for (int j = 0; j < RF_EDGES_N; j++)
			hannN[(size_t)j] = 0.5 - 0.5 * cos(TWO_PI * j / RF_EDGES_N);
	}
	e->segment = 0;
	e->stride = 1;
	e->sampled = 0;
	e->nextToWeigh = 0;
	e->weight = 0.0;
	e->inWindow = false;
	e->segOut = false;
	e->bits.assign(((size_t)RF_EDGES_N * e->decim / 8 + (size_t)e->tabBytes) / 8 + 2, 0);
	e->segRe.assign(RF_EDGES_N, 0.0f);
	e->segIm.assign(RF_EDGES_N, 0.0f);
	e->power.assign(RF_EDGES_N, 0.0);
	// Four MASH 1 periods of a steady word: 4 x 4096 cycles of PLLD / fc ticks.
	double want = 4.0 * 4096.0 * cfg->plldHz / cfg->carrierHz;
	int m = 1 << 16;
	while (m < RF_EDGES_WIDE_MAX && m < want)
		m *= 2;
	e->wideM = m;
	e->wideS.assign((size_t)m / 2, 0.0);
	e->wideIm.assign((size_t)m / 2, 0.0);
	e->widePower.assign((size_t)m, 0.0);
	e->analysedCycles = 0;
	e->buf.resize(CYCLE_BUF);
	simGpclkWriteDiv(&e->clock, e->t0Tick, div);
	simGpclkWriteCtl(&e->clock, e->t0Tick, ctl);
}

// --- Segments ---

// Ticks (from t0) of the analysed segment's window: the first and one past the last tick whose
// output reaches one of its samples.
static int64_t windowStart(const RfEdges *e)
{
	return (int64_t)e->segment * RF_EDGES_N * e->decim + e->centre - (e->taps - 1);
}

static int64_t windowEnd(const RfEdges *e)
{
	return ((int64_t)e->segment * RF_EDGES_N + RF_EDGES_N - 1) * e->decim + e->centre + 1;
}

static void beginWindow(RfEdges *e)
{
	std::fill(e->bits.begin(), e->bits.end(), 0);
	e->segOut = false;
	e->inWindow = true;
}

// The first tick (from t0) of the segment's bit array: the byte under the filter's start for the
// segment's first sample (byte q holds ticks 8q to 8q + 7, the first in its lowest bit).
static inline int64_t bitsStart(const RfEdges *e)
{
	return 8 * ((int64_t)e->segment * RF_EDGES_N * (e->decim / 8) - e->jHi);
}

// The output cycles' high pulses into the segment's bit array of ticks. Pulses within one 64-bit
// word of the array gather in a register and are stored once the cycles move past it.
static void takeCycles(RfEdges *e, const SimGpclkCycle *cyc, size_t n)
{
	const int64_t origin = (int64_t)e->t0Tick + bitsStart(e);
	const int64_t size = (int64_t)e->bits.size() * 64;
	uint64_t *w = e->bits.data();
	int64_t held = -1;  // the word gathering in acc
	uint64_t acc = 0;
	for (size_t i = 0; i < n; i++) {
		int64_t a = (int64_t)cyc[i].startTick - origin;
		int64_t b = a + cyc[i].highTicks;
		if (a < 0)
			a = 0;
		if (b > size)
			b = size;
		if (a >= b)
			continue;
		int64_t wa = a >> 6, wb = (b - 1) >> 6;
		uint64_t first = ~0ull << (a & 63), last = ~0ull >> (63 - ((b - 1) & 63));
		if (wa == wb && wa == held) {
			acc |= first & last;
			continue;
		}
		if (held >= 0)
			w[held] |= acc;
		if (wa == wb) {
			held = wa;
			acc = first & last;
			continue;
		}
		w[wa] |= first;
		for (int64_t j = wa + 1; j < wb; j++)
			w[j] = ~0ull;
		held = wb;
		acc = last;
	}
	if (held >= 0) {
		w[held] |= acc;
		e->segOut = true;
	}
}

// The segment's baseband samples (before the mixer's phase is put back) from its bit array:
// sample n sums the table's entries for the bytes under its filter.
static void takeSegment(RfEdges *e, float *outRe, float *outIm)
{
	const uint8_t *bytes = (const uint8_t *)e->bits.data();
	const int d = e->decim / 8, J = e->tabBytes;
	const float *tab = e->tab.data();
	for (int n = 0; n < RF_EDGES_N; n++) {
		const uint8_t *p = bytes + (size_t)n * d;
		float re = 0.0f, im = 0.0f;
		for (int k = 0; k < J; k++) {
			const float *t = tab + ((size_t)k * 256 + p[k]) * 2;
			re += t[0];
			im += t[1];
		}
		outRe[n] = re;
		outIm[n] = im;
	}
}

static void finishSegment(RfEdges *e)
{
	double weight = (double)(e->segment + 1 - e->nextToWeigh);
	if (e->segOut) {
		// The samples: the mixer's phase exp(-j 2 pi fc (n D + c) / PLLD) put back, by a
		// rotation restarted from the exact phase every 1024 samples.
		const double f0 = e->cfg.carrierHz / e->cfg.plldHz;
		const int64_t n0 = (int64_t)e->segment * RF_EDGES_N;
		double stepPh = -TWO_PI * frac(f0 * e->decim);
		double sr = cos(stepPh), si = sin(stepPh), wr = 1.0, wi = 0.0;
		float *re = e->segRe.data(), *im = e->segIm.data();
		takeSegment(e, re, im);
		for (int j = 0; j < RF_EDGES_N; j++) {
			if (j % 1024 == 0) {
				double tick = (double)(n0 + j) * e->decim + e->centre;
				double ph = -TWO_PI * frac(f0 * tick);
				wr = cos(ph);
				wi = sin(ph);
			}
			double w = hannN[(size_t)j];
			double xr = re[j] * wr - im[j] * wi;
			double xi = re[j] * wi + im[j] * wr;
			re[j] = (float)(w * xr);
			im[j] = (float)(w * xi);
			double nr = wr * sr - wi * si;
			wi = wr * si + wi * sr;
			wr = nr;
		}
		fftBitReversed(re, im, RF_EDGES_N);
		for (int k = 0; k < RF_EDGES_N; k++)
			e->power[(size_t)k] += weight * ((double)re[k] * re[k] + (double)im[k] * im[k]);
		// Far out: s over the first wideM ticks, Hann-weighted, a real sequence: its even and
		// odd ticks as one complex sequence of M / 2, transformed and taken apart.
		const int M = e->wideM, H = M / 2;
		const WideTables *wt = wideFor(M);
		std::vector<double> &zr = e->wideS, &zi = e->wideIm;
		const uint64_t *w = e->bits.data();
		const int64_t off = 8 * e->jHi;  // the segment's first tick in the bit array
		for (int j = 0; j < H; j++) {
			int64_t m = off + 2 * j;
			zr[(size_t)j] = (double)(w[m >> 6] >> (m & 63) & 1) * wt->hann[(size_t)(2 * j)];
			zi[(size_t)j] = (double)(w[(m + 1) >> 6] >> ((m + 1) & 63) & 1) * wt->hann[(size_t)(2 * j + 1)];
		}
		fftBitReversed(zr.data(), zi.data(), H);
		const uint32_t *rev = fftFor(H)->rev.data();
		for (int k = 0; k < H; k++) {
			// Z[k] and Z[H - k] (bit-reversed storage); even part E, odd part O.
			size_t a1 = rev[k], b1 = rev[(H - k) & (H - 1)];
			double ar = zr[a1], ai = zi[a1], br = zr[b1], bi = -zi[b1];  // Z[k], conj Z[H - k]
			double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
			double orr = 0.5 * (ai - bi), oi = -0.5 * (ar - br);  // (Z[k] - conj Z[H - k]) / 2j
			double tr = wt->twRe[(size_t)k] * orr - wt->twIm[(size_t)k] * oi;
			double ti = wt->twRe[(size_t)k] * oi + wt->twIm[(size_t)k] * orr;
			e->widePower[(size_t)k] += weight * ((er + tr) * (er + tr) + (ei + ti) * (ei + ti));
			e->widePower[(size_t)(k + H)] += weight * ((er - tr) * (er - tr) + (ei - ti) * (ei - ti));
		}
	}
	e->weight += weight;
	e->nextToWeigh = e->segment + 1;
	if (++e->sampled % (uint64_t)e->cfg.levelSegments == 0 && e->stride < (1u << 30))
		e->stride *= 2;
	e->inWindow = false;
	e->segment += e->stride;
}

// Feeds every cycle that starts before tick.
static void advance(RfEdges *e, uint64_t tick)
{
	FATAL_ASSERT(!e->ended && tick >= e->endTick);
	for (;;) {
		if (!e->inWindow) {
			int64_t s = windowStart(e) - (int64_t)PRE_ROLL_TICKS;
			uint64_t start = e->t0Tick + (uint64_t)std::max<int64_t>(s, 0);
			if (tick <= start) {
				simGpclkSkip(&e->clock, tick);
				break;
			}
			simGpclkSkip(&e->clock, start);
			beginWindow(e);
		}
		uint64_t end = e->t0Tick + (uint64_t)windowEnd(e);
		uint64_t until = std::min(tick, end);
		size_t n;
		do {
			n = simGpclkRun(&e->clock, until, e->buf.data(), e->buf.size());
			takeCycles(e, e->buf.data(), n);
			e->analysedCycles += n;
		} while (n == e->buf.size());
		if (tick < end)
			break;
		finishSegment(e);
	}
	e->endTick = tick;
}

void rfEdgesCtl(RfEdges *e, double tNs, uint32_t word)
{
	uint64_t tick = std::max(simGpclkTickAt(&e->clock, tNs), e->endTick);
	advance(e, tick);
	simGpclkWriteCtl(&e->clock, tick, word);
}

void rfEdgesDiv(RfEdges *e, double tNs, uint32_t word)
{
	uint64_t tick = std::max(simGpclkTickAt(&e->clock, tNs), e->endTick);
	advance(e, tick);
	simGpclkWriteDiv(&e->clock, tick, word);
}

void rfEdgesEnd(RfEdges *e, double tNs)
{
	uint64_t tick = std::max(simGpclkTickAt(&e->clock, tNs), e->endTick);
	advance(e, tick);
	e->ended = true;
}

// --- Figures ---

static double toDbc(double p, double total)
{
	if (!(p > 0.0) || !(total > 0.0))
		return RF_EDGES_FLOOR_DBC;
	double db = 10.0 * log10(p / total);
	return db < RF_EDGES_FLOOR_DBC ? RF_EDGES_FLOOR_DBC : db;
}

// Physical power per close-in bin, natural order, 0 beyond the span; false without a segment.
static bool closeDensity(const RfEdges *e, std::vector<double> *dens, double *total)
{
	if (e->sampled == 0)
		return false;
	dens->assign(RF_EDGES_N, 0.0);
	double scale = 1.0 / (e->weight * RF_EDGES_N * hannSumSquares(RF_EDGES_N));
	double sum = 0.0;
	for (int i = 0; i < RF_EDGES_N; i++) {
		if (fabs(binHz(e, i)) > RF_EDGES_SPAN_HZ)
			continue;
		int k = (i + RF_EDGES_N / 2) & (RF_EDGES_N - 1);
		double p = inOrder(e->power, RF_EDGES_N, k) * scale * e->respPow[(size_t)i];
		(*dens)[(size_t)i] = p;
		sum += p;
	}
	*total = sum;
	return sum > 0.0;
}

// Physical power of far-out bin i (frequency i PLLD / M), any i >= 0.
static double widePhys(const RfEdges *e, int64_t i)
{
	int M = e->wideM;
	double z = sinc((double)i / M);
	return e->widePower[(size_t)(i % M)] * z * z;
}

static double bandPower(const RfEdges *e, const std::vector<double> &dens, double lo, double hi)
{
	double bin = e->fs / RF_EDGES_N, p = 0.0;
	int first = std::max(0, (int)floor(lo / bin) + RF_EDGES_N / 2 - 1);
	int last = std::min(RF_EDGES_N - 1, (int)ceil(hi / bin) + RF_EDGES_N / 2 + 1);
	for (int i = first; i <= last; i++) {
		double a = binHz(e, i) - bin / 2, b = binHz(e, i) + bin / 2;
		double l = std::max(a, lo), h = std::min(b, hi);
		if (h > l)
			p += dens[(size_t)i] * (h - l) / bin;
	}
	return p;
}

// Among the local peaks within +-limit farther than keep from centre, the one with the most power
// within +-2 bins: its dBc and offset (left alone when there is none).
static void strongestLine(const RfEdges *e, const std::vector<double> &dens, double total,
			  double centre, double keep, double limit, double *dbc, double *offsetHz)
{
	double best = -1.0;
	int bestBin = -1;
	for (int i = 2; i < RF_EDGES_N - 2; i++) {
		double f = binHz(e, i);
		if (fabs(f) > limit || fabs(f - centre) <= keep)
			continue;
		if (!(dens[(size_t)i] > dens[(size_t)i - 1] && dens[(size_t)i] >= dens[(size_t)i + 1]))
			continue;
		double p = 0.0;
		for (int k = -2; k <= 2; k++)
			p += dens[(size_t)(i + k)];
		if (p > best) {
			best = p;
			bestBin = i;
		}
	}
	if (bestBin >= 0) {
		*dbc = toDbc(best, total);
		*offsetHz = binHz(e, bestBin);
	}
}

RfEdgesReport rfEdgesReport(const RfEdges *e, double peakDevHz)
{
	RfEdgesReport r{};
	const SimGpclk &g = e->clock;
	r.carrierHz = e->cfg.carrierHz;
	r.measuredHz = g.ticks > 0 ? (double)g.cycles * e->cfg.plldHz / (double)g.ticks : NAN;
	r.errorHz = r.measuredHz - r.carrierHz;
	r.cycles = g.cycles;
	r.analysedCycles = e->analysedCycles;
	r.belowMinimum = g.belowMinimum;
	r.segments = e->sampled;
	r.standsForSeconds = e->weight * RF_EDGES_N / e->fs;
	r.spurDbc = r.spurOffsetHz = r.nearDbc = r.nearOffsetHz = r.windowDbc = r.windowOffsetHz = NAN;
	r.adj12Lo = r.adj12Hi = r.adj25Lo = r.adj25Hi = NAN;
	r.farCount = 0;
	std::vector<double> dens;
	double total;
	if (!closeDensity(e, &dens, &total))
		return r;
	const double bin = e->fs / RF_EDGES_N;

	r.adj12Lo = toDbc(bandPower(e, dens, -12500.0 - 4250.0, -12500.0 + 4250.0), total);
	r.adj12Hi = toDbc(bandPower(e, dens, 12500.0 - 4250.0, 12500.0 + 4250.0), total);
	r.adj25Lo = toDbc(bandPower(e, dens, -25000.0 - 8000.0, -25000.0 + 8000.0), total);
	r.adj25Hi = toDbc(bandPower(e, dens, 25000.0 - 8000.0, 25000.0 + 8000.0), total);

	double centre = std::isnan(r.errorHz) ? 0.0 : r.errorHz;
	double keep = (std::isnan(peakDevHz) ? 0.0 : peakDevHz) + 3000.0;
	strongestLine(e, dens, total, centre, keep, RF_EDGES_SPAN_HZ, &r.spurDbc, &r.spurOffsetHz);
	strongestLine(e, dens, total, centre, keep, RF_EDGES_NEAR_HZ, &r.nearDbc, &r.nearOffsetHz);
	double best;

	// Worst window: prefix sums over whole bins, windows of RF_EDGES_WINDOW_HZ.
	int w = (int)lround(RF_EDGES_WINDOW_HZ / bin);
	std::vector<double> cum(RF_EDGES_N + 1, 0.0);
	for (int i = 0; i < RF_EDGES_N; i++)
		cum[(size_t)i + 1] = cum[(size_t)i] + dens[(size_t)i];
	best = -1.0;
	for (int i = 0; i + w <= RF_EDGES_N; i++) {
		double lo = binHz(e, i) - bin / 2, hi = binHz(e, i + w - 1) + bin / 2;
		if (lo < -RF_EDGES_SPAN_HZ || hi > RF_EDGES_SPAN_HZ)
			continue;
		if (hi > -RF_EDGES_SPURIOUS_FROM_HZ && lo < RF_EDGES_SPURIOUS_FROM_HZ)
			continue;
		double p = cum[(size_t)(i + w)] - cum[(size_t)i];
		if (p > best) {
			best = p;
			r.windowOffsetHz = (lo + hi) / 2;
		}
	}
	if (best >= 0.0)
		r.windowDbc = toDbc(best, total);

	// Far lines, relative to the far-out spectrum's own power within the span.
	const double fc = e->cfg.carrierHz, plld = e->cfg.plldHz;
	const int M = e->wideM;
	const double wbin = plld / M;
	int64_t last = (int64_t)((3 * fc + RF_EDGES_SPAN_HZ) / wbin);
	double ref = 0.0;
	for (int64_t i = (int64_t)ceil((fc - RF_EDGES_SPAN_HZ) / wbin);
	     i <= (int64_t)floor((fc + RF_EDGES_SPAN_HZ) / wbin); i++)
		ref += widePhys(e, i);
	struct Peak {
		int64_t i;
		double p;
	};
	std::vector<Peak> peaks;
	auto outside = [&](int64_t i) {
		double f = (double)i * wbin;
		return f >= FAR_FROM_HZ && fabs(f - fc) > RF_EDGES_SPAN_HZ;
	};
	for (int64_t i = 2; i <= last; i++) {
		if (!outside(i))
			continue;
		double p0 = widePhys(e, i);
		if (!(p0 > widePhys(e, i - 1) && p0 >= widePhys(e, i + 1)))
			continue;
		double p = 0.0;
		for (int k = -2; k <= 2; k++)
			p += widePhys(e, i + k);
		peaks.push_back({i, p});
	}
	std::sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) { return a.p > b.p; });
	std::vector<int64_t> kept;
	for (const Peak &pk : peaks) {
		if (r.farCount == RF_EDGES_FAR_LINES)
			break;
		bool near = false;
		for (int64_t k : kept)
			near = near || llabs(k - pk.i) <= FAR_CLUSTER_BINS;
		if (near)
			continue;
		if (toDbc(pk.p, ref) < RF_EDGES_FAR_MIN_DBC)
			break;
		kept.push_back(pk.i);
		RfEdgesLine &l = r.far[r.farCount++];
		l.hz = (double)pk.i * wbin;
		l.dbc = toDbc(pk.p, ref);
		l.filterDb = std::max(0.0, l.dbc + 30.0);
	}
	return r;
}

// v rounded to one decimal, with no "-0.0".
static double tenths(double v)
{
	return round(v * 10.0) / 10.0 + 0.0;
}

void rfEdgesPrint(FILE *f, const RfEdgesReport *r)
{
	fprintf(f, "edges: carrier %.6f MHz", r->carrierHz * 1e-6);
	if (std::isnan(r->measuredHz))
		fprintf(f, " measured n/a\n");
	else
		fprintf(f, " measured %.6f MHz (error %+.1f Hz)\n", r->measuredHz * 1e-6,
			tenths(r->errorHz));
	if (std::isnan(r->adj12Lo)) {
		fprintf(f, "edges: no whole segment to analyse\n");
		return;
	}
	fprintf(f, "edges: adjacent \u00b112.5 kHz %.1f/%.1f dBc, \u00b125 kHz %.1f/%.1f dBc\n",
		tenths(r->adj12Lo), tenths(r->adj12Hi), tenths(r->adj25Lo), tenths(r->adj25Hi));
	if (std::isnan(r->spurDbc))
		fprintf(f, "edges: strongest line within \u00b1%.0f MHz n/a\n", RF_EDGES_SPAN_HZ * 1e-6);
	else
		fprintf(f, "edges: strongest line within \u00b1%.0f MHz %.1f dBc at %+.1f kHz\n",
			RF_EDGES_SPAN_HZ * 1e-6, tenths(r->spurDbc), tenths(r->spurOffsetHz * 1e-3));
	if (!std::isnan(r->windowDbc))
		fprintf(f, "edges: worst %.0f kHz window %.1f dBc at %+.1f kHz\n",
			RF_EDGES_WINDOW_HZ * 1e-3, tenths(r->windowDbc), tenths(r->windowOffsetHz * 1e-3));
	fprintf(f, "edges: lines beyond \u00b1%.0f MHz up to the third harmonic:", RF_EDGES_SPAN_HZ * 1e-6);
	if (r->farCount == 0)
		fprintf(f, " none");
	fprintf(f, "\n");
	for (int i = 0; i < r->farCount; i++) {
		const RfEdgesLine &l = r->far[i];
		fprintf(f, "edges:   %10.3f MHz (%+9.3f MHz) %6.1f dBc, filter %4.1f dB\n", l.hz * 1e-6,
			(l.hz - r->carrierHz) * 1e-6, tenths(l.dbc), tenths(l.filterDb));
	}
	fprintf(f, "edges: %llu cycles, %llu taken one by one (%llu segments standing for %.3f s)",
		(unsigned long long)r->cycles, (unsigned long long)r->analysedCycles,
		(unsigned long long)r->segments, r->standsForSeconds);
	if (r->belowMinimum > 0)
		fprintf(f, ", %llu with DIVI under the MASH stage's minimum", (unsigned long long)r->belowMinimum);
	fprintf(f, "\n");
}

bool rfEdgesWriteSpectrum(FILE *f, const RfEdges *e)
{
	std::vector<double> dens;
	double total;
	if (!closeDensity(e, &dens, &total))
		return false;
	bool ok = true;
	for (int i = 0; i < RF_EDGES_N; i++) {
		double hz = binHz(e, i);
		if (fabs(hz) > RF_EDGES_SPAN_HZ)
			continue;
		if (fprintf(f, "%.0f %.2f\n", hz, toDbc(dens[(size_t)i] * 1.5, total)) < 0)
			ok = false;
	}
	return ok;
}

bool rfEdgesWriteWide(FILE *f, const RfEdges *e)
{
	if (e->sampled == 0)
		return false;
	const double fc = e->cfg.carrierHz, wbin = e->cfg.plldHz / e->wideM;
	double ref = 0.0;
	for (int64_t i = (int64_t)ceil((fc - RF_EDGES_SPAN_HZ) / wbin);
	     i <= (int64_t)floor((fc + RF_EDGES_SPAN_HZ) / wbin); i++)
		ref += widePhys(e, i);
	if (!(ref > 0.0))
		return false;
	bool ok = true;
	int64_t last = (int64_t)((3 * fc + RF_EDGES_SPAN_HZ) / wbin);
	for (int64_t i = (int64_t)ceil(FAR_FROM_HZ / wbin); i <= last; i++)
		if (fprintf(f, "%.0f %.2f\n", (double)i * wbin, toDbc(widePhys(e, i) * 1.5, ref)) < 0)
			ok = false;
	return ok;
}
