// The receiver's discriminator: a SimAir record filters clock 0's offset from the reference into
// AIR samples, fed by hand (the tests) or as a sink of the chip's clock (zarn-sim), which then
// begins it at the first start of the DMA channel and tells it of every divider change and clock
// edge. Owns the low-pass's step response (computed once, file-level statics below) and the
// per-change integration.
#include "sim_air.h"

#include "audio_clip.h"

#include "bcm283x.h"

#include <cmath>
#include <cstring>
#include <utility>

// Output frequency of a divider word on the clock source; 0 for a divider of 0.
static inline double dividerHz(const SimAir *air, uint32_t word)
{
	uint32_t div = word & CM_DIV_MASK;
	return div == 0 ? 0.0 : air->cfg.plld_hz * (double)CM_DIV_ONE / (double)div;
}

// Frequency of a divider word: from the table for the words of zarn's constant page.
static inline double airWordHz(const SimAir *air, uint32_t word)
{
	uint32_t i = word - air->table_first;
	return i < SIM_AIR_TABLE_WORDS ? air->table_hz[i] : dividerHz(air, word);
}

static void airCloseSlot(SimAir *air);

// Integrates up to t: closes every period that ends on the way.
__attribute__((always_inline)) static inline void airRunTo(SimAir *air, double t)
{
	while (t >= air->slot_end)
		airCloseSlot(air);
}

// The step of the offset to now at t, inside the period being integrated, into its moments.
__attribute__((always_inline)) static inline void airStep(SimAir *air, double t, double now, double step)
{
	double u = t > air->slot_start ? (t - air->slot_start) * air->per_period : 0.0;
	double *m = air->moments;
	for (int n = 0; n < SIM_AIR_MOMENTS; n++) {
		m[n] += step;
		step *= u;
	}
	air->offset_hz = now;
}

// The same, at a t past the period being integrated: the periods on the way are closed first (out
// of line, so that a step inside the period needs no call).
__attribute__((noinline)) static void airStepLater(SimAir *air, double t, double now, double step)
{
	airRunTo(air, t);
	airStep(air, t, now, step);
}

// The offset changes at t (in time order): the step goes into the moments of its period.
__attribute__((always_inline)) static inline void airOffsetAt(SimAir *air, double t)
{
	double now = (air->enabled && air->freq_hz > 0.0) ? air->freq_hz - air->cfg.carrier_hz : 0.0;
	double step = now - air->offset_hz;
	if (step == 0.0)
		return;
	if (t >= air->slot_end)
		airStepLater(air, t, now, step);
	else
		airStep(air, t, now, step);
}

// The step response's polynomials, SIM_AIR_DEGREE in each period of the span, and whether they
// are computed yet.
static double stepPoly[SIM_AIR_TAPS][SIM_AIR_MOMENTS];
static bool stepPolyReady;

// Modified Bessel function of the first kind, order 0 (its series converges fast for the window).
static double besselI0(double x)
{
	double sum = 1.0, term = 1.0;
	for (int k = 1; k < 40; k++) {
		term *= (x / (2.0 * k)) * (x / (2.0 * k));
		sum += term;
	}
	return sum;
}

// The impulse response, not normalised, at x periods from the start of the span: a sinc cut off
// at SIM_AIR_CUTOFF of the rate under a Kaiser window the length of the span.
static double kernelAt(double x)
{
	double t = x - SIM_AIR_TAPS / 2.0;
	double r = 2.0 * t / SIM_AIR_TAPS;
	if (!(r * r <= 1.0))
		return 0.0;
	double a = 2.0 * M_PI * SIM_AIR_CUTOFF * t;
	double sinc = a == 0.0 ? 1.0 : sin(a) / a;
	return sinc * besselI0(SIM_AIR_BETA * sqrt(1.0 - r * r)) / besselI0(SIM_AIR_BETA);
}

// The integral of kernelAt over [a, b] inside one period, by 20-point Gauss-Legendre quadrature
// (the kernel is smooth there: far below the precision of an AIR sample).
static double kernelIntegral(double a, double b)
{
	static const double node[10] = {
		0.0765265211334973, 0.2277858511416451, 0.3737060887154195, 0.5108670019508271,
		0.6360536807265150, 0.7463319064601508, 0.8391169718222188, 0.9122344282513259,
		0.9639719272779138, 0.9931285991850949};
	static const double weight[10] = {
		0.1527533871307258, 0.1491729864726037, 0.1420961093183820, 0.1316886384491766,
		0.1181945319615184, 0.1019301198172404, 0.0832767415767048, 0.0626720483341091,
		0.0406014298003869, 0.0176140071391521};
	double mid = (a + b) / 2.0, half = (b - a) / 2.0, sum = 0.0;
	for (int i = 0; i < 10; i++)
		sum += weight[i] * (kernelAt(mid - half * node[i]) + kernelAt(mid + half * node[i]));
	return sum * half;
}

// Fits the step response in each period with the polynomial through its values at the
// Chebyshev-Lobatto points of the period: the ends are among them, so the pieces join.
static void makeStepPoly(void)
{
	constexpr int D = SIM_AIR_DEGREE;
	double at[SIM_AIR_TAPS + 1];  // the step response at the periods' ends, not normalised
	at[0] = 0.0;
	for (int i = 0; i < SIM_AIR_TAPS; i++)
		at[i + 1] = at[i] + kernelIntegral(i, i + 1);
	double total = at[SIM_AIR_TAPS];
	for (int i = 0; i < SIM_AIR_TAPS; i++) {
		double u[D + 1], a[D + 1][D + 2];
		for (int k = 0; k <= D; k++) {
			u[k] = 0.5 - 0.5 * cos(M_PI * k / D);
			double value = k == 0 ? at[i] : k == D ? at[i + 1] : at[i] + kernelIntegral(i, i + u[k]);
			double power = 1.0;
			for (int n = 0; n <= D; n++, power *= u[k])
				a[k][n] = power;
			a[k][D + 1] = value / total;
		}
		// Gauss-Jordan elimination with partial pivoting on the small Vandermonde system.
		for (int c = 0; c <= D; c++) {
			int p = c;
			for (int r = c + 1; r <= D; r++)
				if (fabs(a[r][c]) > fabs(a[p][c]))
					p = r;
			if (p != c)
				for (int n = 0; n <= D + 1; n++)
					std::swap(a[c][n], a[p][n]);
			for (int r = 0; r <= D; r++) {
				if (r == c)
					continue;
				double f = a[r][c] / a[c][c];
				for (int n = c; n <= D + 1; n++)
					a[r][n] -= f * a[c][n];
			}
		}
		for (int n = 0; n <= D; n++)
			stepPoly[i][n] = a[n][D + 1] / a[n][n];
	}
	stepPolyReady = true;
}

double simAirStep(double x)
{
	if (!stepPolyReady)
		makeStepPoly();
	if (!(x > 0.0))
		return 0.0;
	if (x >= SIM_AIR_TAPS)
		return 1.0;
	int i = (int)x;
	double u = x - i, v = 0.0;
	for (int n = SIM_AIR_DEGREE; n >= 0; n--)
		v = v * u + stepPoly[i][n];
	return v;
}

// AIR units per Hz of mean offset. A deviation of 0 makes any offset lie beyond full scale: the
// scale is infinite rather than a division by zero.
static double airScale(double dev_khz)
{
	return dev_khz == 0.0 ? INFINITY : 32767.0 / (dev_khz * 1000.0);
}

int16_t simAirValue(double mean_offset_hz, double dev_khz)
{
	if (dev_khz == 0.0)
		return audioClip(mean_offset_hz * airScale(dev_khz));
	return audioClip(mean_offset_hz / (dev_khz * 1000.0) * 32767.0);
}

// Closes the period being integrated, emitting the sample whose span it ends.
static void airCloseSlot(SimAir *air)
{
	// Four lanes at a time (the compiler's vectors; plain code where there are none), two vectors
	// a period, stored whole so that the loads below take them straight from the stores.
	typedef float Lanes __attribute__((vector_size(16)));
	static_assert(SIM_AIR_LANES == 8 && SIM_AIR_MOMENTS == 6, "two vectors of moments a period");
	int at = (int)(air->slot % SIM_AIR_TAPS);
	const double *m = air->moments;
	Lanes first = {(float)m[0], (float)m[1], (float)m[2], (float)m[3]};
	Lanes second = {(float)m[4], (float)m[5], 0.0f, 0.0f};
	Lanes *row = (Lanes *)air->history[at], *mirror = (Lanes *)air->history[at + SIM_AIR_TAPS];
	row[0] = mirror[0] = first;
	row[1] = mirror[1] = second;
	memset(air->moments, 0, sizeof air->moments);
	// The period just closed ends the span of the sample SIM_AIR_HALF periods before it: the
	// offset now, less each step's share of the response not yet reached when it happened.
	if (air->slot >= (uint64_t)SIM_AIR_HALF) {
		const Lanes *h = (const Lanes *)air->history[at + 1];
		const Lanes *k = (const Lanes *)air->kernel[0];
		// Four running sums, two periods apart: short chains of additions that overlap.
		Lanes part[4] = {};
		for (int i = 0; i < SIM_AIR_TAPS; i++) {
			part[2 * (i & 1)] += h[2 * i] * k[2 * i];
			part[2 * (i & 1) + 1] += h[2 * i + 1] * k[2 * i + 1];
		}
		Lanes all = (part[0] + part[1]) + (part[2] + part[3]);
		double sum = (double)(all[0] + all[1]) + (double)(all[2] + all[3]);
		air->cfg.put(audioClip((air->offset_hz - sum) * air->scale), air->cfg.ctx);
		air->emitted++;
	}
	air->slot++;
	air->slot_start = air->slot_end;
	air->slot_end = air->t0 + (double)(air->slot + 1) * air->period;
}

void simAirBegin(SimAir *air, const SimAirConfig *cfg, double t0, uint32_t table_word,
		 uint32_t div_word, bool enabled)
{
	if (!stepPolyReady)
		makeStepPoly();
	air->cfg = *cfg;
	air->t0 = t0;
	air->scale = airScale(cfg->dev_khz);
	bool paced = cfg->rate > 0.0 && std::isfinite(cfg->rate);
	air->period = paced ? 1.0 / cfg->rate : INFINITY;
	air->per_period = paced ? cfg->rate : 0.0;
	air->slot = 0;
	air->slot_start = t0;
	air->slot_end = t0 + air->period;
	air->emitted = 0;
	memset(air->moments, 0, sizeof air->moments);
	memset(air->history, 0, sizeof air->history);
	memset(air->kernel, 0, sizeof air->kernel);
	for (int i = 0; i < SIM_AIR_TAPS; i++)
		for (int n = 0; n < SIM_AIR_MOMENTS; n++)
			air->kernel[i][n] = (float)stepPoly[i][n];
	air->table_first = table_word - SIM_AIR_TABLE_WORDS / 2;
	for (uint32_t i = 0; i < SIM_AIR_TABLE_WORDS; i++)
		air->table_hz[i] = dividerHz(air, air->table_first + i);
	air->freq_hz = airWordHz(air, div_word);
	air->enabled = enabled;
	air->offset_hz = (enabled && air->freq_hz > 0.0) ? air->freq_hz - cfg->carrier_hz : 0.0;
}

__attribute__((always_inline)) static inline void airDivider(SimAir *air, double t, uint32_t div_word)
{
	air->freq_hz = airWordHz(air, div_word);
	airOffsetAt(air, t);
}

void simAirDivider(SimAir *air, double t, uint32_t div_word)
{
	airDivider(air, t, div_word);
}

void simAirClock(SimAir *air, double t, bool enabled)
{
	air->enabled = enabled;
	airOffsetAt(air, t);
}

void simAirEnd(SimAir *air, double t)
{
	airRunTo(air, t);
	// The samples whose periods are complete by t; their spans reach past it, where nothing
	// changes any more.
	// (A period that ends within a billionth of a period of t counts as complete.)
	uint64_t due = air->emitted;
	double periods = (t - air->t0) * air->per_period + 1e-9;
	while ((double)(due + 1) <= periods)
		due++;
	while (air->emitted < due)
		airCloseSlot(air);
}

static void sinkStart(void *ctx, const SimClockStart *start)
{
	SimAir *air = (SimAir *)ctx;
	SimAirConfig cfg = air->cfg;
	cfg.plld_hz = start->plldHz;
	simAirBegin(air, &cfg, start->t, start->carrier, start->divider, start->enabled);
}

static void sinkDivider(void *ctx, double t, uint32_t word)
{
	airDivider((SimAir *)ctx, t, word);
}

static void sinkClock(void *ctx, double t, bool enabled)
{
	simAirClock((SimAir *)ctx, t, enabled);
}

SimClockSink simAirSink(SimAir *air, const SimAirConfig *cfg)
{
	air->cfg = *cfg;
	return SimClockSink{sinkStart, sinkDivider, sinkClock, air};
}
