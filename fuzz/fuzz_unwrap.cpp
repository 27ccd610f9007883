// Fuzz target: the packet carried in another's information. The input follows "}" in the
// information of a received frame; the inner packet is what the lenient text parser makes of it,
// it keeps the invariants and packs and decodes back, and the outer packet is left unchanged.
#include "fuzz_common.h"

#include <string>

FUZZ_QUIET_STDOUT()

// QZ9XYZ <- QZ1ABC, UI frame, no layer 3, data type '}'.
//   | dest 7 bytes | src 7 bytes (last) | 0x03 | 0xF0 | '}' | inner text ... |
static const uint8_t header[] = {0xA2, 0xB4, 0x72, 0xB0, 0xB2, 0xB4, 0xE0, 0xA2, 0xB4, 0x62,
								 0x82, 0x84, 0x86, 0xE1, 0x03, 0xF0, '}'};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t frame[AX25_MAX_PACKET_LEN];
	const size_t room = sizeof(frame) - sizeof(header);
	const size_t n = size < room ? size : room;
	memcpy(frame, header, sizeof(header));
	memcpy(frame + sizeof(header), data, n);
	const int flen = (int)(sizeof(header) + n);
	const int live = fuzz_live_packets();

	struct ax25_packet *outer = ax25_from_frame(frame, flen);
	FUZZ_CHECK(outer != NULL && outer->num_addr == 2 && ax25_get_dti(outer) == '}');

	struct ax25_packet *inner = ax25_unwrap_third_party(outer);

	// The same text handed straight to the parser: the information after '}' up to its first NUL.
	const char *after_brace = (const char *)frame + sizeof(header);
	const std::string text(after_brace, strnlen(after_brace, n));
	struct ax25_packet *direct = ax25_from_text(text.c_str(), 0);
	FUZZ_CHECK((inner == NULL) == (direct == NULL));

	if (inner != NULL) {
		FUZZ_CHECK(memcmp(inner, direct, sizeof(*inner)) == 0);
		fuzz_check_packet(inner);
		FUZZ_CHECK(inner->num_addr >= AX25_MIN_ADDRS);
		FUZZ_CHECK(inner->the_rest[0] == 0x03 && inner->the_rest[1] == 0xF0);
		fuzz_check_frame_round_trip(inner, 6);

		// A third party inside the third party unwraps in turn, or is refused with a message.
		if (ax25_get_dti(inner) == '}') {
			struct ax25_packet *inner2 = ax25_unwrap_third_party(inner);
			if (inner2 != NULL) {
				fuzz_check_packet(inner2);
				ax25_delete(inner2);
			}
		}
		ax25_delete(inner);
		ax25_delete(direct);
	}

	uint8_t again[AX25_MAX_PACKET_LEN];
	FUZZ_CHECK(ax25_pack(outer, again) == flen && memcmp(again, frame, (size_t)flen) == 0);
	ax25_delete(outer);
	FUZZ_CHECK(fuzz_live_packets() == live);
	return 0;
}
