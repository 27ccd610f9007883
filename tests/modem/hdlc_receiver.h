// A small HDLC receiver for the modem tests, written from the line format alone: NRZI decoding,
// flag detection, zero-bit removal and a bitwise frame check sequence, so that it shares no code
// with the sender it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bitwise CRC-16 of HDLC: reflected polynomial 0x8408, preset 0xFFFF, result complemented.
inline unsigned bitwise_fcs(const unsigned char *p, size_t n)
{
	unsigned r = 0xffff;
	for (size_t i = 0; i < n; i++) {
		r ^= p[i];
		for (int k = 0; k < 8; k++)
			r = (r & 1) ? (r >> 1) ^ 0x8408 : r >> 1;
	}
	return r ^ 0xffff;
}

// A 1 is no change of level, a 0 a change; start is the level before the first one given.
inline std::vector<int> nrzi_decode(const std::vector<int> &levels, int start)
{
	std::vector<int> bits;
	int prev = start;
	for (int l : levels) {
		bits.push_back(l == prev ? 1 : 0);
		prev = l;
	}
	return bits;
}

struct received_frame {
	std::vector<unsigned char> bytes; // frame and FCS, as on the line
	bool whole_bytes;                  // the bits between the flags made whole bytes
	bool fcs_ok;                       // the last two bytes are the FCS of the rest, low byte first
};

// Every frame between two flags. Six 1 bits and a 0 are a flag; five 1 bits and a 0 lose the 0;
// seven 1 bits abort the frame.
inline std::vector<received_frame> hdlc_receive(const std::vector<int> &bits)
{
	std::vector<received_frame> frames;
	std::vector<int> buf;
	bool in_frame = false;
	int ones = 0;
	for (int b : bits) {
		if (b == 1) {
			if (++ones == 7) {
				in_frame = false;
				buf.clear();
			}
			continue;
		}
		if (ones == 6) {
			if (!buf.empty())
				buf.pop_back(); // the flag's own leading 0
			if (in_frame && !buf.empty()) {
				received_frame f;
				f.whole_bytes = buf.size() % 8 == 0;
				for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
					int v = 0;
					for (int k = 0; k < 8; k++)
						v |= buf[i + k] << k;
					f.bytes.push_back((unsigned char)v);
				}
				size_t n = f.bytes.size();
				f.fcs_ok = n >= 2 && bitwise_fcs(f.bytes.data(), n - 2) ==
							     (unsigned)(f.bytes[n - 2] | f.bytes[n - 1] << 8);
				frames.push_back(f);
			}
			buf.clear();
			in_frame = true;
		} else if (ones < 7) {
			buf.insert(buf.end(), ones, 1);
			if (ones != 5)
				buf.push_back(0);
		}
		ones = 0;
	}
	return frames;
}
