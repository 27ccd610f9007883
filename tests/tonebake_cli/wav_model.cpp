// An independent model of the WAV file tonebake should write, for its command-line tests: frame
// bytes, frame check sequence (bit by bit), stuffing, NRZI and tone samples written out plainly
// from the documented numbers, sharing no code with the program.
//
// wav_model RATE BITRATE MARK SPACE MODULATION AMPLITUDE COUNT ZEROBITS < message > file.wav
// The message is the whole of standard input, byte for byte; only plain monitor text is modelled
// (addresses with SSIDs and heard marks, no escapes).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static int rate, bit_rate, mark_hz, space_hz, modulation, amplitude;
static std::vector<unsigned char> audio;

// Tone generator state.
static int16_t sine[256];
static int amp16, ticks_sample, ticks_bit, step0, step1, bit_acc;
static uint32_t phase, lfsr;

static int ticks(double num, double den)
{
	return (int)(num / den + 0.5);
}

static void tone_setup()
{
	amp16 = amplitude * 32767 / 100;
	ticks_sample = ticks(4294967296.0, rate);
	ticks_bit = ticks(4294967296.0, bit_rate);
	step0 = ticks(mark_hz * 4294967296.0, rate);
	step1 = ticks(space_hz * 4294967296.0, rate);
	for (int k = 0; k < 256; k++)
		sine[k] = (int16_t)(k == 0 ? 0.0 : sin(k * (1.0 / 256) * 2 * M_PI) * 32767.0 * amplitude / 100.0);
}

static void line_bit(int level)
{
	if (modulation == 2) {
		int x = level ^ (int)((lfsr >> 16) & 1) ^ (int)((lfsr >> 11) & 1);
		lfsr = (lfsr << 1) | (uint32_t)x;
		level = x;
	}
	for (;;) {
		int s;
		if (modulation == 0) {
			phase += (uint32_t)(level ? step1 : step0);
			s = sine[phase >> 24];
		} else {
			s = level ? amp16 : -amp16;
		}
		audio.push_back((unsigned char)(s & 0xFF));
		audio.push_back((unsigned char)((s >> 8) & 0xFF));
		bit_acc += ticks_sample;
		if (bit_acc >= ticks_bit) {
			bit_acc -= ticks_bit;
			return;
		}
	}
}

// HDLC: a 0 is a change of level, a 1 none; a 0 goes in after five 1s of data.
static int level, ones;

static void send_zero() { level ^= 1; line_bit(level); ones = 0; }

static void send_flag()
{
	level ^= 1;
	line_bit(level);
	for (int i = 0; i < 6; i++)
		line_bit(level);
	level ^= 1;
	line_bit(level);
	ones = 0;
}

static void send_byte(unsigned b)
{
	for (int i = 0; i < 8; i++, b >>= 1) {
		if (b & 1) {
			line_bit(level);
			if (++ones == 5)
				send_zero();
		} else {
			send_zero();
		}
	}
}

static unsigned fcs(const std::vector<unsigned char> &f)
{
	unsigned r = 0xFFFF;
	for (unsigned char c : f)
		for (int i = 0; i < 8; i++, c >>= 1)
			r = ((r ^ c) & 1) ? (r >> 1) ^ 0x8408 : r >> 1;
	return ~r & 0xFFFF;
}

// One address: call sign shifted left, blanks to six, then 011SSSS0 plus the C or H bit.
static void put_addr(std::vector<unsigned char> &f, const std::string &tok, unsigned high)
{
	std::string call = tok;
	int ssid = 0;
	if (!call.empty() && call.back() == '*')
		call.pop_back();
	size_t dash = call.find('-');
	if (dash != std::string::npos) {
		ssid = atoi(call.c_str() + dash + 1);
		call.resize(dash);
	}
	for (size_t i = 0; i < 6; i++)
		f.push_back((unsigned char)((i < call.size() ? call[i] : ' ') << 1));
	f.push_back((unsigned char)(high | 0x60 | (ssid << 1)));
}

static std::vector<unsigned char> frame_of(const std::string &msg)
{
	size_t colon = msg.find(':');
	std::string head = msg.substr(0, colon), info = msg.substr(colon + 1);
	size_t gt = head.find('>');
	std::string src = head.substr(0, gt);
	std::vector<std::string> rest;
	std::string tok;
	for (char c : head.substr(gt + 1) + ",") {
		if (c == ',') {
			if (!tok.empty())
				rest.push_back(tok);
			tok.clear();
		} else {
			tok += c;
		}
	}
	size_t last_heard = 0; // repeaters up to the last one marked '*' have repeated
	for (size_t i = 1; i < rest.size(); i++)
		if (rest[i].back() == '*')
			last_heard = i;
	std::vector<unsigned char> f;
	put_addr(f, rest[0], 0x80);
	put_addr(f, src, 0x80);
	for (size_t i = 1; i < rest.size(); i++)
		put_addr(f, rest[i], i <= last_heard ? 0x80 : 0);
	f[f.size() - 1] |= 1;
	f.push_back(0x03);
	f.push_back(0xF0);
	f.insert(f.end(), info.begin(), info.end());
	return f;
}

static void le(unsigned char *p, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

int main(int argc, char **argv)
{
	if (argc != 9) {
		fprintf(stderr, "usage: wav_model RATE BITRATE MARK SPACE MODULATION AMPLITUDE COUNT ZEROBITS\n");
		return 2;
	}
	rate = atoi(argv[1]);
	bit_rate = atoi(argv[2]);
	mark_hz = atoi(argv[3]);
	space_hz = atoi(argv[4]);
	modulation = atoi(argv[5]);
	amplitude = atoi(argv[6]);
	int count = atoi(argv[7]), zeros = atoi(argv[8]);

	std::string msg;
	for (int c; (c = getchar()) != EOF;)
		msg += (char)c;
	std::vector<unsigned char> f = frame_of(msg);
	unsigned check = fcs(f);

	tone_setup();
	for (int k = 0; k < count; k++) {
		for (int i = 0; i < zeros; i++)
			send_zero();
		for (int i = 0; i < 9; i++)
			send_flag();
		for (unsigned char b : f)
			send_byte(b);
		send_byte(check & 0xFF);
		send_byte(check >> 8);
		for (int i = 0; i < 3; i++)
			send_flag();
	}

	unsigned char h[44];
	memcpy(h, "RIFF", 4);
	le(h + 4, (uint32_t)audio.size() + 36, 4);
	memcpy(h + 8, "WAVEfmt ", 8);
	le(h + 16, 16, 4);
	le(h + 20, 1, 2);
	le(h + 22, 1, 2);
	le(h + 24, (uint32_t)rate, 4);
	le(h + 28, (uint32_t)rate * 2, 4);
	le(h + 32, 2, 2);
	le(h + 34, 16, 2);
	memcpy(h + 36, "data", 4);
	le(h + 40, (uint32_t)audio.size(), 4);
	fwrite(h, 1, sizeof h, stdout);
	fwrite(audio.data(), 1, audio.size(), stdout);
	return 0;
}
