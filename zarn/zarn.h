// zarn, the FM transmitter: the program's globals, the locked pages of the control-block ring and
// the functions of set-up, sample loop, signals and exit. Defined in zarn.cpp; called by the two
// program entries (zarn_main.cpp, zarn_sim_main.cpp) and by the tests.
#pragma once

#include <cstdint>

// One locked 4096-byte page (or one control block inside one): the address the DMA engine uses,
// and the address in the process.
struct LockedPage {
	uint32_t phys;
	void *virt;
};

// Peripheral window and its descriptor (the latest successful open and map).
extern int mem_fd;
extern volatile uint32_t *allof7e;

// Program parameters, written by zarnMain before the sample loop starts.
extern float FreqCorr;      // carrier in MHz after the ppm correction
extern float Deviation;     // divider steps of 1/4096 per unit of normalised audio
extern int PreEmph;         // pre-emphasis time constant in microseconds
extern float ToneLev;       // weight of the added tone
extern float ToneFreq;      // tone frequency in Hz
extern float ToneSampling;  // tone phase step per sample, in cycles

// The divider table, the last instruction page taken, and the 1024 control blocks of the ring.
extern LockedPage constPage;
extern LockedPage instrPage;
extern LockedPage instrs[1024];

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

void setup_fm(void);
void STOP_rf_output(int source);
void modulate(int m);

void getRealMemPage(void **virt_out, void **phys_out);
void freeRealMemPage(void *virt);
void setupDMA(float freq);
void unSetupDMA(void);

[[noreturn]] void handSig(int sig);
[[noreturn]] void OffhandSig(int sig);

void playWav(const char *path, float rate);

// The whole program: banner, arguments, set-up, transmission, stop. Returns the exit status.
int zarnMain(int argc, char **argv);
