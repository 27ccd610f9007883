// zarn's settings: converts the positional arguments once into a ZarnSettings record, refuses
// what the transmitter can't work with, prints the usage text, and owns the program parameters
// (the globals below) that settingsApply fills and the chain reads.
#include "zarn_settings.h"

#include "zarn_ring.h"

#include <cstdio>
#include <cstdlib>

float FreqCorr;
float Deviation;
int PreEmph;
float ToneLev;
float ToneFreq;
float ToneSampling;

// The deviation factor's constant: 2368 from PLLD's 500 MHz, in proportion to the chip's PLLD (one
// divider step of 1/4096 moves a carrier f by f^2 / (PLLD x 4096)), so that the same dev gives the
// same swing in Hz on every chip. 3552 from 750 MHz; both exact in single precision.
static float deviationSteps(void)
{
	return (float)(2368.0 * Chip->plldHz / 500e6);
}

ZarnSettings zarnSettings(int argc, char **argv)
{
	ZarnSettings s;
	int given = argc - 1;
	s.given = given;
	s.path = given >= 1 ? argv[1] : nullptr;
	s.freqTyped = given >= 2 ? atof(argv[2]) : 29.6;
	s.freq = given >= 2 ? (float)s.freqTyped : 29.6f;
	s.rateText = given >= 3 ? argv[3] : "11025";
	s.rateHz = given >= 3 ? atof(argv[3]) : 11025.0;
	s.rate = (float)s.rateHz;
	s.ppmText = given >= 4 ? argv[4] : "0";
	s.ppm = given >= 4 ? atof(argv[4]) : 0.0;
	s.freqCorr = (float)((double)s.freq + (double)s.freq * s.ppm / 1000000.0);
	s.devKhz = given >= 5 ? atof(argv[5]) : 5.0;
	s.deviation = ((float)s.devKhz * deviationSteps()) / (s.freqCorr * s.freqCorr);
	s.preEmph = given >= 6 ? atoi(argv[6]) : 400;
	s.tone = given >= 7;
	s.toneLev = given >= 7 ? (float)atof(argv[7]) : 0.0f;
	s.toneFreq = given >= 8 ? (float)atof(argv[8]) : 110.9f;
	s.toneSampling = (float)(((double)s.toneFreq * 1.004) / s.rateHz);
	return s;
}

void settingsApply(const ZarnSettings &s)
{
	PreEmph = s.preEmph;
	FreqCorr = s.freqCorr;
	Deviation = s.deviation;
	ToneLev = s.toneLev;
	ToneFreq = s.toneFreq;
	ToneSampling = s.toneSampling;
}

bool settingsUsable(const ZarnSettings &s)
{
	bool ok = true;
	if (!dividerTableShapes(carrierDivider(s.freqCorr))) {
		double lowest, highest;
		carrierRange(&lowest, &highest);
		fprintf(stderr, "Refused: carrier %.4f MHz is outside the range of the clock divider "
		                "(%.4f to %.1f MHz)\n", (double)s.freqCorr, lowest, highest);
		ok = false;
	}
	if (!(s.rate >= 1.0f && s.rate <= 200000.0f)) {
		fprintf(stderr, "Refused: sampling rate %s Hz is outside 1 to 200000 Hz\n", s.rateText);
		return false;
	}
	// The pre-emphasis divides by 1 - k, k being the time constant in sample periods.
	float k = ((float)s.preEmph * s.rate) / 1000000.0f;
	if (1.0f - k == 0.0f) {
		fprintf(stderr, "Refused: a pre-emphasis of %d us at %s Hz equals the sample period; "
		                "choose another (0 for none)\n", s.preEmph, s.rateText);
		ok = false;
	}
	return ok;
}

void zarnUsage(const char *prog)
{
	fprintf(stderr, "Usage:\n%s wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]\n\n", prog);
	fprintf(stderr, "Where:\nwavfile is 16 bit 11025Hz Mono.  Set wavfile to '-' to use stdin.\n");
	fprintf(stderr, "freq is in Mhz (default 29.6)\n");
	fprintf(stderr, "sample rate of wav file in Hz (default 11025)\n");
	fprintf(stderr, "ppM is the frequency correction in parts per Million (default 0)\n");
	fprintf(stderr, "Deviation in kHz to set FM index (default 5)\n");
	fprintf(stderr, "pre-emphasys in us (default 400)\n");
	fprintf(stderr, "ToneL is the tone level (default 0.0)\n");
	fprintf(stderr, "ToneF is the tone frequency in Hz for CTCSS or tests (default: 110.9)\n");
	fprintf(stderr, "\nPlay an empty file to transmit silence (or for frequency calibration)\n");
}
