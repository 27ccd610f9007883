// An independent reading of a clock timeline file ("time-in-ns word" per line, the word 0 for no
// output, the last line the end of the record), for checking the RF report: the mean carrier,
// and the power of a spectral line at a given offset by the direct Fourier integral of the whole
// record, piece by piece in closed form (Hann-weighted over the record, so that strong lines
// elsewhere leak nothing measurable). Shares no code with the RF engine it checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TimelinePoint {
	long double tNs;
	uint32_t word;
};

// Reads the file; false with a message in *err when it can't be read or a line is malformed
// (times must not go back, at least two lines). A line "# time word" gives the control word from
// then on, into *controls (the lines and their times apart from the rest).
bool timelineRead(const char *path, std::vector<TimelinePoint> *points, std::string *err,
		  std::vector<TimelinePoint> *controls = nullptr);

// Mean output frequency in Hz over the time with output (NaN if none).
double timelineCarrierHz(const std::vector<TimelinePoint> &points, double plldHz);

// Power of the line at refHz + offsetHz in dB relative to the record's mean power, both weighted
// by a Hann window over the record.
double timelineLineDbc(const std::vector<TimelinePoint> &points, double plldHz, double refHz,
		       double offsetHz);

// The edge level, for a short record: the clock's pulse train rebuilt cycle by cycle (each cycle
// a whole number of PLLD ticks, DIVI, or with MASH 1 DIVI plus the carry of a 12-bit accumulator
// that adds DIVF once a cycle and keeps its value across every write; high for the first half,
// rounded down; a word written at t taking effect with the first cycle that starts at or after
// the first tick at or after t; the clock's stop letting the cycle in progress end), and its
// Fourier integral at single frequencies, Hann-weighted over the record, pulse by pulse in closed
// form. MASH 2 and 3 are refused (false).
struct TimelineEdges {
	double carrierHz;         // cycles over their ticks
	std::vector<double> dbc;  // per offset asked for, relative to the line at the carrier
};
bool timelineEdges(const std::vector<TimelinePoint> &points, const std::vector<TimelinePoint> &controls,
		   double plldHz, double refHz, const std::vector<double> &offsetsHz, TimelineEdges *out,
		   std::string *err);
