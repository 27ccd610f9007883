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
// (times must not go back, at least two lines).
bool timelineRead(const char *path, std::vector<TimelinePoint> *points, std::string *err);

// Mean output frequency in Hz over the time with output (NaN if none).
double timelineCarrierHz(const std::vector<TimelinePoint> &points, double plldHz);

// Power of the line at refHz + offsetHz in dB relative to the record's mean power, both weighted
// by a Hann window over the record.
double timelineLineDbc(const std::vector<TimelinePoint> &points, double plldHz, double refHz,
		       double offsetHz);
