// The tone generator against a byte sink: samples per bit at the usual rates, the first samples
// and continuity of the AFSK tone, the sine table and timing values, the scrambler, amplitudes,
// the stereo layout, re-initialisation, and its fatal assertions.
#include "fakes.h"
#include "hdlc_receiver.h"
#include "regex_match.h"

#include "gen_tone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The 16-bit little-endian sample at byte offset off.
int sample_at(size_t off)
{
	return (int16_t)(fake_audio_bytes[off] | fake_audio_bytes[off + 1] << 8);
}

std::vector<int> mono_samples()
{
	std::vector<int> v;
	for (size_t i = 0; i + 1 < fake_audio_bytes.size(); i += 2)
		v.push_back(sample_at(i));
	return v;
}

// Sends one bit and returns the samples it wrote (mono).
std::vector<int> put_bit(int chan, int level)
{
	fake_audio_bytes.clear();
	tone_gen_put_bit(chan, level);
	EXPECT_EQ(fake_audio_bytes.size() % 2, 0u);
	return mono_samples();
}

// Samples per bit for a run of bits of one level.
std::vector<int> bit_lengths(int nbits, int level = 1)
{
	std::vector<int> v;
	for (int i = 0; i < nbits; i++)
		v.push_back((int)put_bit(0, level).size());
	return v;
}

class GenTone : public ::testing::Test {
protected:
	void SetUp() override { fake_audio_bytes.clear(); }
	void init(modem_config c, int amp = 50)
	{
		EXPECT_EQ(gen_tone_init(&c, amp), 0);
		fake_audio_bytes.clear();
	}
};

TEST_F(GenTone, SamplesPerBitAtCommonRates)
{
	struct {
		int sps, rate;
		std::vector<int> pattern; // repeats from the first bit
		int repeats;
	} cases[] = {
		{44100, 1200, {37, 37, 37, 36}, 30},
		{8000, 1200, {7, 7, 6}, 40},
		{44100, 9600, {5, 5, 4, 5, 4, 5, 5, 4, 5, 4}, 1},
		{44100, 300, {147}, 20},
		{8000, 8000, {1}, 100}, // equal rates: the first sample already fills the bit
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.sps << " samples/s, " << c.rate << " bit/s");
		init(make_config(c.sps, c.rate));
		std::vector<int> got = bit_lengths((int)c.pattern.size() * c.repeats);
		for (size_t i = 0; i < got.size(); i++)
			ASSERT_EQ(got[i], c.pattern[i % c.pattern.size()]) << "bit " << i;
	}
}

TEST_F(GenTone, At48000OneLongBitEvery4709)
{
	init(make_config(48000, 1200));
	std::vector<int> got = bit_lengths(4711);
	EXPECT_EQ(got[0], 41);
	for (int i = 1; i <= 4708; i++)
		ASSERT_EQ(got[i], 40) << "bit " << i;
	EXPECT_EQ(got[4709], 41);
	EXPECT_EQ(got[4710], 40);
}

TEST_F(GenTone, BitsAverageOutToTheRate)
{
	// One second of bits is one second of samples, within one; no bit is more than one sample
	// longer than the whole samples it holds.
	struct {
		int sps, rate;
	} cases[] = {
		{8000, 300}, {8000, 1200}, {8000, 8000}, {11025, 1200}, {22050, 2400},
		{44100, 300}, {44100, 1200}, {44100, 9600}, {48000, 9600}, {48000, 10000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.sps << " samples/s, " << c.rate << " bit/s");
		init(make_config(c.sps, c.rate, 1));
		std::vector<int> got = bit_lengths(c.rate, 0);
		long total = 0;
		for (int n : got) {
			ASSERT_GE(n, c.sps / c.rate);
			ASSERT_LE(n, c.sps / c.rate + 1);
			total += n;
		}
		EXPECT_LE(std::labs(total - c.sps), 1);
	}
}

TEST_F(GenTone, TimingAndPhaseSteps)
{
	struct {
		int sps, rate, mark, space;
		int tps, tpb, f1, f2;
	} cases[] = {
		{44100, 1200, 1200, 2200, 97392, 3579139, 116869858, 214261407},
		{44100, 300, 1600, 1800, 97392, 14316558, 155826478, 175304788},
		{8000, 9600, 1200, 2200, 536871, 447392, 644245094, 1181116006},
		{48000, 1200, 1200, 2200, 89478, 3579139, 107374182, 196852668},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.sps << " samples/s, " << c.rate << " bit/s");
		init(make_config(c.sps, c.rate, 0, c.mark, c.space));
		EXPECT_EQ(gen_tone_ticks_per_sample(), c.tps);
		EXPECT_EQ(gen_tone_ticks_per_bit(0), c.tpb);
		EXPECT_EQ(gen_tone_phase_step(0, 0), c.f1);
		EXPECT_EQ(gen_tone_phase_step(0, 1), c.f2);
	}
}

TEST_F(GenTone, SineTable)
{
	init(make_config(44100, 1200), 50);
	struct {
		int k, v;
	} entries[] = {{0, 0}, {1, 402}, {12, 4755}, {32, 11584}, {64, 16383}, {128, 0}, {192, -16383}};
	for (const auto &e : entries)
		EXPECT_EQ(gen_tone_sine_entry(e.k), e.v) << "entry " << e.k;
	for (int k = 1; k < 128; k++)
		EXPECT_EQ(gen_tone_sine_entry(k + 128), -gen_tone_sine_entry(k)) << "entry " << k;

	init(make_config(44100, 1200), 100);
	int lo = 0, hi = 0;
	for (int k = 0; k < 256; k++) {
		lo = std::min(lo, gen_tone_sine_entry(k));
		hi = std::max(hi, gen_tone_sine_entry(k));
	}
	EXPECT_EQ(hi, 32767);
	EXPECT_EQ(lo, -32767);
}

TEST_F(GenTone, FirstSamplesOfTheDefaultOutput)
{
	init(make_config(44100, 1200));
	std::vector<int> s = put_bit(0, 1);
	ASSERT_EQ(s.size(), 37u);
	EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + 5), (std::vector<int>{4755, 9433, 13159, 15556, 16378}));
}

TEST_F(GenTone, PhaseRunsOnAcrossToneChanges)
{
	// A jump at a bit boundary would show as a step far beyond what the 2200 Hz tone makes
	// between two samples (2 x 16383 x sin(pi x 2200 / 44100) = 5113, plus table steps).
	init(make_config(44100, 1200));
	std::vector<int> all;
	unsigned x = 7;
	for (int i = 0; i < 400; i++) {
		x = x * 1103515245u + 12345u;
		std::vector<int> s = put_bit(0, (x >> 16) & 1);
		all.insert(all.end(), s.begin(), s.end());
	}
	int worst = 0;
	for (size_t i = 1; i < all.size(); i++)
		worst = std::max(worst, std::abs(all[i] - all[i - 1]));
	EXPECT_LE(worst, 5113 + 2 * 402);
	EXPECT_GT(worst, 4000); // the 2200 Hz tone was there
}

TEST_F(GenTone, AmplitudeSetsBasebandLevels)
{
	struct {
		int amp, level;
	} cases[] = {{0, 0}, {25, 8191}, {50, 16383}, {100, 32767}};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "amplitude " << c.amp);
		init(make_config(44100, 9600, 1), c.amp);
		for (int s : put_bit(0, 1))
			ASSERT_EQ(s, c.level);
		for (int s : put_bit(0, 0))
			ASSERT_EQ(s, -c.level);
	}
}

TEST_F(GenTone, AmplitudeZeroIsSilenceOfTheSameLength)
{
	init(make_config(44100, 1200), 0);
	for (int k = 0; k < 256; k++)
		ASSERT_EQ(gen_tone_sine_entry(k), 0);
	std::vector<int> total;
	for (int level : {1, 1, 1, 1, 1, 1, 1, 0}) {
		std::vector<int> s = put_bit(0, level);
		total.insert(total.end(), s.begin(), s.end());
	}
	EXPECT_EQ(total, std::vector<int>(294, 0));
}

// The level of each bit in baseband: every sample of the bit must agree and be +-level.
std::vector<int> baseband_bits(const std::vector<int> &levels, int amp16)
{
	std::vector<int> out;
	for (int l : levels) {
		std::vector<int> s = put_bit(0, l);
		EXPECT_FALSE(s.empty());
		for (int v : s)
			EXPECT_TRUE(v == s[0] && (v == amp16 || v == -amp16)) << v;
		out.push_back(s.empty() ? -1 : s[0] > 0);
	}
	return out;
}

TEST_F(GenTone, ScramblerFromClearedRegister)
{
	init(make_config(44100, 9600, 2));
	std::vector<int> expect;
	for (auto [n, v] : {std::pair{12, 1}, {5, 0}, {7, 1}, {6, 0}})
		expect.insert(expect.end(), n, v);
	EXPECT_EQ(baseband_bits(std::vector<int>(30, 1), 16383), expect);
}

TEST_F(GenTone, ScrambledLineDescramblesToInput)
{
	// A receiver's descrambler undoes 1 + x^12 + x^17: level(n) = x(n) ^ x(n-12) ^ x(n-17).
	init(make_config(48000, 9600, 2));
	std::vector<int> in;
	unsigned x = 3;
	for (int i = 0; i < 1000; i++) {
		x = x * 1103515245u + 12345u;
		in.push_back((x >> 20) & 1);
	}
	std::vector<int> line = baseband_bits(in, 16383);
	for (size_t n = 0; n < in.size(); n++) {
		int a = n >= 12 ? line[n - 12] : 0, b = n >= 17 ? line[n - 17] : 0;
		ASSERT_EQ(line[n] ^ a ^ b, in[n]) << "bit " << n;
	}
}

TEST_F(GenTone, PlainBasebandFollowsTheLine)
{
	for (int modulation : {1, 3, -1}) {
		SCOPED_TRACE(testing::Message() << "modulation " << modulation);
		init(make_config(44100, 9600, modulation));
		std::vector<int> levels = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1};
		EXPECT_EQ(baseband_bits(levels, 16383), levels);
	}
}

TEST_F(GenTone, StereoFramesKeepTheOtherSideSilent)
{
	modem_config c = make_config(44100, 1200);
	c.num_channels = 2;
	c.bit_rate[1] = 300;
	init(c);
	const int first[] = {4755, 9433, 13159, 15556, 16378};

	for (int chan : {0, 1}) {
		SCOPED_TRACE(testing::Message() << "channel " << chan);
		fake_audio_bytes.clear();
		tone_gen_put_bit(chan, 1);
		ASSERT_EQ(fake_audio_bytes.size(), (chan == 0 ? 37u : 147u) * 4);
		for (size_t f = 0; f < fake_audio_bytes.size(); f += 4) {
			EXPECT_EQ(sample_at(f + 2 * (1 - chan)), 0) << "frame " << f / 4;
			if (f / 4 < 5) {
				EXPECT_EQ(sample_at(f + 2 * chan), first[f / 4]) << "frame " << f / 4;
			}
		}
	}
}

TEST_F(GenTone, InitRestartsPhaseClockAndScrambler)
{
	init(make_config(44100, 1200));
	std::vector<int> fresh = put_bit(0, 1);
	bit_lengths(2, 0); // phase and bit clock move on: the next bit would be 37, then 36
	init(make_config(44100, 1200));
	EXPECT_EQ(put_bit(0, 1), fresh);
	EXPECT_EQ(bit_lengths(4), (std::vector<int>{37, 37, 36, 37}));

	init(make_config(44100, 9600, 2));
	std::vector<int> first = baseband_bits(std::vector<int>(30, 1), 16383);
	init(make_config(44100, 9600, 2));
	EXPECT_EQ(baseband_bits(std::vector<int>(30, 1), 16383), first);
}

TEST_F(GenTone, KeepsItsOwnCopyOfTheSettings)
{
	modem_config c = make_config(44100, 1200);
	ASSERT_EQ(gen_tone_init(&c, 50), 0);
	c.bit_rate[0] = 300;
	c.modulation[0] = 1;
	c.num_channels = 2;
	std::vector<int> s = put_bit(0, 1);
	ASSERT_EQ(s.size(), 37u);
	EXPECT_EQ(s[0], 4755);
}

TEST(GenToneDeathTest, FatalAssertions)
{
	modem_config c = make_config(44100, 1200);
	EXPECT_DEATH(gen_tone_init(&c, 101), assertion_regex("gen_tone.cpp", "gen_tone_init", "s >= -32768 && s <= 32767"));
	EXPECT_DEATH(gen_tone_init(&c, -101), assertion_regex("gen_tone.cpp", "gen_tone_init", "s >= -32768 && s <= 32767"));

	// Settings the per-channel state cannot hold are set up without harm and refused before the
	// first sample is written.
	for (int nchan : {3, 0}) {
		c = make_config(44100, 1200);
		c.num_channels = nchan;
		EXPECT_DEATH(
			{
				gen_tone_init(&c, 50);
				tone_gen_put_bit(0, 1);
			},
			assertion_regex("gen_tone.cpp", "tone_gen_put_bit",
					"modem.num_channels == 1 || modem.num_channels == 2"));
	}
	c = make_config(44100, 1200);
	c.bits_per_sample = 8;
	EXPECT_DEATH(
		{
			gen_tone_init(&c, 50);
			tone_gen_put_bit(0, 1);
		},
		assertion_regex("gen_tone.cpp", "tone_gen_put_bit", "modem.bits_per_sample == 16"));
}

} // namespace
