// The RF report's engine on synthetic timelines with answers worked out by hand: a constant word,
// two words alternating with a known duty (the Fourier series of a two-level FM), a sinusoidal FM
// built from small steps (Bessel lines, Carson's rule), the clock off for part of the time; the
// report line, the timeline and spectrum files; and the independent reading of a timeline file
// (timeline_dft) against both.
#include "sim_rf.h"
#include "timeline_dft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double PLLD = 500e6;
constexpr uint32_t PASSWD = 0x5A000000;

double wordHz(uint32_t word, double plld = PLLD)
{
	return plld * 4096.0 / (double)(word & 0xFFFFFF);
}

SimRf rf;  // large: one for all tests

SimRfConfig config(double carrierHz, double audioRate = 48000.0, double plld = PLLD,
		   FILE *timeline = nullptr)
{
	return SimRfConfig{plld, carrierHz, audioRate, timeline, nullptr};
}

// A constant word from 0 to the end.
void constant(const SimRfConfig &cfg, uint32_t word, double seconds)
{
	simRfBegin(&rf, &cfg, 0.0, word, true);
	simRfEnd(&rf, seconds * 1e9);
}

// w1 for duty x period, then w2 for the rest, over and over, from 0 to the end.
void alternate(const SimRfConfig &cfg, uint32_t w1, uint32_t w2, double periodNs, double duty,
	       double seconds)
{
	simRfBegin(&rf, &cfg, 0.0, w1, true);
	long periods = lround(seconds * 1e9 / periodNs);
	for (long k = 0; k < periods; k++) {
		if (k > 0)
			simRfDivider(&rf, (double)k * periodNs, w1);
		simRfDivider(&rf, ((double)k + duty) * periodNs, w2);
	}
	simRfEnd(&rf, (double)periods * periodNs);
}

// The spectrum file as offset -> dBc.
std::map<long, double> spectrum(void)
{
	std::map<long, double> s;
	FILE *f = tmpfile();
	EXPECT_NE(f, nullptr);
	if (f == nullptr)
		return s;
	EXPECT_TRUE(simRfWriteSpectrum(f, &rf));
	rewind(f);
	long hz;
	double db;
	while (fscanf(f, "%ld %lf", &hz, &db) == 2)
		s[hz] = db;
	fclose(f);
	return s;
}

std::string text(FILE *f)
{
	std::string s;
	rewind(f);
	int c;
	while ((c = fgetc(f)) != EOF)
		s += (char)c;
	return s;
}

double dB(double p)
{
	return 10.0 * log10(p);
}

// Fourier coefficient n of exp(j phi(t)) for the two-level FM of alternate(): offsets a (for
// duty x period) and b (the rest) from the mean, so that the phase comes back after each period
// and the spectrum holds lines at multiples of the alternation rate alone.
std::complex<double> twoLevelLine(double a, double b, double periodS, double duty, int n)
{
	using C = std::complex<double>;
	const double fr = 1.0 / periodS;
	auto integral = [](double nu, double len) {
		if (nu == 0.0)
			return C(len, 0.0);
		return (std::polar(1.0, 2 * M_PI * nu * len) - 1.0) / C(0.0, 2 * M_PI * nu);
	};
	double l1 = duty * periodS, l2 = periodS - l1;
	C first = integral(a - n * fr, l1);
	C second = std::polar(1.0, 2 * M_PI * (a * l1 - n * fr * l1)) * integral(b - n * fr, l2);
	return (first + second) / periodS;
}

TEST(SimRf, ConstantWordPutsAllPowerOnItsFrequency)
{
	// The carrier reads PLLD x 4096 / word exactly; the line sits at its offset from the carrier
	// asked for, with nothing anywhere else.
	struct Case {
		double plld;
		uint32_t word;
		double offsetHz;  // of the word's frequency from the carrier asked for
	} cases[] = {
		{500e6, PASSWD | 0x10E45, 0.0},       // 29.6 MHz
		{500e6, PASSWD | 14141, 10000.0},     // 144.827 MHz, asked for 10 kHz below
		{750e6, PASSWD | 21186, -25000.0},    // 145.0 MHz on the BCM2711's PLLD
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.word);
		double f = wordHz(c.word, c.plld);
		SimRfConfig cfg = config(f - c.offsetHz, 48000.0, c.plld);
		constant(cfg, c.word, 0.1);
		SimRfReport r = simRfReport(&rf);
		EXPECT_NEAR(r.measuredHz, f, 1e-6);
		EXPECT_NEAR(r.errorHz, c.offsetHz, 1e-6);
		EXPECT_DOUBLE_EQ(r.outSeconds, 0.1);
		EXPECT_NEAR(r.peakDevHz, 0.0, 1e-6);
		// Hann spreads the line over three bins, 1/6, 2/3, 1/6: the outer 0.5% lie 3 Hz inside
		// the outer bins' edges, 2 x 147 Hz apart.
		EXPECT_NEAR(r.bandwidthHz, 294.0, 0.5);
		EXPECT_LT(r.spurDbc, -100.0);
		std::map<long, double> s = spectrum();
		ASSERT_EQ(s.size(), 2049u);  // -102.4 to +102.4 kHz in 100 Hz
		EXPECT_EQ(s.begin()->first, -102400);
		long at = lround(c.offsetHz);
		EXPECT_NEAR(s[at], 0.0, 0.001);
		EXPECT_NEAR(s[at - 100], dB(0.25), 0.001);  // the window's neighbours at -6 dB
		EXPECT_NEAR(s[at + 100], dB(0.25), 0.001);
		for (auto [hz, db] : s) {
			if (labs(hz - at) > 100) {
				ASSERT_LT(db, -100.0) << hz;
			}
		}
		// An adjacent channel holds all the power when the line is in it, else nothing.
		double adj[4] = {r.adj12Lo, r.adj12Hi, r.adj25Lo, r.adj25Hi};
		double centre[4] = {-12500.0, 12500.0, -25000.0, 25000.0};
		for (int i = 0; i < 4; i++) {
			if (fabs(c.offsetHz - centre[i]) < 4000.0) {
				EXPECT_NEAR(adj[i], 0.0, 0.001) << i;
			} else {
				EXPECT_LT(adj[i], -100.0) << i;
			}
		}
	}
}

// 145 MHz: two neighbour words 10.27 kHz apart, alternating every 100 us.
constexpr uint32_t W1 = PASSWD | 14124, W2 = PASSWD | 14125;

TEST(SimRf, TwoWordsAlternatingGiveTheirMeanAndTheFourierLines)
{
	struct Case {
		double duty;   // share of each period on W1
		double rate;   // audio rate for the deviation
		double devHz;  // by hand, in units of delta = f1 - f2
	} cases[] = {
		// Periods of 100 us hold one alternation each: every one reads the mean.
		{0.25, 10000.0, 0.0},
		// Periods of 50 us: the first reads (f1 + f2) / 2, delta / 4 above the mean
		// f2 + delta / 4; the second f2, delta / 4 below it.
		{0.25, 20000.0, 0.25},
		// 50%: the periods read f1 and f2, each delta / 2 from the mean.
		{0.5, 20000.0, 0.5},
	};
	const double f1 = wordHz(W1), f2 = wordHz(W2), delta = f1 - f2;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.duty);
		SCOPED_TRACE(c.rate);
		double mean = c.duty * f1 + (1 - c.duty) * f2;
		SimRfConfig cfg = config(mean, c.rate);
		alternate(cfg, W1, W2, 100000.0, c.duty, 0.2);
		SimRfReport r = simRfReport(&rf);
		EXPECT_NEAR(r.measuredHz, mean, 1e-6);
		EXPECT_NEAR(r.errorHz, 0.0, 1e-6);
		EXPECT_NEAR(r.peakDevHz, c.devHz * delta, 1e-6);

		double a = f1 - mean, b = f2 - mean;
		std::map<long, double> s = spectrum();
		double line[7];
		for (int n = -3; n <= 3; n++) {
			line[n + 3] = std::norm(twoLevelLine(a, b, 100e-6, c.duty, n));
			EXPECT_NEAR(s[n * 10000], dB(line[n + 3]), 0.02) << n;
		}
		// +-12.5 kHz holds the lines at +-10 kHz; +-25 kHz those at 20 and 30 kHz.
		EXPECT_NEAR(r.adj12Lo, dB(line[2]), 0.02);
		EXPECT_NEAR(r.adj12Hi, dB(line[4]), 0.02);
		EXPECT_NEAR(r.adj25Lo, dB(line[0] + line[1]), 0.02);
		EXPECT_NEAR(r.adj25Hi, dB(line[5] + line[6]), 0.02);
		// Outside +-(deviation + 3 kHz) the strongest is one of the first pair of lines (at 50%
		// the two are equal, and either may win).
		EXPECT_NEAR(r.spurDbc, dB(std::max(line[2], line[4])), 0.02);
		if (fabs(dB(line[2]) - dB(line[4])) > 0.1) {
			EXPECT_EQ(r.spurOffsetHz, line[2] > line[4] ? -10000.0 : 10000.0);
		} else {
			EXPECT_EQ(fabs(r.spurOffsetHz), 10000.0);
		}
	}
}

TEST(SimRf, SinusoidalFmFromSmallStepsGivesBesselLines)
{
	// 1 MHz (word 2048000, steps of 0.49 Hz), 2 kHz deviation at 1 kHz: beta = 2, the word held
	// for 1 us at a time.
	const double fc = 1e6, dev = 2000.0, fm = 1000.0, step = 1000.0;
	SimRfConfig cfg = config(fc, 48000.0);
	simRfBegin(&rf, &cfg, 0.0, PASSWD | 2048000, true);
	long steps = lround(0.2e9 / step);
	for (long k = 0; k < steps; k++) {
		double f = fc + dev * sin(2 * M_PI * fm * (k + 0.5) * step * 1e-9);
		simRfDivider(&rf, k * step, PASSWD | (uint32_t)lround(PLLD * 4096.0 / f));
	}
	simRfEnd(&rf, steps * step);
	SimRfReport r = simRfReport(&rf);
	EXPECT_NEAR(r.measuredHz, fc, 0.01);

	// Lines of power J_n(2)^2 at n kHz: 0.0501, 0.3326, 0.1245, 0.0166, 0.00116, 0.00005.
	std::map<long, double> s = spectrum();
	for (int n = -5; n <= 5; n++)
		EXPECT_NEAR(s[n * 1000], dB(pow(std::cyl_bessel_j(abs(n), 2.0), 2)), 0.05) << n;

	// Carson's rule, 2 (2 + 1) = 6 kHz, holds 99.75%: the 0.5% tails end inside the third pair
	// of lines. Beyond them lies 0.126% a side; the line at 3 kHz (1.663%) spreads over its three
	// bins as 1/6, 2/3, 1/6, so the outer bin adds 0.277% (0.403% so far) and the edge falls
	// (0.5 - 0.403) / 1.109 of the way into the middle bin: 3050 - 8.7 = 3041.3 Hz a side.
	EXPECT_NEAR(r.bandwidthHz, 2 * 3041.3, 3.0);

	// The peak of the sine falls on a boundary of the 1/48000 s periods (250 us = 12 of them):
	// the two around it read 2 kHz x cos(2 pi 1 kHz x 10.42 us) x sinc(1 kHz / 48 kHz)
	// = 2000 x 0.997859 x 0.999286 = 1994.29 Hz.
	EXPECT_NEAR(r.peakDevHz, 1994.29, 0.5);
	// Outside +-(1994 + 3000) Hz the strongest lines are the pair at 5 kHz, J_5(2)^2, -43.1 dBc.
	EXPECT_NEAR(r.spurDbc, dB(pow(std::cyl_bessel_j(5, 2.0), 2)), 0.05);
	EXPECT_EQ(fabs(r.spurOffsetHz), 5000.0);
}

TEST(SimRf, ClockOffCountsNeitherInTheCarrierNorInTheDeviation)
{
	// Audio periods of 1 ms. The carrier word W2 runs throughout but for half a millisecond of
	// W1 at 5.0 ms, and the clock is off from 5.5 to 6 ms. The carrier is the mean over 9.5 ms
	// of output, (0.5 f1 + 9 f2) / 9.5; the period from 5 to 6 ms is not whole and does not
	// count, so the deviation is that of every other period (f2) from the mean:
	// 0.5 / 9.5 x (f1 - f2).
	FILE *tl = tmpfile();
	ASSERT_NE(tl, nullptr);
	const double f1 = wordHz(W1), f2 = wordHz(W2);
	SimRfConfig cfg = config(f2, 1000.0, PLLD, tl);
	simRfBegin(&rf, &cfg, 0.0, W2, true);
	simRfDivider(&rf, 5.0e6, W1);
	simRfClock(&rf, 5.5e6, false);
	simRfDivider(&rf, 5.75e6, W2);      // while off: no output, no line
	simRfClock(&rf, 6.0e6, true);
	simRfDivider(&rf, 7.0e6, W2);       // no change: no line
	simRfDivider(&rf, 8.0e6, PASSWD);   // a divider of 0: no output either
	simRfDivider(&rf, 8.5e6, W2);
	simRfEnd(&rf, 10.5e6);
	SimRfReport r = simRfReport(&rf);
	double mean = (0.5 * f1 + 9.0 * f2) / 9.5;
	EXPECT_NEAR(r.measuredHz, mean, 1e-6);
	EXPECT_NEAR(r.outSeconds, 9.5e-3, 1e-15);
	EXPECT_NEAR(r.peakDevHz, 0.5 / 9.5 * (f1 - f2), 1e-6);
	EXPECT_FALSE(rf.timelineFailed);
	EXPECT_EQ(text(tl), "0 0x5A00372D\n"
			    "5000000 0x5A00372C\n"
			    "5500000 0x00000000\n"
			    "6000000 0x5A00372D\n"
			    "8000000 0x5A000000\n"
			    "8500000 0x5A00372D\n"
			    "10500000 0x5A00372D\n");
	fclose(tl);
	// One whole segment: the spectrum is there.
	EXPECT_FALSE(std::isnan(r.bandwidthHz));
}

TEST(SimRf, TimelineTimesKeepTheirFractions)
{
	FILE *tl = tmpfile();
	ASSERT_NE(tl, nullptr);
	SimRfConfig cfg = config(145e6, 48000.0, PLLD, tl);
	simRfBegin(&rf, &cfg, 1000.5, W1, false);
	simRfClock(&rf, 2000.25, true);
	simRfDivider(&rf, 2021.333, W2);
	simRfEnd(&rf, 3000.0);
	EXPECT_EQ(text(tl), "1000.500 0x00000000\n"
			    "2000.250 0x5A00372C\n"
			    "2021.333 0x5A00372D\n"
			    "3000 0x5A00372D\n");
	fclose(tl);
}

TEST(SimRf, ReportLine)
{
	SimRfReport r = {144.8e6, 144.8e6 - 1.96, -1.96, 12.0, 5781.0, 14140.0,
			 -35.24, -35.04, -60.06, -59.84, -41.0, 48000.0,
			 false, NAN, NAN, NAN, NAN, 0, {}};
	char buf[400];
	simRfFormat(&r, buf, sizeof buf);
	EXPECT_STREQ(buf, "rf: carrier 144.800000 MHz measured 144.799998 MHz (error -2.0 Hz), peak "
			  "deviation 5.78 kHz, 99% bandwidth 14.1 kHz, adjacent \u00b112.5 kHz "
			  "-35.2/-35.0 dBc, \u00b125 kHz -60.1/-59.8 dBc, strongest spur -41.0 dBc at "
			  "+48.0 kHz");

	// Tiny figures print without a minus sign.
	r.errorHz = -0.04;
	r.spurOffsetHz = -30.0;
	simRfFormat(&r, buf, sizeof buf);
	EXPECT_NE(strstr(buf, "(error +0.0 Hz)"), nullptr) << buf;
	EXPECT_NE(strstr(buf, "at +0.0 kHz"), nullptr) << buf;

	// Cut to the buffer's size, terminated.
	char small[12];
	simRfFormat(&r, small, sizeof small);
	EXPECT_STREQ(small, "rf: carrier");
}

// With the edge level: the same figures, then the strongest line within +-5 MHz, the worst
// 100 kHz window and the lines beyond +-5 MHz with their filters, or "none", or "n/a" throughout
// without a whole segment.
TEST(SimRf, ReportLineWithTheEdgeLevel)
{
	SimRfReport r = {144.8e6, 144.8e6, 0.0, 12.0, 0.0, 1.2,
			 -50.04, -50.16, -60.0, -60.0, -47.0, -48000.0,
			 true, -35.04, -2302.6e3, -29.66, 2350e3, 2,
			 {{355.2e6, -7.84, 22.16}, {65.605e6, -11.3, 18.7}, {}}};
	char buf[600];
	simRfFormat(&r, buf, sizeof buf);
	EXPECT_STREQ(buf, "rf: carrier 144.800000 MHz measured 144.800000 MHz (error +0.0 Hz), peak "
			  "deviation 0.00 kHz, 99% bandwidth 0.0 kHz, adjacent \u00b112.5 kHz "
			  "-50.0/-50.2 dBc, \u00b125 kHz -60.0/-60.0 dBc, strongest spur -47.0 dBc at "
			  "-48.0 kHz, strongest line within \u00b15 MHz -35.0 dBc at -2302.6 kHz, worst "
			  "100 kHz window -29.7 dBc at +2350.0 kHz, beyond \u00b15 MHz -7.8 dBc at "
			  "355.200 MHz (filter 22.2 dB); -11.3 dBc at 65.605 MHz (filter 18.7 dB)");
	r.farCount = 0;
	simRfFormat(&r, buf, sizeof buf);
	EXPECT_NE(strstr(buf, "kHz, beyond \u00b15 MHz none"), nullptr) << buf;
	r.adj12Lo = NAN;
	simRfFormat(&r, buf, sizeof buf);
	EXPECT_NE(strstr(buf, ", 99% bandwidth n/a, adjacent \u00b112.5 kHz n/a, \u00b125 kHz n/a, "
			      "strongest spur n/a, strongest line within \u00b15 MHz n/a, worst 100 kHz "
			      "window n/a, beyond \u00b15 MHz n/a"), nullptr) << buf;
}

TEST(SimRf, FiguresThatCantBeMeasuredReadNa)
{
	struct Case {
		const char *what;
		bool clockOn;
		double seconds;
		const char *line;
	} cases[] = {
		{"no output", false, 0.05,
		 "rf: carrier 145.000000 MHz measured n/a, peak deviation n/a, 99% bandwidth n/a, "
		 "adjacent \u00b112.5 kHz n/a, \u00b125 kHz n/a, strongest spur n/a"},
		{"under one segment", true, 0.009,
		 "rf: carrier 145.000000 MHz measured 145.001416 MHz (error +1416.0 Hz), peak deviation "
		 "0.00 kHz, 99% bandwidth n/a, adjacent \u00b112.5 kHz n/a, \u00b125 kHz n/a, strongest "
		 "spur n/a"},
		{"under one audio period", true, 10e-6,
		 "rf: carrier 145.000000 MHz measured 145.001416 MHz (error +1416.0 Hz), peak deviation "
		 "n/a, 99% bandwidth n/a, adjacent \u00b112.5 kHz n/a, \u00b125 kHz n/a, strongest spur "
		 "n/a"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		SimRfConfig cfg = config(145e6);
		simRfBegin(&rf, &cfg, 0.0, W1, c.clockOn);
		simRfEnd(&rf, c.seconds * 1e9);
		SimRfReport r = simRfReport(&rf);
		char buf[400];
		simRfFormat(&r, buf, sizeof buf);
		EXPECT_STREQ(buf, c.line);
		// No spectrum to write: nothing is written.
		FILE *f = tmpfile();
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(simRfWriteSpectrum(f, &rf), !std::isnan(r.bandwidthHz));
		EXPECT_EQ(ftell(f), 0);
		fclose(f);
	}
}

TEST(SimRf, LongRunsSampleFewerSegmentsAndWeighThemEvenly)
{
	// 3 s of the alternation: 300 segments. Sampled: 0 to 31, then every 2nd (33 to 95), every
	// 4th (99 to 223), every 8th (231 to 295): 32 + 32 + 32 + 9 = 105. The figures are those of
	// 0.2 s, all of whose 20 segments are sampled.
	const double mean = 0.25 * wordHz(W1) + 0.75 * wordHz(W2);
	SimRfConfig cfg = config(mean, 10000.0);
	alternate(cfg, W1, W2, 100000.0, 0.25, 0.2);
	EXPECT_EQ(rf.sampled, 20u);
	SimRfReport brief = simRfReport(&rf);
	alternate(cfg, W1, W2, 100000.0, 0.25, 3.0);
	EXPECT_EQ(rf.sampled, 105u);
	EXPECT_EQ(rf.weight, 296.0);
	SimRfReport whole = simRfReport(&rf);
	EXPECT_NEAR(whole.measuredHz, mean, 1e-6);
	EXPECT_NEAR(whole.bandwidthHz, brief.bandwidthHz, 1.0);
	EXPECT_NEAR(whole.adj12Lo, brief.adj12Lo, 0.01);
	EXPECT_NEAR(whole.adj25Hi, brief.adj25Hi, 0.01);
	EXPECT_NEAR(whole.spurDbc, brief.spurDbc, 0.01);
}

TEST(SimRf, IndependentReadingOfTheTimelineFileAgrees)
{
	// The alternation at 25% written as a timeline file and read back by timeline_dft: the same
	// carrier, and the same line powers as the Fourier series and the spectrum.
	char path[] = "/tmp/sim_rf_test_XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	FILE *tl = fdopen(fd, "w");
	ASSERT_NE(tl, nullptr);
	const double f1 = wordHz(W1), f2 = wordHz(W2), mean = 0.25 * f1 + 0.75 * f2;
	SimRfConfig cfg = config(mean, 10000.0, PLLD, tl);
	alternate(cfg, W1, W2, 100000.0, 0.25, 0.2);
	ASSERT_EQ(fclose(tl), 0);
	ASSERT_FALSE(rf.timelineFailed);

	std::vector<TimelinePoint> points;
	std::string err;
	ASSERT_TRUE(timelineRead(path, &points, &err)) << err;
	unlink(path);
	EXPECT_EQ(points.size(), 2u * 2000 + 1);
	// Summed in another order than the engine's, over a carrier of some 10^8 Hz: a ten-thousandth
	// of a hertz leaves room for the rounding of any processor's doubles.
	EXPECT_NEAR(timelineCarrierHz(points, PLLD), mean, 1e-4);
	SimRfReport r = simRfReport(&rf);
	EXPECT_NEAR(timelineCarrierHz(points, PLLD), r.measuredHz, 1e-4);
	std::map<long, double> s = spectrum();
	for (int n = -3; n <= 3; n++) {
		double byHand = dB(std::norm(twoLevelLine(f1 - mean, f2 - mean, 100e-6, 0.25, n)));
		double direct = timelineLineDbc(points, PLLD, mean, n * 10000.0);
		EXPECT_NEAR(direct, byHand, 0.01) << n;
		EXPECT_NEAR(direct, s[n * 10000], 0.02) << n;
	}
	EXPECT_NEAR(timelineLineDbc(points, PLLD, mean, r.spurOffsetHz), r.spurDbc, 0.02);
}

TEST(SimRf, TimelineFileErrors)
{
	struct Case {
		const char *content;
		const char *error;
	} cases[] = {
		{"0 0x5A00372D\n", "fewer than two lines"},
		{"0 0x5A00372D\n10 zz\n", "line 2 is not \"time word\""},
		{"10 0x5A00372D\n5 0x5A00372D\n", "line 2 goes back in time"},
	};
	for (const Case &c : cases) {
		char path[] = "/tmp/sim_rf_test_XXXXXX";
		int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, c.content, strlen(c.content)), (ssize_t)strlen(c.content));
		close(fd);
		std::vector<TimelinePoint> points;
		std::string err;
		EXPECT_FALSE(timelineRead(path, &points, &err));
		EXPECT_EQ(err, std::string(path) + ": " + c.error);
		unlink(path);
	}
}

TEST(SimRfDeathTest, TimeGoingBackIsFatal)
{
	SimRfConfig cfg = config(145e6);
	simRfBegin(&rf, &cfg, 1000.0, W1, true);
	simRfDivider(&rf, 2000.0, W2);
	EXPECT_DEATH(simRfDivider(&rf, 1999.0, W1), "Assertion `!rf->ended && t >= rf->tNs' failed");
	simRfEnd(&rf, 3000.0);
	EXPECT_DEATH(simRfClock(&rf, 4000.0, false), "Assertion `!rf->ended && t >= rf->tNs' failed");
}

}  // namespace

namespace {

RfEdges edgesRecord;  // large: one for the tests of the edge level

// DIVI 4, DIVF 8 held for 20 ms, its MASH stage told by the control word at the start: with
// MASH 1 the fraction's lines every 8 / 4096 of the output frequency (244 kHz) stand out of the
// edge level's spectrum, with MASH 0 the fraction is dropped and one clean line is left, 244 Hz
// above the carrier asked for. The ideal figures don't hear the control word.
struct EdgeRun {
	SimRfReport r;
	std::string timeline;
};

EdgeRun edgeRun(uint32_t ctl, bool clockOn = true)
{
	const uint32_t word = PASSWD | 4u << 12 | 8u;
	char path[] = "/tmp/sim_rf_edges_XXXXXX";
	int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	FILE *tl = fdopen(fd, "w+");
	SimRfConfig cfg = config(wordHz(word), 48000.0, PLLD, tl);
	cfg.edges = &edgesRecord;
	simRfBegin(&rf, &cfg, 0.0, word, clockOn);
	simRfControl(&rf, 0.0, ctl);
	simRfControl(&rf, 1000.0, ctl);  // the same word again: no line
	simRfEnd(&rf, 20e6);
	EdgeRun run{simRfReport(&rf), ""};
	rewind(tl);
	char line[128];
	while (fgets(line, sizeof line, tl) != nullptr)
		run.timeline += line;
	fclose(tl);
	unlink(path);
	return run;
}

}  // namespace

TEST(SimRfEdges, TheControlWordsMashStageReachesTheEdgeLevel)
{
	EdgeRun mash1 = edgeRun(PASSWD | 0x200 | 0x16);
	ASSERT_TRUE(mash1.r.edges);
	EXPECT_NEAR(mash1.r.errorHz, 0.0, 1e-3);  // the ideal frequency, whatever the stage
	ASSERT_FALSE(std::isnan(mash1.r.lineDbc));
	EXPECT_GT(mash1.r.lineDbc, -40.0);
	double spacing = wordHz(PASSWD | 4u << 12 | 8u) * 8.0 / 4096.0;
	EXPECT_NEAR(fmod(fabs(mash1.r.lineOffsetHz) + spacing / 2, spacing) - spacing / 2, 0.0, 200.0)
		<< mash1.r.lineOffsetHz;
	EXPECT_GT(fabs(mash1.r.lineOffsetHz), spacing / 2);
	EXPECT_EQ(mash1.timeline, "0 0x5A004008\n# 0 0x5A000216\n20000000 0x5A004008\n");

	EdgeRun mash0 = edgeRun(PASSWD | 0x16);
	ASSERT_TRUE(mash0.r.edges);
	EXPECT_TRUE(std::isnan(mash0.r.lineDbc) || mash0.r.lineDbc < -90.0) << mash0.r.lineDbc;
	EXPECT_LT(mash0.r.adj12Hi, -90.0);
	EXPECT_EQ(mash0.timeline, "0 0x5A004008\n# 0 0x5A000016\n20000000 0x5A004008\n");
}

// While the clock is not heard the edge level has no output either, whatever the control word's
// enable says: nothing to measure.
TEST(SimRfEdges, NoOutputWhileTheClockIsNotHeard)
{
	EdgeRun off = edgeRun(PASSWD | 0x200 | 0x16, false);
	ASSERT_TRUE(off.r.edges);
	EXPECT_TRUE(std::isnan(off.r.adj12Lo));
	char buf[600];
	simRfFormat(&off.r, buf, sizeof buf);
	EXPECT_NE(strstr(buf, "strongest line within \u00b15 MHz n/a"), nullptr) << buf;
}
