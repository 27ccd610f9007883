// What the simulated chip tells about general-purpose clock 0 while it runs, to sinks that the
// instruments above it add (the AIR receiver, the RF report): the start of the transmission (the
// program's DMA channel ACTIVE while the clock is enabled), then every change of the divider's and
// the control word and every clock edge, in time order, as they happen. The chip knows its sinks
// only through this record.
#pragma once

#include <cstdint>

// The transmission's start: the first moment the DMA channel is ACTIVE while clock 0 is enabled
// (simDmaStartTime).
struct SimClockStart {
	double t;          // virtual seconds since simReset
	uint32_t carrier;  // the carrier word (SIM_EV_DMA_START of periph_sim.h)
	uint32_t divider;  // the word CM_GP0DIV holds then
	bool enabled;      // whether clock 0 runs then
	double plldHz;     // the clock source of the chip's model
	uint32_t control;  // the word CM_GP0CTL holds then (its MASH stage and enable)
};

// A sink: start is called once, at the start; divider on each word that differs from the
// one before it (a store by the engine or by the program), control likewise on each control word
// that the clock takes (its password right) and that differs from the one before it, before the
// clock edge it may cause; clock on each edge; all only after the start. control may be nullptr.
// ctx is handed back to each call.
struct SimClockSink {
	void (*start)(void *ctx, const SimClockStart *start);
	void (*divider)(void *ctx, double t, uint32_t word);
	void (*clock)(void *ctx, double t, bool enabled);
	void (*control)(void *ctx, double t, uint32_t word);
	void *ctx;
};

// Sinks called in the order they were added.
constexpr int SIM_MAX_CLOCK_SINKS = 4;

// Adds a sink (copied) until simReset, which removes them all; false when SIM_MAX_CLOCK_SINKS are
// there already. With a sink added the divider log is not kept, and the event sink
// (simSetEventSink) has no SIM_EV_DIVIDER.
bool simAddClockSink(const SimClockSink *sink);
