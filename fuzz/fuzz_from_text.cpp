// Fuzz target: the monitor-text parser. The first byte picks the mode (bit 0: strict), the rest is
// the text. A parsed packet keeps the invariants, packs and decodes back, its address text
// re-parses to the same addresses, and strict acceptance implies the same packet leniently.
#include "fuzz_common.h"

#include <string>

FUZZ_QUIET_STDOUT()

// Address text "SRC>DEST,DIGI*:" of p parsed again gives the same address bytes; only when every
// station text is non-empty, since the parser skips empty tokens.
static void check_addrs_reparse(struct ax25_packet *p, int strict)
{
	char addrs[152];
	ax25_format_addrs(p, addrs);
	for (int n = 0; n < p->num_addr; n++) {
		char station[15];
		ax25_get_addr_with_ssid(p, n, station);
		if (station[0] == '\0')
			return;
	}
	struct ax25_packet *q = ax25_from_text(addrs, strict);
	FUZZ_CHECK(q != NULL);
	FUZZ_CHECK(q->num_addr == p->num_addr);
	for (int n = 0; n < p->num_addr; n++) {
		FUZZ_CHECK(strcmp(q->addrs[n], p->addrs[n]) == 0);
		FUZZ_CHECK(q->ssid_bits[n] == p->ssid_bits[n]);
	}
	FUZZ_CHECK(q->the_rest_len == 2);
	ax25_delete(q);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const int strict = data[0] & 1;
	const std::string text((const char *)data + 1, size - 1); // NUL-terminated by c_str()
	const int live = fuzz_live_packets();

	struct ax25_packet *p = ax25_from_text(text.c_str(), strict);
	if (p != NULL) {
		fuzz_check_packet(p);
		FUZZ_CHECK(p->num_addr >= AX25_MIN_ADDRS);
		FUZZ_CHECK(p->the_rest[0] == 0x03 && p->the_rest[1] == 0xF0);
		FUZZ_CHECK(p->the_rest_len >= 2 && p->the_rest_len <= 2 + AX25_MAX_INFO_LEN);
		FUZZ_CHECK(strlen((const char *)p->the_rest + 2) == (size_t)p->the_rest_len - 2);
		for (int n = 0; n < p->num_addr; n++) {
			FUZZ_CHECK(strlen(p->addrs[n]) <= (strict ? 6u : 11u));
			FUZZ_CHECK((p->ssid_bits[n] & SSID_RR_MASK) == SSID_RR_MASK);
			// H bits: the repeaters up to the marked one, none after it
			if (n > AX25_REPEATER_1 && ax25_get_h(p, n))
				FUZZ_CHECK(ax25_get_h(p, n - 1));
		}
		FUZZ_CHECK((p->ssid_bits[0] & SSID_H_MASK) && (p->ssid_bits[1] & SSID_H_MASK));

		fuzz_check_frame_round_trip(p, 6);
		check_addrs_reparse(p, strict);

		struct ax25_packet *copy = ax25_dup(p);
		FUZZ_CHECK(copy != NULL && memcmp(copy, p, sizeof(*p)) == 0);
		FUZZ_CHECK(ax25_dedupe_crc(copy) == ax25_dedupe_crc(p));
		ax25_delete(copy);
	}

	if (strict) {
		struct ax25_packet *lenient = ax25_from_text(text.c_str(), 0);
		if (p != NULL) {
			FUZZ_CHECK(lenient != NULL);
			FUZZ_CHECK(memcmp(lenient, p, sizeof(*p)) == 0);
		}
		if (lenient != NULL)
			ax25_delete(lenient);
	}
	if (p != NULL)
		ax25_delete(p);

	FUZZ_CHECK(fuzz_live_packets() == live);
	return 0;
}
