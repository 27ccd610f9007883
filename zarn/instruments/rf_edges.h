// The spectrum of general-purpose clock 0's output at the level of its edges: fed the control and
// divider words as they are written, it runs the edge-level clock model (sim_gpclk.h) and measures
// the square wave it puts out, close in (+-RF_EDGES_SPAN_HZ around the carrier, bins under 100 Hz)
// and far out (every line up to the third harmonic beyond that span). All state of one record
// lives in its RfEdges record, fed in time order.
//
// The signal is the clock's output as a sequence s[m] of 0 and 1 on the PLLD's grid, held for a
// tick each (the pin's waveform, edges on the grid). Its physical spectrum is the sequence's
// periodic spectrum times the hold's sinc^2(f / PLLD): the square wave's harmonics, the MASH's
// lines and noise, and their images about multiples of the PLLD all come out of it.
//
// Close in: y[m] = s[m] exp(-j 2 pi fc m / PLLD) is filtered by a Kaiser-windowed low-pass of
// RF_EDGES_TAPS_PER_SAMPLE x D taps (about 80 dB down beyond fs - span) and kept every D ticks, D a
// multiple of 8 near PLLD / RF_EDGES_FS_HZ (16 at 500 MHz, 24 at 750 MHz: fs = 31.25 MHz). Each
// output cycle's high pulse is set into a bit array of the segment's ticks; each output sample then
// sums, over the bytes of ticks under its filter, one table entry per byte (the taps times the
// mixer's phase summed over the byte's set bits), so the cost goes by ticks, not by cycles, with no
// multiplication per tick. The samples form segments of RF_EDGES_N (2^18: 8.4 ms, bins of 119.2
// Hz), each weighted by a periodic Hann window and transformed; the squared magnitudes are summed,
// the filter's and the hold's responses divided out at the end. A long record is analysed on a
// thinning choice of segments, as the ideal-frequency report does: the first levelSegments segments
// all, then as many every second one, every fourth, and so on, each standing for those skipped
// before it; between them the clock model skips in closed form, so the cost grows with the
// logarithm of the record's length. A partial last segment is left out.
//
// Far out: from the first RF_EDGES_WIDE_MAX ticks or fewer of each analysed segment, s itself,
// Hann-weighted, transformed (its even and odd ticks as one complex sequence of half the length)
// over a power of two M of ticks long enough for four of a steady word's MASH 1 periods (4096
// output cycles) to show as separate lines, summed as the close-in spectrum is. A line at physical
// frequency f reads the power of bin f M / PLLD (modulo M) times sinc^2(f / PLLD), relative to the
// power the same spectrum holds within +-span of the carrier.
//
// Figures (offsets from the requested carrier; dBc relative to the power within +-span):
// - carrier measured: the clock model's output cycles over their ticks, every cycle counted
//   (the last may leave a MASH period unfinished: an error up to one tick over the record);
// - strongest line: among the local peaks within +-span farther than (peak deviation + 3 kHz)
//   from the measured carrier, the most power within +-2 bins (a Hann window's main lobe); the
//   same within +-RF_EDGES_NEAR_HZ (the close-in view's strongest spur);
// - worst 100 kHz window: the most power in 100 kHz wholly within +-span and wholly beyond
//   RF_EDGES_SPURIOUS_FROM_HZ of the carrier (past both neighbours of a 25 kHz channel), as a
//   spectrum analyser with a 100 kHz resolution bandwidth reads the spurious domain;
// - adjacent channels: within 8.5 kHz centred on -12.5 and +12.5 kHz, and within 16 kHz centred
//   on -25 and +25 kHz;
// - far lines: the strongest RF_EDGES_FAR_LINES local peaks (+-2 bins each) from 1 MHz to three
//   times the carrier plus the span, outside +-span of the carrier, each with the filter
//   attenuation it needs to lie at or under -30 dBc. A peak within 16 bins of a stronger one is
//   not listed (a Hann window's side lobes lie 79 dB down there), so a cluster of lines reads as
//   its strongest; DC and what lies under 1 MHz are not emissions; lines under
//   RF_EDGES_FAR_MIN_DBC are not listed.
#pragma once

#include "sim_gpclk.h"

#include <cstdint>
#include <cstdio>
#include <vector>

constexpr double RF_EDGES_SPAN_HZ = 5e6;
constexpr double RF_EDGES_FS_HZ = 500e6 / 16;   // baseband samples a second, near
constexpr int RF_EDGES_N = 1 << 18;              // samples a segment
constexpr int RF_EDGES_TAPS_PER_SAMPLE = 8;      // filter length in samples
constexpr int RF_EDGES_WIDE_MAX = 1 << 20;       // longest far-out transform, in ticks
constexpr int RF_EDGES_FAR_LINES = 8;
constexpr double RF_EDGES_FAR_MIN_DBC = -100.0;   // weaker far lines are not listed
constexpr double RF_EDGES_NEAR_HZ = 102.4e3;      // the close-in view's span
constexpr double RF_EDGES_WINDOW_HZ = 100e3;
constexpr double RF_EDGES_SPURIOUS_FROM_HZ = 50e3;
constexpr double RF_EDGES_FLOOR_DBC = -200.0;

struct RfEdgesConfig {
	double plldHz;        // 500e6 or 750e6
	double carrierHz;     // the carrier asked for
	int levelSegments;    // analysed between two doublings of the stride (0: 32)
};

struct RfEdges {
	RfEdgesConfig cfg;
	SimGpclk clock;
	int decim;             // D, ticks a baseband sample, a multiple of 8
	int taps;              // L
	int centre;            // c: the filter's middle tap
	double fs;
	uint64_t t0Tick;
	uint64_t endTick;      // the tick up to which all is fed
	bool ended;

	// Filter taps times the mixer's phase exp(j 2 pi fc r / PLLD), summed per byte of ticks:
	// tabBytes x 256 entries, re, im interleaved; the bytes under a filter lie jLo to jHi bytes
	// from a sample's.
	std::vector<float> tab;
	int jLo, jHi, tabBytes;
	std::vector<double> respPow;  // |H|^2 x hold's sinc^2, per close-in bin, natural order

	// Segment being analysed, or the next one to be.
	uint64_t segment;
	uint64_t stride;
	uint64_t sampled;      // segments analysed whole
	uint64_t nextToWeigh;
	double weight;
	bool inWindow;         // its cycles are being taken
	bool segOut;           // it has had output
	std::vector<uint64_t> bits;        // the segment's ticks, 1 where the output is high
	std::vector<float> segRe, segIm;   // the segment's samples, windowed, then transformed
	std::vector<double> power;         // summed |X|^2, FFT order, bit-reversed

	int wideM;             // far-out transform length, ticks
	std::vector<double> wideS;         // s at the even ticks of the first wideM, then the real part
	std::vector<double> wideIm;        // s at the odd ticks, then the imaginary part
	std::vector<double> widePower;     // summed |X|^2, natural order

	uint64_t analysedCycles;
	std::vector<SimGpclkCycle> buf;
};

struct RfEdgesLine {
	double hz;            // physical frequency
	double dbc;
	double filterDb;      // attenuation needed to reach -30 dBc (0 if already there)
};

// What the figures came to; NaN where there is nothing to measure (no whole segment).
struct RfEdgesReport {
	double carrierHz, measuredHz, errorHz;
	double spurDbc, spurOffsetHz;       // within +-span
	double nearDbc, nearOffsetHz;       // the same within +-RF_EDGES_NEAR_HZ
	double windowDbc, windowOffsetHz;   // the worst window's centre
	double adj12Lo, adj12Hi, adj25Lo, adj25Hi;
	int farCount;
	RfEdgesLine far[RF_EDGES_FAR_LINES];   // strongest first
	uint64_t cycles;          // output cycles in the record
	uint64_t analysedCycles;  // of them, taken one by one into the spectra
	uint64_t belowMinimum;    // made with DIVI under the MASH stage's minimum
	uint64_t segments;        // analysed
	double standsForSeconds;  // the time those segments stand for
};

// Starts at t0 (ns) with the clock's words in force then (as written, password included).
void rfEdgesBegin(RfEdges *e, const RfEdgesConfig *cfg, double t0Ns, uint32_t ctl, uint32_t div);
// A write of the control or the divider word at t (ns). Times never go back.
void rfEdgesCtl(RfEdges *e, double tNs, uint32_t word);
void rfEdgesDiv(RfEdges *e, double tNs, uint32_t word);
// The end of the record at t (ns). Nothing may be fed after it.
void rfEdgesEnd(RfEdges *e, double tNs);

// peakDevHz: the modulation's peak deviation (for the strongest line's exclusion), NaN if none.
RfEdgesReport rfEdgesReport(const RfEdges *e, double peakDevHz);
// The report as lines of text, each ending in a line feed.
void rfEdgesPrint(FILE *f, const RfEdgesReport *r);
// The close-in spectrum, one line per bin within +-span: offset in Hz and power in dBc (a line
// reads its power, a continuum the power in 1.5 bins); the far-out one from 1 MHz to three times
// the carrier plus the span: frequency in Hz and dBc. False when nothing could be written or
// there is no whole segment.
bool rfEdgesWriteSpectrum(FILE *f, const RfEdges *e);
bool rfEdgesWriteWide(FILE *f, const RfEdges *e);
