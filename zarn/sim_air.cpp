// The receiver's discriminator: a SimAir record integrates clock 0's offset from the carrier into
// AIR samples, fed by hand (the tests) or attached to the chip (zarn-sim), which then begins it at
// the first start of the DMA channel and tells it of every divider change and clock edge. The
// integration itself is inline in sim_state.h, where the DMA engine's ring steps reach it.
#include "periph_sim.h"
#include "sim_state.h"

// AIR units per Hz of mean offset. A deviation of 0 makes any offset lie beyond full scale: the
// scale is infinite rather than a division by zero.
static double airScale(double dev_khz)
{
	return dev_khz == 0.0 ? INFINITY : 32767.0 / (dev_khz * 1000.0);
}

int16_t simAirValue(double mean_offset_hz, double dev_khz)
{
	if (dev_khz == 0.0)
		return airClip(mean_offset_hz * airScale(dev_khz));
	return airClip(mean_offset_hz / (dev_khz * 1000.0) * 32767.0);
}

void simAirBegin(SimAir *air, double t0, uint32_t carrier_word, uint32_t div_word, bool enabled,
		 double rate, double dev_khz, void (*put)(int16_t sample, void *ctx), void *ctx)
{
	air->t0 = t0;
	air->rate = rate;
	air->carrier_hz = dividerHz(carrier_word);
	air->scale = airScale(dev_khz);
	air->k = 0;
	air->period = 1.0 / rate;
	air->period_end = t0 + air->period;
	air->t_cur = t0;
	air->acc = 0.0;
	air->table_first = carrier_word - SIM_AIR_TABLE_WORDS / 2;
	for (uint32_t i = 0; i < SIM_AIR_TABLE_WORDS; i++)
		air->table_hz[i] = dividerHz(air->table_first + i);
	air->freq_hz = airWordHz(air, div_word);
	air->enabled = enabled;
	air->put = put;
	air->ctx = ctx;
	airOffset(air);
}

void simAirDivider(SimAir *air, double t, uint32_t div_word)
{
	airRunTo(air, t);
	air->freq_hz = airWordHz(air, div_word);
	airOffset(air);
}

void simAirClock(SimAir *air, double t, bool enabled)
{
	airRunTo(air, t);
	air->enabled = enabled;
	airOffset(air);
}

void simAirEnd(SimAir *air, double t)
{
	airRunTo(air, t);
}

void simAttachAir(SimAir *air, double rate, double dev_khz, void (*put)(int16_t sample, void *ctx),
		  void *ctx)
{
	sim.air = air;
	sim.air_rate = rate;
	sim.air_dev_khz = dev_khz;
	sim.air_put = put;
	sim.air_ctx = ctx;
	sim.air_begun = false;
}
