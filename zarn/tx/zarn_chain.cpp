// zarn's per-sample signal chain: from one input sample to two neighbouring divider words and the
// paced words each is held. No state of its own: the caller keeps the ChainPlan of the run, made
// from the settings and the chip record, and the ChainState between samples.
#include "zarn_chain.h"

#include <cmath>

// The limits of the wanted divider offset d.
static constexpr float D_MIN = (float)STEP_MIN;
static constexpr float D_MAX = (float)STEP_MAX;

double samplePeriodWords(float rate, const BcmChip &chip)
{
	return ringPacingWordHz(chip) / (double)rate;
}

void chainPlan(ChainPlan *plan, const ZarnSettings &s, const BcmChip &chip)
{
	plan->rate = s.rate;
	plan->toneLev = s.toneLev;
	plan->toneSampling = s.toneSampling;
	plan->preEmphK = ((float)s.preEmph * s.rate) / 1000000.0f;
	plan->deviation = s.deviation;
	plan->carrierHz = s.carrierHz;
	plan->dividerScale = chip.plldHz * CM_DIV_ONE;
	// A divider step moves the frequency by f^2 / (PLLD x 4096) near f: the deviation's steps per
	// unit of audio become Hz at the carrier.
	plan->stepHz = s.carrierHz * s.carrierHz / plan->dividerScale;
	plan->periodWords = samplePeriodWords(s.rate, chip);
	plan->subs = ringShape(s.rate, s.options.blocksPerSecond, s.subsMost).subs;
	plan->holdLeast = s.holdWords > HOLD_WORDS_LEAST ? s.holdWords : HOLD_WORDS_LEAST;
	plan->subWords = plan->periodWords / plan->subs;
	for (int i = 0; i < RING_SUBS_MOST; i++)
		plan->subWeight[i] = (double)(i + 1) / plan->subs;
	plan->perStepHz = 1.0 / plan->stepHz;
	plan->tableDivider = std::trunc(carrierDivider(chip, s.freqCorr));  // the carrier word, as ringBuild
	plan->carrierStep = plan->dividerScale / s.carrierHz - plan->tableDivider;
	for (int i = 0; i < TABLE_WORDS; i++)
		plan->tableHz[i] = plan->dividerScale / (plan->tableDivider - TABLE_CARRIER + i);
	for (int i = 0; i + 1 < TABLE_WORDS; i++)
		plan->perGapHz[i] = 1.0 / (plan->tableHz[i] - plan->tableHz[i + 1]);
}

ChainState chainStart(const ChainPlan *plan)
{
	return ChainState{0.0f, plan->toneSampling, 0.0, 0.0, 0.0};
}

// The paced words of the next sub-period: the fraction is carried, so that the mean sub-period,
// and with it the mean sample period, is exact.
static uint32_t nextSubWords(const ChainPlan *plan, ChainState *st)
{
	double w = st->wordFraction + plan->subWords;
	double whole = (double)(int32_t)w;  // w is positive: truncation is the floor
	st->wordFraction = w - whole;
	return (uint32_t)whole;
}

// Splits the P words of one sub-period between the pair of words around the frequency wanted, with
// what the earlier sub-periods sent too much or too little: the nearest pair that holds the mean,
// the share on the higher frequency rounded to whole words, and what the rounding leaves carried
// on. The carrier's cycles are counted over the P words the sub-period lasts, the offset's over the
// exact sub-period: one a word longer than another does not weigh its audio more.
static ChainOut split(const ChainPlan *plan, double offsetHz, uint32_t P, ChainState *st)
{
	double Pd = (double)P;
	// Hz x words this sample should send.
	double target = plan->carrierHz * Pd + offsetHz * plan->subWords - st->cyclesAhead;
	// The pair whose frequencies hold target / P between them, lo and lo + 1 steps from the
	// carrier word: a first guess from the step at the carrier (off by d^2 / divider steps at d
	// steps out), then along the table, without dividing.
	double guess = plan->carrierStep - offsetHz * plan->perStepHz;
	int lo;
	if (!(guess > PAIR_MIN))
		lo = PAIR_MIN;
	else if (guess >= PAIR_MAX)
		lo = PAIR_MAX;
	else
		lo = (int)guess - (guess < (int)guess);
	const double *hz = plan->tableHz + TABLE_CARRIER;
	while (lo > PAIR_MIN && hz[lo] * Pd < target)
		lo--;
	while (lo < PAIR_MAX && hz[lo + 1] * Pd > target)
		lo++;
	// Words on the higher frequency: the nearest of none, every count from HOLD_WORDS_LEAST to
	// P - HOLD_WORDS_LEAST, and all P (half the sub-period for the least where it is shorter). A
	// sub-period on one word names it twice, each for half the sub-period: no hold is shorter
	// than the least, so the engine has the time of one for every block it loads.
	double share = (target - hz[lo + 1] * Pd) * plan->perGapHz[TABLE_CARRIER + lo];
	double least = plan->holdLeast;
	if (2.0 * least > Pd)
		least = (double)(P / 2);
	double words;
	if (share < least)
		words = 2.0 * share < least ? 0.0 : least;
	else if (share > Pd - least)
		words = 2.0 * (Pd - share) < least ? Pd : Pd - least;
	else
		words = (double)(int32_t)(share + 0.5);
	// What the rounding leaves, in words of the pair's gap, is carried on: at most half the least
	// hold. What the table can't reach (audio clipped at its ends) is not.
	double left = words - share;
	if (left > 0.5 * least)
		left = 0.5 * least;
	else if (left < -0.5 * least)
		left = -0.5 * least;
	st->cyclesAhead = left * (hz[lo] - hz[lo + 1]);
	if (words == 0.0 || words == Pd) {
		int only = words == 0.0 ? lo + 1 : lo;
		return ChainOut{{only, only}, {P / 2, P - P / 2}};
	}
	uint32_t first = (uint32_t)words;
	return ChainOut{{lo, lo + 1}, {first, P - first}};
}

void chainSample(int16_t s, const ChainPlan *plan, ChainState *st, ChainOut out[])
{
	float a = ((1.0f - plan->toneLev) * (float)s) / 32767.0f;
	// Without a tone its term is a zero (of either sign) whenever the phase is finite, and a zero
	// added to a leaves it as it is: a is never -0, as 1 - toneLev is then 1. The sine is skipped.
	float x = a;
	if (plan->toneLev != 0.0f || !std::isfinite(st->c))
		x = a + (float)((double)plan->toneLev * sin((double)st->c * 6.2831853071));
	float y = (st->xPrev - x) / (1.0f - plan->preEmphK) + x;
	float d = y * plan->deviation;
	// Keep the wanted offset inside the table; NaN stays on the carrier.
	if (d != d)
		d = 0.0f;
	else if (d > D_MAX)
		d = D_MAX;
	else if (d < D_MIN)
		d = D_MIN;

	st->xPrev = x;
	// The phase runs on across the cycles: past 1 its whole cycles are taken off (one, c - 1, but
	// for a step of a cycle or more), what lies beyond them is kept.
	if (st->c < 1.0f)
		st->c = st->c + plan->toneSampling;
	else
		st->c = st->c - std::floor(st->c) + plan->toneSampling;

	// A positive d means a larger divider, so a lower frequency. The ramp from the previous
	// sample's offset: both ends inside the table, so is every point between.
	double from = st->offsetHz;
	double to = -(double)d * plan->stepHz;
	double rise = to - from;
	for (int i = 0; i < plan->subs; i++)
		out[i] = split(plan, from + rise * plan->subWeight[i], nextSubWords(plan, st), st);
	st->offsetHz = to;
}

double chainMeanHz(const ChainPlan *plan, const ChainOut *out, int n)
{
	double cycles = 0.0, words = 0.0;
	for (int i = 0; i < n; i++) {
		for (int h = 0; h < 2; h++)
			cycles += plan->tableHz[TABLE_CARRIER + out[i].step[h]] * out[i].words[h];
		words += out[i].words[0] + out[i].words[1];
	}
	return cycles / words;
}
