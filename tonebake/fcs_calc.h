// The 16-bit HDLC frame check sequence (CRC-16/X-25) over a compiled-in byte table.
#pragma once

unsigned short fcs_calc(const unsigned char *data, int len);
unsigned short crc16(const unsigned char *data, int len, unsigned short seed);
