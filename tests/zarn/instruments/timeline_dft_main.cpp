// timeline_dft: the independent check of the RF report, from a timeline file written by
// zarn-sim --timeline: the mean carrier and its error, and the power of the lines at the offsets
// given; with --edges, both from the clock's pulse train rebuilt cycle by cycle (the lines
// relative to the line at the carrier; for short records).
// Usage: timeline_dft [--edges] TIMELINE PLLD_HZ CARRIER_HZ [OFFSET_HZ...]
#include "timeline_dft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// v rounded to the digits printed, with no "-0" from a rounding error below them.
static double rounded(double v, double scale)
{
	return round(v * scale) / scale + 0.0;
}

int main(int argc, char **argv)
{
	const char *prog = argv[0];
	bool edges = argc > 1 && strcmp(argv[1], "--edges") == 0;
	if (edges) {
		argv++;
		argc--;
	}
	if (argc < 4) {
		fprintf(stderr, "Usage: %s [--edges] TIMELINE PLLD_HZ CARRIER_HZ [OFFSET_HZ...]\n", prog);
		return 1;
	}
	std::vector<TimelinePoint> points, controls;
	std::string err;
	if (!timelineRead(argv[1], &points, &err, &controls)) {
		fprintf(stderr, "timeline_dft: %s\n", err.c_str());
		return 1;
	}
	double plld = atof(argv[2]), carrier = atof(argv[3]);
	if (edges) {
		std::vector<double> offsets;
		for (int i = 4; i < argc; i++)
			offsets.push_back(atof(argv[i]));
		TimelineEdges te;
		if (!timelineEdges(points, controls, plld, carrier, offsets, &te, &err)) {
			fprintf(stderr, "timeline_dft: %s\n", err.c_str());
			return 1;
		}
		printf("carrier %.3f Hz (error %+.3f Hz)\n", te.carrierHz, rounded(te.carrierHz - carrier, 1e3));
		for (size_t i = 0; i < offsets.size(); i++)
			printf("line at %+.0f Hz: %.2f dBc\n", offsets[i], rounded(te.dbc[i], 1e2));
		return 0;
	}
	double measured = timelineCarrierHz(points, plld);
	printf("carrier %.3f Hz (error %+.3f Hz)\n", measured, rounded(measured - carrier, 1e3));
	for (int i = 4; i < argc; i++) {
		double off = atof(argv[i]);
		printf("line at %+.0f Hz: %.2f dBc\n", off,
		       rounded(timelineLineDbc(points, plld, carrier, off), 1e2));
	}
	return 0;
}
