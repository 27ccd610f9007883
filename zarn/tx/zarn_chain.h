// zarn's per-sample signal chain: tone, weight, normalisation, pre-emphasis, deviation, and the
// split of each sample into the ring's sub-periods, each between two neighbouring divider words in
// whole words of paced transfer, the offset interpolated linearly across them from the previous
// sample's to this one's.
// The frequency wanted and the sample period are kept exact on average: what each sample's
// rounding leaves over (cycles of the carrier, fractions of a word) is carried into the next.
// Defined in zarn_chain.cpp; its plan copies what it needs from the settings record and the chip
// record, and reads no global; called by the sample loop (zarn_play.cpp), the tests and the
// benchmark.
#pragma once

#include "bcm283x.h"
#include "zarn_ring.h"
#include "zarn_settings.h"

#include <cstdint>

// The range of the first word of the pair, whose neighbour one step up must be in the table too.
constexpr int PAIR_MIN = -TABLE_CARRIER;
constexpr int PAIR_MAX = TABLE_WORDS - TABLE_CARRIER - 2;

// What stays fixed through a run: the audio's parameters, the carrier asked for, the clock's
// frequency at every word of the divider table, and the paced words a sample period lasts.
struct ChainPlan {
	float rate;           // samples a second
	float toneLev;        // weight of the tone; the audio is weighted 1 - toneLev
	float toneSampling;   // tone phase step per sample, in cycles
	float preEmphK;       // the pre-emphasis time constant in sample periods
	float deviation;      // divider steps of 1/4096 per unit of normalised audio
	double carrierHz;     // the carrier asked for, after the ppm correction
	double stepHz;        // Hz of one divider step at the carrier: d steps move it by d x stepHz
	double periodWords;   // paced words in one sample period, with its fraction
	int subs;             // sub-periods a sample (the ring's shape at the rate and budget)
	double subWords;      // paced words in one sub-period, with its fraction
	double holdLeast;     // the fewest paced words a divider word is held (HOLD_WORDS_LEAST, or
	                      // more on a slower engine)
	double subWeight[RING_SUBS_MOST];  // how far sub-period i is along the ramp: (i + 1) / subs
	double dividerScale;  // PLLD x 4096: a divider of D (1/4096 units) makes dividerScale / D Hz
	double tableDivider;  // the divider of the table's carrier word, in 1/4096 units
	double carrierStep;   // where the carrier lies, in steps from the table's carrier word
	double perStepHz;     // 1 / stepHz
	double tableHz[TABLE_WORDS];      // frequency of each word of the table
	double perGapHz[TABLE_WORDS - 1]; // 1 / (tableHz[i] - tableHz[i + 1])
};

// State of the per-sample chain between two samples.
struct ChainState {
	float xPrev;          // the previous sample's value before pre-emphasis
	float c;              // tone phase in cycles, running on (a cycle taken off once past 1)
	double wordFraction;  // the fraction of a paced word the sub-periods so far fell short by
	double offsetHz;      // the previous sample's offset from the carrier, where the ramp starts
	double cyclesAhead;   // cycles of the clock sent beyond those wanted so far, counted in
	                      // Hz x paced words (cycles times the paced word rate)
};

// The fewest paced words a divider word is held before the ring changes to another. The engine
// reaches the next divider write only after loading the hold's delay block and that divider block
// and moving their words: at the documented estimates (a block's load 200 ns, a word's transfer
// 50 ns, a paced word 128 ns) h words cover 2 x 200 + (h + 1) x 50 ns from h = 6, and with the
// PWM FIFO's lead kept at every change of word each hold lasts exactly its words. One word more
// for margin. The engine's measurement (zarn_engine.h) raises it for a slower engine.
constexpr double HOLD_WORDS_LEAST = 7.0;

// What one sub-period asks of the ring: two divider words by their step from the carrier word (the
// lower divider, so the higher frequency, first), and the paced words each is held, both at
// least one: at least the plan's holdLeast, or half the sub-period where that is shorter. A
// sub-period on one word names it twice, each for half the sub-period.
struct ChainOut {
	int step[2];
	uint32_t words[2];
};

// Paced words per sample period on the chip at the given rate (with its fraction).
double samplePeriodWords(float rate, const BcmChip &chip);
// The plan of a run from its settings (their rate, carrier, deviation, pre-emphasis and tone) on
// the chip.
void chainPlan(ChainPlan *plan, const ZarnSettings &s, const BcmChip &chip);
// Start state of the chain: no previous sample, tone phase at its first step, nothing carried.
ChainState chainStart(const ChainPlan *plan);
// One sample through tone, weight, normalisation, pre-emphasis, deviation and the split into
// plan->subs sub-periods, written to out[0 .. subs - 1]: sub-period i carries the previous
// sample's offset plus (i + 1) / subs of the way to this one's, so that the last one carries this
// sample's own and the samples' values are joined by straight lines (half a sample later, on
// average over a sample, than a hold of each sample's value).
void chainSample(int16_t s, const ChainPlan *plan, ChainState *st, ChainOut out[]);
// The mean frequency in Hz that the clock makes over n sub-periods the chain asked for.
double chainMeanHz(const ChainPlan *plan, const ChainOut *out, int n);
