// The AIR receiver: what an FM receiver's discriminator would give from general-purpose clock 0
// of the simulated chip, fed by hand (the tests) or as a sink of the chip's clock (zarn-sim).
// All state of one reception lives in its SimAir record.
#pragma once

#include "sim_sink.h"

#include <cstdint>

// Divider words around the carrier's whose frequencies the receiver keeps in a table, as many as
// zarn's constant page holds, the carrier's at the middle.
constexpr uint32_t SIM_AIR_TABLE_WORDS = 1024;

// The receiver's discriminator and its audio filter, sampled at the rate: AIR sample k is the
// frequency of clock 0 minus the reference (the carrier asked for), time while the clock is
// disabled or its divider is 0 counting as 0, through an anti-alias low-pass, at the middle of
// [t0 + k/rate, t0 + (k+1)/rate); scaled so that +dev_khz kHz reads +32767, rounded and clipped to
// +-32767. The low-pass spans SIM_AIR_TAPS sample periods centred on that point: a Kaiser-windowed
// sinc (beta 5.5) cut off at 0.47 x rate, flat within 0.1 dB up to 0.35 x rate and 57 dB down from
// 0.62 x rate, where the dither of the sample loop lies (at the rate and its multiples). Its step
// response is a polynomial of degree SIM_AIR_DEGREE in each sample period, so that the
// piecewise-constant frequency is integrated against it exactly: a change of the offset by D at u
// (0 to 1) into a period adds D u^n to that period's moments, and each sample is the offset at the
// end of its span less the moments weighted by the polynomials' coefficients. Fed in time order;
// sample k goes to put once the span is past, SIM_AIR_HALF periods after its own.
constexpr int SIM_AIR_HALF = 6;
constexpr int SIM_AIR_TAPS = 2 * SIM_AIR_HALF + 1;
constexpr int SIM_AIR_DEGREE = 5;
constexpr int SIM_AIR_MOMENTS = SIM_AIR_DEGREE + 1;
constexpr int SIM_AIR_LANES = 8;  // the moments of a period as stored, padded with zeros
constexpr double SIM_AIR_CUTOFF = 0.47;  // of the rate
constexpr double SIM_AIR_BETA = 5.5;

// What the receiver listens to and where its samples go.
struct SimAirConfig {
	double rate;        // samples a second
	double dev_khz;     // +dev_khz kHz reads +32767
	double carrier_hz;  // the reference: the carrier asked for
	double plld_hz;     // the clock source, whose divided frequency clock 0 puts out
	void (*put)(int16_t sample, void *ctx);
	void *ctx;
};

struct SimAir {
	SimAirConfig cfg;
	double t0;
	double scale;        // AIR units per Hz of offset
	double period;       // 1 / rate
	double per_period;   // rate: periods per second
	uint64_t slot;       // the sample period being integrated, from t0
	double slot_start, slot_end;
	uint64_t emitted;    // samples handed to put
	double offset_hz;    // current offset from the reference, 0 while silent
	double freq_hz;      // output frequency of the current divider
	bool enabled;
	double moments[SIM_AIR_MOMENTS];  // of the period being integrated
	// Moments of the last SIM_AIR_TAPS periods, each stored twice (at slot mod TAPS and TAPS
	// further) so that any span of them lies in one piece; single precision is ample for them
	// (an AIR unit is 0.15 Hz at 5 kHz) and lets the processor take four at a time.
	alignas(16) float history[2 * SIM_AIR_TAPS][SIM_AIR_LANES];
	alignas(16) float kernel[SIM_AIR_TAPS][SIM_AIR_LANES];  // the step response's coefficients per period
	uint32_t table_first;                  // the first word of the table
	double table_hz[SIM_AIR_TABLE_WORDS];  // frequencies of the words from table_first on
};

// Starts at t0 with the divider and enable state that hold at t0 (and before it), tabulating the
// frequencies of the divider words around table_word (zarn's carrier word).
void simAirBegin(SimAir *air, const SimAirConfig *cfg, double t0, uint32_t table_word,
		 uint32_t div_word, bool enabled);
void simAirDivider(SimAir *air, double t, uint32_t div_word);
void simAirClock(SimAir *air, double t, bool enabled);
// The receiver as a sink of the simulated chip's clock (simAddClockSink): begun at the first start
// of the DMA channel with cfg (its plld_hz replaced by the chip's), the carrier word and the
// divider and clock state of that moment, then told of every change of the divider and every
// clock edge. cfg is kept in *air until then.
SimClockSink simAirSink(SimAir *air, const SimAirConfig *cfg);
// The end of the record at t: what the clock does at t is taken to go on, and every sample whose
// period is complete by t is emitted (a partial last period is not). Nothing is fed after it.
void simAirEnd(SimAir *air, double t);
// The low-pass's step response at x sample periods from the start of its span (0 to
// SIM_AIR_TAPS), as the receiver integrates it.
double simAirStep(double x);
// One AIR value from a mean offset in Hz.
int16_t simAirValue(double mean_offset_hz, double dev_khz);
