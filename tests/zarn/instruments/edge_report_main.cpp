// edge_report: the edge-level spectrum of a timeline file written by zarn-sim --timeline, beside
// the ideal-frequency report of the same timeline: the carrier, the adjacent-channel power, the
// strongest line within +-5 MHz, the worst 100 kHz window, the lines beyond up to the third
// harmonic, and the CPU time each engine took.
// Usage: edge_report --timeline FILE --plld HZ --carrier HZ [--rate AUDIO_HZ] [--mash 0..3]
//                    [--level SEGMENTS] [--spectrum FILE] [--wide FILE]
// A timeline line "NS 0xWORD" sets the divider word (0x00000000: the clock off); a line
// "# NS 0xWORD" sets the control word (else the clock runs with the MASH stage of --mash, 1 by
// default, as zarn writes it).
#include "rf_edges.h"
#include "sim_rf.h"

#include "bcm283x.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Event {
	double tNs;
	uint32_t word;
	bool ctl;  // a control word, else the divider word (0: clock off)
};

bool readTimeline(const char *path, std::vector<Event> *ev)
{
	FILE *f = fopen(path, "r");
	if (f == nullptr) {
		perror(path);
		return false;
	}
	char line[256];
	int no = 0;
	while (fgets(line, sizeof line, f) != nullptr) {
		no++;
		const char *p = line;
		bool ctl = false;
		if (*p == '#') {
			ctl = true;
			p++;
		}
		double t;
		unsigned w;
		if (sscanf(p, "%lf %x", &t, &w) != 2) {
			if (ctl)
				continue;  // a comment
			fprintf(stderr, "%s:%d: not \"NS 0xWORD\"\n", path, no);
			fclose(f);
			return false;
		}
		if (!ev->empty() && t < ev->back().tNs) {
			fprintf(stderr, "%s:%d: time goes back\n", path, no);
			fclose(f);
			return false;
		}
		ev->push_back({t, (uint32_t)w, ctl});
	}
	fclose(f);
	if (ev->size() < 2) {
		fprintf(stderr, "%s: fewer than two lines\n", path);
		return false;
	}
	return true;
}

double cpuSeconds()
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

SimRf ideal;
RfEdges edges;

void usage(const char *argv0)
{
	fprintf(stderr,
		"Usage: %s --timeline FILE --plld HZ --carrier HZ [--rate AUDIO_HZ] [--mash 0..3]\n"
		"          [--level SEGMENTS] [--spectrum FILE] [--wide FILE]\n",
		argv0);
	exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
	const char *timeline = nullptr, *spectrum = nullptr, *wide = nullptr;
	double plld = 0.0, carrier = 0.0, rate = 48000.0;
	int mash = 1, level = 0;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (i + 1 >= argc)
			usage(argv[0]);
		const char *v = argv[++i];
		if (!strcmp(a, "--timeline"))
			timeline = v;
		else if (!strcmp(a, "--plld"))
			plld = atof(v);
		else if (!strcmp(a, "--carrier"))
			carrier = atof(v);
		else if (!strcmp(a, "--rate"))
			rate = atof(v);
		else if (!strcmp(a, "--mash"))
			mash = atoi(v);
		else if (!strcmp(a, "--level"))
			level = atoi(v);
		else if (!strcmp(a, "--spectrum"))
			spectrum = v;
		else if (!strcmp(a, "--wide"))
			wide = v;
		else
			usage(argv[0]);
	}
	if (timeline == nullptr || !(plld > 0.0) || !(carrier > 0.0) || !(rate > 0.0) || mash < 0 || mash > 3)
		usage(argv[0]);
	std::vector<Event> ev;
	if (!readTimeline(timeline, &ev))
		return 1;

	const uint32_t ctlOn = CM_PASSWD | CM_CTL_MASH((uint32_t)mash) | CM_CTL_ENAB | CM_CTL_SRC_PLLD;
	const uint32_t ctlOff = ctlOn & ~CM_CTL_ENAB;

	// The ideal-frequency report: its figures, and the peak deviation for the edge report.
	double c0 = cpuSeconds();
	SimRfConfig icfg{plld, carrier, rate, nullptr, nullptr};
	size_t first = 0;
	while (ev[first].ctl)
		first++;
	simRfBegin(&ideal, &icfg, ev[first].tNs, ev[first].word, ev[first].word != 0);
	bool on = ev[first].word != 0;
	for (size_t i = first + 1; i + 1 < ev.size(); i++) {
		if (ev[i].ctl)
			continue;
		if (ev[i].word == 0) {
			if (on)
				simRfClock(&ideal, ev[i].tNs, false);
			on = false;
		} else {
			simRfDivider(&ideal, ev[i].tNs, ev[i].word);
			if (!on)
				simRfClock(&ideal, ev[i].tNs, true);
			on = true;
		}
	}
	simRfEnd(&ideal, ev.back().tNs);
	SimRfReport ir = simRfReport(&ideal);
	double c1 = cpuSeconds();

	// The edge level.
	RfEdgesConfig ecfg{plld, carrier, level};
	uint32_t ctl = ctlOff, div = 0;
	size_t i = 0;
	for (; i < ev.size() && ev[i].ctl; i++)
		ctl = ev[i].word;
	if (ev[i].word != 0) {
		div = ev[i].word;
		ctl |= CM_CTL_ENAB;
	}
	rfEdgesBegin(&edges, &ecfg, ev[i].tNs, ctl, div);
	size_t changes = 0;
	for (i++; i + 1 < ev.size(); i++) {
		changes++;
		if (ev[i].ctl) {
			ctl = ev[i].word;
			rfEdgesCtl(&edges, ev[i].tNs, ctl);
		} else if (ev[i].word == 0) {
			ctl &= ~CM_CTL_ENAB;
			rfEdgesCtl(&edges, ev[i].tNs, ctl);
		} else {
			rfEdgesDiv(&edges, ev[i].tNs, ev[i].word);
			if (!(ctl & CM_CTL_ENAB)) {
				ctl |= CM_CTL_ENAB;
				rfEdgesCtl(&edges, ev[i].tNs, ctl);
			}
		}
	}
	rfEdgesEnd(&edges, ev.back().tNs);
	RfEdgesReport er = rfEdgesReport(&edges, ir.peakDevHz);
	double c2 = cpuSeconds();

	char line[1024];
	simRfFormat(&ir, line, sizeof line);
	printf("ideal %s\n", line);
	rfEdgesPrint(stdout, &er);
	double air = (ev.back().tNs - ev.front().tNs) * 1e-9;
	printf("cost: %.3f s of air, %zu changes; ideal %.3f s CPU; edges %.3f s CPU "
	       "(%.2f s CPU a second of air)\n",
	       air, changes, c1 - c0, c2 - c1, air > 0 ? (c2 - c1) / air : 0.0);
	int status = 0;
	if (spectrum != nullptr) {
		FILE *f = fopen(spectrum, "w");
		if (f == nullptr || !rfEdgesWriteSpectrum(f, &edges) || fclose(f) != 0) {
			fprintf(stderr, "edge_report: cannot write %s\n", spectrum);
			status = 1;
		}
	}
	if (wide != nullptr) {
		FILE *f = fopen(wide, "w");
		if (f == nullptr || !rfEdgesWriteWide(f, &edges) || fclose(f) != 0) {
			fprintf(stderr, "edge_report: cannot write %s\n", wide);
			status = 1;
		}
	}
	return status;
}
