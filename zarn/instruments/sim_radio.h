// A modelled narrow-band FM receiver listening to a simulated transmission: what a real radio's
// loudspeaker or data port gives, from the same exact frequency timeline of general-purpose clock 0
// as the RF report (sim_rf.h). All state of one reception lives in its SimRadio record, fed in
// time order by the caller, which takes the audio samples through a callback. zarn-sim runs it as a
// sink of the chip's clock (--radio); zarn-sim(1), THE MODELLED RADIO, gives the user its stages,
// its defaults and their reasons.
//
// The signal. While the clock runs and its divider word's low 24 bits d are not 0, the output
// frequency is f = PLLD x 4096 / d, constant between two changes; the complex baseband relative to
// the frequency the receiver is tuned to (fc) is z(t) = exp(j phi(t)), phi' = 2 pi (f - fc), the
// phase continuous across every change; while the clock is off (or d is 0) z is 0.
//
// The receiver, stage by stage (rates: the audio rate fa, the discriminator's rate fd = K x fa,
// the smallest multiple of fa of at least SIM_RADIO_FD_MIN, and the baseband's fb = 4 x fd):
// 1. Baseband: each sample at fb is the exact mean of z over its 1 / fb, integrated in closed form
//    over every constant-frequency piece (a boxcar before sampling: the divider's dither between
//    two words is averaged, not sampled blindly).
// 2. Decimation to fd by a linear-phase low-pass (Kaiser window, 60 dB) flat over the channel and
//    stopping all that would fold into the channel filter's band.
// 3. Noise: complex white Gaussian noise added at fd (before the channel filter), its power set so
//    that the noise passing the channel filter is the carrier's power divided by the
//    carrier-to-noise ratio. That is the ratio in the channel filter's noise bandwidth
//    (SimRadio.noiseBwHz: about 23.0 kHz for the 25 kHz plan and 12.16 kHz for the 12.5 kHz
//    plan, within 1% at every rate). The generator (xoshiro256** seeded through splitmix64, then
//    Marsaglia's polar method) starts from the seed: the same settings give the same noise.
// 4. Channel filter: linear-phase low-pass on the complex baseband (Kaiser window, 60 dB), flat
//    over the occupied bandwidth of the plan's emission (11 kHz for the 12.5 kHz plan, 11K0F3E at
//    +-2.5 kHz deviation; 16 kHz for the 25 kHz plan, 16K0F3E at +-5 kHz: +-5.5 / +-8 kHz), and
//    60 dB down from the near edge of the adjacent channel's occupied bandwidth on (+-7 / +-17
//    kHz). Its -6 dB points lie at half the channel spacing.
// 5. Discriminator: the phase step between two samples at fd, arg(y[n] conj(y[n-1])) x fd / 2 pi,
//    in Hz from fc: the mean frequency over each 1 / fd, whose response is sinc(f / fd) (-0.06 dB
//    at 3 kHz at fd = 48 kHz).
// 6. De-emphasis (voice): 1 / (1 + j f / f1), f1 = 1 / (2 pi tau), tau 750 us by default (f1 =
//    212.2 Hz: 6 dB per octave above it), scaled to unit gain at 1 kHz (the reference frequency of
//    a voice receiver's audio response), so that a 1 kHz tone reads the same as on the flat path.
//    A one-pole filter at fd by the bilinear transform, its frequency scale set so that the gain at
//    1 kHz is exact (at 3 kHz it lies within 0.2 dB of the analogue filter at fd >= 40 kHz).
//    tau 0: flat, as a data port.
// 7. Audio low-pass and decimation to fa: linear-phase (Kaiser window, 60 dB), flat to the top of
//    the band (lowPassHz; kept below 0.45 fa), stopping at 4/3 of it (at most fa minus it).
// 8. Audio high-pass at fa (voice: 300 Hz, the bottom of the speech band, below which a voice
//    receiver removes the sub-audible tones): second-order Butterworth by the bilinear transform,
//    prewarped; 0: none (a data port passes the discriminator's DC, a carrier offset too).
// 9. Squelch: a carrier detector takes the mean power at the channel filter's output over
//    SIM_RADIO_DETECT_MS, less the known noise power. The squelch opens when that has stayed at or
//    above half the carrier's power (-3 dB) for squelchMs, and closes when it has stayed below a
//    quarter (-6 dB) for SIM_RADIO_CLOSE_MS. While it is closed the audio is exactly 0. A negative
//    squelchMs: no squelch, the audio always passes.
// 10. Scale: +devKhz kHz from fc reads +32767, as in the AIR file; rounded, clipped to +-32767.
// The audio is late by the filters' delays (about 2 to 4 ms) as a real receiver's is: sample i
// is the receiver's output at t0 + (i + 1) / fa, one per whole audio period from t0. So that the
// audio of the whole record comes out, its end runs on for delayNs (the FIR filters' delays and
// 1 ms for the others) with what the clock does at the end going on.
#pragma once

#include "baseband_word.h"
#include "sim_sink.h"

#include <cstdint>

constexpr double SIM_RADIO_FD_MIN = 40000.0;      // lowest discriminator rate, Hz
constexpr int SIM_RADIO_OVERSAMPLE = 4;           // baseband samples per discriminator sample
constexpr double SIM_RADIO_MAX_RATE = 192000.0;   // highest audio rate
constexpr double SIM_RADIO_DETECT_MS = 2.0;       // carrier detector's averaging time
constexpr double SIM_RADIO_CLOSE_MS = 10.0;       // carrier lost this long closes the squelch
constexpr double SIM_RADIO_ATTEN_DB = 60.0;       // stop-band attenuation of every FIR filter
constexpr int SIM_RADIO_MAX_TAPS = 2048;          // longest FIR filter

struct SimRadioConfig {
	double plldHz;       // the clock source: 500e6 on the BCM2835, 750e6 on the BCM2711
	double carrierHz;    // the frequency the receiver is tuned to
	double audioRate;    // audio samples per second
	double devKhz;       // +devKhz kHz reads +32767 [5]
	double channelKhz;   // the channel plan: 12.5 or 25 [25]
	double deemphUs;     // de-emphasis time constant in us; 0: flat [750]
	double lowPassHz;    // top of the audio band [3000 with de-emphasis, 6000 flat]
	double highPassHz;   // bottom of the audio band; 0: none [300 with de-emphasis, 0 flat]
	double squelchMs;    // the squelch opens this long after the carrier appears; < 0: none [100]
	double cnrDb;        // carrier-to-noise ratio in the channel; +infinity or NaN: no noise [none]
	uint64_t seed;       // of the noise [1]
	void (*put)(int16_t sample, void *ctx);  // takes each audio sample in turn
	void *ctx;
};

// The documented defaults for a voice receiver (or, with flat set, a data port: no de-emphasis,
// no high-pass, 6 kHz low-pass) tuned to carrierHz; the callback is left empty.
SimRadioConfig simRadioDefaults(double plldHz, double carrierHz, double audioRate, bool flat);

// A linear-phase FIR filter: its taps (symmetric, summing to 1) and the history of its input,
// stored twice over so that the newest n samples always lie side by side.
struct SimRadioFir {
	int n;
	int at;               // where the next input goes
	float taps[SIM_RADIO_MAX_TAPS + 4];  // zero past n
	float histRe[2 * SIM_RADIO_MAX_TAPS + 4];  // (+4: the dot products read whole vectors)
	float histIm[2 * SIM_RADIO_MAX_TAPS + 4];  // unused by the real filters
};

struct SimRadio {
	SimRadioConfig cfg;
	double fb, fd;        // baseband and discriminator rates
	int k;                // discriminator samples per audio sample
	double sampleNs;      // 1 / fb in ns
	double noiseBwHz;     // the channel filter's noise bandwidth
	double noiseSigma;    // rms of each part of a noise sample at fd; 0: no noise
	double noisePower;    // the noise power at the channel filter's output (carrier = 1)
	double scale;         // audio units per Hz
	double delayNs;       // the run-on at the end

	// Stage 1, the baseband sampler.
	double t0Ns, tNs;     // start of the timeline, and the time up to which all is integrated
	uint32_t word;        // divider word in force
	bool clockOn;
	bool out;             // output present: clock on and divider not 0
	const BasebandWord *wc;  // the cache entry of word, while out
	double zRe, zIm;      // z at tNs
	uint64_t sample;      // index from t0 of the baseband sample being integrated
	double sampleStart, sampleEnd;
	double accRe, accIm;  // its mean so far
	BasebandWord cache[BASEBAND_WORDS];  // direct-mapped by the word's low 6 bits

	// Stages 2 to 4 and the discriminator, at fd.
	int phaseB;           // baseband samples into the current discriminator sample
	uint64_t rng[4];      // the noise generator's state
	float prevRe, prevIm; // the channel filter's last output
	SimRadioFir decim, channel, audio;

	// Stages 6 to 8.
	double deB0, deB1, deA1, deX1, deY1;          // de-emphasis: coefficients and state
	double hpB[3], hpA[2], hpX[2], hpY[2];        // high-pass biquad
	bool highPass;
	int phaseD;           // discriminator samples into the current audio sample

	// Squelch.
	int detectN;          // samples in the detector's mean
	int detectAt;
	double detectSum;
	float detectHist[1024];
	double level;         // the detector's mean power less the noise's (carrier = 1)
	bool open;
	uint64_t openCount, closeCount;  // samples the detector has stayed above / below its mark
	uint64_t openNeed, closeNeed;

	uint64_t emitted;     // audio samples handed to put
	bool ended;
	bool begun;           // simRadioBegin was called
};

// Starts at t0 (ns) with the divider word and clock state in force then.
void simRadioBegin(SimRadio *r, const SimRadioConfig *cfg, double t0Ns, uint32_t word,
		   bool clockOn);
// The divider changes to word at t (ns), or the clock is enabled or disabled. Times never go back.
void simRadioDivider(SimRadio *r, double tNs, uint32_t word);
void simRadioClock(SimRadio *r, double tNs, bool on);
// The receiver as a sink of the simulated chip's clock (simAddClockSink): begun at the first start
// of the DMA channel with cfg (its plldHz replaced by the chip's), the divider and clock state of
// that moment, then told of every change of the divider and every clock edge (the chip's seconds
// as ns). cfg is kept in *r until then; r->begun says whether it has begun.
SimClockSink simRadioSink(SimRadio *r, const SimRadioConfig *cfg);
// Receives up to t (ns), the end of the record, and on for delayNs: every audio sample whose
// period is complete by then has been handed to put. Nothing may be fed after it.
void simRadioEnd(SimRadio *r, double tNs);
