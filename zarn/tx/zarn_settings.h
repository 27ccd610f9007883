// zarn's settings: the positional arguments turned once into one record of everything derived
// from them, the refusal of settings the transmitter can't work with, the usage text, and the
// program parameters that zarn prints, with the record they came from for the sample loop. Defined
// in zarn_settings.cpp; reads the chip record (zarn_ring.h); used by zarnMain, zarn-sim, the sample
// loop, the tests and the benchmark. The named options before them (zarn_options.h) come with the
// record.
//   zarn [OPTION]... wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]
#pragma once

#include "zarn_options.h"

#include <cstdio>

// Program parameters, filled from the settings by settingsApply before the sample loop starts:
// what zarn prints of them, under their long-standing names.
extern float FreqCorr;      // carrier in MHz after the ppm correction
extern float Deviation;     // divider steps of 1/4096 per unit of normalised audio
extern int PreEmph;         // pre-emphasis time constant in microseconds
extern float ToneLev;       // weight of the added tone
extern float ToneFreq;      // tone frequency in Hz
extern float ToneSampling;  // tone phase step per sample, in cycles

// Everything zarn takes from its arguments, defaults in brackets. The options (--pin=N) come first;
// the positional arguments' texts are converted as atof and atoi do (no range check, not a number
// reads as 0, trailing characters ignored); arguments after the eighth are ignored.
struct ZarnSettings {
	int pin = 4;           // --pin=N: the GPIO clock 0 comes out on, whole digits only (-1: not a
	                       // number) [4]
	const char *pinText;   // N as typed ["4"]
	int given;             // positional arguments given
	const char *path;      // wavfile ('-' first: standard input); nullptr when none is given
	double freqTyped;      // freq in MHz as typed, a double [29.6]
	float freq;            // freq rounded to float [29.6f]
	const char *ppmText;   // ppM as typed ["0"]
	double ppm;            // ppM, a double, never rounded to float [0]
	float freqCorr;        // freq + freq x ppM / 1e6 in double precision, rounded to float
	double carrierHz;      // freqTyped + freqTyped x ppM / 1e6 in Hz, never rounded to float
	const char *rateText;  // sampling as typed ["11025"]
	double rateHz;         // sampling, a double: the tone's step and the receiver use it [11025]
	float rate;            // sampling rounded to float: the sample loop's rate
	const char *devText;   // dev as typed ["5"]
	double devKhz;         // dev, the peak deviation in kHz, a double [5]
	float deviation;       // (dev as float x 2368) / (freqCorr x freqCorr), in single precision;
	                       // 2368 in proportion to the chip's PLLD (3552 on the BCM2711)
	int preEmph;           // p-emph in microseconds, the fraction dropped [400]
	bool tone;             // ToneL given (even as 0): the tone line is printed
	float toneLev;         // ToneL [0]
	float toneFreq;        // ToneF in Hz [110.9f]
	float toneSampling;    // (ToneF as double) / rateHz, rounded to float
	ZarnOptions options;   // the named options (zarnOptionsDefault; zarnMain puts them in)
	int subsMost = 0;      // the most sub-periods a sample that the DMA engine's measurement
	                       // allows (0: the budget alone decides) [0]
	double holdWords = 0;  // the fewest paced words a divider word is held, as the measurement
	                       // chose it (0: HOLD_WORDS_LEAST) [0]
};

// The settings of a command line's positional arguments (argv[0] the program's name, or what
// came before them), the options at their defaults.
ZarnSettings zarnSettings(int argc, char **argv);
// Fills the program parameters from the settings, and keeps the record for settingsInForce.
void settingsApply(const ZarnSettings &s);
// The settings that settingsApply applied last (all zero before): the sample loop plans its run
// from them.
const ZarnSettings &settingsInForce(void);
// False, with a "Refused: ..." line per reason on standard error, for a pin that is neither of
// clock 0's (GPIO 4 and 20), a ppm correction beyond +-PPM_MOST (or not a number; the carrier is
// then not looked at), a carrier the divider can't make
// with one-stage noise shaping, a sampling rate outside 1 to 200000 Hz, a
// pre-emphasis that equals the sample period, a deviation that is 0 or not a number, a tone level
// or frequency that is not a number, and a deviation or pre-emphasis that takes full-scale audio
// out of the divider table (settingsPeakStep).
bool settingsUsable(const ZarnSettings &s);
// The largest divider step, in table words from the carrier's, that full-scale audio at any
// frequency asks for with these settings and the pre-emphasis preEmph: the deviation factor times
// the peak of audio and tone times the pre-emphasis' largest gain, (1 + |k|) / |1 - k| at the
// Nyquist frequency, k being the time constant in sample periods. Not finite when k is 1.
double settingsPeakStep(const ZarnSettings &s, int preEmph);
// The largest ppm correction either way: a crystal is off by tens of ppm, and more moves the
// transmitter out of its band.
constexpr double PPM_MOST = 1000.0;
// The usage text, the named options' lines with it, on standard error (or to), with the name the
// program was invoked by.
void zarnUsage(const char *prog, FILE *to = stderr);
// The part of the usage text that says what each positional argument is.
void zarnUsageArguments(FILE *to);
