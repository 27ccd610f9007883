// zarn's per-sample signal chain: tone, weight, normalisation, pre-emphasis, deviation, and the
// split of each sample between the divider words one step either side of its own, with the bytes
// of paced transfer a sample lasts. Defined in zarn_chain.cpp; reads the parameter globals
// (zarn_settings.h); called by the sample loop (zarn_play.cpp), the tests and the benchmark.
#pragma once

#include "zarn_ring.h"

#include <cstdint>

// The range of the step n that keeps both neighbour words (n - 1 and n + 1 around the carrier's)
// inside the divider table.
constexpr int STEP_MIN = 1 - TABLE_CARRIER;
constexpr int STEP_MAX = TABLE_WORDS - TABLE_CARRIER - 2;

// State of the per-sample chain between two samples.
struct ChainState {
	float xPrev;  // the previous sample's value before pre-emphasis
	float c;      // tone phase in cycles
};

// What one sample asks of the ring: the step n around the carrier word, and the bytes m of paced
// transfer (out of P) spent on the upper neighbour.
struct ChainOut {
	int n;
	uint32_t m;
};

// Bytes of paced transfer per sample period at the given rate.
int samplePeriodBytes(float rate);
// Start state of the chain: no previous sample, tone phase at its first step.
ChainState chainStart(void);
// One sample through tone, weight, normalisation, pre-emphasis, deviation, rounding and split.
ChainOut chainSample(int16_t s, float rate, int P, ChainState *st);
