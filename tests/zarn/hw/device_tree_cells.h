// Device-tree cells for the tests of the chip's detection: 32-bit values written big-endian, as
// the kernel shows soc/ranges.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

inline std::string cells(std::initializer_list<uint32_t> values)
{
	std::string bytes;
	for (uint32_t v : values)
		for (int shift = 24; shift >= 0; shift -= 8)
			bytes += (char)(v >> shift);
	return bytes;
}
