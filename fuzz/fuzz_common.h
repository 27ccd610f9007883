// Shared by the packet-object fuzz targets: the invariants every packet keeps, and the
// creation-count balance (the check itself is in fuzz_check.h).
#pragma once

#include "ax25_pad.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

inline int fuzz_live_packets()
{
	int n, d;
	ax25_get_counts(&n, &d);
	return n - d;
}

// What holds for any packet the module hands out.
inline void fuzz_check_packet(struct ax25_packet *p)
{
	FUZZ_CHECK(p->magic1 == 0x41583235 && p->magic2 == 0x41583235);
	FUZZ_CHECK(p->num_addr == 0 || (p->num_addr >= AX25_MIN_ADDRS && p->num_addr <= AX25_MAX_ADDRS));
	for (int n = 0; n < p->num_addr; n++) {
		FUZZ_CHECK(memchr(p->addrs[n], '\0', AX25_MAX_ADDR_LEN) != NULL);
		FUZZ_CHECK((p->ssid_bits[n] & SSID_LAST_MASK) == 0);
	}
	FUZZ_CHECK(p->the_rest_len >= 1 && p->num_addr * 7 + p->the_rest_len <= AX25_MAX_PACKET_LEN);
	FUZZ_CHECK(p->the_rest[p->the_rest_len] == '\0');

	unsigned char *info;
	int info_len = ax25_get_info(p, &info);
	FUZZ_CHECK(info_len >= 0 && info >= p->the_rest && info + info_len == p->the_rest + p->the_rest_len);
	FUZZ_CHECK(info[info_len] == '\0');

	int heard = ax25_get_heard(p);
	FUZZ_CHECK(heard == AX25_SOURCE || (heard >= AX25_REPEATER_1 && heard < p->num_addr));
	int fnr = ax25_get_first_not_repeated(p);
	FUZZ_CHECK(fnr == -1 || (fnr >= AX25_REPEATER_1 && fnr < p->num_addr && !ax25_get_h(p, fnr)));

	char *addrs = (char *)malloc(152); // the largest address text exactly: overflow is a finding
	ax25_format_addrs(p, addrs);
	FUZZ_CHECK(p->num_addr != 0 || addrs[0] == '\0');
	free(addrs);
}

// Packs, decodes the frame and packs again: the same addresses, rest and bytes come back.
inline void fuzz_check_frame_round_trip(struct ax25_packet *p, int call_len)
{
	unsigned char frame[AX25_MAX_PACKET_LEN];
	int len = ax25_pack(p, frame);
	FUZZ_CHECK(len == p->num_addr * 7 + p->the_rest_len && len <= AX25_MAX_PACKET_LEN);

	struct ax25_packet *q = ax25_from_frame(frame, len);
	FUZZ_CHECK(q != NULL);
	FUZZ_CHECK(q->num_addr == p->num_addr);
	for (int n = 0; n < p->num_addr; n++) {
		FUZZ_CHECK(strncmp(q->addrs[n], p->addrs[n], (size_t)call_len) == 0);
		FUZZ_CHECK(q->ssid_bits[n] == p->ssid_bits[n]);
	}
	FUZZ_CHECK(q->the_rest_len == p->the_rest_len);
	FUZZ_CHECK(memcmp(q->the_rest, p->the_rest, (size_t)p->the_rest_len) == 0);

	unsigned char again[AX25_MAX_PACKET_LEN];
	FUZZ_CHECK(ax25_pack(q, again) == len && memcmp(frame, again, (size_t)len) == 0);
	ax25_delete(q);
}
