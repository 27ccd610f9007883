// The RF report of a simulated transmission, from the timeline of general-purpose clock 0 as the
// chip produces it (and, with an RfEdges record in its configuration, at the level of the clock's
// edges, fed the same divider and control words: rf_edges.h): the carrier measured, the peak
// deviation, the 99% occupied bandwidth, the power in the adjacent channels, the strongest spur,
// the power spectrum around the carrier, and the timeline itself as text. All state of one
// transmission lives in its SimRf record, fed in time order by the caller (zarn-sim, the tests, the
// benchmark).
//
// The signal. While the clock runs and its divider word's low 24 bits d are not 0, the output
// frequency is f = PLLD x 4096 / d, constant between two changes. The complex baseband relative to
// the requested carrier fc is z(t) = exp(j phi(t)), phi' = 2 pi (f - fc), with the phase continuous
// across every change; while the clock is off (or d is 0) z is 0 and the phase stays where it was.
//
// Figures (offsets in Hz from the requested carrier, "dBc" relative to the total power of the
// signal, which for an unmodulated carrier is the carrier's power):
// - carrier measured: fc plus the mean of f - fc over all the time with output, integrated
//   exactly piece by piece;
// - peak deviation: the audio is cut into periods of 1 / audio rate from the start of the
//   timeline; the mean frequency over each period with output throughout is what a receiver's
//   discriminator gives for that sample (the dither between two words inside a period averages
//   out); the peak deviation is the largest distance of such a mean from the measured carrier;
// - spectrum: Welch's method. z is sampled at SIM_RF_FS (409.6 kHz), each sample being the exact
//   mean of z over its 1 / SIM_RF_FS, integrated in closed form over every constant-frequency
//   piece (a boxcar before sampling, so the jumps of the dither are not sampled blindly; its
//   sinc^2 response is divided out at the end). The samples form back-to-back segments of
//   SIM_RF_N (4096: 10 ms, bins of 100 Hz), each weighted by a periodic Hann window and
//   transformed by the FFT of sim_rf.cpp, and the squared magnitudes are summed, so memory stays
//   fixed however long the run. The first SIM_RF_LEVEL_SEGMENTS segments (0.32 s) are all
//   sampled, the next as many every second one, then every fourth, and so on, each sampled
//   segment weighing as many segments as it stands for (itself and those skipped before it): the
//   average spreads evenly over the whole run, while the effort grows only with the logarithm of
//   its length. A sampled segment starts from the exact phase; a partial last one is left out.
//   Only offsets within +-SIM_RF_SPAN_HZ (fs / 4, 102.4 kHz) are reported, where the aliases of
//   what lies beyond fs / 2 are weak;
// - 99% occupied bandwidth: between the offsets below which, and above which, 0.5% of the total
//   power lies (power taken as spread evenly across each bin);
// - adjacent channels: the power within 8.5 kHz centred on -12.5 and +12.5 kHz (the adjacent
//   channels of a 12.5 kHz channel plan), and within 16 kHz centred on -25 and +25 kHz (those of a
//   25 kHz plan);
// - strongest spur: among the local peaks of the spectrum farther than (peak deviation + 3 kHz)
//   from the measured carrier, the one with the most power within +-2 bins (all of a Hann
//   window's main lobe: the whole power of a line, wherever it falls between two bins);
// - spectrum file: per bin, the power a line at that offset has (a line reads its own power; a
//   continuum reads the power in 150 Hz, the window's noise bandwidth).
#pragma once

#include "baseband_word.h"
#include "rf_edges.h"
#include "sim_rf_fft.h"

#include "sim_sink.h"

#include <cstdint>
#include <cstdio>

constexpr double SIM_RF_FS = 409600.0;           // baseband samples per second
constexpr double SIM_RF_BIN_HZ = SIM_RF_FS / SIM_RF_N;
constexpr double SIM_RF_SPAN_HZ = SIM_RF_FS / 4;  // offsets reported: -SPAN to +SPAN
constexpr int SIM_RF_LEVEL_SEGMENTS = 32;         // sampled between two doublings of the stride
constexpr double SIM_RF_FLOOR_DBC = -200.0;       // no figure in dBc is printed lower
constexpr int SIM_RF_FAR_LINES = 3;               // lines beyond the edge span in the report line
constexpr int SIM_RF_EDGE_LEVEL = 2;              // edge segments analysed between two doublings

struct SimRfConfig {
	double plldHz;     // the clock source: 500e6 on the BCM2835, 750e6 on the BCM2711
	double carrierHz;  // the carrier asked for
	double audioRate;  // samples per second of the audio, for the peak deviation
	FILE *timeline;    // the timeline as text is written here as it runs; nullptr: not written
	RfEdges *edges;    // the edge-level spectrum, fed the same words (rf_edges.h); nullptr: none
};

struct SimRf {
	SimRfConfig cfg;
	double t0Ns, tNs;      // start of the timeline, and the time up to which all is integrated
	uint32_t word;         // divider word in force
	uint32_t control;      // control word in force (MASH 1 until one is told)
	bool controlTold;      // simRfControl was called
	bool clockOn;
	bool out;              // output present: clock on and divider not 0
	double offHz;          // output frequency minus the requested carrier, while out
	const BasebandWord *wc;  // the cache entry of word, while out

	// Carrier: time with output, and the integral of the offset over it.
	double outNs;
	double offIntegral;    // Hz x ns

	// Deviation: the audio period being integrated.
	double periodNs;
	uint64_t period;       // its index from t0
	double periodEnd;
	double periodAcc;      // Hz x ns
	bool periodFull;       // output throughout so far
	uint64_t fullPeriods;
	double periodMax, periodMin;  // extreme integrals over full periods, Hz x ns

	// Baseband sampler: the segment being sampled, or the next one to be.
	double sampleNs;       // 1 / SIM_RF_FS in ns
	uint64_t segment;      // its index from t0
	double segStart;
	bool sampling;         // tNs lies inside it
	bool segOut;           // it has had output
	int sample;            // index in it of the sample being integrated
	double sampleStart, sampleEnd;
	double zRe, zIm;       // z at tNs, while sampling
	double accRe, accIm;   // mean of z over the current sample, so far
	float segRe[SIM_RF_N], segIm[SIM_RF_N];
	double power[SIM_RF_N];  // sum over sampled segments of weight x |X[k]|^2, in FFT order
	uint64_t stride;       // segments from one sampled to the next
	uint64_t sampled;      // segments sampled whole
	uint64_t nextToWeigh;  // first segment not yet stood for by a sampled one
	double weight;         // segments stood for

	BasebandWord cache[BASEBAND_WORDS];  // direct-mapped by the word's low 6 bits

	uint32_t timelineWord;  // the word of the timeline's last line
	bool timelineFailed;    // a line could not be written
	int timelineErrno;      // the reason of the first failure
	bool begun;             // simRfBegin was called
	bool ended;
};

// What the figures came to. NaN where there is nothing to measure: no output at all, no audio
// period with output throughout, or no whole segment (under 10 ms of timeline).
struct SimRfReport {
	double carrierHz;      // requested
	double measuredHz;     // mean frequency with output
	double errorHz;        // measured - requested
	double outSeconds;     // time with output
	double peakDevHz;
	double bandwidthHz;    // 99% occupied bandwidth
	double adj12Lo, adj12Hi;  // dBc in 8.5 kHz at -12.5 / +12.5 kHz
	double adj25Lo, adj25Hi;  // dBc in 16 kHz at -25 / +25 kHz
	double spurDbc;
	double spurOffsetHz;
	// With the edge level (cfg.edges): the figures above but the carrier, the deviation and the
	// bandwidth are the edge level's (the spur within +-SIM_RF_SPAN_HZ, relative to the power
	// within +-RF_EDGES_SPAN_HZ), and these are added.
	bool edges;
	double lineDbc, lineOffsetHz;      // the strongest line within +-RF_EDGES_SPAN_HZ
	double windowDbc, windowOffsetHz;  // the worst 100 kHz window, its centre
	int farCount;
	RfEdgesLine far[SIM_RF_FAR_LINES];  // the strongest lines beyond, strongest first
};

// Starts at t0 (ns) with the divider word and clock state in force then. With a timeline file set,
// its first line is written now.
void simRfBegin(SimRf *rf, const SimRfConfig *cfg, double t0Ns, uint32_t word, bool clockOn);
// The divider changes to word at t (ns), or the clock is enabled or disabled, or the control word
// changes (its MASH stage for the edge level; whether the clock runs comes from simRfClock, which
// also knows of the pin). Times never go back.
void simRfDivider(SimRf *rf, double tNs, uint32_t word);
void simRfClock(SimRf *rf, double tNs, bool on);
void simRfControl(SimRf *rf, double tNs, uint32_t word);
// Integrates up to t (ns), the end of the record; the timeline's last line gives t and the word in
// force. Nothing may be fed after it.
void simRfEnd(SimRf *rf, double tNs);

// The report as a sink of the simulated chip's clock (simAddClockSink): begun at the first start
// of the DMA channel with cfg (its plldHz replaced by the chip's) and the divider, control and
// clock state of that moment, then told of every change of the divider and the control word and
// every clock edge. cfg is kept in
// *rf until then; rf->begun tells whether the start came.
SimClockSink simRfSink(SimRf *rf, const SimRfConfig *cfg);

SimRfReport simRfReport(const SimRf *rf);
// The report as one line with no line feed, "rf: carrier ...", into buf (NUL-terminated, cut to
// size). A figure that could not be measured reads "n/a".
void simRfFormat(const SimRfReport *r, char *buf, size_t size);

// The spectrum, one line per bin from -SIM_RF_SPAN_HZ to +SIM_RF_SPAN_HZ: the offset in Hz and
// the power in dBc, "-102400 -87.31"; with the edge level, the edge level's instead, per bin
// within +-RF_EDGES_SPAN_HZ (rfEdgesWriteSpectrum). False when nothing could be written, or when
// there is no whole segment to show (then nothing is written).
bool simRfWriteSpectrum(FILE *f, const SimRf *rf);

// The timeline file: one line per change of what the clock puts out, the time in ns and the
// divider word in hex, "123456789 0x5A010E45", with 0x00000000 while the clock is off (a divider
// whose low 24 bits are 0 gives no output either). The first line is the start of the record, the
// last its end (its word repeats the one in force). Times are whole numbers of ns where they are
// whole, else they carry three decimals. Each control word told (simRfControl, the first at the
// start) that differs from the one before has a line of its own, "# 123456789 0x5A000216".
