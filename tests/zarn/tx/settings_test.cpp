// zarn's settings from its positional arguments, against values worked out by hand: the carrier
// after the correction, the deviation factor, the tone's step, the defaults, the conversions of
// atof and atoi, and the two levels of the divider range.
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(Settings, DerivedValuesWorkedOutByHand)
{
	struct Case {
		std::vector<const char *> args;
		double freqCorr;      // MHz
		double carrierHz;     // freq x (1 + ppM / 1e6) in Hz, from the texts in double precision
		double deviation;     // dev x 2368 / freqCorr^2
		double toneSampling;  // ToneF / sampling
	};
	const Case cases[] = {
		// 5 x 2368 / 876.16; 110.9 / 11025
		{{"in.wav"}, 29.6, 29.6e6, 13.51351351, 0.01005895692},
		// 5920 / 1600; 1000 / 8000
		{{"-", "40", "8000", "0", "2.5", "0", "0.25", "1000"}, 40.0, 40e6, 3.7, 0.125},
		// 100 - 0.005; 11840 / 99.995^2; 110.9 / 11025
		{{"in.wav", "100", "11025", "-50"}, 99.995, 99.995e6, 1.184118409, 0.01005895692},
		// 145 + 145 x 2.5e-6; 17760 / 145.0003625^2; 67 / 44100
		{{"in.wav", "145", "44100", "2.5x", "7.5", "62.9", "0", "67", "ignored"}, 145.0003625,
		 145000362.5, 0.8447044566, 0.001519274376},
		// 29.6 - 29.6 x 1e-5; 11840 / 29.599704^2; 110.9 / 22050
		{{"in.wav", "29.6", "22050", "-10"}, 29.599704, 29599704.0, 13.51378379, 0.005029478458},
		// 144.8 as a float is 144.8000031 MHz: the carrier kept in Hz is the one typed.
		{{"in.wav", "144.8", "48000"}, 144.8, 144.8e6, 0.5646958274, 0.002310416667},
	};
	for (const Case &c : cases) {
		ZarnSettings s = settingsOf(c.args);
		std::string what = std::string(c.args.size() > 1 ? c.args[1] : "") + " ...";
		EXPECT_NEAR(s.freqCorr, c.freqCorr, c.freqCorr * 1e-7) << what;
		EXPECT_NEAR(s.carrierHz, c.carrierHz, 1e-6) << what;
		EXPECT_NEAR(s.deviation, c.deviation, c.deviation * 1e-6) << what;
		EXPECT_NEAR(s.toneSampling, c.toneSampling, c.toneSampling * 1e-6) << what;
	}
	// Chosen so that the step is exact: 1000 Hz at 8000 Hz is an eighth of a cycle.
	EXPECT_EQ(settingsOf({"-", "40", "8000", "0", "2.5", "0", "0.25", "1000"}).toneSampling, 0.125f);
	EXPECT_EQ(settingsOf({"-", "40", "8000", "0", "2.5", "0", "0.25", "1000"}).deviation, 3.7f);
}

TEST(Settings, DefaultsAndTheTextsAsTyped)
{
	ZarnSettings s = settingsOf({"in.wav"});
	EXPECT_EQ(s.given, 1);
	EXPECT_STREQ(s.path, "in.wav");
	EXPECT_EQ(s.freqTyped, 29.6);
	EXPECT_EQ(s.freq, 29.6f);
	EXPECT_STREQ(s.ppmText, "0");
	EXPECT_EQ(s.ppm, 0.0);
	EXPECT_EQ(s.freqCorr, 29.6f);
	EXPECT_STREQ(s.rateText, "11025");
	EXPECT_EQ(s.rateHz, 11025.0);
	EXPECT_EQ(s.rate, 11025.0f);
	EXPECT_EQ(s.devKhz, 5.0);
	EXPECT_EQ(s.preEmph, 400);
	EXPECT_FALSE(s.tone);
	EXPECT_EQ(s.toneLev, 0.0f);
	EXPECT_EQ(s.toneFreq, 110.9f);

	EXPECT_EQ(settingsOf({}).path, nullptr);
	EXPECT_EQ(settingsOf({}).given, 0);
}

TEST(Settings, ConversionsOfAtofAndAtoi)
{
	// Trailing characters ignored, fractions of the pre-emphasis dropped, the ninth argument
	// ignored; the texts kept as typed for the lines that echo them.
	ZarnSettings s = settingsOf({"-x", "145", "44100", "2.5x", "7.5", "62.9", "0", "67", "ignored"});
	EXPECT_STREQ(s.path, "-x");
	EXPECT_EQ(s.given, 9);
	EXPECT_EQ(s.freqTyped, 145.0);
	EXPECT_STREQ(s.ppmText, "2.5x");
	EXPECT_EQ(s.ppm, 2.5);
	EXPECT_STREQ(s.rateText, "44100");
	EXPECT_EQ(s.rate, 44100.0f);
	EXPECT_EQ(s.devKhz, 7.5);
	EXPECT_EQ(s.preEmph, 62);
	EXPECT_TRUE(s.tone);  // given, even as 0
	EXPECT_EQ(s.toneLev, 0.0f);
	EXPECT_EQ(s.toneFreq, 67.0f);

	// Not a number reads as 0: no carrier, an infinite deviation factor.
	ZarnSettings z = settingsOf({"in.wav", "abc", "11025", "0", "5", "none"});
	EXPECT_EQ(z.freqCorr, 0.0f);
	EXPECT_TRUE(std::isinf(z.deviation));
	EXPECT_EQ(z.preEmph, 0);

	// The sampling rate as typed reaches the receiver as a double, the sample loop as a float.
	ZarnSettings r = settingsOf({"in.wav", "29.6", "11025.3", "0", "3.3"});
	EXPECT_EQ(r.rateHz, 11025.3);
	EXPECT_EQ(r.rate, 11025.2998046875f);
	EXPECT_EQ(r.devKhz, 3.3);
}

TEST(Settings, ApplyFillsTheProgramParameters)
{
	useSettings({"-", "40", "8000", "0", "2.5", "75", "0.25", "1000"});
	EXPECT_EQ(FreqCorr, 40.0f);
	EXPECT_EQ(settingsInForce().carrierHz, 40e6);
	EXPECT_EQ(Deviation, 3.7f);
	EXPECT_EQ(PreEmph, 75);
	EXPECT_EQ(ToneLev, 0.25f);
	EXPECT_EQ(ToneFreq, 1000.0f);
	EXPECT_EQ(ToneSampling, 0.125f);
}

TEST(Settings, PeakStepOfFullScaleAudio)
{
	// Deviation x audio peak (32768 / 32767 for -32768, plus the tone) x (1 + |k|) / |1 - k|.
	struct Case { std::vector<const char *> args; int preEmph; double want; };
	const double dev = 5 * 2368 / (29.6 * 29.6);  // 13.5135
	const double full = 32768.0 / 32767.0;
	const Case cases[] = {
		{{"in.wav"}, 400, dev * full * 5.41 / 3.41},       // k = 4.41
		{{"in.wav"}, 0, dev * full},                         // no lift
		{{"in.wav"}, -400, dev * full},                      // k < 0: y = x + (xPrev - x) / (1 + |k|)
		{{"in.wav", "29.6", "8000"}, 125, INFINITY},         // k = 1
		{{"in.wav", "29.6", "8000"}, 25, dev * full * 1.2 / 0.8},
		{{"in.wav", "29.6", "11025", "0", "5", "400", "0.25"}, 0, dev * (0.75 * full + 0.25)},
		{{"in.wav", "29.6", "11025", "0", "-5"}, 0, dev * full},  // either sign
	};
	for (const Case &c : cases) {
		double got = settingsPeakStep(settingsOf(c.args), c.preEmph);
		if (std::isinf(c.want))
			EXPECT_TRUE(std::isinf(got)) << c.preEmph;
		else
			EXPECT_NEAR(got, c.want, c.want * 1e-6) << c.preEmph;
	}
}

TEST(DividerRange, TwoLevelsOfOneRule)
{
	// The table's words C - 512 .. C + 511 must be dividers (24 bits); a carrier the user asks for
	// also needs DIVI 2 at least everywhere (C - 512 >= 0x2000). C is the rounded divider.
	struct Case { double divider; bool fits, shapes; };
	const Case cases[] = {
		{511.9, false, false},
		{512.0, true, false},
		{4096.5, true, false},  // 500 MHz, the signal path's table
		{8703.9, true, false},
		{8704.0, true, true},
		{69189.4, true, true},  // 29.6 MHz
		{16776704.9, true, true},
		{16776705.0, false, false},
		{-69189.0, false, false},
		{INFINITY, false, false},
		{NAN, false, false},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(dividerTableFits(c.divider), c.fits) << c.divider;
		EXPECT_EQ(dividerTableShapes(c.divider), c.shapes) << c.divider;
	}
	// 500 / f x 4096, rounded: 69189 at 29.6 MHz (0x5A010E45 in the table), 4096 at 500 MHz.
	EXPECT_EQ((uint32_t)carrierDivider(29.6f), 69189u);
	EXPECT_EQ(carrierDivider(500.0f), 4096.5);
	double lowest, highest;
	carrierRange(&lowest, &highest);
	EXPECT_NEAR(lowest, 2048000.0 / 16776704.5, 1e-12);
	EXPECT_NEAR(highest, 2048000.0 / 8703.5, 1e-9);
	EXPECT_FALSE(dividerTableShapes(carrierDivider(235.31f)));
	EXPECT_TRUE(dividerTableShapes(carrierDivider(235.30f)));
	EXPECT_FALSE(dividerTableShapes(carrierDivider(0.12207f)));
	EXPECT_TRUE(dividerTableShapes(carrierDivider(0.12208f)));
}

// The chip's PLLD sets the divider and the deviation factor: the same carrier and the same swing in
// Hz on every chip. A step of the divider moves a carrier f by f^2 / (PLLD x 4096), so that at
// 29.6 MHz full scale swings 5 kHz x 1.15625 (the factor's 2368 = 2048 x 1.15625) everywhere.
TEST(Chips, DividerAndDeviationFromEachChipsPlld)
{
	struct Case {
		const BcmChip *chip;
		uint32_t carrier29;   // PLLD / 29.6 x 4096, rounded
		float deviation;      // 5 x (2368 x PLLD / 500 MHz) / 29.6^2, in single precision
		double highestMhz;    // PLLD x 4096 / 1e6 / (2 x 4096 + 511.5)
	};
	const Case cases[] = {
		{&CHIP_BCM2835, 69189, (5.0f * 2368.0f) / (29.6f * 29.6f), 2048000.0 / 8703.5},
		{&CHIP_BCM2836, 69189, (5.0f * 2368.0f) / (29.6f * 29.6f), 2048000.0 / 8703.5},
		{&CHIP_BCM2837, 69189, (5.0f * 2368.0f) / (29.6f * 29.6f), 2048000.0 / 8703.5},
		{&CHIP_BCM2711, 103784, (5.0f * 3552.0f) / (29.6f * 29.6f), 3072000.0 / 8703.5},
	};
	for (const Case &c : cases) {
		Chip = c.chip;
		EXPECT_EQ((uint32_t)carrierDivider(29.6f), c.carrier29) << c.chip->name;
		double C = c.carrier29;
		EXPECT_NEAR(c.chip->plldHz * 4096 / C, 29.6e6, 29.6e6 * 29.6e6 / (c.chip->plldHz * 4096) / 2)
			<< c.chip->name << ": within half a step of the carrier";
		ZarnSettings s = settingsOf({"in.wav"});
		EXPECT_EQ(s.deviation, c.deviation) << c.chip->name;
		double hzPerStep = 29.6e6 * 29.6e6 / (c.chip->plldHz * 4096);
		EXPECT_NEAR(s.deviation * hzPerStep, 5781.25, 0.01) << c.chip->name;
		double lowest, highest;
		carrierRange(&lowest, &highest);
		EXPECT_NEAR(highest, c.highestMhz, 1e-9) << c.chip->name;
		EXPECT_NEAR(lowest, c.chip->plldHz * 4096 / 1e6 / 16776704.5, 1e-12) << c.chip->name;
	}
	Chip = &CHIP_BCM2835;
}

}  // namespace
