// The modelled NBFM receiver (see sim_radio.h for the stages and their reasons): integrates the
// clock's timeline piece by piece into baseband samples, filters, adds the noise, discriminates,
// shapes the audio and gates it by the squelch, all in the SimRadio record; owns the filter
// designs (Kaiser-window FIR, bilinear IIR) and the noise generator.
#include "sim_radio.h"

#include "audio_clip.h"

#include "fatal.h"

#include <cmath>
#include <cstring>

static constexpr double TWO_PI = 6.283185307179586476925;
static constexpr double DEEMPH_REF_HZ = 1000.0;  // where the de-emphasis has unit gain

SimRadioConfig simRadioDefaults(double plldHz, double carrierHz, double audioRate, bool flat)
{
	SimRadioConfig c;
	memset((void *)&c, 0, sizeof c);
	c.plldHz = plldHz;
	c.carrierHz = carrierHz;
	c.audioRate = audioRate;
	c.devKhz = 5.0;
	c.channelKhz = 25.0;
	c.deemphUs = flat ? 0.0 : 750.0;
	c.lowPassHz = flat ? 6000.0 : 3000.0;
	c.highPassHz = flat ? 0.0 : 300.0;
	c.squelchMs = 100.0;
	c.cnrDb = INFINITY;
	c.seed = 1;
	return c;
}

// Modified Bessel function of the first kind, order 0, for the Kaiser window.
static double besselI0(double x)
{
	double sum = 1.0, term = 1.0;
	for (int k = 1; k < 60; k++) {
		term *= (x / (2.0 * k)) * (x / (2.0 * k));
		sum += term;
	}
	return sum;
}

// A linear-phase low-pass at sampling rate fs, -6 dB at cutoffHz, the transition twHz wide
// centred on it, SIM_RADIO_ATTEN_DB down beyond: a sinc under a Kaiser window, its length by
// Kaiser's formula (made odd), its taps summing to 1. Clears the history.
static void firDesign(SimRadioFir *f, double cutoffHz, double twHz, double fs)
{
	const double a = SIM_RADIO_ATTEN_DB;
	const double beta = 0.1102 * (a - 8.7);
	FATAL_ASSERT(twHz > 0.0 && cutoffHz > 0.0 && cutoffHz < fs / 2);
	int n = (int)ceil((a - 8.0) / (2.285 * TWO_PI * twHz / fs)) + 1;
	if (n % 2 == 0)
		n++;
	FATAL_ASSERT(n <= SIM_RADIO_MAX_TAPS);
	memset((void *)f, 0, sizeof *f);
	f->n = n;
	int m = (n - 1) / 2;
	double x = 2.0 * cutoffHz / fs, sum = 0.0;
	double taps[SIM_RADIO_MAX_TAPS];
	for (int i = 0; i < n; i++) {
		double t = i - m, r = t / m;
		double arg = TWO_PI / 2 * x * t;
		double sinc = t == 0 ? 1.0 : sin(arg) / arg;
		taps[i] = x * sinc * besselI0(beta * sqrt(1.0 - r * r)) / besselI0(beta);
		sum += taps[i];
	}
	for (int i = 0; i < n; i++)
		f->taps[i] = (float)(taps[i] / sum);
}

static double firSumSquares(const SimRadioFir *f)
{
	double s = 0.0;
	for (int i = 0; i < f->n; i++)
		s += (double)f->taps[i] * f->taps[i];
	return s;
}

static inline void firPush(SimRadioFir *f, float re, float im)
{
	f->histRe[f->at] = f->histRe[f->at + f->n] = re;
	f->histIm[f->at] = f->histIm[f->at + f->n] = im;
	if (++f->at == f->n)
		f->at = 0;
}

static inline void firPushReal(SimRadioFir *f, float re)
{
	f->histRe[f->at] = f->histRe[f->at + f->n] = re;
	if (++f->at == f->n)
		f->at = 0;
}

typedef float Lanes __attribute__((vector_size(16)));

// The taps times the newest n inputs (oldest first: the taps are symmetric), four lanes at a
// time; the taps past n are 0.
static inline float firDot(const SimRadioFir *f, const float *hist)
{
	const float *h = hist + f->at;
	Lanes acc0 = {}, acc1 = {};
	int i = 0;
	for (; i + 8 <= f->n; i += 8) {
		Lanes a, b, ta, tb;
		memcpy(&a, h + i, sizeof a);
		memcpy(&b, h + i + 4, sizeof b);
		memcpy(&ta, f->taps + i, sizeof ta);
		memcpy(&tb, f->taps + i + 4, sizeof tb);
		acc0 += a * ta;
		acc1 += b * tb;
	}
	for (; i < f->n; i += 4) {
		Lanes a, ta;
		memcpy(&a, h + i, sizeof a);
		memcpy(&ta, f->taps + i, sizeof ta);
		acc0 += a * ta;
	}
	Lanes s = acc0 + acc1;
	return (s[0] + s[1]) + (s[2] + s[3]);
}

// The noise generator: xoshiro256** seeded through splitmix64, and Marsaglia's polar method.
static uint64_t splitmix(uint64_t *x)
{
	uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	return z ^ (z >> 31);
}

static inline uint64_t rotl(uint64_t x, int k)
{
	return (x << k) | (x >> (64 - k));
}

static inline uint64_t nextRandom(uint64_t *s)
{
	uint64_t result = rotl(s[1] * 5, 7) * 9;
	uint64_t t = s[1] << 17;
	s[2] ^= s[0];
	s[3] ^= s[1];
	s[1] ^= s[2];
	s[0] ^= s[3];
	s[2] ^= t;
	s[3] = rotl(s[3], 45);
	return result;
}

// Two independent standard Gaussian deviates.
static inline void gaussianPair(uint64_t *s, double *g1, double *g2)
{
	const double unit = 1.0 / 9007199254740992.0;  // 2^-53
	double u, v, q;
	do {
		u = 2.0 * (double)(nextRandom(s) >> 11) * unit - 1.0;
		v = 2.0 * (double)(nextRandom(s) >> 11) * unit - 1.0;
		q = u * u + v * v;
	} while (q >= 1.0 || q == 0.0);
	double m = sqrt(-2.0 * log(q) / q);
	*g1 = u * m;
	*g2 = v * m;
}

// One audio sample from the audio filter's output hz: the high-pass, the squelch's gate, the
// scale.
static inline void audioSample(SimRadio *r, double hz)
{
	if (r->highPass) {
		double y = r->hpB[0] * hz + r->hpB[1] * r->hpX[0] + r->hpB[2] * r->hpX[1] -
			   r->hpA[0] * r->hpY[0] - r->hpA[1] * r->hpY[1];
		r->hpX[1] = r->hpX[0];
		r->hpX[0] = hz;
		r->hpY[1] = r->hpY[0];
		r->hpY[0] = y;
		hz = y;
	}
	bool pass = r->cfg.squelchMs < 0.0 || r->open;
	r->cfg.put(pass ? audioClip(hz * r->scale) : 0, r->cfg.ctx);
	r->emitted++;
}

// The carrier detector and the squelch's state, from the channel filter's output power p.
static inline void squelchStep(SimRadio *r, float p)
{
	r->detectSum += (double)p - r->detectHist[r->detectAt];
	r->detectHist[r->detectAt] = p;
	if (++r->detectAt == r->detectN)
		r->detectAt = 0;
	r->level = r->detectSum / r->detectN - r->noisePower;
	if (!r->open) {
		r->openCount = r->level >= 0.5 ? r->openCount + 1 : 0;
		if (r->openCount > r->openNeed) {
			r->open = true;
			r->closeCount = 0;
		}
	} else {
		r->closeCount = r->level < 0.25 ? r->closeCount + 1 : 0;
		if (r->closeCount >= r->closeNeed) {
			r->open = false;
			r->openCount = 0;
		}
	}
}

// One sample at fd from the decimator: noise, channel filter, detector, discriminator,
// de-emphasis, into the audio filter; every k-th an audio sample.
static void discriminatorSample(SimRadio *r, float re, float im)
{
	if (r->noiseSigma > 0.0) {
		double g1, g2;
		gaussianPair(r->rng, &g1, &g2);
		re += (float)(r->noiseSigma * g1);
		im += (float)(r->noiseSigma * g2);
	}
	firPush(&r->channel, re, im);
	float yr = firDot(&r->channel, r->channel.histRe);
	float yi = firDot(&r->channel, r->channel.histIm);
	squelchStep(r, yr * yr + yi * yi);
	double dr = (double)yr * r->prevRe + (double)yi * r->prevIm;
	double di = (double)yi * r->prevRe - (double)yr * r->prevIm;
	r->prevRe = yr;
	r->prevIm = yi;
	double hz = (dr == 0.0 && di == 0.0) ? 0.0 : atan2(di, dr) * (r->fd / TWO_PI);
	if (r->cfg.deemphUs > 0.0) {
		double y = r->deB0 * (hz + r->deX1) - r->deA1 * r->deY1;
		r->deX1 = hz;
		r->deY1 = y;
		hz = y;
	}
	firPushReal(&r->audio, (float)hz);
	if (++r->phaseD == r->k) {
		r->phaseD = 0;
		audioSample(r, firDot(&r->audio, r->audio.histRe));
	}
}

// One baseband sample, the mean of z over its period.
static inline void basebandSample(SimRadio *r, double re, double im)
{
	firPush(&r->decim, (float)re, (float)im);
	if (++r->phaseB == SIM_RADIO_OVERSAMPLE) {
		r->phaseB = 0;
		discriminatorSample(r, firDot(&r->decim, r->decim.histRe),
				    firDot(&r->decim, r->decim.histIm));
	}
}

// Over a piece of x cycles: the rotation e = exp(j th), th = 2 pi x, and the mean g of
// exp(j th s) for s from 0 to 1, (e - 1) / (j th). For |th| <= 1/2 from the series
// (baseband_word.h), beyond from sin and cos.
static inline void pieceRotation(double x, double *eRe, double *eIm, double *gRe, double *gIm)
{
	double th = TWO_PI * x;
	if (basebandPieceSeries(th, eRe, eIm, gRe, gIm))
		return;
	*eRe = cos(th);
	*eIm = sin(th);
	*gRe = *eIm / th;
	*gIm = (1.0 - *eRe) / th;
}

static const BasebandWord *wordEntry(SimRadio *r, uint32_t word)
{
	return basebandWordEntry(r->cache, word, r->cfg.plldHz, r->cfg.carrierHz, r->sampleNs, pieceRotation);
}

static void setOutput(SimRadio *r)
{
	r->out = r->clockOn && (r->word & BASEBAND_DIV_MASK) != 0;
	r->wc = r->out ? wordEntry(r, r->word) : nullptr;
	// z back onto the unit circle (one Newton step: the rotations' rounding drifts it slowly).
	double g = 1.5 - 0.5 * (r->zRe * r->zRe + r->zIm * r->zIm);
	r->zRe *= g;
	r->zIm *= g;
}

static inline void nextSample(SimRadio *r)
{
	r->sample++;
	r->sampleStart = r->sampleEnd;
	r->sampleEnd = r->t0Ns + (double)(r->sample + 1) * r->sampleNs;
}

// Integrates the piece from r->tNs to t, over which nothing changes.
static void runTo(SimRadio *r, double t)
{
	FATAL_ASSERT(!r->ended && t >= r->tNs);
	if (!r->out) {
		// z is 0: the samples ending here keep what they had gathered; the phase stays.
		while (r->sampleEnd <= t) {
			basebandSample(r, r->accRe, r->accIm);
			r->accRe = r->accIm = 0.0;
			nextSample(r);
		}
		r->tNs = t;
		return;
	}
	const BasebandWord *c = r->wc;
	const double mr = c->meanRe, mi = c->meanIm, rr = c->rotRe, ri = c->rotIm;
	const double off = c->offHz, invT = 1.0 / r->sampleNs;
	double zr = r->zRe, zi = r->zIm, a = r->tNs;
	while (a < t) {
		if (a == r->sampleStart && r->sampleEnd <= t) {
			// A whole sample: z times the word's mean phasor, then z turned by its rotation.
			basebandSample(r, zr * mr - zi * mi, zr * mi + zi * mr);
			double nr = zr * rr - zi * ri;
			zi = zr * ri + zi * rr;
			zr = nr;
			a = r->sampleEnd;
			nextSample(r);
			continue;
		}
		double e = t < r->sampleEnd ? t : r->sampleEnd;
		double d = e - a;
		double er, ei, gr, gi;
		pieceRotation(off * d * 1e-9, &er, &ei, &gr, &gi);
		double w = d * invT;
		r->accRe += w * (zr * gr - zi * gi);
		r->accIm += w * (zr * gi + zi * gr);
		double nr = zr * er - zi * ei;
		zi = zr * ei + zi * er;
		zr = nr;
		a = e;
		if (e == r->sampleEnd) {
			basebandSample(r, r->accRe, r->accIm);
			r->accRe = r->accIm = 0.0;
			nextSample(r);
		}
	}
	r->zRe = zr;
	r->zIm = zi;
	r->tNs = t;
}

void simRadioBegin(SimRadio *r, const SimRadioConfig *cfg, double t0Ns, uint32_t word,
		   bool clockOn)
{
	FATAL_ASSERT(cfg->plldHz > 0.0 && cfg->carrierHz > 0.0 && cfg->put != nullptr);
	FATAL_ASSERT(cfg->audioRate >= 1000.0 && cfg->audioRate <= SIM_RADIO_MAX_RATE);
	FATAL_ASSERT(cfg->channelKhz == 12.5 || cfg->channelKhz == 25.0);
	FATAL_ASSERT(cfg->devKhz > 0.0 && cfg->deemphUs >= 0.0 && cfg->lowPassHz > 0.0 &&
		     cfg->highPassHz >= 0.0);
	memset((void *)r, 0, sizeof *r);
	r->cfg = *cfg;
	double fa = cfg->audioRate;
	r->k = (int)ceil(SIM_RADIO_FD_MIN / fa);
	r->fd = r->k * fa;
	r->fb = SIM_RADIO_OVERSAMPLE * r->fd;
	r->sampleNs = 1e9 / r->fb;
	r->scale = 32767.0 / (cfg->devKhz * 1000.0);

	// The channel: flat over the emission's occupied bandwidth, stopped from the adjacent
	// channel's near edge.
	double spacing = cfg->channelKhz * 1000.0;
	double occupied = cfg->channelKhz == 25.0 ? 16000.0 : 11000.0;
	double passCh = occupied / 2, stopCh = spacing - occupied / 2;
	double stopDecim = r->fd - stopCh;
	firDesign(&r->decim, (passCh + stopDecim) / 2, stopDecim - passCh, r->fb);
	firDesign(&r->channel, (passCh + stopCh) / 2, stopCh - passCh, r->fd);
	r->noiseBwHz = r->fd * firSumSquares(&r->channel);
	if (std::isfinite(cfg->cnrDb)) {
		r->noisePower = pow(10.0, -cfg->cnrDb / 10.0);
		r->noiseSigma = sqrt(r->noisePower / (2.0 * firSumSquares(&r->channel)));
	}
	uint64_t x = cfg->seed;
	for (int i = 0; i < 4; i++)
		r->rng[i] = splitmix(&x);

	// The audio: de-emphasis at fd, the low-pass decimating to fa, the high-pass at fa.
	if (cfg->deemphUs > 0.0) {
		double tau = cfg->deemphUs * 1e-6;
		double w = TWO_PI * DEEMPH_REF_HZ;
		double c = w / tan(w / 2 / r->fd);  // s = c (1 - 1/z) / (1 + 1/z), exact at 1 kHz
		double gain = sqrt(1.0 + (w * tau) * (w * tau));
		r->deB0 = r->deB1 = gain / (1.0 + c * tau);
		r->deA1 = (1.0 - c * tau) / (1.0 + c * tau);
	}
	double pass = cfg->lowPassHz < 0.45 * fa ? cfg->lowPassHz : 0.45 * fa;
	double stop = pass * 4.0 / 3.0 < fa - pass ? pass * 4.0 / 3.0 : fa - pass;
	firDesign(&r->audio, (pass + stop) / 2, stop - pass, r->fd);
	r->highPass = cfg->highPassHz > 0.0;
	if (r->highPass) {
		FATAL_ASSERT(cfg->highPassHz < 0.45 * fa);
		double kw = tan(TWO_PI / 2 * cfg->highPassHz / fa);
		double norm = 1.0 / (1.0 + M_SQRT2 * kw + kw * kw);
		r->hpB[0] = norm;
		r->hpB[1] = -2.0 * norm;
		r->hpB[2] = norm;
		r->hpA[0] = 2.0 * (kw * kw - 1.0) * norm;
		r->hpA[1] = (1.0 - M_SQRT2 * kw + kw * kw) * norm;
	}

	r->delayNs = 1e9 * ((r->decim.n - 1) / 2 / r->fb + (r->channel.n - 1) / 2 / r->fd +
			    (r->audio.n - 1) / 2 / r->fd) + 1e6;

	r->detectN = (int)lround(SIM_RADIO_DETECT_MS * 1e-3 * r->fd);
	FATAL_ASSERT(r->detectN >= 1 && r->detectN <= (int)(sizeof r->detectHist / sizeof r->detectHist[0]));
	r->openNeed = cfg->squelchMs > 0.0 ? (uint64_t)llround(cfg->squelchMs * 1e-3 * r->fd) : 0;
	r->closeNeed = (uint64_t)llround(SIM_RADIO_CLOSE_MS * 1e-3 * r->fd);

	r->t0Ns = r->tNs = t0Ns;
	r->sampleStart = t0Ns;
	r->sampleEnd = t0Ns + r->sampleNs;
	r->zRe = 1.0;
	r->word = word;
	r->clockOn = clockOn;
	r->begun = true;
	setOutput(r);
}

void simRadioDivider(SimRadio *r, double tNs, uint32_t word)
{
	runTo(r, tNs);
	r->word = word;
	setOutput(r);
}

void simRadioClock(SimRadio *r, double tNs, bool on)
{
	runTo(r, tNs);
	r->clockOn = on;
	setOutput(r);
}

void simRadioEnd(SimRadio *r, double tNs)
{
	runTo(r, tNs);
	runTo(r, tNs + r->delayNs);
	r->ended = true;
}

static void sinkStart(void *ctx, const SimClockStart *start)
{
	SimRadio *r = (SimRadio *)ctx;
	SimRadioConfig cfg = r->cfg;
	cfg.plldHz = start->plldHz;
	simRadioBegin(r, &cfg, start->t * 1e9, start->divider, start->enabled);
}

static void sinkDivider(void *ctx, double t, uint32_t word)
{
	simRadioDivider((SimRadio *)ctx, t * 1e9, word);
}

static void sinkClock(void *ctx, double t, bool enabled)
{
	simRadioClock((SimRadio *)ctx, t * 1e9, enabled);
}

SimClockSink simRadioSink(SimRadio *r, const SimRadioConfig *cfg)
{
	r->cfg = *cfg;
	r->begun = false;
	return SimClockSink{sinkStart, sinkDivider, sinkClock, nullptr, r};
}
