// The RF report's engine (see sim_rf.h for the method): integrates the clock's timeline piece by
// piece into the carrier, deviation and baseband-sample accumulators of a SimRf record, runs the
// FFT (sim_rf_fft) of each finished segment, and turns the summed spectrum into the figures, the
// report line and the spectrum file; and the report as a sink of the simulated chip's clock. The
// phasors' table is a file-level static, built once.
#include "sim_rf.h"
#include "sim_rf_fft.h"

#include "bcm283x.h"
#include "fatal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

static constexpr double TWO_PI = 6.283185307179586476925;
static constexpr int CIS_BITS = 10;
static constexpr int CIS_SIZE = 1 << CIS_BITS;
static constexpr double HANN_ENBW = 1.5;  // noise bandwidth of the Hann window, in bins

static bool tablesBuilt;
// exp(j 2 pi k / CIS_SIZE).
static double cisRe[CIS_SIZE], cisIm[CIS_SIZE];

static void buildTables(void)
{
	if (tablesBuilt)
		return;
	simRfFftTables();
	for (int k = 0; k < CIS_SIZE; k++) {
		cisRe[k] = cos(TWO_PI * k / CIS_SIZE);
		cisIm[k] = sin(TWO_PI * k / CIS_SIZE);
	}
	tablesBuilt = true;
}

// x rounded to the nearest whole number, for |x| < 2^51 (without a call into the library).
static inline double roundNear(double x)
{
	const double big = 6755399441055744.0;  // 1.5 x 2^52
	return (x + big) - big;
}

// exp(j 2 pi x), x in cycles: a table step times a short series for the rest (|y| <= pi / 1024,
// error under 1e-15).
static inline void cisCycles(double x, double *re, double *im)
{
	double u = (x - roundNear(x)) * CIS_SIZE;
	double k = roundNear(u);
	double y = (u - k) * (TWO_PI / CIS_SIZE);
	double y2 = y * y;
	double c = 1.0 - y2 * (0.5 - y2 * (1.0 / 24.0));
	double s = y * (1.0 - y2 * (1.0 / 6.0 - y2 * (1.0 / 120.0)));
	int i = (int)k & (CIS_SIZE - 1);
	*re = cisRe[i] * c - cisIm[i] * s;
	*im = cisRe[i] * s + cisIm[i] * c;
}

// Over a piece of x cycles: the rotation e = exp(j th), th = 2 pi x, and the mean g of
// exp(j th s) for s from 0 to 1, (e - 1) / (j th). Up to |th| = 1/2 (offsets to 32 kHz over a
// whole sample) from the series (baseband_word.h), which give all four parts far below the float
// samples' own error; beyond from the table and a division.
static inline void pieceRotation(double x, double *eRe, double *eIm, double *gRe, double *gIm)
{
	double th = TWO_PI * x;
	if (basebandPieceSeries(th, eRe, eIm, gRe, gIm))
		return;
	cisCycles(x, eRe, eIm);
	double inv = 1.0 / th;
	*gRe = *eIm * inv;
	*gIm = (1.0 - *eRe) * inv;
}

static const BasebandWord *wordEntry(SimRf *rf, uint32_t word)
{
	return basebandWordEntry(rf->cache, word, rf->cfg.plldHz, rf->cfg.carrierHz, rf->sampleNs, pieceRotation);
}

static void setOutput(SimRf *rf)
{
	rf->out = rf->clockOn && (rf->word & BASEBAND_DIV_MASK) != 0;
	if (rf->out) {
		rf->wc = wordEntry(rf, rf->word);
		rf->offHz = rf->wc->offHz;
	} else {
		rf->wc = nullptr;
		rf->offHz = 0.0;
	}
}

static void timelineLine(SimRf *rf, double tNs, uint32_t word)
{
	FILE *f = rf->cfg.timeline;
	if (f == nullptr)
		return;
	int n;
	if (tNs == floor(tNs) && fabs(tNs) < 9e15)
		n = fprintf(f, "%lld 0x%08X\n", (long long)tNs, word);
	else
		n = fprintf(f, "%.3f 0x%08X\n", tNs, word);
	if (n < 0 && !rf->timelineFailed) {
		rf->timelineErrno = errno != 0 ? errno : EIO;
		rf->timelineFailed = true;
	}
	rf->timelineWord = word;
}

static void timelineControl(SimRf *rf, double tNs, uint32_t word)
{
	FILE *f = rf->cfg.timeline;
	if (f == nullptr)
		return;
	int n;
	if (tNs == floor(tNs) && fabs(tNs) < 9e15)
		n = fprintf(f, "# %lld 0x%08X\n", (long long)tNs, word);
	else
		n = fprintf(f, "# %.3f 0x%08X\n", tNs, word);
	if (n < 0 && !rf->timelineFailed) {
		rf->timelineErrno = errno != 0 ? errno : EIO;
		rf->timelineFailed = true;
	}
}

// The control word the edge level runs on: the MASH stage told, running while the clock is heard.
static uint32_t edgeControl(const SimRf *rf)
{
	uint32_t keep = rf->control & CM_CTL_MASH(3);
	return CM_PASSWD | CM_CTL_SRC_PLLD | keep | (rf->clockOn ? CM_CTL_ENAB : 0);
}

static uint32_t timelineWordNow(const SimRf *rf)
{
	return rf->clockOn ? rf->word : 0;
}

// Transforms the finished segment into the sum of spectra and sets the next one to sample.
static void finishSegment(SimRf *rf)
{
	// The segment stands for itself and those skipped since the last one sampled.
	double weight = (double)(rf->segment + 1 - rf->nextToWeigh);
	if (rf->segOut) {
		const float *scratchRe, *scratchIm;
		simRfFft(rf->segRe, rf->segIm, &scratchRe, &scratchIm);
		for (int k = 0; k < SIM_RF_N; k++)
			rf->power[k] += weight * ((double)scratchRe[k] * scratchRe[k] +
						  (double)scratchIm[k] * scratchIm[k]);
	}
	rf->weight += weight;
	rf->nextToWeigh = rf->segment + 1;
	if (++rf->sampled % SIM_RF_LEVEL_SEGMENTS == 0 && rf->stride < (1u << 30))
		rf->stride *= 2;
	rf->sampling = false;
	rf->segment += rf->stride;
	rf->segStart = rf->t0Ns + (double)rf->segment * SIM_RF_N * rf->sampleNs;
}

// Starts sampling the segment that begins at rf->segStart, inside the piece being integrated
// (from rf->tNs on): z there follows from the phase, the integral of the offset.
static void startSegment(SimRf *rf)
{
	double phase = rf->offIntegral + (rf->out ? rf->offHz * (rf->segStart - rf->tNs) : 0.0);
	cisCycles(phase * 1e-9, &rf->zRe, &rf->zIm);
	rf->sampling = true;
	rf->segOut = false;
	rf->sample = 0;
	rf->sampleStart = rf->segStart;
	rf->sampleEnd = rf->segStart + rf->sampleNs;
	rf->accRe = rf->accIm = 0.0;
}

// Samples the piece from a to t (rf->out and the word fixed) within the segment being sampled;
// returns where it stopped: t, or the end of the segment.
static double samplePiece(SimRf *rf, double a, double t)
{
	const double T = rf->sampleNs, invT = SIM_RF_FS * 1e-9;
	double zr = rf->zRe, zi = rf->zIm, ar = rf->accRe, ai = rf->accIm;
	double start = rf->sampleStart, end = rf->sampleEnd;
	int n = rf->sample;
	float *segRe = rf->segRe, *segIm = rf->segIm;
	if (!rf->out) {
		// No output: the samples' means stay as they are; z keeps its phase.
		while (end <= t) {
			segRe[n] = (float)ar;
			segIm[n] = (float)ai;
			ar = ai = 0.0;
			a = start = end;
			if (++n == SIM_RF_N)
				break;
			end = rf->segStart + (double)(n + 1) * T;
		}
		if (n < SIM_RF_N)
			a = t;
	} else {
		rf->segOut = true;
		const BasebandWord *c = rf->wc;
		const double mr = c->meanRe, mi = c->meanIm, rr = c->rotRe, ri = c->rotIm;
		while (a < t) {
			if (a == start && end <= t) {
				// Whole samples: z times the word's mean phasor, z turned by its rotation.
				do {
					segRe[n] = (float)(zr * mr - zi * mi);
					segIm[n] = (float)(zr * mi + zi * mr);
					double nr = zr * rr - zi * ri;
					zi = zr * ri + zi * rr;
					zr = nr;
					start = end;
					if (++n == SIM_RF_N)
						break;
					end = rf->segStart + (double)(n + 1) * T;
				} while (end <= t);
				a = start;
				if (n == SIM_RF_N)
					break;
				continue;
			}
			double e = t < end ? t : end;
			double d = e - a;
			double er, ei, gr, gi;
			pieceRotation(rf->offHz * d * 1e-9, &er, &ei, &gr, &gi);
			double w = d * invT;
			ar += w * (zr * gr - zi * gi);
			ai += w * (zr * gi + zi * gr);
			double nr = zr * er - zi * ei;
			zi = zr * ei + zi * er;
			zr = nr;
			a = e;
			if (e == end) {
				segRe[n] = (float)ar;
				segIm[n] = (float)ai;
				ar = ai = 0.0;
				start = end;
				if (++n == SIM_RF_N)
					break;
				end = rf->segStart + (double)(n + 1) * T;
			}
		}
	}
	rf->zRe = zr;
	rf->zIm = zi;
	rf->accRe = ar;
	rf->accIm = ai;
	rf->sample = n;
	rf->sampleStart = start;
	rf->sampleEnd = end;
	if (n == SIM_RF_N)
		finishSegment(rf);
	return a;
}

static void samplerRunTo(SimRf *rf, double t)
{
	double a = rf->tNs;
	while (a < t) {
		if (!rf->sampling) {
			if (t <= rf->segStart)
				return;
			startSegment(rf);
			a = rf->segStart;
		}
		a = samplePiece(rf, a, t);
	}
}

static inline void closePeriod(SimRf *rf)
{
	if (rf->periodFull) {
		double acc = rf->periodAcc;
		if (rf->fullPeriods == 0 || acc > rf->periodMax)
			rf->periodMax = acc;
		if (rf->fullPeriods == 0 || acc < rf->periodMin)
			rf->periodMin = acc;
		rf->fullPeriods++;
	}
	rf->period++;
	rf->periodEnd = rf->t0Ns + (double)(rf->period + 1) * rf->periodNs;
	rf->periodAcc = 0.0;
	rf->periodFull = true;
}

static inline void periodsRunTo(SimRf *rf, double t)
{
	double a = rf->tNs;
	for (;;) {
		double e = t < rf->periodEnd ? t : rf->periodEnd;
		if (rf->out)
			rf->periodAcc += rf->offHz * (e - a);
		else
			rf->periodFull = false;
		if (e < rf->periodEnd)
			return;
		closePeriod(rf);
		a = e;
		if (a >= t)
			return;
	}
}

// Integrates the piece from rf->tNs to t, over which nothing changes.
static inline void runTo(SimRf *rf, double t)
{
	FATAL_ASSERT(!rf->ended && t >= rf->tNs);
	double d = t - rf->tNs;
	if (d == 0.0)
		return;
	if (rf->sampling || t > rf->segStart)
		samplerRunTo(rf, t);
	if (t < rf->periodEnd) {
		if (rf->out)
			rf->periodAcc += rf->offHz * d;
		else
			rf->periodFull = false;
	} else {
		periodsRunTo(rf, t);
	}
	if (rf->out) {
		rf->outNs += d;
		rf->offIntegral += rf->offHz * d;
	}
	rf->tNs = t;
}

void simRfBegin(SimRf *rf, const SimRfConfig *cfg, double t0Ns, uint32_t word, bool clockOn)
{
	FATAL_ASSERT(cfg->plldHz > 0.0 && cfg->carrierHz > 0.0 && cfg->audioRate > 0.0);
	buildTables();
	memset((void *)rf, 0, sizeof *rf);
	rf->cfg = *cfg;
	rf->t0Ns = rf->tNs = t0Ns;
	rf->word = word;
	rf->control = CM_PASSWD | CM_CTL_SRC_PLLD | CM_CTL_MASH(1);
	rf->clockOn = clockOn;
	rf->periodNs = 1e9 / cfg->audioRate;
	rf->periodEnd = t0Ns + rf->periodNs;
	rf->periodFull = true;
	rf->sampleNs = 1e9 / SIM_RF_FS;
	rf->segStart = t0Ns;
	rf->stride = 1;
	rf->begun = true;
	setOutput(rf);
	timelineLine(rf, t0Ns, timelineWordNow(rf));
	if (cfg->edges != nullptr) {
		RfEdgesConfig ecfg{cfg->plldHz, cfg->carrierHz, SIM_RF_EDGE_LEVEL};
		rfEdgesBegin(cfg->edges, &ecfg, t0Ns, edgeControl(rf), word);
	}
}

// After a change of the divider or the clock at tNs: the new output, and its line in the timeline.
static void changed(SimRf *rf, double tNs)
{
	setOutput(rf);
	if (rf->cfg.timeline != nullptr && timelineWordNow(rf) != rf->timelineWord)
		timelineLine(rf, tNs, timelineWordNow(rf));
}

void simRfDivider(SimRf *rf, double tNs, uint32_t word)
{
	runTo(rf, tNs);
	rf->word = word;
	changed(rf, tNs);
	if (rf->cfg.edges != nullptr)
		rfEdgesDiv(rf->cfg.edges, tNs, word);
}

void simRfClock(SimRf *rf, double tNs, bool on)
{
	runTo(rf, tNs);
	rf->clockOn = on;
	changed(rf, tNs);
	if (rf->cfg.edges != nullptr)
		rfEdgesCtl(rf->cfg.edges, tNs, edgeControl(rf));
}

void simRfControl(SimRf *rf, double tNs, uint32_t word)
{
	runTo(rf, tNs);
	bool first = !rf->controlTold;
	rf->controlTold = true;
	if (!first && word == rf->control)
		return;
	rf->control = word;
	timelineControl(rf, tNs, word);
	if (rf->cfg.edges != nullptr)
		rfEdgesCtl(rf->cfg.edges, tNs, edgeControl(rf));
}

void simRfEnd(SimRf *rf, double tNs)
{
	runTo(rf, tNs);
	timelineLine(rf, tNs, timelineWordNow(rf));
	if (rf->cfg.edges != nullptr)
		rfEdgesEnd(rf->cfg.edges, tNs);
	rf->ended = true;
}

static void sinkStart(void *ctx, const SimClockStart *start)
{
	SimRf *rf = (SimRf *)ctx;
	SimRfConfig cfg = rf->cfg;
	cfg.plldHz = start->plldHz;
	simRfBegin(rf, &cfg, start->t * 1e9, start->divider, start->enabled);
	simRfControl(rf, start->t * 1e9, start->control);
}

static void sinkDivider(void *ctx, double t, uint32_t word)
{
	simRfDivider((SimRf *)ctx, t * 1e9, word);
}

static void sinkClock(void *ctx, double t, bool enabled)
{
	simRfClock((SimRf *)ctx, t * 1e9, enabled);
}

static void sinkControl(void *ctx, double t, uint32_t word)
{
	simRfControl((SimRf *)ctx, t * 1e9, word);
}

SimClockSink simRfSink(SimRf *rf, const SimRfConfig *cfg)
{
	rf->cfg = *cfg;
	rf->begun = false;
	return SimClockSink{sinkStart, sinkDivider, sinkClock, sinkControl, rf};
}

// The summed spectrum as power per bin in natural order (bin i at (i - N/2) x bin width), scaled
// so that the bins add up to the mean power, with the sampler's boxcar divided out. False when
// there is no whole segment.
static bool spectrumDensity(const SimRf *rf, double *dens, double *total)
{
	if (rf->sampled == 0)
		return false;
	double scale = 1.0 / (rf->weight * SIM_RF_N * simRfHannSumSquares());
	double sum = 0.0;
	for (int i = 0; i < SIM_RF_N; i++) {
		int k = (i + SIM_RF_N / 2) & (SIM_RF_N - 1);
		double x = TWO_PI / 2 * (double)(i - SIM_RF_N / 2) / SIM_RF_N;
		double sinc = x == 0.0 ? 1.0 : sin(x) / x;
		dens[i] = rf->power[k] * scale / (sinc * sinc);
		sum += dens[i];
	}
	*total = sum;
	return sum > 0.0;
}

static double binHz(int i)
{
	return (double)(i - SIM_RF_N / 2) * SIM_RF_BIN_HZ;
}

// Power within [lo, hi] Hz, each bin's power spread evenly over its width.
static double bandPower(const double *dens, double lo, double hi)
{
	double p = 0.0;
	for (int i = 0; i < SIM_RF_N; i++) {
		double a = binHz(i) - SIM_RF_BIN_HZ / 2, b = binHz(i) + SIM_RF_BIN_HZ / 2;
		double l = a > lo ? a : lo, h = b < hi ? b : hi;
		if (h > l)
			p += dens[i] * (h - l) / SIM_RF_BIN_HZ;
	}
	return p;
}

static double toDbc(double p, double total)
{
	if (!(p > 0.0))
		return SIM_RF_FLOOR_DBC;
	double db = 10.0 * log10(p / total);
	return db < SIM_RF_FLOOR_DBC ? SIM_RF_FLOOR_DBC : db;
}

// The edge level's figures in place of the ideal ones where they differ, and its own.
static void edgeFigures(const RfEdges *e, SimRfReport *r)
{
	RfEdgesReport er = rfEdgesReport(e, r->peakDevHz);
	r->edges = true;
	r->adj12Lo = er.adj12Lo;
	r->adj12Hi = er.adj12Hi;
	r->adj25Lo = er.adj25Lo;
	r->adj25Hi = er.adj25Hi;
	r->spurDbc = er.nearDbc;
	r->spurOffsetHz = er.nearOffsetHz;
	r->lineDbc = er.spurDbc;
	r->lineOffsetHz = er.spurOffsetHz;
	r->windowDbc = er.windowDbc;
	r->windowOffsetHz = er.windowOffsetHz;
	r->farCount = std::min(er.farCount, SIM_RF_FAR_LINES);
	for (int i = 0; i < r->farCount; i++)
		r->far[i] = er.far[i];
}

SimRfReport simRfReport(const SimRf *rf)
{
	SimRfReport r;
	r.edges = false;
	r.lineDbc = r.lineOffsetHz = r.windowDbc = r.windowOffsetHz = NAN;
	r.farCount = 0;
	r.carrierHz = rf->cfg.carrierHz;
	r.outSeconds = rf->outNs * 1e-9;
	double meanOff = rf->outNs > 0.0 ? rf->offIntegral / rf->outNs : NAN;
	r.measuredHz = rf->cfg.carrierHz + meanOff;
	r.errorHz = meanOff;
	r.peakDevHz = NAN;
	if (rf->fullPeriods > 0) {
		double up = rf->periodMax / rf->periodNs - meanOff;
		double down = meanOff - rf->periodMin / rf->periodNs;
		r.peakDevHz = up > down ? up : down;
	}
	r.bandwidthHz = r.adj12Lo = r.adj12Hi = r.adj25Lo = r.adj25Hi = NAN;
	r.spurDbc = r.spurOffsetHz = NAN;

	static double dens[SIM_RF_N];
	double total;
	if (!spectrumDensity(rf, dens, &total)) {
		if (rf->cfg.edges != nullptr)
			edgeFigures(rf->cfg.edges, &r);
		return r;
	}

	double tail = 0.005 * total, cum = 0.0, lo = NAN, hi = NAN;
	for (int i = 0; i < SIM_RF_N; i++) {
		if (cum + dens[i] >= tail) {
			lo = binHz(i) - SIM_RF_BIN_HZ / 2 + SIM_RF_BIN_HZ * (tail - cum) / dens[i];
			break;
		}
		cum += dens[i];
	}
	cum = 0.0;
	for (int i = SIM_RF_N - 1; i >= 0; i--) {
		if (cum + dens[i] >= tail) {
			hi = binHz(i) + SIM_RF_BIN_HZ / 2 - SIM_RF_BIN_HZ * (tail - cum) / dens[i];
			break;
		}
		cum += dens[i];
	}
	r.bandwidthHz = hi - lo;

	r.adj12Lo = toDbc(bandPower(dens, -12500.0 - 4250.0, -12500.0 + 4250.0), total);
	r.adj12Hi = toDbc(bandPower(dens, 12500.0 - 4250.0, 12500.0 + 4250.0), total);
	r.adj25Lo = toDbc(bandPower(dens, -25000.0 - 8000.0, -25000.0 + 8000.0), total);
	r.adj25Hi = toDbc(bandPower(dens, 25000.0 - 8000.0, 25000.0 + 8000.0), total);

	double centre = std::isnan(meanOff) ? 0.0 : meanOff;
	double keep = (std::isnan(r.peakDevHz) ? 0.0 : r.peakDevHz) + 3000.0;
	double best = -1.0;
	int bestBin = -1;
	for (int i = 2; i < SIM_RF_N - 2; i++) {
		double f = binHz(i);
		if (fabs(f) > SIM_RF_SPAN_HZ || fabs(f - centre) <= keep)
			continue;
		if (!(dens[i] > dens[i - 1] && dens[i] >= dens[i + 1]))
			continue;
		double p = dens[i - 2] + dens[i - 1] + dens[i] + dens[i + 1] + dens[i + 2];
		if (p > best) {
			best = p;
			bestBin = i;
		}
	}
	if (bestBin >= 0) {
		r.spurDbc = toDbc(best, total);
		r.spurOffsetHz = binHz(bestBin);
	}
	if (rf->cfg.edges != nullptr)
		edgeFigures(rf->cfg.edges, &r);
	return r;
}

// Appends printf-style text to buf at *len, cutting it at size.
__attribute__((format(printf, 4, 5)))
static void put(char *buf, size_t size, size_t *len, const char *fmt, ...)
{
	if (*len >= size)
		return;
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf + *len, size - *len, fmt, ap);
	va_end(ap);
	if (n > 0)
		*len = *len + (size_t)n < size ? *len + (size_t)n : size - 1;
}

// v rounded to one decimal, with no "-0.0".
static double tenths(double v)
{
	return round(v * 10.0) / 10.0 + 0.0;
}

void simRfFormat(const SimRfReport *r, char *buf, size_t size)
{
	if (size == 0)
		return;
	buf[0] = '\0';
	size_t len = 0;
	put(buf, size, &len, "rf: carrier %.6f MHz", r->carrierHz * 1e-6);
	if (std::isnan(r->measuredHz))
		put(buf, size, &len, " measured n/a");
	else
		put(buf, size, &len, " measured %.6f MHz (error %+.1f Hz)", r->measuredHz * 1e-6,
		    tenths(r->errorHz));
	if (std::isnan(r->peakDevHz))
		put(buf, size, &len, ", peak deviation n/a");
	else
		put(buf, size, &len, ", peak deviation %.2f kHz", r->peakDevHz * 1e-3);
	if (std::isnan(r->bandwidthHz) || (r->edges && std::isnan(r->adj12Lo))) {
		put(buf, size, &len, ", 99%% bandwidth n/a, adjacent \u00b112.5 kHz n/a, \u00b125 kHz n/a, "
				     "strongest spur n/a");
		if (r->edges)
			put(buf, size, &len, ", strongest line within \u00b1%.0f MHz n/a, worst %.0f kHz "
					     "window n/a, beyond \u00b1%.0f MHz n/a", RF_EDGES_SPAN_HZ * 1e-6,
			    RF_EDGES_WINDOW_HZ * 1e-3, RF_EDGES_SPAN_HZ * 1e-6);
		return;
	}
	put(buf, size, &len, ", 99%% bandwidth %.1f kHz", r->bandwidthHz * 1e-3);
	put(buf, size, &len, ", adjacent \u00b112.5 kHz %.1f/%.1f dBc, \u00b125 kHz %.1f/%.1f dBc",
	    tenths(r->adj12Lo), tenths(r->adj12Hi), tenths(r->adj25Lo), tenths(r->adj25Hi));
	if (std::isnan(r->spurDbc))
		put(buf, size, &len, ", strongest spur n/a");
	else
		put(buf, size, &len, ", strongest spur %.1f dBc at %+.1f kHz", tenths(r->spurDbc),
		    tenths(r->spurOffsetHz * 1e-3));
	if (!r->edges)
		return;
	if (std::isnan(r->lineDbc))
		put(buf, size, &len, ", strongest line within \u00b1%.0f MHz n/a", RF_EDGES_SPAN_HZ * 1e-6);
	else
		put(buf, size, &len, ", strongest line within \u00b1%.0f MHz %.1f dBc at %+.1f kHz",
		    RF_EDGES_SPAN_HZ * 1e-6, tenths(r->lineDbc), tenths(r->lineOffsetHz * 1e-3));
	if (std::isnan(r->windowDbc))
		put(buf, size, &len, ", worst %.0f kHz window n/a", RF_EDGES_WINDOW_HZ * 1e-3);
	else
		put(buf, size, &len, ", worst %.0f kHz window %.1f dBc at %+.1f kHz",
		    RF_EDGES_WINDOW_HZ * 1e-3, tenths(r->windowDbc), tenths(r->windowOffsetHz * 1e-3));
	put(buf, size, &len, ", beyond \u00b1%.0f MHz", RF_EDGES_SPAN_HZ * 1e-6);
	if (r->farCount == 0)
		put(buf, size, &len, " none");
	for (int i = 0; i < r->farCount; i++)
		put(buf, size, &len, "%s %.1f dBc at %.3f MHz (filter %.1f dB)", i == 0 ? "" : ";",
		    tenths(r->far[i].dbc), r->far[i].hz * 1e-6, tenths(r->far[i].filterDb));
}

bool simRfWriteSpectrum(FILE *f, const SimRf *rf)
{
	if (rf->cfg.edges != nullptr)
		return rfEdgesWriteSpectrum(f, rf->cfg.edges);
	static double dens[SIM_RF_N];
	double total;
	if (!spectrumDensity(rf, dens, &total))
		return false;
	bool ok = true;
	for (int i = 0; i < SIM_RF_N; i++) {
		double hz = binHz(i);
		if (fabs(hz) > SIM_RF_SPAN_HZ)
			continue;
		if (fprintf(f, "%.0f %.2f\n", hz, toDbc(dens[i] * HANN_ENBW, total)) < 0)
			ok = false;
	}
	return ok;
}
