// timeline_dft: the independent check of the RF report, from a timeline file written by
// zarn-sim --timeline: the mean carrier and its error, and the power of the lines at the offsets
// given.
// Usage: timeline_dft TIMELINE PLLD_HZ CARRIER_HZ [OFFSET_HZ...]
#include "timeline_dft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// v rounded to the digits printed, with no "-0" from a rounding error below them.
static double rounded(double v, double scale)
{
	return round(v * scale) / scale + 0.0;
}

int main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "Usage: %s TIMELINE PLLD_HZ CARRIER_HZ [OFFSET_HZ...]\n", argv[0]);
		return 1;
	}
	std::vector<TimelinePoint> points;
	std::string err;
	if (!timelineRead(argv[1], &points, &err)) {
		fprintf(stderr, "timeline_dft: %s\n", err.c_str());
		return 1;
	}
	double plld = atof(argv[2]), carrier = atof(argv[3]);
	double measured = timelineCarrierHz(points, plld);
	printf("carrier %.3f Hz (error %+.3f Hz)\n", measured, rounded(measured - carrier, 1e3));
	for (int i = 4; i < argc; i++) {
		double off = atof(argv[i]);
		printf("line at %+.0f Hz: %.2f dBc\n", off,
		       rounded(timelineLineDbc(points, plld, carrier, off), 1e2));
	}
	return 0;
}
