// zarn's per-sample signal chain: from one input sample to the step around the carrier and the
// share of the sample period on the upper neighbour. No state of its own: the caller keeps the
// ChainState, and the parameters are the globals that zarnMain fills from the settings.
#include "zarn_chain.h"

#include "zarn_settings.h"

#include <cmath>

// The limits of the step as the chain clamps the wanted divider offset d.
static constexpr float D_MIN = (float)STEP_MIN;
static constexpr float D_MAX = (float)STEP_MAX;

int samplePeriodBytes(float rate)
{
	// 22500 x 1388.889 is about 31.25 million, the bytes a second that the paced delay blocks move:
	// the PWM clock (250 MHz on every chip) takes 32 cycles to send each 4-byte word of its FIFO.
	// The pacer's rate over those 7812500 words a second is 1 on every chip of the family.
	return (int)(22500.0 / (double)rate * 1388.889 * (ringPacingWordHz() / 7812500.0));
}

ChainState chainStart(void)
{
	return ChainState{0.0f, ToneSampling};
}

ChainOut chainSample(int16_t s, float rate, int P, ChainState *st)
{
	float a = ((1.0f - ToneLev) * (float)s) / 32767.0f;
	// Without a tone its term is a zero (of either sign) whenever the phase is finite, and a zero
	// added to a leaves it as it is: a is never -0, as 1 - ToneLev is then 1. The sine is skipped.
	float x = a;
	if (ToneLev != 0.0f || !std::isfinite(st->c))
		x = a + (float)((double)ToneLev * sin((double)st->c * 6.2831853071));
	float k = ((float)PreEmph * rate) / 1000000.0f;
	float y = (st->xPrev - x) / (1.0f - k) + x;
	float d = y * Deviation;
	// Keep both neighbour words inside the table; NaN stays on the carrier.
	if (d != d)
		d = 0.0f;
	else if (d > D_MAX)
		d = D_MAX;
	else if (d < D_MIN)
		d = D_MIN;
	// Halves away from zero, as round() does: for a float within the clamp, d + 0.5 (d - 0.5 below
	// zero) in double precision is exact, or for a tiny d lies between 0.5 and 1 (or -1 and
	// -0.5), so truncating it gives round(d) for every such float.
	double dd = (double)d;
	int n = (int)(dd < 0.0 ? dd - 0.5 : dd + 0.5);
	float q = (d - (float)n) / 2.0f + 0.5f;
	uint32_t m = (uint32_t)((float)P * q);

	st->xPrev = x;
	if (st->c < 1.0f)
		st->c = st->c + ToneSampling;
	else
		st->c = ToneSampling;
	return ChainOut{n, m};
}
