// HDLC bit sender: flags, bit stuffing, frame check sequence and NRZI, one line bit at a time to
// the tone generator. The NRZI level and the stuffing count carry over between calls.
#pragma once

// n flags (0x7E); finish nonzero ends the transmission (the audio sink's audio_flush). Returns
// line bits sent.
int hdlc_send_flags(int chan, int flags, int finish);
// Opening flag, the bytes, the FCS low byte first, closing flag. Returns line bits sent.
int hdlc_send_frame(int chan, const unsigned char *fbuf, int flen);
// n zero data bits, each a change of NRZI level (the run-in before the opening flags); none when
// n <= 0. Returns line bits sent.
int hdlc_send_zero_bits(int chan, int n);
