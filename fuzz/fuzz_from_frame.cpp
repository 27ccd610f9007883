// Fuzz target: decoding received frames (the input is the frame), then the queries, a copy and a
// few address edits on the packet. A frame in the length limits is refused only when its address
// field fills it; a packet keeps the invariants, packs to the same length and rest, and decodes
// back to itself.
#include "fuzz_common.h"

#include "fcs_calc.h"

FUZZ_QUIET_STDOUT()

// Edits driven by the input's last bytes; each keeps the packet within the largest frame.
static void edit(struct ax25_packet *p, const uint8_t *ops, size_t n_ops)
{
	static const char *const ads[] = {"QZ5NEW-5", "qz6abcdefgh", "-15*", "", "BAD.ONE", "QZ7-16"};
	for (size_t i = 0; i < n_ops; i++) {
		const int op = ops[i] & 7, arg = ops[i] >> 3;
		const char *ad = ads[arg % 6];
		const int room = p->num_addr * 7 + p->the_rest_len + 7 <= AX25_MAX_PACKET_LEN;
		const int before = p->num_addr;
		switch (op) {
		case 0:
			if (p->num_addr > 0)
				ax25_set_h(p, arg % p->num_addr);
			break;
		case 1:
			if (p->num_addr > 0)
				ax25_set_ssid(p, arg % p->num_addr, arg);
			break;
		case 2:
			if (p->num_addr >= AX25_MIN_ADDRS && p->num_addr < AX25_MAX_ADDRS && room)
				ax25_insert_addr(p, AX25_REPEATER_1 + arg % (p->num_addr - 1), ad);
			break;
		case 3:
			ax25_remove_addr(p, AX25_REPEATER_1 + arg % 8);
			FUZZ_CHECK(p->num_addr == before || p->num_addr == before - 1);
			break;
		case 4:
			if (p->num_addr >= AX25_MIN_ADDRS)
				ax25_set_addr(p, arg % p->num_addr, ad);
			FUZZ_CHECK(p->num_addr == before);
			break;
		default:
			break;
		}
		if (p->num_addr >= AX25_MIN_ADDRS)
			fuzz_check_packet(p);
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const int len = size > 100000 ? 100000 : (int)size;
	const int live = fuzz_live_packets();

	struct ax25_packet *p = ax25_from_frame(data, len);
	if (p == NULL) {
		int first_end = 0;
		while (first_end < len && !(data[first_end] & 1))
			first_end++;
		const int whole_address_field = first_end + 1 == len && len % 7 == 0 && len / 7 >= 2 && len / 7 <= 10;
		FUZZ_CHECK(len < AX25_MIN_PACKET_LEN || len > AX25_MAX_PACKET_LEN || whole_address_field);
		FUZZ_CHECK(fuzz_live_packets() == live);
		return 0;
	}

	fuzz_check_packet(p);
	FUZZ_CHECK(p->num_addr * 7 + p->the_rest_len == len);
	FUZZ_CHECK(memcmp(p->the_rest, data + 7 * p->num_addr, (size_t)p->the_rest_len) == 0);

	unsigned char frame[AX25_MAX_PACKET_LEN];
	const int flen = ax25_pack(p, frame);
	FUZZ_CHECK(flen == len);
	if (p->num_addr == 0) {
		// Kept whole: packs to exactly what was received.
		FUZZ_CHECK(memcmp(frame, data, (size_t)len) == 0);
		FUZZ_CHECK(ax25_get_control(p) == -1 && ax25_get_pid(p) == -1 && ax25_get_dti(p) == ' ');
	} else {
		FUZZ_CHECK(memcmp(frame + 7 * p->num_addr, data + 7 * p->num_addr, (size_t)p->the_rest_len) == 0);
		FUZZ_CHECK(ax25_get_control(p) == data[7 * p->num_addr]);
	}
	fuzz_check_frame_round_trip(p, 6);
	FUZZ_CHECK(ax25_m_m_crc(p) == fcs_calc(frame, flen));

	struct ax25_packet *copy = ax25_dup(p);
	FUZZ_CHECK(copy != NULL && memcmp(copy, p, sizeof(*p)) == 0);

	const size_t n_ops = size > 4 ? 4 : size;
	edit(copy, data + size - n_ops, n_ops);
	if (copy->num_addr >= AX25_MIN_ADDRS)
		fuzz_check_frame_round_trip(copy, 6);

	// The edits went to the copy alone.
	unsigned char again[AX25_MAX_PACKET_LEN];
	FUZZ_CHECK(ax25_pack(p, again) == flen && memcmp(again, frame, (size_t)flen) == 0);

	ax25_delete(copy);
	ax25_delete(p);
	FUZZ_CHECK(fuzz_live_packets() == live);
	return 0;
}
