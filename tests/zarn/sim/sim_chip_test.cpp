// The simulated chip driven by hand: small control-block chains written straight into its pages,
// the PWM pacing, CONBLK_AD, reset, bus faults, the clock manager's password, the logs and the
// page faults that tests of the set-up inject.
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
// slots apart; else that slot is lost.
TEST_F(SimChip, TimedEngineFeedsTheFifoUntilAGapStarvesIt)
{
	struct Case {
		const char *what;
		SimEngineTiming timing;
		double first_ns, apart_ns;
		uint64_t lost;
	} cases[] = {
		// First word at 250 ns, slot 2; last asked at slot 2 + 99 - 7 = 94: 12032 + 50, + 250.
		{"estimate", {200, 50, 16, 0}, 12332, 50 * 128, 0},
		// First word at 500 ns, slot 4; last asked at slot 96: 12288 + 50 + 500. The second
		// block's first word at 13338 ns misses slot 104 (13312 ns).
		{"starved", {450, 50, 16, 0}, 12838, 51 * 128, 1},
		// A threshold of 16 (the depth) bridges that gap: last asked at slot 4 + 99 - 16 = 87.
		{"deeper threshold", {450, 50, 16, 16}, 87 * 128 + 50 + 500, 50 * 128, 0},
		// A threshold above the depth is held to the depth.
		{"threshold above the depth", {450, 50, 16, 40}, 87 * 128 + 50 + 500, 50 * 128, 0},
		// Transfers slower than the slots: the words leave as written, at slots 2 (256 ns) to 157
		// (20096 ns, the first at or after the block's end at 20000 ns), 56 slots empty between;
		// the second block's from 160 (20400 ns) to 236 (30208 ns after its end at 30200 ns).
		{"transfers slower than the slots", {0, 200, 16, 0}, 20200, 10200, 56 + 27},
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
		EXPECT_FALSE(active());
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
	SimClockSink sink{[](void *, const SimClockStart *) {}, collectChange, [](void *, double, bool) {}, nullptr};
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
