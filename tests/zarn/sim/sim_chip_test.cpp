// The simulated chip driven by hand: small control-block chains written straight into its pages,
// the PWM pacing, the engine's times and its FIFO (writes in flight, lost words, late divider
// writes, the PWM's flags), each chip's engine model, the loads that vary (jitter, the bus's
// stalls and bursts, an engine that slows), the system timer, CONBLK_AD, reset, the
// transmission's start, bus faults, the clock manager's password, the logs and the page faults
// that tests of the set-up inject.
#include "periph.h"
#include "periph_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr uint32_t TI_PACED = 0x04050040;   // no wide bursts, PERMAP 5 (PWM), DEST_DREQ
constexpr uint32_t TI_COPY = 0x04000000;    // no wide bursts: unpaced
constexpr uint32_t BUS_FIF1 = 0x7E20C018;
constexpr uint32_t BUS_GP0DIV = 0x7E101074;
constexpr double WORD_S = 128e-9;           // 7 812 500 FIFO words a second with zarn's PWM set-up
constexpr double BYTE_S = WORD_S / 4;       // of whole words

struct Page {
	uint32_t *w;
	uint32_t bus;
};

class SimChip : public testing::Test {
protected:
	volatile uint32_t *win = nullptr;

	void SetUp() override
	{
		simReset();
		win = periphMap(periphOpen());
		ASSERT_NE(win, nullptr);
	}

	void TearDown() override { simReset(); }

	void wr(uint32_t offset, uint32_t value) { periphWrite(win, offset, value); }
	uint32_t rd(uint32_t offset) { return periphRead(win, offset); }

	// The PWM as zarn sets it up: PLLD / 2, every control bit, DMA requests on.
	void pwmOn()
	{
		wr(CM_PWMDIV, 0x5A002800);
		wr(CM_PWMCTL, 0x5A000016);
		wr(PWM_CTL, 0xFFFFFFFF);
		wr(PWM_DMAC, 0x80000707);
	}

	Page page()
	{
		void *v = periphAllocPage();
		EXPECT_NE(v, nullptr);
		EXPECT_EQ(periphLockPage(v), 0);
		return Page{(uint32_t *)v, simPageBusAddress(v)};
	}

	// Control block number i of a page (32 bytes each), its bus address returned.
	uint32_t block(Page p, int i, uint32_t ti, uint32_t src, uint32_t dst, uint32_t len, uint32_t next)
	{
		uint32_t *cb = p.w + 8 * i;
		cb[0] = ti;
		cb[1] = src;
		cb[2] = dst;
		cb[3] = len;
		cb[4] = 0;
		cb[5] = next;
		cb[6] = cb[7] = 0;
		return p.bus + 32 * i;
	}

	// A data word at byte 0x800 + 4 i of a page, its bus address returned.
	uint32_t word(Page p, int i, uint32_t value)
	{
		p.w[0x200 + i] = value;
		return p.bus + 0x800 + 4 * i;
	}

	void start(uint32_t first)
	{
		wr(DMA0_CS, 0x80000000);
		wr(DMA0_CONBLK_AD, first);
		wr(DMA0_CS, 0x00FF0001);
	}

	bool active() { return rd(DMA0_CS) & DMA_CS_ACTIVE; }
};

TEST_F(SimChip, PacedBlockHoldsForItsWordsThenTheChainEnds)
{
	// A paced block moves 32-bit words into the FIFO, a partial last word as a whole one.
	for (uint32_t len : {1u, 4u, 5u, 1417u, 2834u, 3906u}) {
		SCOPED_TRACE(len);
		simReset();
		win = periphMap(periphOpen());
		pwmOn();
		Page p = page();
		uint32_t src = word(p, 0, 0x5A010E46);
		uint32_t b = block(p, 1, TI_COPY, src, BUS_GP0DIV, 4, 0);
		uint32_t a = block(p, 0, TI_PACED, src, BUS_FIF1, len, b);
		start(a);
		double hold = (len + 3) / 4 * WORD_S;

		simAdvance(hold - 2e-9);
		EXPECT_TRUE(simDivWrites().empty());
		EXPECT_EQ(rd(DMA0_CONBLK_AD), a);
		EXPECT_TRUE(active());

		simAdvance(1e-6);
		ASSERT_EQ(simDivWrites().size(), 1u);
		EXPECT_NEAR(simDivWrites()[0].t, hold, 1e-12);
		EXPECT_EQ(simDivWrites()[0].value, 0x5A010E46u);
		EXPECT_EQ(simReg(CM_GP0DIV), 0x5A010E46u);
		EXPECT_EQ(rd(DMA0_CONBLK_AD), 0u);
		EXPECT_FALSE(active());
		EXPECT_TRUE(rd(DMA0_CS) & DMA_CS_END);
	}
}

// The engine with its own times feeding the PWM FIFO (periph_sim.h), worked by hand for a paced
// block of 100 words, a divider copy, a paced block of 50 words and another copy, the PWM's word
// slots at 128 ns from its start at 0. A block is loaded (load), then moves its words (transfer
// each). The first block's first word, written at load + transfer, leaves at the next slot; its
// last word is asked for when the word DREQ before it leaves (slot 100 - DREQ after that first
// slot). The copies follow at load + transfer each. The second block keeps the FIFO fed when its
// first word arrives before the slot after the first block's last word: the copies are then 50
// slots apart; else that slot is lost. Writes in flight deepen the threshold by as many words;
// past the depth, a word that finds the FIFO full is lost, once as it fills from empty, and every
// divider write from then on comes a slot earlier. The PWM's status shows a lost slot (GAPO1) and
// a lost word (WERR1), and a 1 written clears each.
TEST_F(SimChip, TimedEngineFeedsTheFifoUntilAGapStarvesIt)
{
	struct Case {
		const char *what;
		SimEngineTiming timing;
		double first_ns, apart_ns;
		uint64_t lost, overflows;
	} cases[] = {
		// First word at 250 ns, slot 2; last asked at slot 2 + 99 - 7 = 94: 12032 + 50, + 250.
		{"estimate", {200, 50, 16, 0, 0, 0}, 12332, 50 * 128, 0, 0},
		// First word at 500 ns, slot 4; last asked at slot 96: 12288 + 50 + 500. The second
		// block's first word at 13338 ns misses slot 104 (13312 ns).
		{"starved", {450, 50, 16, 0, 0, 0}, 12838, 51 * 128, 1, 0},
		// A threshold of 16 (the depth) bridges that gap: last asked at slot 4 + 99 - 16 = 87.
		{"deeper threshold", {450, 50, 16, 16, 0, 0}, 87 * 128 + 50 + 500, 50 * 128, 0, 0},
		// A threshold above the depth is held to the depth.
		{"threshold above the depth", {450, 50, 16, 40, 0, 0}, 87 * 128 + 50 + 500, 50 * 128, 0, 0},
		// Transfers slower than the slots: the words leave as written, at slots 2 (256 ns) to 157
		// (20096 ns, the first at or after the block's end at 20000 ns), 56 slots empty between;
		// the second block's from 160 (20400 ns) to 236 (30208 ns after its end at 30200 ns).
		{"transfers slower than the slots", {0, 200, 16, 0, 0, 0}, 20200, 10200, 56 + 27, 0},
		// No load: the first word at 50 ns, slot 1; 14 + 2 in flight ask while the FIFO holds
		// fewer than 16: last asked at slot 1 + 99 - 16 = 84, + 50 + 50.
		{"writes in flight", {0, 50, 16, 14, 0, 2}, 84 * 128 + 100, 50 * 128, 0, 0},
		// 15 + 2 in flight: the FIFO full at 16, one word lost as it fills; then it asks while it
		// holds fewer than 16 with the lost word, and every word leaves a slot earlier.
		{"writes in flight past the depth", {0, 50, 16, 15, 0, 2}, 83 * 128 + 100, 50 * 128, 0, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		simReset();
		simSetEngineTiming(c.timing);
		win = periphMap(periphOpen());
		pwmOn();
		Page p = page();
		uint32_t a = word(p, 0, 0x5A010E46), b = word(p, 1, 0x5A010E44);
		uint32_t cb3 = block(p, 3, TI_COPY, b, BUS_GP0DIV, 4, 0);
		uint32_t cb2 = block(p, 2, TI_PACED, a, BUS_FIF1, 4 * 50, cb3);
		uint32_t cb1 = block(p, 1, TI_COPY, a, BUS_GP0DIV, 4, cb2);
		start(block(p, 0, TI_PACED, a, BUS_FIF1, 4 * 100, cb1));
		simAdvance(c.first_ns * 1e-9 - 1e-12);
		EXPECT_TRUE(simDivWrites().empty());  // the divider changes when its block has run
		simAdvance(1e-3);
		ASSERT_EQ(simDivWrites().size(), 2u);
		EXPECT_NEAR(simDivWrites()[0].t, c.first_ns * 1e-9, 1e-12);
		EXPECT_NEAR(simDivWrites()[1].t - simDivWrites()[0].t, c.apart_ns * 1e-9, 1e-12);
		EXPECT_EQ(simFifoSlotsLost(), c.lost);
		EXPECT_EQ(simFifoOverflows(), c.overflows);
		EXPECT_FALSE(active());
		uint32_t flags = (c.lost ? PWM_STA_GAPO1 : 0) | (c.overflows ? PWM_STA_WERR1 : 0);
		EXPECT_EQ(rd(PWM_STA) & (PWM_STA_GAPO1 | PWM_STA_WERR1), flags);
		wr(PWM_STA, PWM_STA_GAPO1 | PWM_STA_WERR1);
		EXPECT_EQ(rd(PWM_STA), 0u);
	}
}

TEST_F(SimChip, PacingFollowsPwmClockSourceDividerAndRange)
{
	struct Case {
		const char *what;
		uint32_t ctl, div, range;
		double byte_s;
	} cases[] = {
		{"PLLD / 2, range 32", 0x5A000016, 0x5A002800, 32, 32e-9},
		{"PLLD / 4", 0x5A000016, 0x5A004000, 32, 64e-9},
		{"range 64", 0x5A000016, 0x5A002800, 64, 64e-9},
		{"fraction used with MASH 1: / 2.5", 0x5A000216, 0x5A002800, 32, 40e-9},
		{"oscillator 19.2 MHz / 1", 0x5A000011, 0x5A001000, 32, 32.0 / 19.2e6 / 4},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		simReset();
		win = periphMap(periphOpen());
		wr(CM_PWMDIV, c.div);
		wr(CM_PWMCTL, c.ctl);
		wr(PWM_RNG1, c.range);
		wr(PWM_CTL, 0xFFFFFFFF);
		wr(PWM_DMAC, 0x80000707);
		Page p = page();
		uint32_t src = word(p, 0, 0x5A010E45);
		uint32_t b = block(p, 1, TI_COPY, src, BUS_GP0DIV, 4, 0);
		start(block(p, 0, TI_PACED, src, BUS_FIF1, 1000, b));
		simAdvance(1e-3);
		ASSERT_EQ(simDivWrites().size(), 1u);
		EXPECT_NEAR(simDivWrites()[0].t, 1000 * c.byte_s, 1e-11);
	}
}

TEST_F(SimChip, PacedBlockMakesNoProgressWithoutPacing)
{
	struct Case {
		const char *what;
		uint32_t offset, value;  // the store that breaks the pacing after zarn's set-up
		bool mendable;           // zarn's set-up once more restores it
	} cases[] = {
		{"PWM clock disabled", CM_PWMCTL, 0x5A000006, true},
		{"PWM clock killed", CM_PWMCTL, 0x5A000036, true},
		{"PWM DMA requests off", PWM_DMAC, 0x00000707, true},
		{"PWM channel 1 off", PWM_CTL, 0, true},
		{"PWM range 0", PWM_RNG1, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		simReset();
		win = periphMap(periphOpen());
		pwmOn();
		wr(c.offset, c.value);
		Page p = page();
		uint32_t src = word(p, 0, 0x5A010E45);
		uint32_t b = block(p, 1, TI_COPY, src, BUS_GP0DIV, 4, 0);
		uint32_t a = block(p, 0, TI_PACED, src, BUS_FIF1, 1000, b);
		start(a);
		simAdvance(0.01);
		EXPECT_TRUE(simDivWrites().empty());
		EXPECT_EQ(rd(DMA0_CONBLK_AD), a);
		EXPECT_TRUE(active());
		if (!c.mendable)
			continue;
		// The wait costs nothing: the block runs its full length once pacing resumes.
		pwmOn();
		simAdvance(0.01);
		ASSERT_EQ(simDivWrites().size(), 1u);
		EXPECT_NEAR(simDivWrites()[0].t, 0.01 + 1000 * BYTE_S, 1e-11);
	}
}

TEST_F(SimChip, PwmClockWithoutPasswordNeverPaces)
{
	wr(CM_PWMDIV, 0x5A002800);
	wr(CM_PWMCTL, 0x00000016);
	wr(PWM_CTL, 0xFFFFFFFF);
	wr(PWM_DMAC, 0x80000707);
	EXPECT_EQ(simReg(CM_PWMCTL), 0u);
	Page p = page();
	uint32_t src = word(p, 0, 0x5A010E45);
	uint32_t a = block(p, 0, TI_PACED, src, BUS_FIF1, 4, block(p, 1, TI_COPY, src, BUS_GP0DIV, 4, 0));
	start(a);
	simAdvance(0.01);
	EXPECT_EQ(rd(DMA0_CONBLK_AD), a);
	EXPECT_EQ(simDivWriteCount(), 0u);
}

TEST_F(SimChip, BlockWithAnotherPeripheralsRequestWaitsForever)
{
	pwmOn();
	Page p = page();
	uint32_t src = word(p, 0, 0x5A010E45);
	uint32_t a = block(p, 0, 0x04020040 /* PERMAP 2 */, src, BUS_FIF1, 4,
			   block(p, 1, TI_COPY, src, BUS_GP0DIV, 4, 0));
	start(a);
	simAdvance(0.01);
	EXPECT_EQ(rd(DMA0_CONBLK_AD), a);
	EXPECT_EQ(simDivWriteCount(), 0u);
}

TEST_F(SimChip, UnpacedBlocksMoveTheirDataAtOnce)
{
	Page p = page();
	simAdvance(5e-6);  // no pacing needed for unpaced blocks
	uint32_t s1 = word(p, 0, 0x5A010001), s2 = word(p, 1, 0x5A010002), s3 = word(p, 2, 0x5A010003);
	for (int i = 0; i < 4; i++)
		p.w[0x300 + i] = 0x11111111u * (i + 1);
	uint32_t c4 = block(p, 3, TI_COPY | (1u << 8) | (1u << 4), p.bus + 0xC00, p.bus + 0xE00, 16, 0);
	uint32_t c3 = block(p, 2, TI_COPY, s3, BUS_GP0DIV, 4, c4);
	uint32_t c2 = block(p, 1, TI_COPY, s2, BUS_GP0DIV, 4, c3);
	start(block(p, 0, TI_COPY, s1, BUS_GP0DIV, 4, c2));
	EXPECT_TRUE(simDivWrites().empty());  // the engine runs only while the program sleeps

	simAdvance(0);
	const auto &log = simDivWrites();
	ASSERT_EQ(log.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(log[i].value, 0x5A010001u + i);
		EXPECT_NEAR(log[i].t, 5e-6, 1e-15);
	}
	EXPECT_EQ(memcmp(p.w + 0x380, p.w + 0x300, 16), 0);
	EXPECT_EQ(rd(DMA0_CONBLK_AD), 0u);
	EXPECT_FALSE(active());
}

// An engine of loads of 300 ns and transfers of 50 ns, with a jitter.
SimEngineTiming slowEngine(double load_ns, double jitter_ns)
{
	SimEngineTiming t = SIM_ENGINE_TIMING_DEFAULT;
	t.block_load_ns = load_ns;
	t.transfer_ns = 50;
	t.jitter_ns = jitter_ns;
	return t;
}

// The times of the divider words that the engine wrote, in seconds.
std::vector<double> writeTimes()
{
	std::vector<double> t;
	for (const SimDivWrite &w : simDivWrites())
		t.push_back(w.t);
	return t;
}

// The loads that vary come from the engine's own sequence, which simReset starts again: the same
// chain gives the same times run after run. The jitter spreads a load of 300 ns evenly over
// 270 to 330 ns; a stall of 1 us comes to one load in ten; simReset ends both.
TEST_F(SimChip, JitterAndStallsAreTheSameRunAfterRun)
{
	// Two copy blocks linked to each other, two words in turn: one divider entry a block.
	auto run = [&](double jitter_ns, bool stalls) {
		simReset();
		win = periphMap(periphOpen());
		simSetEngineTiming(slowEngine(300, jitter_ns));
		if (stalls)
			simBusStall(0.1, 1000);
		Page p = page();
		uint32_t w1 = word(p, 0, 0x5A010E44), w2 = word(p, 1, 0x5A010E46);
		uint32_t b1 = p.bus + 32;
		start(block(p, 0, TI_COPY, w1, BUS_GP0DIV, 4, b1));
		block(p, 1, TI_COPY, w2, BUS_GP0DIV, 4, p.bus);
		simAdvance(1e-3);
		return writeTimes();
	};
	std::vector<double> first = run(30, true);
	EXPECT_EQ(run(30, true), first);
	ASSERT_GT(first.size(), 1000u);
	int stalled = 0;
	double lo = 1e9, hi = 0;
	for (size_t i = 1; i < first.size(); i++) {
		double ns = (first[i] - first[i - 1]) * 1e9;
		if (ns > 1000) {
			stalled++;
			ns -= 1000;
		}
		lo = std::min(lo, ns);
		hi = std::max(hi, ns);
	}
	EXPECT_GE(lo, 320 - 1e-3);
	EXPECT_LE(hi, 380 + 1e-3);
	EXPECT_LT(lo, 322);
	EXPECT_GT(hi, 378);
	EXPECT_NEAR((double)stalled / (double)(first.size() - 1), 0.1, 0.03);

	std::vector<double> plain = run(0, false);
	ASSERT_GT(plain.size(), 1000u);
	for (size_t i = 1; i < plain.size(); i++)
		ASSERT_NEAR(plain[i] - plain[i - 1], 350e-9, 1e-12) << i;
}

// Bursts of the bus, 2 us every 10 us from time 0, and a block of a load of 300 ns and a transfer
// of 50: a load that would begin inside a burst begins at its end; one under way when a burst
// begins goes on after it, for the rest of its time. A burst as long as the period holds the bus
// for good.
TEST_F(SimChip, BusBurstHoldsALoadUntilItEnds)
{
	struct Case {
		const char *what;
		double burst_hz, start_us, write_us;
	} cases[] = {
		{"clear of the bursts", 1e5, 5.0, 5.35},
		{"inside the first burst", 1e5, 0.5, 2.35},
		{"as a burst ends", 1e5, 2.0, 2.35},
		{"into a burst: 100 ns, the burst, 200 ns", 1e5, 9.9, 12.25},
		{"the bus held for good", 5e5, 5.0, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		simReset();
		win = periphMap(periphOpen());
		simSetEngineTiming(slowEngine(300, 0));
		simBusBurst(2000, c.burst_hz);
		Page p = page();
		uint32_t first = block(p, 0, TI_COPY, word(p, 0, 0x5A010E44), BUS_GP0DIV, 4, 0);
		simAdvance(c.start_us * 1e-6);
		start(first);
		simAdvance(1e-3);
		if (c.write_us < 0) {
			EXPECT_TRUE(simDivWrites().empty());
			EXPECT_TRUE(active());
			continue;
		}
		ASSERT_EQ(simDivWrites().size(), 1u);
		EXPECT_NEAR(simDivWrites()[0].t, c.write_us * 1e-6, 1e-12);
	}
}

// An engine that slows from 0.5 ms of air on: the blocks whose loads begin then or later take
// 600 ns in place of 300. Air counts from the transmission's start (the channel started at 0.2 ms
// with the clock on); with the clock off there is no air, and no change.
TEST_F(SimChip, EngineChangeComesAfterItsSecondsOfAir)
{
	for (bool clock : {true, false}) {
		SCOPED_TRACE(clock ? "clock on" : "clock off");
		simReset();
		win = periphMap(periphOpen());
		simSetEngineTiming(slowEngine(300, 0));
		simEngineChangeAt(0.5e-3, 600);
		if (clock)
			wr(CM_GP0CTL, 0x5A000216);
		Page p = page();
		uint32_t w1 = word(p, 0, 0x5A010E44), w2 = word(p, 1, 0x5A010E46);
		block(p, 1, TI_COPY, w2, BUS_GP0DIV, 4, p.bus);
		simAdvance(0.2e-3);
		start(block(p, 0, TI_COPY, w1, BUS_GP0DIV, 4, p.bus + 32));
		simAdvance(1e-3);
		std::vector<double> t = writeTimes();
		ASSERT_GT(t.size(), 2000u);
		// Each block's load begins as the one before it writes its word.
		for (size_t i = 1; i < t.size(); i++) {
			bool slow = clock && t[i - 1] >= 0.7e-3 - 1e-12;
			ASSERT_NEAR(t[i] - t[i - 1], slow ? 650e-9 : 350e-9, 1e-12) << i;
		}
	}
}

// The system timer: ST_CLO and ST_CHI count the virtual time in whole microseconds, ST_CS reads 0,
// to the program and to the engine, which copies the count at the moment its transfer is applied.
// A chain from 10 us, loads of 1000 ns and transfers of 500: a stamp at 11.5 us, two writes of 0
// into GPSET0 (to 13.5 us), a stamp at 15 us, one into GPCLR0; none of it a bus fault.
TEST_F(SimChip, SystemTimerCountsMicrosecondsForTheProgramAndTheEngine)
{
	SimEngineTiming t = SIM_ENGINE_TIMING_DEFAULT;
	t.block_load_ns = 1000;
	t.transfer_ns = 500;
	simSetEngineTiming(t);
	Page p = page();
	const uint32_t clo = 0x7E000000 + ST_CLO;
	uint32_t zero = word(p, 0, 0);
	uint32_t *stamps = p.w + 0x280;
	uint32_t at = p.bus + 0xA00;
	uint32_t b3 = block(p, 3, TI_COPY, zero, 0x7E000000 + GPCLR0, 4, 0);
	uint32_t b2 = block(p, 2, TI_COPY, clo, at + 4, 4, b3);
	uint32_t b1 = block(p, 1, TI_COPY, zero, 0x7E000000 + GPSET0, 8, b2);
	simAdvance(10e-6);
	start(block(p, 0, TI_COPY, clo, at, 4, b1));
	simAdvance(100e-6);
	EXPECT_FALSE(simBusFault());
	EXPECT_TRUE(rd(DMA0_CS) & DMA_CS_END);
	EXPECT_EQ(stamps[0], 11u);
	EXPECT_EQ(stamps[1], 15u);
	EXPECT_EQ(rd(ST_CLO), 110u);
	EXPECT_EQ(rd(ST_CHI), 0u);
	EXPECT_EQ(rd(ST_CS), 0u);
	EXPECT_EQ(rd(GPSET0), 0u);
	// Past 2^32 microseconds the high word counts.
	simAdvance(4295.0);
	const uint64_t us = 4295000110ull;
	EXPECT_EQ(rd(ST_CLO), (uint32_t)us);
	EXPECT_EQ(rd(ST_CHI), (uint32_t)(us >> 32));
}

// A divider write lands late when the paced block before it was held back by the engine, not by
// the FIFO. A ring of a hold of 100 words, W1, a hold of 2 words, W2, on a FIFO of 16 with a
// threshold of 7, transfers of 50 ns. With loads of 300 ns the long hold's last word is written as
// the FIFO asks (s, the FIFO then 7 words ahead); the short hold's last word is asked for at
// s + 256 ns but written at s + 2 loads + 3 transfers = s + 750: W2 494 ns late. The long hold
// after it finds the FIFO dry two slots, W1 256 ns late, and every lap the same, but the first W1
// (the FIFO was never fed before it). With loads of 50 ns the engine keeps ahead; the same word in
// W1 and W2 changes nothing, late or not.
TEST_F(SimChip, LateDividerWritesAreCountedWithTheWorst)
{
	struct Case {
		const char *what;
		double load_ns;
		uint32_t w2;
		bool late;
		double worst_ns;
	} cases[] = {
		{"slow engine", 300, 0x5A010E46, true, 494},
		{"fast engine", 50, 0x5A010E46, false, 0},
		{"slow engine, one word", 300, 0x5A010E44, false, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		simReset();
		win = periphMap(periphOpen());
		SimEngineTiming t = slowEngine(c.load_ns, 0);
		t.fifo_depth = 16;
		simSetEngineTiming(t);
		pwmOn();
		Page p = page();
		uint32_t w1 = word(p, 0, 0x5A010E44), w2 = word(p, 1, c.w2);
		uint32_t cb3 = p.bus + 96;
		block(p, 3, TI_COPY, w2, BUS_GP0DIV, 4, p.bus);
		uint32_t cb2 = block(p, 2, TI_PACED, w1, BUS_FIF1, 4 * 2, cb3);
		uint32_t cb1 = block(p, 1, TI_COPY, w1, BUS_GP0DIV, 4, cb2);
		start(block(p, 0, TI_PACED, w1, BUS_FIF1, 4 * 100, cb1));
		simAdvance(1e-3);
		ASSERT_GT(simDivWriteCount(), 100u);
		EXPECT_EQ(simLateDividerWrites(), c.late ? simDivWriteCount() - 1 : 0u);
		EXPECT_NEAR(simWorstLateNs(), c.worst_ns, 1e-6);
		EXPECT_EQ(simFifoSlotsLost() > 0, c.load_ns == 300);  // two slots dry a lap
	}
}

// A late paced block makes the next divider write of its own chain late, and no other: the short
// hold of the ring above, its divider block taken away, ends its chain (or waits for requests
// that never come, and the channel is reset); the next chain's divider write is on time.
TEST_F(SimChip, LatenessEndsWithItsChain)
{
	for (bool reset : {false, true}) {
		SCOPED_TRACE(reset ? "the channel reset" : "the chain ended");
		simReset();
		win = periphMap(periphOpen());
		SimEngineTiming t = slowEngine(300, 0);
		t.fifo_depth = 16;
		simSetEngineTiming(t);
		pwmOn();
		Page p = page();
		uint32_t w1 = word(p, 0, 0x5A010E44), w2 = word(p, 1, 0x5A010E46);
		uint32_t waits = reset ? block(p, 3, 0x04020040 /* PERMAP 2 */, w1, BUS_FIF1, 4, 0) : 0;
		uint32_t cb2 = block(p, 2, TI_PACED, w1, BUS_FIF1, 4 * 2, waits);
		uint32_t cb1 = block(p, 1, TI_COPY, w1, BUS_GP0DIV, 4, cb2);
		start(block(p, 0, TI_PACED, w1, BUS_FIF1, 4 * 100, cb1));
		simAdvance(1e-3);
		EXPECT_EQ(active(), reset);
		if (reset)
			wr(DMA0_CS, DMA_CS_RESET);
		start(block(p, 4, TI_COPY, w2, BUS_GP0DIV, 4, 0));
		simAdvance(1e-6);
		EXPECT_EQ(simReg(CM_GP0DIV), 0x5A010E46u);
		EXPECT_EQ(simLateDividerWrites(), 0u);
	}
}

// A two-page ring: A (paced 100 bytes) -> B (divider W1) -> C (paced 200 bytes) -> D (W2) -> A.
class SimRing : public SimChip {
protected:
	Page p1, p2;
	uint32_t a, b, c, d;

	void SetUp() override
	{
		SimChip::SetUp();
		pwmOn();
		p1 = page();
		p2 = page();
		uint32_t w1 = word(p1, 0, 0x5A010E44), w2 = word(p2, 0, 0x5A010E46);
		a = p1.bus, b = p1.bus + 32, c = p2.bus, d = p2.bus + 32;
		block(p1, 0, TI_PACED, w1, BUS_FIF1, 100, b);
		block(p1, 1, TI_COPY, w1, BUS_GP0DIV, 4, c);
		block(p2, 0, TI_PACED, w2, BUS_FIF1, 200, d);
		block(p2, 1, TI_COPY, w2, BUS_GP0DIV, 4, a);
	}
};

TEST_F(SimRing, ConblkAdNamesTheBlockBeingExecutedLapAfterLap)
{
	start(a);
	struct {
		double until;
		uint32_t expect;
	} steps[] = {{1e-6, a}, {3.3e-6, c}, {9.5e-6, c}, {9.7e-6, a}, {12.9e-6, c}, {96.1e-6, a}};
	double t = 0;
	for (auto s : steps) {
		simAdvance(s.until - t);
		t = s.until;
		EXPECT_EQ(rd(DMA0_CONBLK_AD), s.expect) << "at " << t;
	}
	EXPECT_EQ(rd(DMA0_TI), TI_PACED);
	EXPECT_EQ(rd(DMA0_TXFR_LEN), 100u);
	// Ten laps of 9.6 us: W1 at 3.2 us into each lap, W2 at its end.
	const auto &log = simDivWrites();
	ASSERT_EQ(log.size(), 20u);
	for (int lap = 0; lap < 10; lap++) {
		EXPECT_EQ(log[2 * lap].value, 0x5A010E44u);
		EXPECT_NEAR(log[2 * lap].t, lap * 9.6e-6 + 3.2e-6, 1e-12);
		EXPECT_EQ(log[2 * lap + 1].value, 0x5A010E46u);
		EXPECT_NEAR(log[2 * lap + 1].t, (lap + 1) * 9.6e-6, 1e-12);
	}
}

TEST_F(SimRing, BlockIsReadWhenTheEngineEntersIt)
{
	start(a);
	simAdvance(1e-6);  // A is running
	p1.w[3] = 400;      // A's length: the run in progress keeps 100 bytes
	p1.w[8 + 1] = word(p1, 1, 0x5A010E40);  // B, not yet entered, takes the new word
	simAdvance(2.3e-6);
	ASSERT_EQ(simDivWrites().size(), 1u);
	EXPECT_NEAR(simDivWrites()[0].t, 3.2e-6, 1e-12);
	EXPECT_EQ(simDivWrites()[0].value, 0x5A010E40u);
	simAdvance(10e-6);  // second lap: A holds 400 bytes, 12.8 us from 9.6 us
	ASSERT_EQ(simDivWrites().size(), 2u);
	simAdvance(10e-6);
	ASSERT_EQ(simDivWrites().size(), 3u);
	EXPECT_NEAR(simDivWrites()[2].t, 9.6e-6 + 12.8e-6, 1e-12);
}

TEST_F(SimRing, ResetStopsTheRingAndAStartResumesIt)
{
	wr(CM_GP0CTL, 0x5A000216);  // the clock on: the start is the transmission's
	start(a);
	simAdvance(50e-6);
	uint64_t before = simDivWriteCount();
	EXPECT_GT(before, 0u);
	wr(DMA0_CS, 0x80000000);
	EXPECT_FALSE(active());
	EXPECT_EQ(rd(DMA0_CONBLK_AD), 0u);
	simAdvance(1e-3);
	EXPECT_EQ(simDivWriteCount(), before);

	start(c);
	simAdvance(6.5e-6);
	EXPECT_EQ(simDivWriteCount(), before + 1);
	EXPECT_EQ(simDivWrites().back().value, 0x5A010E46u);
	EXPECT_NEAR(simDmaStartTime(), 0.0, 1e-15);  // the first start, not the latest
}

TEST_F(SimRing, EqualConsecutiveDividersMergeIntoOneEntry)
{
	p2.w[8 + 1] = p1.w[8 + 1];  // D writes W1 too
	start(a);
	simAdvance(1e-3);
	ASSERT_EQ(simDivWrites().size(), 1u);
	EXPECT_EQ(simDivWrites()[0].value, 0x5A010E44u);
	EXPECT_NEAR(simDivWrites()[0].t, 3.2e-6, 1e-12);
	// 1 ms is 104 laps of 9.6 us and 1.6 us, too short for the next write: 208 writes.
	EXPECT_EQ(simDivWrites()[0].count, 208u);
	EXPECT_EQ(simDivWriteCount(), 208u);
}

TEST_F(SimChip, BusFaultStopsTheEngineWithOneLine)
{
	struct Case {
		const char *what;
		uint32_t src_off;   // source: byte offset in the page, or an absolute address if big
		uint32_t dst;       // destination bus address (0: the divider)
		uint32_t ti_extra;
		uint32_t len;
		uint32_t next;      // next block (0: end)
		uint32_t bad;       // the address the line must name (0: page end)
	} cases[] = {
		{"destination nowhere", 0x800, 0x12345000, 0, 4, 0, 0x12345000},
		{"source nowhere", 0x0BAD0000, 0, 0, 4, 0, 0x0BAD0000},
		{"destination in the window, not a register", 0x800, 0x7E300000, 0, 4, 0, 0x7E300000},
		{"next block nowhere", 0x800, 0, 0, 4, 0x00ABC000, 0x00ABC000},
		{"source runs past its page", 0xFF0, 0, 1u << 8, 32, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		simReset();
		win = periphMap(periphOpen());
		Page p = page();
		word(p, 0, 0x5A010E45);
		uint32_t src = c.src_off < 0x1000 ? p.bus + c.src_off : c.src_off;
		uint32_t dst = c.dst != 0 ? c.dst : BUS_GP0DIV;
		uint32_t ok = block(p, 1, TI_COPY, p.bus + 0x800, BUS_GP0DIV, 4, block(p, 2, TI_COPY | c.ti_extra, src, dst, c.len, c.next));
		start(block(p, 0, TI_COPY, p.bus + 0x800, BUS_GP0DIV, 4, ok));
		testing::internal::CaptureStderr();
		simAdvance(1e-3);
		std::string err = testing::internal::GetCapturedStderr();
		uint32_t bad = c.bad != 0 ? c.bad : p.bus + 0x1000;
		char addr[16];
		snprintf(addr, sizeof addr, "0x%08X", bad);
		EXPECT_TRUE(simBusFault());
		EXPECT_NE(err.find("bus fault"), std::string::npos) << err;
		EXPECT_NE(err.find(addr), std::string::npos) << err;
		EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
		EXPECT_FALSE(active());
		EXPECT_TRUE(rd(DMA0_CS) & DMA_CS_ERROR);
		uint64_t n = simDivWriteCount();
		EXPECT_EQ(n, c.next != 0 ? 3u : 2u);  // the good blocks before it ran
		wr(DMA0_CS, 0x00FF0001);
		simAdvance(1e-3);
		EXPECT_EQ(simDivWriteCount(), n);
	}
}

TEST_F(SimChip, FreedPageIsNoLongerOnTheBus)
{
	Page p = page();
	uint32_t src = word(p, 0, 0x5A010E45);
	uint32_t first = block(p, 0, TI_COPY, src, BUS_GP0DIV, 4, 0);
	periphFreePage(p.w);
	EXPECT_EQ(simPageBusAddress(p.w), 0u);
	testing::internal::CaptureStderr();
	start(first);
	std::string err = testing::internal::GetCapturedStderr();
	char addr[16];
	snprintf(addr, sizeof addr, "0x%08X", first);
	EXPECT_TRUE(simBusFault());
	EXPECT_NE(err.find(addr), std::string::npos) << err;
}

TEST_F(SimChip, MovedPageTakesItsContentsToANewFrameAndLeavesZerosBehind)
{
	Page other = page();
	Page p = page();
	uint32_t src = word(p, 0, 0x5A010E45);
	uint32_t first = block(p, 0, TI_COPY, src, BUS_GP0DIV, 4, 0);
	uint64_t before = 0, after = 0;
	ASSERT_EQ(periphPageEntry(p.w, &before), 0);
	simMovePageAt(1e-3, 1);
	simAdvance(0.5e-3);
	ASSERT_EQ(periphPageEntry(p.w, &after), 0);
	EXPECT_EQ(after, before) << "not before its time";
	simAdvance(0.5e-3);
	ASSERT_EQ(periphPageEntry(p.w, &after), 0);
	EXPECT_NE(after, before);
	EXPECT_EQ(after >> 63, 1u);
	uint32_t moved = simPageBusAddress(p.w);
	EXPECT_EQ(moved, (uint32_t)(after << 12));
	EXPECT_EQ(simPageBusAddress(other.w), other.bus) << "only the page asked for moves";

	// At the old address the engine meets a block of zeros: no transfer, and the chain ends.
	start(first);
	simAdvance(1e-6);
	EXPECT_EQ(simDivWriteCount(), 0u);
	EXPECT_FALSE(simBusFault());
	EXPECT_FALSE(active());
	// At the new one, the page's own blocks, with their old addresses inside.
	p.w[1] = moved + 0x800;
	start(moved);
	simAdvance(1e-6);
	EXPECT_EQ(simDivWriteCount(), 1u);
	EXPECT_EQ(simReg(CM_GP0DIV), 0x5A010E45u);
}

TEST_F(SimChip, BlocksAndWordsReadBeforeTheirCleanCountAsStale)
{
	Page p = page();
	uint32_t src = word(p, 0, 0x5A010E45);
	uint32_t first = block(p, 0, TI_COPY, src, BUS_GP0DIV, 4, 0);
	// Stored, not cleaned: the engine reads the block and the word (the air stays as stored).
	start(first);
	simAdvance(1e-6);
	EXPECT_EQ(simReg(CM_GP0DIV), 0x5A010E45u);
	EXPECT_EQ(simStaleReads(), 2u);
	EXPECT_EQ(simFirstStaleBus(), first);
	EXPECT_TRUE(simCleans().empty());

	// Cleaned: nothing stale, the clean recorded with its bus address and size.
	periphCleanCache(p.w, 4096);
	start(first);
	simAdvance(1e-6);
	EXPECT_EQ(simStaleReads(), 2u);
	ASSERT_EQ(simCleans().size(), 1u);
	EXPECT_EQ(simCleans()[0].bus, p.bus);
	EXPECT_EQ(simCleans()[0].bytes, 4096u);

	// One word stored again after the clean: that word alone is stale.
	p.w[0x200] = 0x5A010E47;
	periphCleanCache(p.w, 32);  // the block's line only
	start(first);
	simAdvance(1e-6);
	EXPECT_EQ(simReg(CM_GP0DIV), 0x5A010E47u);
	EXPECT_EQ(simStaleReads(), 3u);
}

TEST_F(SimChip, ClockManagerIgnoresWordsWithoutItsPassword)
{
	wr(CM_GP0CTL, 0x00000216);
	EXPECT_FALSE(simClockEnabled());
	EXPECT_EQ(simReg(CM_GP0CTL), 0u);
	wr(CM_GP0DIV, 0x00010E45);
	EXPECT_EQ(simReg(CM_GP0DIV), 0u);

	wr(CM_GP0DIV, 0x5A010E45);
	EXPECT_EQ(simReg(CM_GP0DIV), 0x5A010E45u);
	simAdvance(2e-3);
	wr(CM_GP0CTL, 0x5A000216);
	EXPECT_TRUE(simClockEnabled());
	simAdvance(1e-3);
	wr(CM_GP0CTL, 0x5A000236);  // KILL stops it too
	EXPECT_FALSE(simClockEnabled());
	wr(CM_GP0CTL, 0x5A000216);
	wr(CM_GP0CTL, 0x5A000206);
	const auto &e = simClockEdges();
	ASSERT_EQ(e.size(), 4u);
	EXPECT_TRUE(e[0].enabled);
	EXPECT_NEAR(e[0].t, 2e-3, 1e-15);
	EXPECT_FALSE(e[1].enabled);
	EXPECT_NEAR(e[1].t, 3e-3, 1e-15);
	EXPECT_TRUE(e[2].enabled);
	EXPECT_FALSE(e[3].enabled);

	// The engine's words need the password as much as the program's.
	Page p = page();
	uint32_t good = word(p, 0, 0x5A010E45), bad = word(p, 1, 0x00010E47);
	start(block(p, 0, TI_COPY, bad, BUS_GP0DIV, 4, block(p, 1, TI_COPY, good, BUS_GP0DIV, 4, 0)));
	simAdvance(0);
	ASSERT_EQ(simDivWrites().size(), 1u);
	EXPECT_EQ(simDivWrites()[0].value, 0x5A010E45u);
}

TEST_F(SimChip, ProgramStoresAreLoggedInOrderWithTheirTimes)
{
	simSetReg(GPFSEL0, 0x00001249);  // preset: not logged
	EXPECT_TRUE(simRegWrites().empty());
	wr(GPFSEL0, rd(GPFSEL0) | 0x4000);
	simAdvance(1e-3);
	wr(PWM_STA, 0xFFFFFFFF);
	const auto &log = simRegWrites();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[0].offset, GPFSEL0);
	EXPECT_EQ(log[0].value, 0x00005249u);
	EXPECT_EQ(log[0].t, 0.0);
	EXPECT_EQ(log[1].offset, PWM_STA);
	EXPECT_NEAR(log[1].t, 1e-3, 1e-15);
	EXPECT_EQ(simReg(PWM_RNG1), 32u);
	EXPECT_EQ(simReg(GPFSEL0), 0x00005249u);
}

// The registers without behaviour of their own: their reset values, and the DMA engine reaches them
// on the bus as it reaches the others (a word next to them is no register and stops it).
TEST_F(SimChip, PlainRegistersResetAndTakeTheEnginesWords)
{
	struct Case {
		const char *what;
		uint32_t offset, reset;
		bool is_register;
	} cases[] = {
		{"DMA channel 0 DEBUG", 0x007020, 0, true},
		{"PWM DAT1", 0x20C014, 0, true},
		{"PWM RNG1", 0x20C010, 32, true},
		{"PWM RNG2", 0x20C020, 32, true},
		{"PWM DAT2", 0x20C024, 0, true},
		{"between FIF1 and RNG2", 0x20C01C, 0, false},
		{"past DMA channel 0", 0x007024, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		simReset();
		win = periphMap(periphOpen());
		EXPECT_EQ(rd(c.offset), c.reset);
		Page p = page();
		uint32_t src = word(p, 0, 0x0000ABCD);
		testing::internal::CaptureStderr();
		start(block(p, 0, TI_COPY, src, 0x7E000000 + c.offset, 4, 0));
		simAdvance(0);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(simBusFault(), !c.is_register) << err;
		EXPECT_EQ(rd(c.offset), c.is_register ? 0x0000ABCDu : 0u);
		EXPECT_EQ(simRegWrites().size(), 3u);  // the engine's store is not the program's
	}
}

TEST_F(SimChip, PagesGetDistinctSeparateBusAddresses)
{
	std::set<uint32_t> seen;
	uint32_t prev = 0;
	for (int i = 0; i < 18; i++) {
		Page p = page();
		SCOPED_TRACE(i);
		EXPECT_EQ(p.bus % 4096, 0u);
		EXPECT_NE(p.bus, 0u);
		EXPECT_TRUE(p.bus + 4096 <= 0x7E000000u);
		EXPECT_TRUE(seen.insert(p.bus).second);
		if (i > 0) {
			EXPECT_NE(p.bus, prev + 4096) << "contiguous with the page before";
		}
		prev = p.bus;
		uint64_t entry = 0;
		ASSERT_EQ(periphPageEntry(p.w + 100, &entry), 0);
		EXPECT_EQ(entry, (1ull << 63) | (p.bus >> 12));
		EXPECT_EQ(simPageBusAddress(p.w + 8), p.bus + 32);
	}
}

TEST_F(SimChip, InjectedPageFaultsHitOnlyTheirPage)
{
	for (SimPageFault f : {SIM_PAGE_NO_ALLOC, SIM_PAGE_NO_LOCK, SIM_PAGE_NO_ENTRY,
			       SIM_PAGE_ZERO_FRAME, SIM_PAGE_NOT_PRESENT}) {
		SCOPED_TRACE(f);
		simReset();
		simInjectPageFault(1, f);
		for (int n = 0; n < 3; n++) {
			bool hit = n == 1;
			void *v = periphAllocPage();
			if (hit && f == SIM_PAGE_NO_ALLOC) {
				EXPECT_EQ(v, nullptr);
				continue;
			}
			ASSERT_NE(v, nullptr);
			errno = 0;
			int lock = periphLockPage(v);
			if (hit && f == SIM_PAGE_NO_LOCK) {
				EXPECT_EQ(lock, -1);
				EXPECT_EQ(errno, ENOMEM);
				continue;
			}
			EXPECT_EQ(lock, 0);
			uint64_t entry = 0xDEAD;
			int rc = periphPageEntry(v, &entry);
			uint64_t frame = simPageBusAddress(v) >> 12;
			if (hit && f == SIM_PAGE_NO_ENTRY) {
				EXPECT_EQ(rc, -1);
				EXPECT_EQ(errno, EIO);
			} else if (hit && f == SIM_PAGE_ZERO_FRAME) {
				EXPECT_EQ(rc, 0);
				EXPECT_EQ(entry, 0u);
			} else if (hit && f == SIM_PAGE_NOT_PRESENT) {
				EXPECT_EQ(rc, 0);
				EXPECT_EQ(entry, frame);
			} else {
				EXPECT_EQ(rc, 0);
				EXPECT_EQ(entry, (1ull << 63) | frame);
			}
		}
	}
}

TEST_F(SimChip, OpenAndMapFailOnRequest)
{
	simReset();
	simFailOpen(1);
	simFailMap(2);
	int fd0 = periphOpen();
	EXPECT_GE(fd0, 0);
	errno = 0;
	EXPECT_EQ(periphOpen(), -1);
	EXPECT_EQ(errno, EACCES);
	EXPECT_NE(periphMap(fd0), nullptr);
	EXPECT_EQ(periphMap(-1), nullptr);
	EXPECT_EQ(periphMap(fd0), nullptr);
	EXPECT_NE(periphMap(fd0), nullptr);
	EXPECT_EQ(simOpenCount(), 2);
	EXPECT_EQ(simMapCount(), 4);
}

std::vector<SimEvent> events;
void collect(const SimEvent *ev) { events.push_back(*ev); }

TEST_F(SimRing, EventSinkGetsStartCarrierDividersAndClock)
{
	events.clear();
	simSetEventSink(collect);
	wr(CM_GP0CTL, 0x5A000216);
	simAdvance(1e-6);
	start(a);  // A points at W1: that is the carrier
	simAdvance(9.6e-6);
	wr(CM_GP0CTL, 0x5A000206);
	simSetEventSink(nullptr);

	ASSERT_EQ(events.size(), 5u);
	EXPECT_EQ(events[0].kind, SIM_EV_CLOCK);
	EXPECT_EQ(events[0].value, 1u);
	EXPECT_EQ(events[1].kind, SIM_EV_DMA_START);
	EXPECT_EQ(events[1].value, 0x5A010E44u);
	EXPECT_NEAR(events[1].t, 1e-6, 1e-15);
	EXPECT_EQ(events[2].kind, SIM_EV_DIVIDER);
	EXPECT_NEAR(events[2].t, 4.2e-6, 1e-12);
	EXPECT_EQ(events[2].count, 1u);
	EXPECT_EQ(events[3].kind, SIM_EV_DIVIDER);
	EXPECT_EQ(events[3].value, 0x5A010E46u);
	EXPECT_EQ(events[4].kind, SIM_EV_CLOCK);
	EXPECT_EQ(events[4].value, 0u);
	EXPECT_TRUE(simDivWrites().empty());  // no log while a sink takes the events
	EXPECT_EQ(simDivWriteCount(), 2u);
}

struct DividerChange {
	double t;
	uint32_t word;
};
std::vector<DividerChange> changes;
void collectChange(void *, double t, uint32_t word) { changes.push_back(DividerChange{t, word}); }

TEST_F(SimRing, DividerSinkGetsTheChangesFromTheStartOn)
{
	events.clear();
	changes.clear();
	simSetEventSink(collect);
	SimClockSink sink{[](void *, const SimClockStart *) {}, collectChange, [](void *, double, bool) {}, nullptr, nullptr};
	ASSERT_TRUE(simAddClockSink(&sink));
	wr(CM_GP0CTL, 0x5A000216);
	wr(CM_GP0DIV, 0x5A010E44);  // before the start: not heard
	simAdvance(1e-6);
	start(a);
	simAdvance(19.3e-6);  // two laps: W1 (as before), W2, W1, W2
	wr(CM_GP0DIV, 0x5A010E44);  // a store by the program is heard too
	wr(CM_GP0DIV, 0x5A010E44);  // the same word again is no change
	simSetEventSink(nullptr);

	const DividerChange want[] = {
		{1e-6 + 9.6e-6, 0x5A010E46}, {1e-6 + 12.8e-6, 0x5A010E44},
		{1e-6 + 19.2e-6, 0x5A010E46}, {1e-6 + 19.3e-6, 0x5A010E44}};
	ASSERT_EQ(changes.size(), std::size(want));
	for (size_t i = 0; i < changes.size(); i++) {
		EXPECT_NEAR(changes[i].t, want[i].t, 1e-12) << i;
		EXPECT_EQ(changes[i].word, want[i].word) << i;
	}
	// The event sink has the rest only.
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[0].kind, SIM_EV_CLOCK);
	EXPECT_EQ(events[1].kind, SIM_EV_DMA_START);
	EXPECT_TRUE(simDivWrites().empty());
	EXPECT_EQ(simDivWriteCount(), 4u);
	EXPECT_EQ(rd(CM_GP0DIV), 0x5A010E44u);
}

// The control word: in the start's record, then each new word the clock takes (password right),
// before the edge it causes; a word without the password, or the same word again, is not heard.
// The clock runs (MASH 0) when the channel starts: that is the start.
TEST_F(SimRing, ControlSinkGetsTheWordsTheClockTakes)
{
	struct Heard {
		uint32_t atStart = 0;
		std::vector<uint32_t> words;
		std::vector<std::string> order;
	} heard;
	SimClockSink sink{
		[](void *ctx, const SimClockStart *s) { ((Heard *)ctx)->atStart = s->control; },
		[](void *, double, uint32_t) {},
		[](void *ctx, double, bool on) { ((Heard *)ctx)->order.push_back(on ? "on" : "off"); },
		[](void *ctx, double, uint32_t w) {
			((Heard *)ctx)->words.push_back(w);
			((Heard *)ctx)->order.push_back("ctl");
		},
		&heard,
	};
	ASSERT_TRUE(simAddClockSink(&sink));
	wr(CM_GP0CTL, 0x5A000016);  // before the start: not heard
	wr(CM_GP0DIV, 0x5A010E44);
	simAdvance(1e-6);
	start(a);
	wr(CM_GP0CTL, 0x5A000006);  // off
	wr(CM_GP0CTL, 0x5A000216);  // MASH 1 and the clock on
	wr(CM_GP0CTL, 0x5A000216);  // no change
	wr(CM_GP0CTL, 0x00000206);  // no password: the clock ignores it
	wr(CM_GP0CTL, 0x5A000206);  // off again, MASH 1 kept
	EXPECT_EQ(heard.atStart, 0x5A000016u);
	EXPECT_EQ(heard.words, (std::vector<uint32_t>{0x5A000006, 0x5A000216, 0x5A000206}));
	EXPECT_EQ(heard.order, (std::vector<std::string>{"ctl", "off", "ctl", "on", "ctl", "off"}));
}

// The transmission starts at the first moment the channel is ACTIVE while clock 0 runs: the
// channel started with the clock on (the carrier the first block's word, W1), or the clock
// enabled while the channel runs (the carrier the word CM_GP0DIV holds then). A ring run and
// reset while the clock is off, as zarn times the engine, is no start, nor the clock enabled with
// the channel idle.
std::vector<SimClockStart> starts;
TEST_F(SimRing, TheTransmissionStartsWithTheChannelActiveAndTheClockOn)
{
	enum Order { CLOCK_FIRST, CHANNEL_FIRST, RUN_AND_RESET_FIRST };
	struct Case {
		const char *what;
		Order order;
		double start_s;
		uint32_t carrier;
	} cases[] = {
		{"the clock on, then the channel", CLOCK_FIRST, 1e-6, 0x5A010E44},
		{"the channel, then the clock on", CHANNEL_FIRST, 2e-6, 0x5A010E40},
		{"a run and reset with the clock off, the clock on, then the channel", RUN_AND_RESET_FIRST, 4e-6,
		 0x5A010E44},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		events.clear();
		starts.clear();
		simSetEventSink(collect);
		SimClockSink sink{[](void *, const SimClockStart *s) { starts.push_back(*s); },
				  [](void *, double, uint32_t) {}, [](void *, double, bool) {}, nullptr, nullptr};
		ASSERT_TRUE(simAddClockSink(&sink));
		wr(CM_GP0DIV, 0x5A010E40);
		simAdvance(1e-6);
		switch (c.order) {
		case CLOCK_FIRST:
			wr(CM_GP0CTL, 0x5A000216);
			start(a);
			break;
		case CHANNEL_FIRST:
			start(a);
			simAdvance(1e-6);
			EXPECT_LT(simDmaStartTime(), 0.0);
			wr(CM_GP0CTL, 0x5A000216);
			break;
		case RUN_AND_RESET_FIRST:
			start(a);
			simAdvance(1e-6);
			wr(DMA0_CS, DMA_CS_RESET);
			simAdvance(1e-6);
			wr(CM_GP0CTL, 0x5A000216);
			simAdvance(1e-6);
			EXPECT_LT(simDmaStartTime(), 0.0);
			start(a);
			break;
		}
		simAdvance(20e-6);
		simSetEventSink(nullptr);
		EXPECT_NEAR(simDmaStartTime(), c.start_s, 1e-15);
		ASSERT_EQ(starts.size(), 1u);
		EXPECT_NEAR(starts[0].t, c.start_s, 1e-15);
		EXPECT_EQ(starts[0].carrier, c.carrier);
		EXPECT_TRUE(starts[0].enabled);
		auto at = std::find_if(events.begin(), events.end(), [](const SimEvent &e) { return e.kind == SIM_EV_DMA_START; });
		ASSERT_NE(at, events.end());
		EXPECT_EQ(at->value, c.carrier);
		EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const SimEvent &e) { return e.kind == SIM_EV_DMA_START; }), 1);
		// The clock's edge, when it is the start, comes before it.
		ASSERT_NE(at, events.begin());
		EXPECT_EQ(at[-1].kind, SIM_EV_CLOCK);
	}
}

// A signal that arrives while the chip is mid-update (here: raised from inside the engine) is held
// until the sleep is over, so that a handler that ends the process finds the chip consistent.
double handledAt = -1;
bool raised = false;
void onSignal(int) { handledAt = simNow(); }
void raiseOnFirstDivider(const SimEvent *ev)
{
	if (ev->kind == SIM_EV_DIVIDER && !raised) {
		raised = true;
		raise(SIGINT);
	}
}

TEST_F(SimRing, SignalWaitsForTheEndOfTheSleep)
{
	handledAt = -1;
	raised = false;
	void (*old)(int) = signal(SIGINT, onSignal);
	simSetEventSink(raiseOnFirstDivider);
	start(a);
	simAdvance(1e-3);
	simSetEventSink(nullptr);
	signal(SIGINT, old);
	EXPECT_TRUE(raised);
	EXPECT_NEAR(handledAt, 1e-3, 1e-12);  // not at the divider write, 3.2 us in
}

// A sleep holds no signals back itself (that would cost two system calls a sleep): a handler
// that asks periphHoldsSignal, as zarn's do, is told to wait inside the sleep and runs again at
// its end; outside a sleep it is never told so.
int askedHeld = 0;
void onSignalAsking(int sig)
{
	if (periphHoldsSignal(sig)) {
		askedHeld++;
		return;
	}
	handledAt = simNow();
}

TEST_F(SimRing, ZarnsHandlersWaitForTheEndOfTheSleep)
{
	handledAt = -1;
	raised = false;
	askedHeld = 0;
	void (*old)(int) = signal(SIGINT, onSignalAsking);
	simSetEventSink(raiseOnFirstDivider);
	start(a);
	periphSleepUs(1000);
	EXPECT_TRUE(raised);
	EXPECT_EQ(askedHeld, 1);
	EXPECT_NEAR(handledAt, 1e-3, 1e-12);  // not at the divider write, 3.2 us in
	raise(SIGINT);
	EXPECT_EQ(askedHeld, 1);
	EXPECT_NEAR(handledAt, 1e-3, 1e-12);
	simSetEventSink(nullptr);
	signal(SIGINT, old);
}

}  // namespace

namespace {

// Each chip's engine model (simEngineModel): a block of two 4-byte writes linked to itself,
// unpaced, repeats in the time published for its chip, jitter and all: a load and two transfers.
TEST(SimModels, EachEngineRepeatsATwoWriteBlockInItsChipsTime)
{
	const struct {
		const BcmChip *chip;
		double repeat_ns;
	} cases[] = {{&CHIP_BCM2835, 360}, {&CHIP_BCM2836, 440}, {&CHIP_BCM2837, 440}, {&CHIP_BCM2711, 550}};
	for (auto c : cases) {
		SCOPED_TRACE(c.chip->name);
		simResetAs(c.chip);
		simSetEngineTiming(simEngineModel(*c.chip));
		volatile uint32_t *win = periphMap(periphOpen());
		void *v = periphAllocPage();
		ASSERT_EQ(periphLockPage(v), 0);
		uint32_t *w = (uint32_t *)v;
		uint32_t bus = simPageBusAddress(v);
		w[0x200] = 0x5A010E45;
		const uint32_t cb[8] = {TI_COPY, bus + 0x800, BUS_GP0DIV, 8, 0, bus, 0, 0};
		memcpy(w, cb, sizeof cb);
		const int ch = c.chip->dmaChannel;
		periphWrite(win, dmaReg(ch, DMA_CS), DMA_CS_RESET);
		periphWrite(win, dmaReg(ch, DMA_CONBLK_AD), bus);
		periphWrite(win, dmaReg(ch, DMA_CS), 0x00FF0001);
		simAdvance(1e-3);
		double repeat_ns = 1e-3 / ((double)simDivWriteCount() / 2) * 1e9;
		EXPECT_NEAR(repeat_ns, c.repeat_ns, 0.01 * c.repeat_ns);
	}
	simReset();
}

// Each model from its record: the chip that the seam names, the PLLD and the oscillator behind the
// clocks, the RAM alias of the pages' bus addresses, the RAM that the engine reaches, the channel
// the engine runs and the lite channels' LITE bit.
TEST(SimModels, EachChipFromItsRecord)
{
	for (const BcmChip *chip : BCM_CHIPS) {
		SCOPED_TRACE(chip->name);
		simResetAs(chip);
		EXPECT_EQ(periphChip(), chip);
		volatile uint32_t *win = periphMap(periphOpen());
		ASSERT_NE(win, nullptr);
		EXPECT_EQ(simDividerHz(0x5A001000), chip->plldHz);  // divider 1
		EXPECT_DOUBLE_EQ(simDividerHz(0x5A003000), chip->plldHz / 3);

		// The PWM paced from the oscillator, then from PLLD divided to 250 MHz: 4 bytes a word,
		// a word every 32 cycles.
		const uint32_t ch = (uint32_t)chip->dmaChannel;
		void *v = periphAllocPage();
		ASSERT_NE(v, nullptr);
		ASSERT_EQ(periphLockPage(v), 0);
		uint32_t *w = (uint32_t *)v;
		uint32_t bus = simPageBusAddress(v);
		uint64_t entry = 0;
		ASSERT_EQ(periphPageEntry(v, &entry), 0);
		EXPECT_EQ(bus, (uint32_t)(entry << 12) + chip->ramBusAlias);
		EXPECT_LE((entry & ((1ull << 55) - 1)) + 1, chip->dmaRamBytes / 4096);
		w[0x200] = 0x5A010E45;
		w[0x201] = 0x5A010E46;
		// Blocks 0 to 3: paced 1000 bytes, copy, paced 1000 bytes, copy (the end).
		for (uint32_t k = 0; k < 2; k++) {
			uint32_t copyBus = bus + 32 * (2 * k + 1);
			uint32_t *cb = w + 16 * k;
			const uint32_t paced[8] = {TI_PACED, bus + 0x800, BUS_FIF1, 1000, 0, copyBus, 0, 0};
			const uint32_t copy[8] = {TI_COPY, bus + 0x800 + 4 * k, BUS_GP0DIV, 4, 0,
				k ? 0 : copyBus + 32, 0, 0};
			memcpy(cb, paced, sizeof paced);
			memcpy(cb + 8, copy, sizeof copy);
		}
		periphWrite(win, CM_PWMDIV, 0x5A001000);
		periphWrite(win, CM_PWMCTL, 0x5A000011);
		periphWrite(win, PWM_CTL, 0xFFFFFFFF);
		periphWrite(win, PWM_DMAC, 0x80000707);
		periphWrite(win, dmaReg(ch, DMA_CS), 0x80000000);
		periphWrite(win, dmaReg(ch, DMA_CONBLK_AD), bus);
		periphWrite(win, dmaReg(ch, DMA_CS), 0x00FF0001);
		EXPECT_EQ(periphRead(win, dmaReg(ch, DMA_CONBLK_AD)), bus);
		simAdvance(1000 * 32 / chip->oscHz / 4 + 1e-9);
		ASSERT_EQ(simDivWrites().size(), 1u);
		EXPECT_NEAR(simDivWrites()[0].t, 1000 * 32 / chip->oscHz / 4, 1e-11);
		periphWrite(win, CM_PWMDIV, 0x5A000000 | (uint32_t)(chip->plldHz / 250e6) << 12);
		periphWrite(win, CM_PWMCTL, 0x5A000016);
		double t = simNow();
		simAdvance(1e-3);
		ASSERT_EQ(simDivWrites().size(), 2u);
		EXPECT_EQ(simDivWrites()[1].value, 0x5A010E46u);
		EXPECT_NEAR(simDivWrites()[1].t - t, 1000 * 32e-9, 2e-9);
		EXPECT_FALSE(periphRead(win, dmaReg(ch, DMA_CS)) & DMA_CS_ACTIVE);  // the chain ended
		EXPECT_FALSE(simBusFault());

		for (uint32_t n = 0; n < 15; n++)
			EXPECT_EQ(periphRead(win, dmaReg((int)n, DMA_DEBUG)) & DMA_DEBUG_LITE,
				  (chip->liteDmaMask >> n & 1) ? DMA_DEBUG_LITE : 0u) << "channel " << n;

		// A page just past the RAM the DMA reaches: its frame says so, and the engine can't
		// read a block from it.
		simInjectPageFault(1, SIM_PAGE_OUT_OF_REACH);
		void *far = periphAllocPage();
		ASSERT_NE(far, nullptr);
		ASSERT_EQ(periphPageEntry(far, &entry), 0);
		EXPECT_EQ(entry, (1ull << 63) | chip->dmaRamBytes / 4096);
		uint32_t farBus = simPageBusAddress(far);
		memcpy(far, w + 24, 32);  // a copy block, the end of its chain
		periphWrite(win, dmaReg(ch, DMA_CS), 0x80000000);
		periphWrite(win, dmaReg(ch, DMA_CONBLK_AD), farBus);
		testing::internal::CaptureStderr();
		periphWrite(win, dmaReg(ch, DMA_CS), 0x00FF0001);
		std::string err = testing::internal::GetCapturedStderr();
		// (On the BCM2711, RAM past the first GiB has no bus address through the alias at all.)
		char line[160];
		snprintf(line, sizeof line, "sim: bus fault: DMA channel %u loads a control block from bus "
			 "address 0x%08X, ", ch, farBus);
		EXPECT_EQ(err.rfind(line, 0), 0u) << err;
		EXPECT_TRUE(simBusFault());
	}
	simReset();
}

}  // namespace
