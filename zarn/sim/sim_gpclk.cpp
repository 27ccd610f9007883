// The edge-level model of general-purpose clock 0 (see sim_gpclk.h): the MASH stages cycle by
// cycle, their closed form over long stretches, and the effect of the control and divider words.
#include "sim_gpclk.h"

#include "bcm283x.h"
#include "fatal.h"

#include <cmath>

static constexpr uint32_t ACC_MASK = 4095;
// The longest stretch one closed-form step covers: keeps j (j + 1) (j + 2) within 64 bits.
static constexpr uint64_t JUMP_MAX = 1u << 20;

void simGpclkInit(SimGpclk *g, double plldHz)
{
	FATAL_ASSERT(plldHz > 0.0);
	*g = SimGpclk{};
	g->plldHz = plldHz;
}

uint64_t simGpclkTickAt(const SimGpclk *g, double tNs)
{
	if (!(tNs > 0.0))
		return 0;
	// A time meant to lie on a tick, but a rounding error past it, lands on that tick: within
	// 1e-4 ticks of one (0.2 ps at 500 MHz, under the chip's picosecond), it is taken as on it.
	// In double: its error stays under 1e-5 ticks up to 2^36 ns.
	double t = tNs * g->plldHz * 1e-9;
	double r = nearbyint(t);
	if (fabs(t - r) < 1e-4)
		return (uint64_t)r;
	return (uint64_t)ceil(t);
}

int simGpclkMash(const SimGpclk *g)
{
	return (int)((g->ctl & CM_CTL_MASH_MASK) >> 9);
}

uint32_t simGpclkDivi(const SimGpclk *g)
{
	return (g->div & CM_DIV_DIVI_MASK) >> 12;
}

uint32_t simGpclkDivf(const SimGpclk *g)
{
	return g->div & CM_DIV_DIVF_MASK;
}

uint32_t simGpclkMinDivi(int mash)
{
	static const uint32_t minimum[4] = {1, 2, 3, 5};
	return minimum[mash & 3];
}

static bool outputOn(const SimGpclk *g)
{
	return (g->ctl & CM_CTL_ENAB) && !(g->ctl & CM_CTL_KILL) && simGpclkDivi(g) != 0;
}

// After a write at tick: starts or stops the cycles.
static void applyWrite(SimGpclk *g, uint64_t tick)
{
	FATAL_ASSERT(!g->running || g->nextTick >= tick);
	bool on = outputOn(g);
	if (on && !g->running && g->nextTick < tick)
		g->nextTick = tick;
	g->running = on;
}

void simGpclkWriteCtl(SimGpclk *g, uint64_t tick, uint32_t word)
{
	if ((word & CM_PASSWD_MASK) != CM_PASSWD)
		return;
	g->ctl = word;
	applyWrite(g, tick);
}

void simGpclkWriteDiv(SimGpclk *g, uint64_t tick, uint32_t word)
{
	if ((word & CM_PASSWD_MASK) != CM_PASSWD)
		return;
	g->div = word;
	applyWrite(g, tick);
}

// The length of the next cycle, the stages stepped once.
static inline uint32_t stepCycle(SimGpclk *g, uint32_t divi, uint32_t divf, int mash)
{
	int64_t n = divi;
	if (mash >= 1) {
		uint32_t a1 = g->acc1 + divf;
		g->acc1 = a1 & ACC_MASK;
		n += a1 >> 12;
		if (mash >= 2) {
			uint32_t a2 = g->acc2 + g->acc1;
			g->acc2 = a2 & ACC_MASK;
			uint32_t c2 = a2 >> 12;
			n += (int64_t)c2 - g->c2Prev;
			g->c2Prev = c2;
			if (mash == 3) {
				uint32_t a3 = g->acc3 + g->acc2;
				g->acc3 = a3 & ACC_MASK;
				uint32_t c3 = a3 >> 12;
				n += (int64_t)c3 - 2 * (int64_t)g->c3Prev + g->c3Prev2;
				g->c3Prev2 = g->c3Prev;
				g->c3Prev = c3;
			}
		}
	}
	return n < 1 ? 1u : (uint32_t)n;
}

size_t simGpclkRun(SimGpclk *g, uint64_t endTick, SimGpclkCycle *out, size_t cap)
{
	if (!g->running)
		return 0;
	uint32_t divi = simGpclkDivi(g), divf = simGpclkDivf(g);
	int mash = simGpclkMash(g);
	bool below = divi < simGpclkMinDivi(mash);
	uint64_t t = g->nextTick;
	size_t k = 0;
	while (k < cap && t < endTick) {
		uint32_t n = stepCycle(g, divi, divf, mash);
		out[k].startTick = t;
		out[k].periodTicks = n;
		out[k].highTicks = n == 1 ? 1 : n / 2;
		t += n;
		g->ticks += n;
		k++;
	}
	g->nextTick = t;
	g->cycles += k;
	if (below)
		g->belowMinimum += k;
	return k;
}

// The accumulators after j cycles of the stages from (a1, a2, a3) with DIVF f: stage 1's residue
// is a1 + j f, stage 2's a2 plus the sum of stage 1's, stage 3's a3 plus the sum of stage 2's,
// all modulo 4096 (the carries take away multiples of 4096 only), j <= JUMP_MAX.
static inline void accAfter(uint64_t j, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t f,
			    uint32_t *r1, uint32_t *r2, uint32_t *r3)
{
	uint64_t t2 = j * (j + 1) / 2;
	uint64_t t3 = j * (j + 1) * (j + 2) / 6;
	*r1 = (uint32_t)((a1 + j * f) & ACC_MASK);
	*r2 = (uint32_t)((a2 + j * a1 + t2 * f) & ACC_MASK);
	*r3 = (uint32_t)((a3 + j * a2 + t2 * a1 + t3 * f) & ACC_MASK);
}

// Advances k cycles (2 <= k <= JUMP_MAX) of a running clock in closed form; returns their length.
// The length of the cycles telescopes: the sum of c1 is the overflow of a1 + k f, the sums of the
// differences of c2 and c3 are their ends minus their starts.
static uint64_t jump(SimGpclk *g, uint64_t k, uint32_t divi, uint32_t divf, int mash)
{
	uint64_t len = k * divi;
	if (mash == 0)
		return len;
	len += (g->acc1 + k * divf) >> 12;
	if (mash == 1) {
		g->acc1 = (uint32_t)((g->acc1 + k * divf) & ACC_MASK);
		return len;
	}
	uint32_t p1, p2, p3, q1, q2, q3, r1, r2, r3;
	accAfter(k - 2, g->acc1, g->acc2, g->acc3, divf, &p1, &p2, &p3);
	accAfter(k - 1, g->acc1, g->acc2, g->acc3, divf, &q1, &q2, &q3);
	accAfter(k, g->acc1, g->acc2, g->acc3, divf, &r1, &r2, &r3);
	uint32_t c2 = (q2 + r1) >> 12;
	int64_t d = (int64_t)c2 - g->c2Prev;
	g->c2Prev = c2;
	g->acc1 = r1;
	g->acc2 = r2;
	if (mash == 3) {
		uint32_t c3Before = (p3 + q2) >> 12;
		uint32_t c3 = (q3 + r2) >> 12;
		d += ((int64_t)c3 - c3Before) - ((int64_t)g->c3Prev - g->c3Prev2);
		g->c3Prev2 = c3Before;
		g->c3Prev = c3;
		g->acc3 = r3;
	}
	return (uint64_t)((int64_t)len + d);
}

uint64_t simGpclkSkip(SimGpclk *g, uint64_t endTick)
{
	if (!g->running)
		return 0;
	uint32_t divi = simGpclkDivi(g), divf = simGpclkDivf(g);
	int mash = simGpclkMash(g);
	uint64_t done = 0;
	// Stages 0 and 1 in one step: cycle j starts floor((j M + a) / 4096) ticks on, M = 4096 DIVI
	// + DIVF (DIVI alone without noise shaping) and a stage 1's accumulator, so the cycles that
	// start before the end are the k = ceil((4096 left - a) / M) first.
	if (mash <= 1 && divi >= simGpclkMinDivi(mash) && divi >= 1) {
		if (g->nextTick >= endTick)
			return 0;
		uint64_t a = mash == 0 ? 0 : g->acc1, M = 4096ull * divi + (mash == 0 ? 0 : divf);
		uint64_t k = (4096ull * (endTick - g->nextTick) - a + M - 1) / M;
		uint64_t len = (k * M + a) >> 12;
		if (mash == 1)
			g->acc1 = (uint32_t)((a + k * divf) & ACC_MASK);
		g->nextTick += len;
		g->ticks += len;
		g->cycles += k;
		return k;
	}
	// In closed form while far from the end: the length of k cycles differs from k times the mean
	// by at most 4 ticks (the carries' sums telescope).
	// Below the stage's minimum DIVI a cycle may be clamped to one tick: step there.
	if (divi >= simGpclkMinDivi(mash)) {
		uint64_t mean4096 = 4096ull * divi + (mash == 0 ? 0 : divf);
		while (g->nextTick < endTick) {
			uint64_t left = endTick - g->nextTick;
			// k mean lengths within left - 5 ticks: the k-th cycle starts at most 4 ticks past
			// (k - 1) means, before the end.
			if (left <= 5)
				break;
			uint64_t k = (left - 5) * 4096 / mean4096;
			if (k < 2)
				break;
			if (k > JUMP_MAX)
				k = JUMP_MAX;
			uint64_t len = jump(g, k, divi, divf, mash);
			g->nextTick += len;
			g->ticks += len;
			g->cycles += k;
			done += k;
		}
	}
	SimGpclkCycle buf[64];
	size_t n;
	do {
		n = simGpclkRun(g, endTick, buf, 64);
		done += n;
	} while (n == 64);
	return done;
}
