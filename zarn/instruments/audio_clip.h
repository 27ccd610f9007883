// A receiver's reading, already scaled to full scale 32767, as a 16-bit sample: rounded half away
// from zero, clipped to +-32767 (never -32768, so that the scale is symmetric), 0 for NaN. Shared
// by the AIR receiver and the modelled radio.
#pragma once

#include <cmath>
#include <cstdint>

inline int16_t audioClip(double v)
{
	if (std::isnan(v))
		return 0;
	if (v >= 32767.0)
		return 32767;
	if (v <= -32767.0)
		return -32767;
	return (int16_t)(v >= 0.0 ? (int)(v + 0.5) : -(int)(0.5 - v));
}
