// Helpers of the packet-object tests: owning handles, captured console output, frame bytes and a
// field-by-field comparison of two packets.
#pragma once

#include "ax25_pad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

inline const std::string RED = "\033[1;31m\033[1;47m";

struct packet_deleter {
	void operator()(ax25_packet *p) const { ax25_delete(p); }
};
using packet_ptr = std::unique_ptr<ax25_packet, packet_deleter>;

// Runs f with standard output captured and returns everything it printed.
template <class F> std::string output_of(F f)
{
	testing::internal::CaptureStdout();
	f();
	fflush(stdout);
	return testing::internal::GetCapturedStdout();
}

// Parses while capturing what the parser prints.
inline packet_ptr parse(const std::string &text, int strict, std::string *out = nullptr)
{
	ax25_packet *p = nullptr;
	std::string printed = output_of([&] { p = ax25_from_text(text.c_str(), strict); });
	if (out)
		*out = printed;
	return packet_ptr(p);
}

inline packet_ptr decode(const std::vector<unsigned char> &frame, std::string *out = nullptr)
{
	ax25_packet *p = nullptr;
	std::string printed = output_of([&] { p = ax25_from_frame(frame.data(), (int)frame.size()); });
	if (out)
		*out = printed;
	return packet_ptr(p);
}

inline std::vector<unsigned char> pack(ax25_packet *p)
{
	std::vector<unsigned char> frame(AX25_MAX_PACKET_LEN);
	frame.resize((size_t)ax25_pack(p, frame.data()));
	return frame;
}

inline std::string info_of(ax25_packet *p)
{
	unsigned char *info;
	int len = ax25_get_info(p, &info);
	return std::string((const char *)info, (size_t)len);
}

// The packet as monitor text: address part and information.
inline std::string monitor_of(ax25_packet *p)
{
	char addrs[AX25_ADDRS_TEXT_SIZE];
	ax25_format_addrs(p, addrs);
	return addrs + info_of(p);
}

inline std::vector<unsigned char> bytes(std::initializer_list<int> list)
{
	std::vector<unsigned char> v;
	for (int b : list)
		v.push_back((unsigned char)b);
	return v;
}

inline std::vector<unsigned char> operator+(std::vector<unsigned char> a, const std::string &s)
{
	a.insert(a.end(), s.begin(), s.end());
	return a;
}

inline int live_packets()
{
	int n, d;
	ax25_get_counts(&n, &d);
	return n - d;
}

// Equal in every field that a packet carries: addresses in use, the rest and its NUL, the link.
inline void expect_same_packet(const ax25_packet *a, const ax25_packet *b)
{
	ASSERT_EQ(a->num_addr, b->num_addr);
	for (int n = 0; n < a->num_addr; n++) {
		EXPECT_STREQ(a->addrs[n], b->addrs[n]) << "slot " << n;
		EXPECT_EQ(a->ssid_bits[n], b->ssid_bits[n]) << "slot " << n;
	}
	ASSERT_EQ(a->the_rest_len, b->the_rest_len);
	EXPECT_EQ(0, memcmp(a->the_rest, b->the_rest, (size_t)a->the_rest_len + 1));
	EXPECT_EQ(a->nextp, b->nextp);
}
