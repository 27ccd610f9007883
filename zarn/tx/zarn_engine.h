// The DMA engine as zarn measures it before the carrier: chains of the ring's own kinds of control
// block timed against the chip's system timer by time stamps the engine itself copies, the ring
// sized from what was measured (the fewest paced words a divider word is held, the sub-periods a
// sample, the PWM's DREQ threshold), and the lines that say so. Defined in zarn_engine.cpp; run by
// the lifecycle (zarn.cpp) on the ring's memory after ringBuild and ringPacerStart, before the
// clock drives the pin. State: the latest figures (EngineMeasured).
#pragma once

#include "zarn_failure.h"

// What the engine was measured to do.
struct EngineFigures {
	double loadNs;       // the load of one control block (its fetch, before its transfer)
	double spreadNs;     // the longest block seen beyond the mean (other bus masters' stalls)
	double wordNs;       // one unpaced word's transfer
	double pacedNs;      // one paced word, as the PWM drains the FIFO
	double clockPpm;     // the paced words' rate against the system timer, in ppm (+: fast)
	double pacedSeconds; // the time the paced words were timed over
	bool overflow;       // the PWM said a word came into a full FIFO at the DREQ chosen
	int dreqMost;        // the deepest DREQ threshold at which the FIFO took every word
};

// The figures the latest engineMeasure found (all zero before: the ideal engine), for the watch of
// the running ring.
extern EngineFigures EngineMeasured;

// What the ring is made of on that engine at a rate.
struct EnginePlan {
	bool fits;         // the engine keeps the rate with one sub-period a sample, at least
	int subs;          // sub-periods a sample: the most the engine allows, within the budget
	int holdWords;     // the fewest paced words a divider word is held
	int dreq;          // the PWM's DREQ threshold
	double periodWords;   // paced words a sample period
	int highestRate;   // the highest rate it keeps (Hz), for a refusal
	bool fifoShort;    // the PWM's FIFO at its deepest DREQ can't bridge two loads: no rate works
};

// The share added to the measured load before the ring is sized (a block's load varies from block
// to block; two of them fall in every hold), and to the transfer (the same from block to block).
constexpr double ENGINE_MARGIN = 0.25;
constexpr double ENGINE_WORD_MARGIN = 0.05;
// The paced words' timing at the start, and with --measure.
constexpr double ENGINE_PACED_START_S = 0.02;
constexpr double ENGINE_PACED_MEASURE_S = 1.0;

// Times the engine on the ring's memory (the ring is linked again afterwards): unpaced chains of
// one-word and two-word blocks and of time stamps, then paced words over pacedSeconds, with the
// PWM's DREQ threshold raised as far as the FIFO takes without a write error when the stalls seen
// ask for a deeper FIFO (PacerDreq is left as chosen). The channel is reset after each chain. A
// chain that doesn't end is a failure of the chip's kind.
ZarnFailure engineMeasure(EngineFigures *f, double pacedSeconds);
// The ring on that engine at rate within the budget: each hold at least the engine's time for two
// loads (with the worst stall seen) and a transfer per word beyond the paced words it lasts.
EnginePlan enginePlan(const EngineFigures &f, float rate, int blocksPerSecond);
// The least hold for a load, a stall and a transfer against the paced word (-1: none keeps it),
// with that margin on the load: what enginePlan chooses, and what the watch of a running ring
// chooses when the engine slows (a load it found from a second's progress, with a smaller margin).
int engineHoldWords(double loadNs, double spreadNs, double wordNs, double pacedNs,
		    double loadMargin = ENGINE_MARGIN);
// The margin on a load that the watch found.
constexpr double ENGINE_WATCH_MARGIN = 0.10;
// The DREQ threshold whose FIFO bridges two loads and a stall (at least PACER_DREQ, at most the
// deepest tried), and its setting in the PWM (PacerDreq with it).
int engineDreq(double loadNs, double spreadNs, double wordNs, double pacedNs);
void engineSetDreq(int dreq);
// The line on standard error before the carrier: what was measured and chosen.
void engineSay(const EngineFigures &f, const EnginePlan &p);
// The refusal of a rate the engine can't keep, with the figures and the highest rate that works.
ZarnFailure engineRefusal(const EngineFigures &f, const EnginePlan &p, float rate);
// The --measure line on standard output, for the carrier and rate given.
void engineMeasureLine(const EngineFigures &f, const EnginePlan &p, double freqMhz, float rate);
