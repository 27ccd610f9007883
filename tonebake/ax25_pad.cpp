// The AX.25 packet object: packet records on the heap (guard words, creation and deletion counts),
// the monitor-text parser with its escape pattern, frame packing, queries, frame decoding, copying,
// address editing and checksums. State: new_count, delete_count, first_time, unhex_re.
#include "ax25_pad.h"

#include "fatal.h"
#include "fcs_calc.h"
#include "textcolor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>

// The text sizes of the header, from the address limits.
static_assert(AX25_STATION_TEXT_SIZE == (AX25_MAX_ADDR_LEN - 1) + 3 + 1, "a call, \"-15\", the NUL");
static_assert(AX25_ADDRS_TEXT_SIZE ==
		      AX25_MAX_ADDRS * (AX25_STATION_TEXT_SIZE - 1) + (AX25_MAX_ADDRS - 1) + 1 + 1 + 1,
	      "the stations, the separators, the star, the colon, the NUL");

static int new_count = 0;
static int delete_count = 0;
static int first_time = 1;
static regex_t unhex_re;
static int unhex_ok = 0;

// Through a volatile pointer so that the zero fill before release is never optimised away.
static void *(*volatile zero_fill)(void *, int, size_t) = memset;

// The guard test that opens every operation on an existing packet.
#define AX25_GUARD()                                                                               \
	do {                                                                                           \
		FATAL_ASSERT(this_p->magic1 == 0x41583235);                                                   \
		FATAL_ASSERT(this_p->magic2 == 0x41583235);                                                   \
	} while (0)

static int is_alnum(int ch)
{
	return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

static int hex_value(int ch)
{
	if (ch >= '0' && ch <= '9')
		return ch - '0';
	if (ch >= 'a' && ch <= 'f')
		return ch - 'a' + 10;
	return ch - 'A' + 10;
}

// Counts the creation, warns of a leak, and returns a zero-filled record with its guard words set;
// null (with a message, the count taken back) if no memory can be had.
static struct ax25_packet *ax25_new(void)
{
	new_count++;
	if (new_count > delete_count + 100) {
		text_color_set(TEXT_COLOR_RED);
		con_printf("Memory leak for packet objects.  new=%d, delete=%d\n", new_count, delete_count);
	}

	struct ax25_packet *this_p = (struct ax25_packet *)calloc(1, sizeof(struct ax25_packet));
	if (this_p == NULL) {
		new_count--;
		text_color_set(TEXT_COLOR_RED);
		con_printf("Out of memory for a packet object.\n");
		return NULL;
	}
	this_p->magic1 = 0x41583235;
	this_p->magic2 = 0x41583235;
	return this_p;
}

void ax25_delete(struct ax25_packet *this_p)
{
	AX25_GUARD();
	zero_fill(this_p, 0, sizeof(struct ax25_packet));
	delete_count++;
	free(this_p);
}

void ax25_get_counts(int *pnew_count, int *pdelete_count)
{
	*pnew_count = new_count;
	*pdelete_count = delete_count;
}

// Replaces every <0xHH> in the NUL-terminated text by the byte HH, in place. A match can only
// appear where a replaced byte now stands, so each search resumes five characters before it.
static void ax25_unhex(char *text)
{
	if (first_time) {
		first_time = 0;
		int e = regcomp(&unhex_re, "<0x[0-9a-fA-F][0-9a-fA-F]>", 0);
		if (e != 0) {
			char emsg[100];
			regerror(e, &unhex_re, emsg, sizeof(emsg));
			text_color_set(TEXT_COLOR_RED);
			con_printf("%s:%d: %s\n", __FILE_NAME__, __LINE__, emsg);
		} else {
			unhex_ok = 1;
		}
	}
	if (!unhex_ok)
		return;

	size_t base = 0;
	regmatch_t match[1];
	while (regexec(&unhex_re, text + base, 1, match, 0) == 0) {
		char *s = text + base + match[0].rm_so;
		*s = (char)(hex_value((unsigned char)s[3]) * 16 + hex_value((unsigned char)s[4]));
		memmove(s + 1, s + 6, strlen(s + 6) + 1);
		size_t at = (size_t)(s - text);
		base = at >= 5 ? at - 5 : 0;
	}
}

// The next address of the text at *p into slot n: the separators sep at its start are skipped, the
// token ends at the next sep (a NUL written there) and *p moves past it; the call sign and SSID bits
// go into slot n, the heard mark through heard. AX25_TEXT_NONE when no text is left,
// AX25_TEXT_BAD on a rejected address (after the parser's message).
enum ax25_text_got { AX25_TEXT_NONE, AX25_TEXT_BAD, AX25_TEXT_ADDR };
static enum ax25_text_got ax25_text_addr(struct ax25_packet *this_p, int n, char **p, char sep, int strict,
					 int *heard)
{
	char *q = *p;
	while (*q == sep)
		q++;
	if (*q == '\0') {
		*p = q;
		return AX25_TEXT_NONE;
	}
	char *token = q;
	while (*q != '\0' && *q != sep)
		q++;
	if (*q != '\0')
		*q++ = '\0';
	*p = q;
	int ssid;
	if (!ax25_parse_addr(token, strict, this_p->addrs[n], &ssid, heard))
		return AX25_TEXT_BAD;
	this_p->ssid_bits[n] = (unsigned char)((ssid << SSID_SSID_SHIFT) & SSID_SSID_MASK);
	return AX25_TEXT_ADDR;
}

// Fails a text parse: the message, the record deleted, null.
static struct ax25_packet *ax25_text_fail(struct ax25_packet *this_p, char *heap_copy,
										  const char *msg)
{
	text_color_set(TEXT_COLOR_RED);
	con_printf("%s", msg);
	ax25_delete(this_p);
	free(heap_copy);
	return NULL;
}

struct ax25_packet *ax25_from_text(const char *monitor, int strict)
{
	struct ax25_packet *this_p = ax25_new();
	if (this_p == NULL)
		return NULL;

	// The working copy: on the stack for the usual short text, on the heap for a longer one.
	char small[512];
	char *heap_copy = NULL;
	char *stuff = small;
	size_t text_len = strlen(monitor);
	if (text_len >= sizeof(small)) {
		heap_copy = (char *)malloc(text_len + 1);
		if (heap_copy == NULL)
			return ax25_text_fail(this_p, NULL, "Out of memory for the text of a packet.\n");
		stuff = heap_copy;
	}
	memcpy(stuff, monitor, text_len + 1);

	ax25_unhex(stuff);

	char *colon = strchr(stuff, ':');
	if (colon == NULL) {
		ax25_delete(this_p);
		free(heap_copy);
		return NULL;
	}
	*colon = '\0';
	char *info = colon + 1;

	size_t info_len = strlen(info);
	if (info_len > AX25_MAX_INFO_LEN) {
		text_color_set(TEXT_COLOR_RED);
		con_printf("Warning: Information part truncated to %d characters.\n", AX25_MAX_INFO_LEN);
		info_len = AX25_MAX_INFO_LEN;
	}
	memcpy(this_p->the_rest + 2, info, info_len);
	this_p->the_rest[2 + info_len] = '\0';
	this_p->the_rest_len = (int)info_len + 2;
	this_p->num_addr = 2;

	int heard;
	char *p = stuff;

	// Source up to the next '>', destination up to the next ','.
	switch (ax25_text_addr(this_p, AX25_SOURCE, &p, '>', strict, &heard)) {
	case AX25_TEXT_NONE:
		return ax25_text_fail(this_p, heap_copy, "Failed to create packet from text.  No source address\n");
	case AX25_TEXT_BAD:
		return ax25_text_fail(this_p, heap_copy, "Failed to create packet from text.  Bad source address\n");
	case AX25_TEXT_ADDR: break;
	}
	this_p->ssid_bits[AX25_SOURCE] |= SSID_H_MASK | SSID_RR_MASK;
	switch (ax25_text_addr(this_p, AX25_DESTINATION, &p, ',', strict, &heard)) {
	case AX25_TEXT_NONE:
		return ax25_text_fail(this_p, heap_copy,
				      "Failed to create packet from text.  No destination address\n");
	case AX25_TEXT_BAD:
		return ax25_text_fail(this_p, heap_copy,
				      "Failed to create packet from text.  Bad destination address\n");
	case AX25_TEXT_ADDR: break;
	}
	this_p->ssid_bits[AX25_DESTINATION] |= SSID_H_MASK | SSID_RR_MASK;

	// Repeaters, each up to the next ',': the ninth and later are dropped. A heard mark marks every
	// repeater up to its own.
	while (this_p->num_addr < AX25_MAX_ADDRS) {
		int i = this_p->num_addr;
		enum ax25_text_got got = ax25_text_addr(this_p, i, &p, ',', strict, &heard);
		if (got == AX25_TEXT_NONE)
			break;
		if (got == AX25_TEXT_BAD)
			return ax25_text_fail(this_p, heap_copy,
					      "Failed to create packet from text.  Bad digipeater address\n");
		this_p->num_addr++;
		this_p->ssid_bits[i] |= SSID_RR_MASK;
		if (heard) {
			for (int k = i; k >= AX25_REPEATER_1; k--)
				this_p->ssid_bits[k] |= SSID_H_MASK;
		}
	}

	this_p->the_rest[0] = 0x03; // unnumbered information
	this_p->the_rest[1] = 0xF0; // no layer 3 protocol
	free(heap_copy);
	return this_p;
}

int ax25_parse_addr(const char *in_addr, int strict, char *out_addr, int *out_ssid, int *out_heard)
{
	const int maxlen = strict ? 6 : (AX25_MAX_ADDR_LEN - 1);
	const char *p = in_addr;

	*out_addr = '\0';
	*out_ssid = 0;
	*out_heard = 0;

	int len = 0;
	while (is_alnum((unsigned char)*p)) {
		if (len >= maxlen) {
			text_color_set(TEXT_COLOR_RED);
			con_printf("Address is too long. \"%s\" has more than %d characters.\n", in_addr, maxlen);
			return 0;
		}
		out_addr[len++] = *p;
		out_addr[len] = '\0';
		if (strict && *p >= 'a' && *p <= 'z') {
			text_color_set(TEXT_COLOR_RED);
			con_printf("Address has lower case letters. \"%s\" must be all upper case.\n", in_addr);
			return 0;
		}
		p++;
	}

	if (*p == '-') {
		p++;
		char sstr[3] = {0, 0, 0};
		int k = 0;
		while (is_alnum((unsigned char)*p)) {
			if (k >= 2) {
				text_color_set(TEXT_COLOR_RED);
				con_printf("SSID is too long. SSID part of \"%s\" has more than 2 characters.\n",
						   in_addr);
				return 0;
			}
			if (strict && !(*p >= '0' && *p <= '9')) {
				text_color_set(TEXT_COLOR_RED);
				con_printf("SSID must be digits. \"%s\" has letters in SSID.\n", in_addr);
				return 0;
			}
			sstr[k++] = *p++;
		}
		int value = 0;
		for (k = 0; sstr[k] >= '0' && sstr[k] <= '9'; k++)
			value = value * 10 + (sstr[k] - '0');
		if (value > 15) {
			text_color_set(TEXT_COLOR_RED);
			con_printf("SSID out of range. SSID of \"%s\" not in range of 0 to 15.\n", in_addr);
			return 0;
		}
		*out_ssid = value;
	}

	if (*p == '*') {
		*out_heard = 1;
		p++;
	}

	if (*p != '\0') {
		text_color_set(TEXT_COLOR_RED);
		con_printf("Invalid character \"%c\" found in address \"%s\".\n", *p, in_addr);
		return 0;
	}
	return 1;
}

// Frame bytes: per address six call-sign characters shifted left one bit (0x40 pads), then its
// ssid_bits with bit 0 set on the last address only; then the_rest (control, PID, information).
//   | c0<<1 | c1<<1 | c2<<1 | c3<<1 | c4<<1 | c5<<1 | H/C RR SSID last | ... | the_rest |
int ax25_pack(struct ax25_packet *this_p, unsigned char result[AX25_MAX_PACKET_LEN])
{
	AX25_GUARD();

	// Measured before anything is written, so that a packet too long stops here unwritten. The
	// limit stands in numbers, which the assertion's message shows; it is the largest packet.
	static_assert(( 10 * 7 + 2 + 3 + 2048) == AX25_MAX_PACKET_LEN, "ax25_pack's limit is the largest packet");
	int len = this_p->num_addr * 7 + this_p->the_rest_len;
	FATAL_ASSERT(len <= ( 10 * 7 + 2 + 3 + 2048));

	unsigned char *pout = result;
	for (int n = 0; n < this_p->num_addr; n++) {
		memset(pout, ' ' << 1, 6);
		const char *s = this_p->addrs[n];
		for (int j = 0; j < 6 && s[j] != '\0'; j++)
			pout[j] = (unsigned char)((unsigned char)s[j] << 1);
		pout[6] = this_p->ssid_bits[n] & (unsigned char)~SSID_LAST_MASK;
		if (n == this_p->num_addr - 1)
			pout[6] |= SSID_LAST_MASK;
		pout += 7;
	}
	memcpy(pout, this_p->the_rest, (size_t)this_p->the_rest_len);
	return len;
}

int ax25_get_num_addr(struct ax25_packet *this_p)
{
	AX25_GUARD();
	return this_p->num_addr;
}

int ax25_get_num_repeaters(struct ax25_packet *this_p)
{
	AX25_GUARD();
	return this_p->num_addr >= 2 ? this_p->num_addr - 2 : 0;
}

// The station text (call sign, and "-SSID" when the SSID is not 0) of slot n, at most 14
// characters; "??????" after a message for an index outside the packet.
void ax25_get_addr_with_ssid(struct ax25_packet *this_p, int n, char *station)
{
	AX25_GUARD();

	if (n < 0) {
		text_color_set(TEXT_COLOR_RED);
		con_printf("Internal error detected in ax25_get_addr_with_ssid, %s, line %d.\n",
				   __FILE_NAME__, __LINE__);
		con_printf("Address index, %d, is less than zero.\n", n);
		strcpy(station, "??????");
		return;
	}
	if (n >= this_p->num_addr) {
		text_color_set(TEXT_COLOR_RED);
		con_printf("Internal error detected in ax25_get_addr_with_ssid, %s, line %d.\n",
				   __FILE_NAME__, __LINE__);
		con_printf("Address index, %d, is too large for number of addresses, %d.\n", n,
				   this_p->num_addr);
		strcpy(station, "??????");
		return;
	}

	int ssid = (this_p->ssid_bits[n] & SSID_SSID_MASK) >> SSID_SSID_SHIFT;
	int call_len = (int)strnlen(this_p->addrs[n], AX25_MAX_ADDR_LEN - 1);
	memcpy(station, this_p->addrs[n], (size_t)call_len);
	station[call_len] = '\0';
	if (ssid != 0)
		snprintf(station + call_len, 4, "-%d", ssid);
}

int ax25_get_ssid(struct ax25_packet *this_p, int n)
{
	AX25_GUARD();
	FATAL_ASSERT(n >= 0 && n < this_p->num_addr);
	return (this_p->ssid_bits[n] & SSID_SSID_MASK) >> SSID_SSID_SHIFT;
}

int ax25_get_h(struct ax25_packet *this_p, int n)
{
	AX25_GUARD();
	FATAL_ASSERT(n >= 0 && n < this_p->num_addr);
	return (this_p->ssid_bits[n] & SSID_H_MASK) ? 1 : 0;
}

int ax25_get_heard(struct ax25_packet *this_p)
{
	AX25_GUARD();
	int result = AX25_SOURCE;
	for (int i = AX25_REPEATER_1; i < this_p->num_addr; i++) {
		if (this_p->ssid_bits[i] & SSID_H_MASK)
			result = i;
	}
	return result;
}

int ax25_get_first_not_repeated(struct ax25_packet *this_p)
{
	AX25_GUARD();
	for (int i = AX25_REPEATER_1; i < this_p->num_addr; i++) {
		if (!(this_p->ssid_bits[i] & SSID_H_MASK))
			return i;
	}
	return -1;
}

// Where the information starts in the_rest: after control and PID for I and UI frames (one more
// byte when the PID is the escape 0xFF), after the control byte for the others; 0 without addresses.
static int ax25_info_offset(struct ax25_packet *this_p)
{
	if (this_p->num_addr < 2)
		return 0;
	int c = this_p->the_rest[0];
	int offset = 1;
	if ((c & 0x01) == 0 || c == 0x03 || c == 0x13)
		offset = this_p->the_rest[1] == 0xFF ? 3 : 2;
	// A frame too short for its header has an empty information part, at the NUL after the rest.
	return offset < this_p->the_rest_len ? offset : this_p->the_rest_len;
}

int ax25_get_info(struct ax25_packet *this_p, unsigned char **paddr)
{
	AX25_GUARD();
	int offset = ax25_info_offset(this_p);
	*paddr = this_p->the_rest + offset;
	return this_p->the_rest_len - offset;
}

int ax25_get_control(struct ax25_packet *this_p)
{
	AX25_GUARD();
	return this_p->num_addr >= 2 ? this_p->the_rest[0] : -1;
}

int ax25_get_pid(struct ax25_packet *this_p)
{
	AX25_GUARD();
	return this_p->num_addr >= 2 ? this_p->the_rest[1] : -1;
}

int ax25_get_dti(struct ax25_packet *this_p)
{
	AX25_GUARD();
	if (this_p->num_addr < 2)
		return ' ';
	return this_p->the_rest[ax25_info_offset(this_p)];
}

int ax25_is_aprs(struct ax25_packet *this_p)
{
	AX25_GUARD();
	return this_p->num_addr >= 2 && this_p->the_rest[0] == 0x03 && this_p->the_rest[1] == 0xF0;
}

void ax25_set_nextp(struct ax25_packet *this_p, struct ax25_packet *next_p)
{
	AX25_GUARD();
	this_p->nextp = next_p;
}

struct ax25_packet *ax25_get_nextp(struct ax25_packet *this_p)
{
	AX25_GUARD();
	return this_p->nextp;
}

// "SRC>DEST,DIGI1,DIGI2*:" with the star on the last repeater that has repeated; empty without
// addresses. At most AX25_ADDRS_TEXT_SIZE - 1 (151) characters.
void ax25_format_addrs(struct ax25_packet *this_p, char *result)
{
	AX25_GUARD();
	*result = '\0';
	if (this_p->num_addr == 0)
		return;

	char station[AX25_STATION_TEXT_SIZE];
	ax25_get_addr_with_ssid(this_p, AX25_SOURCE, station);
	strcat(result, station);
	strcat(result, ">");
	ax25_get_addr_with_ssid(this_p, AX25_DESTINATION, station);
	strcat(result, station);

	int heard = ax25_get_heard(this_p);
	for (int i = AX25_REPEATER_1; i < this_p->num_addr; i++) {
		ax25_get_addr_with_ssid(this_p, i, station);
		strcat(result, ",");
		strcat(result, station);
		if (i == heard)
			strcat(result, "*");
	}
	strcat(result, ":");
}

// Prints up to 500 bytes, stopping at a NUL, with control bytes, 0x7F, 0xFE, 0xFF (and, when asked,
// every byte above 0x7F) written as <0xhh>, the form the text parser reads back.
void ax25_safe_print(const char *pstr, int len, int escape_high)
{
	char safe_str[500 * 6 + 1];
	int n = 0;

	if (len < 0)
		len = (int)strnlen(pstr, 500);
	if (len > 500)
		len = 500;

	for (int i = 0; i < len && pstr[i] != '\0'; i++) {
		unsigned char ch = (unsigned char)pstr[i];
		if (ch < ' ' || ch == 0x7F || ch == 0xFE || ch == 0xFF || (escape_high && ch > 0x7F)) {
			snprintf(safe_str + n, 7, "<0x%02x>", ch);
			n += 6;
		} else {
			safe_str[n++] = (char)ch;
		}
	}
	safe_str[n] = '\0';
	con_printf("%s", safe_str);
}

struct ax25_packet *ax25_from_frame(const unsigned char *fbuf, int flen)
{
	if (flen < AX25_MIN_PACKET_LEN || flen > AX25_MAX_PACKET_LEN) {
		text_color_set(TEXT_COLOR_RED);
		con_printf("Frame length %d not in allowable range of %d to %d.\n", flen,
				   AX25_MIN_PACKET_LEN, AX25_MAX_PACKET_LEN);
		return NULL;
	}

	struct ax25_packet *this_p = ax25_new();
	if (this_p == NULL)
		return NULL;

	int addr_bytes = 0;
	for (int i = 0; i < flen; i++) {
		if (fbuf[i] & SSID_LAST_MASK) {
			addr_bytes = i + 1;
			break;
		}
	}

	if (addr_bytes % 7 == 0 && addr_bytes / 7 >= AX25_MIN_ADDRS && addr_bytes / 7 <= AX25_MAX_ADDRS) {
		int num_addr = addr_bytes / 7;
		for (int n = 0; n < num_addr; n++) {
			const unsigned char *pin = fbuf + n * 7;
			char *out = this_p->addrs[n];
			for (int j = 0; j < 6; j++) {
				char ch = (char)(pin[j] >> 1);
				if (ch != ' ')
					*out++ = ch;
			}
			*out = '\0';
			this_p->ssid_bits[n] = pin[6] & (unsigned char)~SSID_LAST_MASK;
		}
		this_p->num_addr = num_addr;
		if (addr_bytes == flen) {
			text_color_set(TEXT_COLOR_RED);
			con_printf("Frame too short to include control field.\n");
			ax25_delete(this_p);
			return NULL;
		}
	}

	this_p->the_rest_len = flen - 7 * this_p->num_addr;
	FATAL_ASSERT(this_p->the_rest_len >= 1);
	memcpy(this_p->the_rest, fbuf + 7 * this_p->num_addr, (size_t)this_p->the_rest_len);
	this_p->the_rest[this_p->the_rest_len] = '\0';
	return this_p;
}

// A separately owned copy, field by field (guard words and nextp included); the source is not
// tested.
struct ax25_packet *ax25_dup(struct ax25_packet *copy_from)
{
	struct ax25_packet *this_p = ax25_new();
	if (this_p == NULL)
		return NULL;
	memcpy(this_p, copy_from, sizeof(struct ax25_packet));
	return this_p;
}

void ax25_set_addr(struct ax25_packet *this_p, int n, const char *ad)
{
	AX25_GUARD();
	FATAL_ASSERT(n >= 0 && n < 10);
	FATAL_ASSERT(strlen(ad) < 12);

	if (n >= this_p->num_addr) {
		this_p->num_addr = n + 1;
		this_p->ssid_bits[n] = SSID_RR_MASK;
	}

	int ssid, heard;
	ax25_parse_addr(ad, 0, this_p->addrs[n], &ssid, &heard);
	ax25_set_ssid(this_p, n, ssid);
}

void ax25_insert_addr(struct ax25_packet *this_p, int n, const char *ad)
{
	AX25_GUARD();
	FATAL_ASSERT(n >= 2 && n < 10);
	FATAL_ASSERT(strlen(ad) < 12);

	if (this_p->num_addr >= AX25_MAX_ADDRS)
		return;

	for (int k = this_p->num_addr; k > n; k--) {
		memcpy(this_p->addrs[k], this_p->addrs[k - 1], AX25_MAX_ADDR_LEN);
		this_p->ssid_bits[k] = this_p->ssid_bits[k - 1];
	}
	this_p->num_addr++;

	int ssid, heard;
	ax25_parse_addr(ad, 0, this_p->addrs[n], &ssid, &heard);
	FATAL_ASSERT(n >= 0 && n < this_p->num_addr);
	this_p->ssid_bits[n] = (unsigned char)(SSID_RR_MASK | ((ssid << SSID_SSID_SHIFT) & SSID_SSID_MASK));
}

// An index with no address behind it changes nothing.
void ax25_remove_addr(struct ax25_packet *this_p, int n)
{
	AX25_GUARD();
	FATAL_ASSERT(n >= 2 && n < 10);

	if (n >= this_p->num_addr)
		return;
	this_p->num_addr--;
	for (int k = n; k < this_p->num_addr; k++) {
		memcpy(this_p->addrs[k], this_p->addrs[k + 1], AX25_MAX_ADDR_LEN);
		this_p->ssid_bits[k] = this_p->ssid_bits[k + 1];
	}
}

void ax25_set_ssid(struct ax25_packet *this_p, int n, int ssid)
{
	AX25_GUARD();
	FATAL_ASSERT(n >= 0 && n < this_p->num_addr);
	this_p->ssid_bits[n] = (unsigned char)((this_p->ssid_bits[n] & ~SSID_SSID_MASK) |
										   ((ssid & 0x0F) << SSID_SSID_SHIFT));
}

void ax25_set_h(struct ax25_packet *this_p, int n)
{
	AX25_GUARD();
	FATAL_ASSERT(n >= 0 && n < this_p->num_addr);
	this_p->ssid_bits[n] |= SSID_H_MASK;
}

// The packet carried in an information part "}SRC>DEST,...:info", parsed leniently.
struct ax25_packet *ax25_unwrap_third_party(struct ax25_packet *this_p)
{
	AX25_GUARD();

	if (this_p->num_addr >= 2 && ax25_get_dti(this_p) == '}') {
		unsigned char *info;
		ax25_get_info(this_p, &info);
		return ax25_from_text((const char *)info + 1, 0);
	}
	text_color_set(TEXT_COLOR_RED);
	con_printf("Internal error: ax25_unwrap_third_party: wrong data type.\n");
	return NULL;
}

// Source, destination and information: the same message by any path gives the same value.
unsigned short ax25_dedupe_crc(struct ax25_packet *this_p)
{
	AX25_GUARD();

	char src[AX25_STATION_TEXT_SIZE], dest[AX25_STATION_TEXT_SIZE];
	unsigned char *info;
	ax25_get_addr_with_ssid(this_p, AX25_SOURCE, src);
	ax25_get_addr_with_ssid(this_p, AX25_DESTINATION, dest);
	int info_len = ax25_get_info(this_p, &info);

	unsigned short c = crc16((const unsigned char *)src, (int)strlen(src), 0xFFFF);
	c = crc16((const unsigned char *)dest, (int)strlen(dest), c);
	c = crc16(info, info_len, c);
	return c;
}

unsigned short ax25_m_m_crc(struct ax25_packet *this_p)
{
	AX25_GUARD();
	unsigned char fbuf[AX25_MAX_PACKET_LEN];
	int flen = ax25_pack(this_p, fbuf);
	return crc16(fbuf, flen, 0xFFFF);
}
