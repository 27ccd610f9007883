// HDLC bit sender: flags, zero-bit insertion, the frame check sequence and NRZI, one line bit per
// tone_gen_put_bit call. State: the NRZI level, the run of 1 bits and the bit count of the latest
// call, one set for the program. Callers: the frame run of tonebake.
#include "hdlc_send.h"

#include "audio_sink.h"
#include "fcs_calc.h"
#include "gen_tone.h"

static int output;              // current NRZI line level, carried across every call
static int stuff;               // 1 data bits in a row since the last 0, inserted 0 or flag
static int number_of_bits_sent; // line bits of the latest flags, frame or zero-bit call

static void send_bit_nrzi(int chan, int change)
{
	if (change)
		output = 1 - output;
	tone_gen_put_bit(chan, output);
	number_of_bits_sent++;
}

// 0x7E least significant bit first: a change, six 1 bits, a change. Never stuffed.
static void send_flag(int chan)
{
	send_bit_nrzi(chan, 1);
	for (int i = 0; i < 6; i++)
		send_bit_nrzi(chan, 0);
	send_bit_nrzi(chan, 1);
	stuff = 0;
}

static void send_data_bit(int chan, int bit)
{
	if (bit == 0) {
		send_bit_nrzi(chan, 1);
		stuff = 0;
		return;
	}
	send_bit_nrzi(chan, 0);
	if (++stuff == 5) {
		send_bit_nrzi(chan, 1); // the inserted 0
		stuff = 0;
	}
}

// The low 8 bits of x, least significant first; the run of 1 bits carries on from the last byte.
static void send_data(int chan, int x)
{
	for (int i = 0; i < 8; i++)
		send_data_bit(chan, (x >> i) & 1);
}

int hdlc_send_flags(int chan, int flags, int finish)
{
	number_of_bits_sent = 0;
	for (int i = 0; i < flags; i++)
		send_flag(chan);
	if (finish)
		audio_flush();
	return number_of_bits_sent;
}

int hdlc_send_frame(int chan, const unsigned char *fbuf, int flen)
{
	number_of_bits_sent = 0;
	send_flag(chan);
	for (int j = 0; j < flen; j++)
		send_data(chan, fbuf[j]);

	unsigned short fcs = fcs_calc(fbuf, flen);
	send_data(chan, fcs & 0xff);
	send_data(chan, (fcs >> 8) & 0xff);

	send_flag(chan);
	return number_of_bits_sent;
}

int hdlc_send_zero_bits(int chan, int n)
{
	number_of_bits_sent = 0;
	for (int i = 0; i < n; i++)
		send_data_bit(chan, 0);
	return number_of_bits_sent;
}
