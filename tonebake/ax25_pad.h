// The AX.25 packet object: the packet record, the monitor-text parser, frame packing and queries,
// frame decoding, copying, address editing and packet checksums.
#pragma once

#define AX25_MAX_ADDRS 10      // destination, source and up to 8 repeaters
#define AX25_MIN_ADDRS 2
#define AX25_MAX_ADDR_LEN 12   // call sign of up to 11 characters and the NUL
// Text of one station, "CALL-15": a call of up to 11 characters, "-" and a two-digit SSID, the NUL.
#define AX25_STATION_TEXT_SIZE 15
// Text of the whole address field, "SRC>DEST,DIGI1,...,DIGI8*:": ten stations of up to 14
// characters, nine separators, the star, the colon and the NUL.
#define AX25_ADDRS_TEXT_SIZE 152
#define AX25_MAX_INFO_LEN 2048
#define AX25_MAX_PACKET_LEN (AX25_MAX_ADDRS * 7 + 2 + 3 + AX25_MAX_INFO_LEN) // 2123
#define AX25_MIN_PACKET_LEN (2 * 7 + 1)                                     // 15

#define AX25_DESTINATION 0
#define AX25_SOURCE 1
#define AX25_REPEATER_1 2

// The SSID byte, the seventh byte of each address in a frame (ssid_bits holds it without bit 0):
//
//     7     6     5     4     3     2     1     0
//  +-----+-----+-----+-----+-----+-----+-----+-----+
//  | H/C |  R  |  R  |      SSID, 0 to 15    |last |
//  +-----+-----+-----+-----+-----+-----+-----+-----+
//
// H/C: in a repeater's address "has been repeated" (H), in the destination's and the source's the
// command/response bit (C), which the text parser sets in both; R R: reserved, 1 in every address
// the parser makes; last: set in the last address of the field only (ax25_pack puts it there).
#define SSID_H_MASK 0x80
#define SSID_RR_MASK 0x60
#define SSID_SSID_MASK 0x1E
#define SSID_SSID_SHIFT 1
#define SSID_LAST_MASK 0x01

struct ax25_packet {
	int magic1;
	struct ax25_packet *nextp;
	int num_addr;
	char addrs[AX25_MAX_ADDRS][AX25_MAX_ADDR_LEN];
	unsigned char ssid_bits[AX25_MAX_ADDRS];
	int the_rest_len;
	// control, PID, information: a frame kept whole (num_addr 0) may fill all of it; plus the NUL
	unsigned char the_rest[AX25_MAX_PACKET_LEN + 1];
	int magic2;
};

// Creation, parsing, deletion.
struct ax25_packet *ax25_from_text(const char *monitor, int strict);
int ax25_parse_addr(const char *in_addr, int strict, char *out_addr, int *out_ssid, int *out_heard);
void ax25_delete(struct ax25_packet *this_p);

// Packing and queries.
int ax25_pack(struct ax25_packet *this_p, unsigned char result[AX25_MAX_PACKET_LEN]);
int ax25_get_num_addr(struct ax25_packet *this_p);
int ax25_get_num_repeaters(struct ax25_packet *this_p);
// station: AX25_STATION_TEXT_SIZE bytes.
void ax25_get_addr_with_ssid(struct ax25_packet *this_p, int n, char *station);
int ax25_get_ssid(struct ax25_packet *this_p, int n);
int ax25_get_h(struct ax25_packet *this_p, int n);
int ax25_get_heard(struct ax25_packet *this_p);
int ax25_get_first_not_repeated(struct ax25_packet *this_p);
int ax25_get_info(struct ax25_packet *this_p, unsigned char **paddr);
int ax25_get_control(struct ax25_packet *this_p);
int ax25_get_pid(struct ax25_packet *this_p);
int ax25_get_dti(struct ax25_packet *this_p);
int ax25_is_aprs(struct ax25_packet *this_p);
void ax25_set_nextp(struct ax25_packet *this_p, struct ax25_packet *next_p);
struct ax25_packet *ax25_get_nextp(struct ax25_packet *this_p);
// result: AX25_ADDRS_TEXT_SIZE bytes.
void ax25_format_addrs(struct ax25_packet *this_p, char *result);
void ax25_safe_print(const char *pstr, int len, int escape_high);

// Received frames, copies, address editing, checksums.
struct ax25_packet *ax25_from_frame(const unsigned char *fbuf, int flen);
struct ax25_packet *ax25_dup(struct ax25_packet *copy_from);
void ax25_set_addr(struct ax25_packet *this_p, int n, const char *ad);
void ax25_insert_addr(struct ax25_packet *this_p, int n, const char *ad);
void ax25_remove_addr(struct ax25_packet *this_p, int n);
void ax25_set_ssid(struct ax25_packet *this_p, int n, int ssid);
void ax25_set_h(struct ax25_packet *this_p, int n);
struct ax25_packet *ax25_unwrap_third_party(struct ax25_packet *this_p);
unsigned short ax25_dedupe_crc(struct ax25_packet *this_p);
unsigned short ax25_m_m_crc(struct ax25_packet *this_p);

// Packets created and deleted so far in this process (for leak checks by callers and tests).
void ax25_get_counts(int *new_count, int *delete_count);
