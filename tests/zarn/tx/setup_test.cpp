// zarn's set-up on the simulated chip, in process: the clock pin, the divider table, the ring, the
// PWM and DMA register sequences, the unmodulated carrier, the exit handler's reset, and the
// sample loop's ring writes up to the last sample of the input.
#include "periph.h"
#include "periph_sim.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<SimRegWrite> writesTo(uint32_t offset)
{
	std::vector<SimRegWrite> out;
	for (const SimRegWrite &w : simRegWrites())
		if (w.offset == offset)
			out.push_back(w);
	return out;
}

volatile uint32_t *words(const LockedPage &p)
{
	return (volatile uint32_t *)p.virt;
}

// The parameters of the default arguments at 29.6 MHz.
void defaultParameters(void)
{
	useSettings({"in.wav"});
}

TEST(ClockPin, Gpio4GoesToClock0AndTheOtherPinsKeepTheirFunctions)
{
	// GPIO 4 as input, as output, and already on another alternate function.
	for (uint32_t preset : {0x00000000u, 0x3FFFEFFFu, 0x2AAAB249u, 0x12345678u}) {
		freshChip();
		simSetReg(SIM_GPFSEL0, preset);
		setup_fm();
		EXPECT_EQ(simReg(SIM_GPFSEL0), (preset & ~0x7000u) | 0x4000u) << std::hex << preset;
		// Three read-modify-write steps: set bit 14, clear bit 13, clear bit 12.
		std::vector<SimRegWrite> w = writesTo(SIM_GPFSEL0);
		ASSERT_EQ(w.size(), 3u);
		EXPECT_EQ(w[0].value, preset | 0x4000u);
		EXPECT_EQ(w[1].value, (preset | 0x4000u) & ~0x2000u);
		EXPECT_EQ(w[2].value, (preset | 0x4000u) & ~0x3000u);
	}
}

TEST(ClockPin, SetupEnablesAndStopDisablesClock0)
{
	freshChip();
	setup_fm();
	ASSERT_EQ(writesTo(SIM_CM_GP0CTL).size(), 1u);
	EXPECT_EQ(writesTo(SIM_CM_GP0CTL)[0].value, 0x5A000216u);
	EXPECT_TRUE(simClockEnabled());
	EXPECT_EQ(simPinFunction(4), GPIO_FN_ALT0);
	STOP_rf_output(6);
	EXPECT_EQ(writesTo(SIM_CM_GP0CTL).back().value, 0x5A000206u);
	EXPECT_FALSE(simClockEnabled());
	EXPECT_EQ(simPinFunction(4), GPIO_FN_INPUT);  // given back, as it was before the set-up
	EXPECT_EQ(simOpenCount(), 2);  // the window is opened and mapped afresh
	EXPECT_EQ(simMapCount(), 2);

	// In a process that never set the clock up, and with only the low 4 bits of the source used: the
	// pin, never taken, keeps its function (an output here).
	for (int source : {6, 0x16}) {
		freshChip();
		simSetReg(SIM_GPFSEL0, 0x00001000);
		STOP_rf_output(source);
		ASSERT_EQ(writesTo(SIM_CM_GP0CTL).size(), 1u);
		EXPECT_EQ(writesTo(SIM_CM_GP0CTL)[0].value, 0x5A000206u) << source;
		EXPECT_EQ(simReg(SIM_GPFSEL0), 0x00001000u);
		EXPECT_TRUE(writesTo(SIM_GPFSEL0).empty());
		EXPECT_FALSE(simClockEnabled());
	}
}

TEST(ClockPin, ModulateWritesOneDividerWord)
{
	freshChip();
	setup_fm();
	modulate(0);
	modulate(-0x10);
	std::vector<SimRegWrite> w = writesTo(SIM_CM_GP0DIV);
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].value, 0x5A004D72u);
	EXPECT_EQ(w[1].value, 0x5A004D62u);
}

TEST(DividerTable, WordsAroundTheCarrier)
{
	struct Case { float freq; uint32_t first, carrier, last; };
	const Case cases[] = {
		{29.6f, 0x5A010C45, 0x5A010E45, 0x5A011044},   // C = 69189: DIVI 16, DIVF 3653
		{145.0f, 0x5A00352C, 0x5A00372C, 0x5A00392B},  // C = 14124
		{500.0f, 0x5A000E00, 0x5A001000, 0x5A0011FF},  // the signal path's table
	};
	for (const Case &c : cases) {
		freshChip();
		setup_fm();
		setupDMA(c.freq);
		volatile uint32_t *t = words(constPage);
		EXPECT_EQ(t[0], c.first) << c.freq;
		EXPECT_EQ(t[512], c.carrier) << c.freq;
		EXPECT_EQ(t[1023], c.last) << c.freq;
		for (int i = 1; i < 1024; i++)
			ASSERT_EQ(t[i], t[i - 1] + 1) << c.freq << " word " << i;
		EXPECT_EQ(constPage.phys, simPageBusAddress(constPage.virt));
	}
}

TEST(Ring, ClosedRingOfDelayAndDividerBlocks)
{
	freshChip();
	setup_fm();
	setupDMA(29.6f);
	std::set<uint32_t> pages;
	for (int k = 0; k < Ring.blocks; k++) {
		volatile uint32_t *cb = words(instrs[k]);
		bool delay = k % 2 == 0;
		ASSERT_EQ(cb[0], delay ? 0x04050040u : 0x04000000u) << k;
		ASSERT_EQ(cb[1], constPage.phys + 0x800) << k;
		ASSERT_EQ(cb[2], delay ? 0x7E20C018u : 0x7E101074u) << k;
		ASSERT_EQ(cb[3], 4u) << k;
		ASSERT_EQ(cb[4], delay ? 0u : 4u) << k;
		ASSERT_EQ(cb[5], instrs[(k + 1) % Ring.blocks].phys) << k;
		ASSERT_EQ(cb[6], 0u) << k;
		ASSERT_EQ(cb[7], 0u) << k;
		// Block 128 p + j at byte 32 j of the p-th instruction page.
		char *base = (char *)instrs[k].virt - 32 * (k % 128);
		ASSERT_EQ(instrs[k].phys, simPageBusAddress(base) + 32 * (k % 128)) << k;
		pages.insert(simPageBusAddress(base));
	}
	EXPECT_EQ(pages.size(), (size_t)Ring.pages - 1);
	EXPECT_EQ(pages.count(constPage.phys), 0u);
	EXPECT_EQ(instrPage.phys, firstBlockOfLastPage().phys);
	EXPECT_EQ(instrPage.virt, firstBlockOfLastPage().virt);
}

TEST(Ring, PwmClockPwmAndDmaAreSetUpInOrderWithTheirWaits)
{
	freshChip();
	setup_fm();
	size_t before = simRegWrites().size();
	double t0 = simNow();
	setupDMA(29.6f);
	const std::vector<SimRegWrite> &all = simRegWrites();
	std::vector<SimRegWrite> w(all.begin() + (long)before, all.end());
	const SimRegWrite expected[] = {
		{0.000, SIM_CM_PWMCTL, 0x5A000026},
		{0.001, SIM_CM_PWMDIV, 0x5A002800},
		{0.001, SIM_CM_PWMCTL, 0x5A000016},
		{0.002, SIM_PWM_CTL, 0},
		{0.003, SIM_PWM_STA, 0xFFFFFFFF},
		{0.004, SIM_PWM_RNG1, 32},  // the range too: another user may have left its own
		{0.004, SIM_PWM_CTL, 0xFFFFFFFF},
		{0.005, SIM_PWM_DMAC, 0x80000707},
		{0.005, SIM_DMA0_CS, 0x80000000},
		{0.005, SIM_DMA0_CONBLK_AD, 0},
		{0.005, SIM_DMA0_TI, 0},
		{0.005, SIM_DMA0_CONBLK_AD, firstBlockOfLastPage().phys},
		{0.005, SIM_DMA0_CS, 0x00FF0001},
	};
	ASSERT_EQ(w.size(), std::size(expected));
	for (size_t j = 0; j < w.size(); j++) {
		EXPECT_EQ(w[j].offset, expected[j].offset) << j;
		EXPECT_EQ(w[j].value, expected[j].value) << j;
		EXPECT_NEAR(w[j].t - t0, expected[j].t, 1e-9) << j;
	}
	EXPECT_NEAR(simDmaStartTime() - t0, 0.005, 1e-9);
}

TEST(Ring, RunsTheUnmodulatedCarrier)
{
	const struct { float freq; uint32_t C; } cases[] = {{29.6f, 69189}, {145.0f, 14124}};
	for (auto c : cases) {
		freshChip();
		setup_fm();
		setupDMA(c.freq);
		simAdvance(0.05);
		EXPECT_FALSE(simBusFault());
		EXPECT_TRUE(simClockEnabled());
		const std::vector<SimDivWrite> &d = simDivWrites();
		ASSERT_FALSE(d.empty());
		uint64_t count = 0;
		for (const SimDivWrite &w : d) {
			ASSERT_EQ(w.value, 0x5A000000u + c.C) << c.freq;
			count += w.count;
		}
		// 512 divider blocks a lap, the lap held back by 512 delays of 4 bytes at 31.25 MB/s.
		EXPECT_GT(count, 100000u);
		EXPECT_NEAR(simDividerHz(0x5A000000u + c.C) / 1e6, c.freq, c.freq * 1e-5);
	}
}

// Every chip of the family from its record: the divider table for its PLLD, the PWM clock divided
// to 250 MHz (DIVI 2 from 500 MHz, 3 from 750), and so the same pacing, the same lap and, within
// half a divider step, the same carrier as on the BCM2835. The channel is the chip's.
TEST(Chips, EachChipsTableAndPacingFromItsPlld)
{
	struct Case { const BcmChip *chip; uint32_t C, pwmdiv, modulate; };
	const Case cases[] = {
		{&CHIP_BCM2835, 69189, 0x5A002800, 0x5A004D72},
		{&CHIP_BCM2836, 69189, 0x5A002800, 0x5A004D72},
		{&CHIP_BCM2837, 69189, 0x5A002800, 0x5A004D72},
		{&CHIP_BCM2711, 103784, 0x5A003800, 0x5A00742B},  // 750 / 29.6 x 4096; 0x4D72 x 1.5
	};
	uint64_t lapWrites = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.chip->name);
		freshChip(c.chip);
		setup_fm();
		EXPECT_EQ(Chip, c.chip);
		size_t before = simRegWrites().size();
		setupDMA(29.6f);
		EXPECT_EQ(ringPacingWordHz(*Chip), 7812500.0);
		EXPECT_EQ(samplePeriodWords(11025.0f, *Chip), 7812500.0 / 11025.0);
		EXPECT_EQ(words(constPage)[512], 0x5A000000u + c.C);
		EXPECT_EQ(words(constPage)[0], 0x5A000000u + c.C - 512);
		EXPECT_NEAR(simDividerHz(0x5A000000u + c.C), 29.6e6, 29.6e6 * 29.6e6 / (c.chip->plldHz * 4096) / 2);
		const std::vector<SimRegWrite> &all = simRegWrites();
		std::vector<SimRegWrite> w(all.begin() + (long)before, all.end());
		int ch = c.chip->dmaChannel;
		const std::pair<uint32_t, uint32_t> expected[] = {
			{SIM_CM_PWMCTL, 0x5A000026}, {SIM_CM_PWMDIV, c.pwmdiv}, {SIM_CM_PWMCTL, 0x5A000016},
			{SIM_PWM_CTL, 0}, {SIM_PWM_STA, 0xFFFFFFFF}, {SIM_PWM_RNG1, 32}, {SIM_PWM_CTL, 0xFFFFFFFF},
			{SIM_PWM_DMAC, 0x80000707}, {dmaReg(ch, DMA_CS), 0x80000000},
			{dmaReg(ch, DMA_CONBLK_AD), 0}, {dmaReg(ch, DMA_TI), 0},
			{dmaReg(ch, DMA_CONBLK_AD), firstBlockOfLastPage().phys}, {dmaReg(ch, DMA_CS), 0x00FF0001},
		};
		ASSERT_EQ(w.size(), std::size(expected));
		for (size_t j = 0; j < w.size(); j++) {
			EXPECT_EQ(w[j].offset, expected[j].first) << j;
			EXPECT_EQ(w[j].value, expected[j].second) << j;
		}
		// The blocks lie in memory the chip's DMA reaches, through its RAM alias where it has one.
		EXPECT_EQ(constPage.phys, simPageBusAddress(constPage.virt));
		EXPECT_LT(constPage.phys & ~0xC0000000u, c.chip->dmaRamBytes);
		if (c.chip->ramBusAlias != 0) {
			EXPECT_EQ(constPage.phys & 0xC0000000u, c.chip->ramBusAlias);
		}
		simAdvance(0.05);
		EXPECT_FALSE(simBusFault());
		// 512 divider blocks a lap, a lap of 512 delays of 4 bytes: the same count on every chip.
		if (lapWrites == 0)
			lapWrites = simDivWriteCount();
		EXPECT_EQ(simDivWriteCount(), lapWrites);
		modulate(0);
		EXPECT_EQ(simRegWrites().back().value, c.modulate);
	}
	freshChip();
	Chip = periphChip();
}

TEST(ExitHandler, PrintsExitingResetsTheChannelAndStopsTheCarrier)
{
	freshChip();
	setup_fm();
	setupDMA(29.6f);
	simAdvance(0.01);
	testing::internal::CaptureStdout();
	unSetupDMA();
	fflush(stdout);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "exiting\n");
	const std::vector<SimRegWrite> &w = simRegWrites();
	// The channel's reset, the clock off, then the pin given back its function (input).
	ASSERT_GE(w.size(), 3u);
	EXPECT_EQ(w[w.size() - 3].offset, SIM_DMA0_CS);
	EXPECT_EQ(w[w.size() - 3].value, 0x80000000u);
	EXPECT_EQ(w[w.size() - 2].offset, SIM_CM_GP0CTL);
	EXPECT_EQ(w[w.size() - 2].value, 0x5A000206u);
	EXPECT_EQ(w.back().offset, SIM_GPFSEL0);
	EXPECT_EQ(w.back().value, 0u);
	EXPECT_FALSE(simClockEnabled());
	uint64_t count = simDivWriteCount();
	simAdvance(0.01);
	EXPECT_EQ(simDivWriteCount(), count);  // the ring stands still
}

// ---- the sample loop on the running ring ----

struct TempWav {
	std::string path;
	explicit TempWav(const std::vector<unsigned char> &bytes)
	{
		char name[] = "/tmp/zarn-setup-test-XXXXXX";
		int fd = mkstemp(name);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
		close(fd);
		path = name;
	}
	~TempWav() { unlink(path.c_str()); }
};

// A header of 0x7F bytes (played, it would show up as loud samples) and the samples after it.
std::vector<unsigned char> wavBytes(const std::vector<int16_t> &samples, bool oddByte)
{
	std::vector<unsigned char> b(44, 0x7F);
	for (int16_t s : samples) {
		b.push_back((unsigned char)((uint16_t)s & 0xFF));
		b.push_back((unsigned char)((uint16_t)s >> 8));
	}
	if (oddByte)
		b.push_back(0x40);
	return b;
}

// The divider words the ring should write for the input and the lap of silence behind it, with
// repeats merged as the chip's log merges them, and how many of them the input itself accounts for.
struct Expected {
	std::vector<uint32_t> words;
	size_t inputWords;
};

Expected expectedWords(const std::vector<int16_t> &samples, uint32_t carrier)
{
	std::vector<int16_t> all = samples;
	if (!all.empty())
		all.resize(all.size() + (size_t)Ring.samplesPerLap, 0);
	static ChainPlan plan;
	chainPlan(&plan, settingsInForce(), *Chip);
	ChainState st = chainStart(&plan);
	Expected e{{}, 0};
	for (size_t j = 0; j < all.size(); j++) {
		ChainOut subs[RING_SUBS_MOST];
		chainSample(all[j], &plan, &st, subs);
		for (int i = 0; i < plan.subs; i++)
			for (uint32_t w : {carrier + subs[i].step[0], carrier + subs[i].step[1]})
				if (e.words.empty() || e.words.back() != w)
					e.words.push_back(w);
		if (j + 1 == samples.size())
			e.inputWords = e.words.size();
	}
	return e;
}

// The engine's divider log after the plain carrier that runs before the first sample.
std::vector<uint32_t> airedWords(uint32_t carrier)
{
	std::vector<uint32_t> out;
	for (const SimDivWrite &w : simDivWrites())
		if (!out.empty() || w.value != carrier)
			out.push_back(w.value);
	return out;
}

std::vector<int16_t> ramp(int count)
{
	std::vector<int16_t> s;
	for (int j = 0; j < count; j++)
		s.push_back((int16_t)((j * 977) % 60000 - 30000));
	return s;
}

enum Source { FROM_FILE, FROM_STDIN, FROM_TRICKLING_PIPE };

// Runs playWav on the set-up ring at 29.6 MHz with the input given the chosen way, on a chip of
// the given model.
void playOnRing(const std::vector<unsigned char> &bytes, Source source,
		const BcmChip *chip = &CHIP_BCM2835)
{
	freshChip(chip);
	setup_fm();
	defaultParameters();
	setupDMA(FreqCorr);
	TempWav wav(bytes);
	if (source == FROM_FILE) {
		playWav(wav.path.c_str(), 11025.0f);
		return;
	}
	int saved = dup(0);
	int fds[2] = {-1, -1};
	std::thread writer;
	if (source == FROM_STDIN) {
		int fd = open(wav.path.c_str(), O_RDONLY);
		dup2(fd, 0);
		close(fd);
	} else {
		ASSERT_EQ(pipe(fds), 0);
		dup2(fds[0], 0);
		close(fds[0]);
		// One byte per write, so that reads come back short, some of them in mid-sample.
		// A reader that stops early closes the pipe: the writer then just stops.
		signal(SIGPIPE, SIG_IGN);
		writer = std::thread([&bytes, fd = fds[1]] {
			for (unsigned char b : bytes) {
				if (write(fd, &b, 1) != 1)
					break;
				usleep(20);
			}
			close(fd);
		});
	}
	playWav(source == FROM_STDIN ? "-" : "-anything", 11025.0f);
	if (writer.joinable())
		writer.join();
	dup2(saved, 0);
	close(saved);
}

TEST(SampleLoop, EverySampleIsOnTheAirWhenTheLoopReturns)
{
	struct Case { const char *what; int samples; bool oddByte; Source source; };
	const Case cases[] = {
		{"one sample, before the loop catches the engine", 1, false, FROM_FILE},
		{"less than a lap", 100, false, FROM_FILE},
		{"many laps", 3000, false, FROM_FILE},
		{"odd last byte dropped", 600, true, FROM_FILE},
		{"standard input", 600, false, FROM_STDIN},
		{"short reads from a pipe", 300, true, FROM_TRICKLING_PIPE},
	};
	for (const Case &c : cases) {
		std::vector<int16_t> in = ramp(c.samples);
		playOnRing(wavBytes(in, c.oddByte), c.source);
		uint32_t carrier = words(constPage)[512];
		Expected want = expectedWords(in, carrier);
		std::vector<uint32_t> got = airedWords(carrier);
		// All of the input has aired, in order, and of the lap of silence no more than was written.
		ASSERT_GE(got.size(), want.inputWords) << c.what;
		ASSERT_LE(got.size(), want.words.size()) << c.what;
		for (size_t j = 0; j < got.size(); j++)
			ASSERT_EQ(got[j], want.words[j]) << c.what << ", word " << j;
		EXPECT_FALSE(simBusFault()) << c.what;
	}
}

// A model of the BCM2835 whose free channel were 5 (every chip of the family has zarn on 0): every
// DMA register that zarn stores into is channel 5's, and the sample loop waits on channel 5's
// current block, so that the input airs as on channel 0.
const BcmChip CHANNEL_5_MODEL = [] {
	BcmChip chip = CHIP_BCM2835;
	chip.dmaChannel = 5;
	return chip;
}();

TEST(SampleLoop, DrivesTheDmaChannelOfTheChipsRecord)
{
	std::vector<int16_t> in = ramp(3000);
	playOnRing(wavBytes(in, false), FROM_FILE, &CHANNEL_5_MODEL);
	uint32_t carrier = words(constPage)[512];
	Expected want = expectedWords(in, carrier);
	std::vector<uint32_t> got = airedWords(carrier);
	ASSERT_GE(got.size(), want.inputWords);
	ASSERT_LE(got.size(), want.words.size());
	for (size_t j = 0; j < got.size(); j++)
		ASSERT_EQ(got[j], want.words[j]) << "word " << j;
	testing::internal::CaptureStdout();
	unSetupDMA();
	fflush(stdout);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "exiting\n");
	std::vector<uint32_t> dmaWrites;
	for (const SimRegWrite &w : simRegWrites()) {
		if (w.offset >= DMA_BASE && w.offset < DMA_BASE + 15 * DMA_CHANNEL_STRIDE) {
			EXPECT_EQ((w.offset - DMA_BASE) / DMA_CHANNEL_STRIDE, 5u) << std::hex << w.offset;
			dmaWrites.push_back(w.offset);
		}
	}
	const std::vector<uint32_t> sequence = {dmaReg(5, DMA_CS), dmaReg(5, DMA_CONBLK_AD),
		dmaReg(5, DMA_TI), dmaReg(5, DMA_CONBLK_AD), dmaReg(5, DMA_CS), dmaReg(5, DMA_CS)};
	EXPECT_EQ(dmaWrites, sequence);  // reset and start, then the reset at exit
	uint64_t count = simDivWriteCount();
	simAdvance(0.01);
	EXPECT_EQ(simDivWriteCount(), count);  // the reset stopped the engine
	EXPECT_FALSE(simBusFault());
	freshChip();
	Chip = periphChip();
}

TEST(SampleLoop, InputWithoutSamplesLeavesThePlainCarrier)
{
	for (size_t length : {0, 20, 44, 45}) {
		playOnRing(std::vector<unsigned char>(length, 0x7F), FROM_FILE);
		uint32_t carrier = words(constPage)[512];
		EXPECT_TRUE(airedWords(carrier).empty()) << length;
		for (int k = 0; k < Ring.blocks; k++) {
			ASSERT_EQ(words(instrs[k])[1], constPage.phys + 0x800) << length;
			ASSERT_EQ(words(instrs[k])[3], 4u) << length;
		}
	}
}

TEST(SampleLoop, EachSampleTakesItsSubPeriodsOfTheRing)
{
	// Three samples and the lap of silence: L + 3 samples (L the lap's samples), sample j's
	// sub-period i in blocks B (j mod L) + 4 i + 1 .. + 4 (B blocks a sample) as first word, its
	// hold, second word, its hold, each hold in whole words (4 bytes each); positions 0 to 2 hold
	// samples L to L + 2.
	std::vector<int16_t> in = {0, 32767, -32767};
	playOnRing(wavBytes(in, false), FROM_FILE);
	static ChainPlan plan;
	chainPlan(&plan, settingsInForce(), *Chip);
	ASSERT_EQ(plan.subs * 4, Ring.blocksPerSample);
	ASSERT_GT(plan.subs, 1);
	const int L = Ring.samplesPerLap, B = Ring.blocksPerSample, K = plan.subs;
	ChainState st = chainStart(&plan);
	std::vector<std::vector<ChainOut>> out;
	for (int j = 0; j < L + 3; j++) {
		std::vector<ChainOut> subs(RING_SUBS_MOST);
		chainSample(j < 3 ? in[j] : 0, &plan, &st, subs.data());
		subs.resize((size_t)K);
		out.push_back(subs);
	}
	uint32_t table = constPage.phys + 0x800;
	for (int p = 0; p < L; p++) {
		for (int i = 0; i < K; i++) {
			ChainOut o = out[p < 3 ? p + L : p][i];
			int at = B * p + 4 * i;
			EXPECT_EQ(words(instrs[at + 1])[1], table + 4 * o.step[0]) << p << " " << i;
			EXPECT_EQ(words(instrs[at + 2])[3], 4 * o.words[0]) << p << " " << i;
			EXPECT_EQ(words(instrs[at + 3])[1], table + 4 * o.step[1]) << p << " " << i;
			EXPECT_EQ(words(instrs[(at + 4) % Ring.blocks])[3], 4 * o.words[1]) << p << " " << i;
		}
	}
	// The emphasis of the step back to silence (+0.29 of full scale, 4 steps) reaches the ring at
	// the end of its sample's ramp; silence itself lies between the carrier word and the next.
	EXPECT_EQ(out[3][K - 1].step[0], 4);
	EXPECT_EQ(out[10][K - 1].step[0], 0);
}

}  // namespace
