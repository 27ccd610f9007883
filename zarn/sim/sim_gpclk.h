// General-purpose clock 0 at the level of its edges: the output's cycles, each a whole number of
// PLLD cycles, with the divider's fraction made by the MASH noise shaper cycle by cycle. Fed the
// control and divider words at the PLLD cycle where each write lands; hands out the output's
// cycles (their start, length and high time), or skips over them in closed form. All state lives
// in one SimGpclk record.
//
// The model, and what it assumes where the chip's documents say nothing:
// - Time is counted in PLLD cycles ("ticks", 2 ns at 500 MHz, 1.333 ns at 750 MHz). Every output
//   cycle starts on a tick and lasts a whole number n of ticks; the output is high for the first
//   floor(n / 2) ticks and low for the rest (a rising edge at each cycle's start). A period of
//   one tick (DIVI 1, the source passed through) lies outside the model: it is taken as high
//   throughout.
// - The length n of a cycle is fixed when the cycle starts, from the words in force then. A write
//   that lands while a cycle runs takes effect at the next cycle: the cycle in progress finishes
//   with the length it started with. A write landing on the tick where a cycle starts applies to
//   that cycle. A time in ns lands on the first tick at or after it (a time within 1e-4 ticks of a
//   tick, on that tick: a rounding error).
// - MASH 0: n = DIVI. MASH 1, 2 and 3 are cascaded first-order error-feedback stages with 12-bit
//   accumulators, each stage adding, once per output cycle, the new residue of the stage before
//   it (stage 1 adds DIVF), its carry c being the overflow past 4096:
//     MASH 1: n = DIVI + c1                                     (DIVI .. DIVI+1)
//     MASH 2: n = DIVI + c1 + (c2 - c2')                        (DIVI-1 .. DIVI+2)
//     MASH 3: n = DIVI + c1 + (c2 - c2') + (c3 - 2 c3' + c3'')  (DIVI-3 .. DIVI+4)
//   where ' marks a stage's carry of the cycle before, '' of the one before that. These are the
//   datasheet's instantaneous ranges; the documents do not say how the chip wires its stages, so
//   this wiring is one plausible choice. Over whole periods of the accumulators the mean length is
//   exactly DIVI + DIVF / 4096 ticks for every stage, the mean frequency PLLD x 4096 /
//   (4096 DIVI + DIVF).
// - The accumulators start at 0, and keep their values across every write of either word, across
//   a change of the MASH stage, and while the clock is stopped; the stages a MASH setting does not
//   use hold still. The carries of the cycles before (c2', c3', c3'') are kept likewise.
// - The words repeat forever, so a steady word's output is periodic: in 4096 / gcd(DIVF, 4096)
//   cycles for MASH 1, and in at most 16384 cycles for MASH 2 and 3 (stage 1's residue returns
//   after 4096 cycles; each later stage's sum over that time is a multiple of 2048).
// - DIVI under the stage's minimum (MASH 0: 1, MASH 1: 2, MASH 2: 3, MASH 3: 5) is counted in
//   belowMinimum, since the chip's behaviour there is undefined; the model goes on computing n as
//   above, never shorter than one tick.
// - The control word: ENAB starts and stops the clock; stopping lets the cycle in progress finish
//   (no runt pulse), starting begins a cycle on the first tick at or after the write (never
//   before the end of a cycle still finishing). KILL, and a divider word with DIVI 0, stop it the
//   same way (the cycle in progress has been handed out whole). The MASH field is taken from the
//   control word; its source field is not checked (the model's source is the PLLD it was given),
//   nor is BUSY: the divider may be rewritten while the clock runs. A word without the password
//   (0x5A in bits 31..24) is ignored, as the chip does.
#pragma once

#include <cstddef>
#include <cstdint>

// One output cycle.
struct SimGpclkCycle {
	uint64_t startTick;
	uint32_t periodTicks;
	uint32_t highTicks;
};

struct SimGpclk {
	double plldHz;
	uint32_t ctl;          // control word in force (as written, password included)
	uint32_t div;          // divider word in force
	bool running;          // cycles are being produced
	uint64_t nextTick;     // running: where the next cycle starts; stopped: the earliest a cycle
	                       // may start (the end of the last one)
	uint32_t acc1, acc2, acc3;       // the stages' accumulators, 0 to 4095
	uint32_t c2Prev, c3Prev, c3Prev2;  // carries of the cycles before
	uint64_t cycles;       // cycles produced or skipped
	uint64_t ticks;        // their total length
	uint64_t belowMinimum; // of them, made with DIVI under the stage's minimum
};

// Reset state: stopped, both words 0, accumulators 0, at tick 0.
void simGpclkInit(SimGpclk *g, double plldHz);

// The first tick at or after t ns (within 1e-4 ticks of a tick: that tick).
uint64_t simGpclkTickAt(const SimGpclk *g, double tNs);

// The MASH stage and DIVI, DIVF in force.
int simGpclkMash(const SimGpclk *g);
uint32_t simGpclkDivi(const SimGpclk *g);
uint32_t simGpclkDivf(const SimGpclk *g);
// The smallest DIVI the datasheet allows with MASH stage mash.
uint32_t simGpclkMinDivi(int mash);

// A write landing at tick. Every cycle that starts before tick must have been produced or
// skipped first (simGpclkRun / simGpclkSkip up to tick).
void simGpclkWriteCtl(SimGpclk *g, uint64_t tick, uint32_t word);
void simGpclkWriteDiv(SimGpclk *g, uint64_t tick, uint32_t word);

// Produces the cycles that start before endTick, at most cap of them, into out; returns how many.
// Fewer than cap: all of them are out.
size_t simGpclkRun(SimGpclk *g, uint64_t endTick, SimGpclkCycle *out, size_t cap);
// Advances over every cycle that starts before endTick without handing them out, in closed form
// over long stretches (the accumulators' sums are polynomials modulo 4096); returns their number.
// Leaves the state exactly as simGpclkRun would.
uint64_t simGpclkSkip(SimGpclk *g, uint64_t endTick);
