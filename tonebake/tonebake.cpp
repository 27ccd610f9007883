// tonebake's driver, WAV writer and frame run: the options and the message are read into the
// run's settings, the WAV writer (out_fp, header, byte_count and its limit) is the audio sink that
// streams the tone generator's bytes into the file, and the frame run sends the message as many
// times as asked. main strings these together and decides the exit status.
#include "tonebake.h"

#include "ax25_pad.h"
#include "fatal.h"
#include "gen_tone.h"
#include "hdlc_send.h"
#include "textcolor.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#define MSG_BUF_SIZE 400 // the message and the work buffer: 399 characters and the NUL

static const char builtin_message[MSG_BUF_SIZE] =
	"QZ1ABC-1>BEACON,QZ2KLM-2:This is the tonebake + zarn by qz1abc for Raspberry";

struct wav_header {
	char riff[4];                 // "RIFF"
	uint32_t filesize;            // datasize + 36
	char wave[4];                 // "WAVE"
	char fmt[4];                  // "fmt "
	uint32_t fmtsize;             // 16
	uint16_t wformattag;          // 1, PCM
	uint16_t nchannels;           // 1 or 2
	uint32_t nsamplespersec;
	uint32_t navgbytespersec;     // nblockalign * nsamplespersec
	uint16_t nblockalign;         // wbitspersample / 8 * nchannels
	uint16_t wbitspersample;      // 8 or 16
	char data[4];                 // "data"
	uint32_t datasize;            // bytes of audio after the header
};

#define WAV_HEADER_SIZE 44
#define WAV_SIZE_MAX 0xFFFFFFFFu  // the header's sizes are 32-bit
// Both sizes of the header on an output that can't seek (a pipe, a FIFO, a terminal): the largest
// value, which readers of a stream take as "until the end of the input".
#define WAV_SIZE_STREAM 0xFFFFFFFFu

static FILE *out_fp;
static const char *out_name;
static struct wav_header header;
static uint32_t byte_count;
static uint32_t byte_limit;  // audio_put refuses bytes from here on: the size limit, or 0 after an error
static int put_errno;        // first write error of the audio, 0 while every byte went out
static int put_full;         // audio was refused because the header could not describe more
static int out_is_stream;    // the output can't seek: the provisional header is the final one

// Prints before, text and after; text of any length (con_printf holds 999 characters at a time).
static void con_print_text(const char *before, const char *text, const char *after)
{
	con_printf("%s", before);
	for (size_t left = strlen(text); left > 0;) {
		int part = left > 999 ? 999 : (int)left;
		con_printf("%.*s", part, text);
		text += part;
		left -= (size_t)part;
	}
	con_printf("%s", after);
}

// Prints the system's text for errno on standard error, alone on its line.
static void print_system_error(int err)
{
	errno = err;
	perror("");
}

static void put_le16(unsigned char *p, unsigned v)
{
	p[0] = (unsigned char)(v & 0xFF);
	p[1] = (unsigned char)((v >> 8) & 0xFF);
}

static void put_le32(unsigned char *p, uint32_t v)
{
	put_le16(p, v & 0xFFFF);
	put_le16(p + 2, v >> 16);
}

// Writes the header at the stream's position; 0 when all 44 bytes were handed over.
static int wav_header_write(FILE *fp)
{
	//  0 "RIFF"       4 filesize     8 "WAVE"        12 "fmt "
	// 16 fmtsize     20 format  22 channels  24 samples/s  28 bytes/s
	// 32 align  34 bits/sample  36 "data"    40 datasize    (numbers little-endian)
	unsigned char b[WAV_HEADER_SIZE];
	memcpy(b + 0, header.riff, 4);
	put_le32(b + 4, header.filesize);
	memcpy(b + 8, header.wave, 4);
	memcpy(b + 12, header.fmt, 4);
	put_le32(b + 16, header.fmtsize);
	put_le16(b + 20, header.wformattag);
	put_le16(b + 22, header.nchannels);
	put_le32(b + 24, header.nsamplespersec);
	put_le32(b + 28, header.navgbytespersec);
	put_le16(b + 32, header.nblockalign);
	put_le16(b + 34, header.wbitspersample);
	memcpy(b + 36, header.data, 4);
	put_le32(b + 40, header.datasize);
	return fwrite(b, 1, sizeof b, fp) == sizeof b ? 0 : -1;
}

int audio_file_open(const char *fname, struct modem_config *pa)
{
	if (pa->num_channels == 0)
		pa->num_channels = 1;
	if (pa->samples_per_sec == 0)
		pa->samples_per_sec = 44100;
	if (pa->bits_per_sample == 0)
		pa->bits_per_sample = 16;

	out_fp = fopen(fname, "wb");
	if (out_fp == NULL) {
		int err = errno;
		con_print_text("\033[1m\033[33mCouldn't open file for write: ", fname, "\n");
		print_system_error(err);
		return -1;
	}
	out_name = fname;
	out_is_stream = lseek(fileno(out_fp), 0, SEEK_CUR) == -1 && errno == ESPIPE;

	memset(&header, 0, sizeof header);
	memcpy(header.riff, "RIFF", 4);
	memcpy(header.wave, "WAVE", 4);
	memcpy(header.fmt, "fmt ", 4);
	memcpy(header.data, "data", 4);
	header.fmtsize = 16;
	header.wformattag = 1;
	header.nchannels = (uint16_t)pa->num_channels;
	header.nsamplespersec = (uint32_t)pa->samples_per_sec;
	header.wbitspersample = (uint16_t)pa->bits_per_sample;
	header.nblockalign = (uint16_t)(header.wbitspersample / 8 * header.nchannels);
	header.navgbytespersec = header.nblockalign * header.nsamplespersec;
	if (out_is_stream) {
		header.filesize = WAV_SIZE_STREAM;
		header.datasize = WAV_SIZE_STREAM;
	}

	FATAL_ASSERT(header.nchannels == 1 || header.nchannels == 2);

	// The header goes out at once, so that a full disk shows before any audio is made.
	if (wav_header_write(out_fp) != 0 || fflush(out_fp) != 0) {
		int err = errno;
		con_print_text("\033[1m\033[33mCouldn't write header to: ", fname, "\n");
		print_system_error(err);
		fclose(out_fp);
		out_fp = NULL;
		return -1;
	}

	// The audio stops at the largest whole number of samples that filesize can still count.
	uint32_t align = header.nblockalign ? header.nblockalign : 1;
	byte_count = 0;
	byte_limit = (WAV_SIZE_MAX - 36) / align * align;
	put_errno = 0;
	put_full = 0;
	return 0;
}

// Refuses (EOF) once a write has failed or the audio has reached the largest size the header's
// 32-bit fields can describe.
int audio_put(int c)
{
	if (byte_count >= byte_limit) { // no file, the size limit, or an earlier write error
		if (put_errno == 0 && out_fp != NULL)
			put_full = 1;
		return EOF;
	}
	byte_count++;
	int r = putc_unlocked(c & 0xFF, out_fp);
	if (r == EOF) {
		put_errno = errno ? errno : EIO;
		byte_limit = 0;
	}
	return r;
}

int audio_flush(void)
{
	return 0;
}

struct audio_file_tally audio_file_tally(void)
{
	struct audio_file_tally t;
	t.bytes = byte_count;
	t.stop = put_errno != 0 ? AUDIO_FILE_WRITE_FAILED : put_full ? AUDIO_FILE_FULL : AUDIO_FILE_TAKING;
	return t;
}

int audio_file_close(void)
{
	header.filesize = byte_count + 36;
	header.datasize = byte_count;
	if (out_fp == NULL)
		return -1;

	FILE *fp = out_fp;
	out_fp = NULL;
	byte_limit = 0;

	// After lost audio the provisional sizes stay: 0 in a file says its writer stopped early.
	if (put_errno == 0 && fflush(fp) != 0)
		put_errno = errno;
	if (put_errno != 0) {
		con_print_text("\033[1m\033[33mCouldn't write audio to: ", out_name, "\n");
		print_system_error(put_errno);
		fclose(fp);
		return -1;
	}

	// A stream can't go back to its start: the provisional header, with the sizes of a stream of
	// unknown length, is what its reader has got.
	if (out_is_stream) {
		if (fclose(fp) != 0) {
			int err = errno;
			con_print_text("\033[1m\033[33mCouldn't write audio to: ", out_name, "\n");
			print_system_error(err);
			return -1;
		}
		con_print_text("Warning: The output ", out_name,
			       " can't seek: the WAV header's sizes can't be fixed and stay 0xFFFFFFFF (length unknown).\n");
		return 0;
	}

	int ok = fseek(fp, 0L, SEEK_SET) == 0 && wav_header_write(fp) == 0 && fflush(fp) == 0;
	int err = errno;
	if (fclose(fp) != 0 && ok) {
		ok = 0;
		err = errno;
	}
	if (!ok) {
		con_printf("\033[1m\033[33mCouldn't write header to audio file.\n");
		print_system_error(err);
		return -1;
	}
	return 0;
}

[[noreturn]] static void usage(char **argv)
{
	con_printf("\033[36m\n");
	con_printf("Packet radio to Wav converter v20140902 by QZ1ABC\n");
	con_printf("Usage: %s [options] [file]\n", argv[0]);
	con_printf("Options:\n");
	con_printf("  -a <number>   Signal amplitude in range of 0 - 100%%.  Default 50.\n");
	con_printf("  -B <number>   bits/second for data. Proper modem selected for 300, 1200, 9600.\n");
	con_printf("  -r <number>   Audio sample Rate.  Default is %d.\n", 44100);
	con_printf("  -n <number>   Generate specified number of repeated frames.\n");
	con_printf("  -o <file>     Send output to .wav file (mandatory).\n");
	con_printf("  -z <number>   Number of leading zero bits before frame.\n");
	con_printf("                  Default is 12 which is .01 seconds at 1200 bps.\n");
	con_printf("\n");
	con_printf("An optional file may be specified to provide messages other than\n");
	con_printf("the default built-in message. The format should correspond to:\n");
	con_printf("CALL1>CALL2,CALL3,CALLn:80ch free text...\n");
	con_printf("Example: QZ1ABC-1>APRS,QZ3NOP-2:!4401.14NS08120.83E#\n");
	con_printf("\n");
	con_printf("Example:  %s -o qz1abc.wav\n", argv[0]);
	con_printf("  With all defaults, a built-in test message is generated\n");
	con_printf("  with standard Bell 202 tones used for packet radio on ordinary\n");
	con_printf("  VHF FM transceivers, and saved to qz1abc.wav\n");
	con_printf("\n");
	con_printf("Example: %s -B 9600\n", argv[0]);
	con_printf("  9600 bps G3RUH mode.\n");
	con_printf("\n");
	con_printf("Example: %s -B 300\n", argv[0]);
	con_printf("  200 Hz shift, 300 bps, suitable for HF SSB transceiver.\n");
	con_printf("\n");
	con_printf("Example:  echo -n \"QZ1ABC>WORLD:Hello, world!\" | %s -a 25 -o x.wav -\n", argv[0]);
	con_printf("  Read message from stdin and put quarter volume sound into the file x.wav.\n\n\033[0m");
	exit(1);
}

// A decimal number as strtol reads it, leading part only; values beyond int stop at its ends,
// so that no huge number wraps into an accepted range.
static int read_number(const char *text)
{
	long v = strtol(text, NULL, 10);
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return (int)v;
}

[[noreturn]] static void fail(const char *text)
{
	con_printf("%s", text);
	exit(1);
}

// Reads the input line by line into work; what stays is its last line. Exits on an empty input
// or a read error.
static void read_message(FILE *fp, const char *name, char work[MSG_BUF_SIZE], char message[MSG_BUF_SIZE])
{
	int got = 0;
	while (fgets(work, MSG_BUF_SIZE, fp) != NULL)
		got = 1;
	if (ferror(fp)) {
		int err = errno;
		con_print_text("\033[1m\033[33mCan't read ", name, ".\n");
		print_system_error(err);
		exit(1);
	}
	if (!got) {
		con_print_text("\033[1m\033[33mERROR - No message: ", name, " is empty.\n");
		exit(1);
	}
	memcpy(message, work, MSG_BUF_SIZE);
}

static struct option long_options[] = {
	{"future1", required_argument, 0, 0},
	{"future2", no_argument, 0, 0},
	{"future3", required_argument, 0, 'c'},
	{0, 0, 0, 0},
};

// The path of the last -o on the command line, found without printing anything and without
// reading any other option; NULL without one. The parser starts afresh afterwards.
static const char *scan_output_path(int argc, char **argv)
{
	const char *path = NULL;
	int saved_opterr = opterr;
	opterr = 0;
	for (;;) {
		int c = getopt_long(argc, argv, "a:B:r:n:o:z:", long_options, NULL);
		if (c == -1)
			break;
		if (c == 'o')
			path = optarg;
	}
	opterr = saved_opterr;
	optind = 0; // 0, not 1: the parser forgets everything, a group of short options too
	return path;
}

// Whether path names the very file that standard output is (the same device and inode), as
// /dev/stdout does, or a file name when the shell sends standard output to that file.
static int is_standard_output(const char *path)
{
	struct stat named, out;
	return path != NULL && path[0] != '\0' && stat(path, &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
	       named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

// The settings of one run, as the command line leaves them.
struct run_options {
	int amplitude;           // percent, 0 to 100
	int repeat_count;        // frames to send; none when 0 or less
	int zero_bits;           // run-in of zero bits before each repetition's flags; 0 for none
	const char *output_path; // empty when no -o was given
	struct modem_config modem;
};

// Reads the options in command-line order, each printed and tested as it is read; exits at the
// first refused value. Leaves optind at the first positional argument.
static void read_options(int argc, char **argv, struct run_options *opt)
{
	opt->amplitude = 50;
	opt->repeat_count = 1;
	opt->zero_bits = 0;
	opt->output_path = "";
	struct modem_config *modem = &opt->modem;
	memset(modem, 0, sizeof *modem);
	modem->num_channels = 1;
	modem->samples_per_sec = 44100;
	modem->bits_per_sample = 16;
	for (int ch = 0; ch < MAX_CHANS; ch++) {
		modem->modulation[ch] = MODEM_AFSK;
		modem->mark_hz[ch] = 1200;
		modem->space_hz[ch] = 2200;
		modem->bit_rate[ch] = 1200;
	}

	for (;;) {
		int c = getopt_long(argc, argv, "a:B:r:n:o:z:", long_options, NULL);
		if (c == -1)
			break;
		switch (c) {
		case 'a':
			opt->amplitude = read_number(optarg);
			con_printf("Amplitude set to %d%%.\n", opt->amplitude);
			if (opt->amplitude < 0 || opt->amplitude > 100)
				fail("\033[1m\033[33mAmplitude must be in range of 0 to 100.\n");
			break;
		case 'B':
			modem->bit_rate[0] = read_number(optarg);
			con_printf("Data rate set to %d bits / second.\n", modem->bit_rate[0]);
			if (modem->bit_rate[0] < 100 || modem->bit_rate[0] > 10000)
				fail("\033[1m\033[33mUse a more reasonable bit rate in range of 100 - 10000.\n");
			if (modem->bit_rate[0] == 1200) {
				modem->mark_hz[0] = 1200;
				modem->space_hz[0] = 2200;
			} else if (modem->bit_rate[0] == 300) {
				modem->mark_hz[0] = 1600;
				modem->space_hz[0] = 1800;
			} else if (modem->bit_rate[0] == 9600) {
				modem->modulation[0] = MODEM_SCRAMBLED_BASEBAND;
				con_printf("Using scrambled baseband signal rather than AFSK.\n");
			}
			break;
		case 'r':
			modem->samples_per_sec = read_number(optarg);
			con_printf("Audio sample rate set to %d samples / second.\n", modem->samples_per_sec);
			if (modem->samples_per_sec < 8000 || modem->samples_per_sec > 48000) {
				con_printf("\033[1m\033[33mUse a more reasonable audio sample rate in range of %d - %d.\n",
					   8000, 48000);
				exit(1);
			}
			break;
		case 'n':
			opt->repeat_count = read_number(optarg);
			break;
		case 'o':
			opt->output_path = optarg;
			con_print_text("Output file set to ", opt->output_path, "\n");
			break;
		case 'z':
			opt->zero_bits = read_number(optarg);
			con_printf("Send %d zero bits before frame flag.\n", opt->zero_bits);
			if (opt->zero_bits < 8 || opt->zero_bits > 12000)
				fail("\033[1m\033[33mUse a more reasonable value.\n");
			break;
		case '?':
			usage(argv);
		default:
			con_printf("?? getopt returned character code 0%o ??\n", c);
			usage(argv);
		}
	}

	// Every bit needs at least one sample of its own.
	if (modem->bit_rate[0] > modem->samples_per_sec) {
		con_printf("\033[1m\033[33mThe bit rate %d is above the audio sample rate %d: use a lower -B or a higher -r.\n",
			   modem->bit_rate[0], modem->samples_per_sec);
		exit(1);
	}
}

// The message from the positional argument: none keeps the built-in message, "-" reads standard
// input, any other text names a file; exits when the input can't be read or is empty.
static void take_message(int argc, char **argv, char work[MSG_BUF_SIZE], char message[MSG_BUF_SIZE])
{
	if (optind >= argc) {
		con_printf("built in message...\n");
		return;
	}
	if (argc - optind > 1)
		con_printf("Warning: File(s) beyond the first are ignored.\n");
	const char *name = argv[optind];
	if (strcmp(name, "-") == 0) {
		con_printf("Reading from stdin ...\n");
		read_message(stdin, "standard input", work, message);
		return;
	}
	FILE *fp = fopen(name, "r");
	if (fp == NULL) {
		con_print_text("\033[1m\033[33mCan't open ", name, " for read.\n");
		exit(1);
	}
	con_print_text("Reading from ", name, " ...\n");
	read_message(fp, name, work, message);
	fclose(fp);
}

struct frame_run_result {
	int sent;        // repetitions sent whole
	int lost_packet; // the message made no packet, and the run stopped there
};

// The frames: each repetition prints the message, parses it again from a copy in work, packs it
// and sends the run-in, eight flags, the frame and two closing flags. Stops early when the message
// makes no packet or when the WAV writer takes no more audio. gen_tone_init has run.
static struct frame_run_result frame_run(const struct run_options *opt, const char message[MSG_BUF_SIZE],
					 char work[MSG_BUF_SIZE])
{
	struct frame_run_result r = {0, 0};
	unsigned char frame[AX25_MAX_PACKET_LEN];
	for (int k = 0; k < opt->repeat_count; k++) {
		con_printf("%s\n", message);
		memcpy(work, message, MSG_BUF_SIZE);
		struct ax25_packet *pp = ax25_from_text(work, 1);
		if (pp == NULL) {
			r.lost_packet = 1;
			break;
		}
		int flen = ax25_pack(pp, frame);
		if (opt->zero_bits > 0)
			hdlc_send_zero_bits(0, opt->zero_bits);
		hdlc_send_flags(0, 8, 0);
		hdlc_send_frame(0, frame, flen);
		hdlc_send_flags(0, 2, 1);
		ax25_delete(pp);
		r.sent++;
		if (audio_file_tally().stop != AUDIO_FILE_TAKING)
			break;
	}
	return r;
}

int main(int argc, char **argv)
{
	char message[MSG_BUF_SIZE];
	char work[MSG_BUF_SIZE];
	struct run_options opt;

	memcpy(message, builtin_message, MSG_BUF_SIZE);
	// When the WAV file goes to standard output, every text goes to standard error, from the first.
	con_use_stderr(is_standard_output(scan_output_path(argc, argv)));
	read_options(argc, argv, &opt);
	take_message(argc, argv, work, message);

	if (opt.output_path[0] == '\0') {
		con_printf("\033[1m\033[33mERROR: The -o ouput file option must be specified.\n");
		usage(argv);
	}

	// Every repetition sends the same text: a message that makes no packet is refused before
	// the file is touched.
	if (opt.repeat_count > 0) {
		memcpy(work, message, MSG_BUF_SIZE);
		struct ax25_packet *trial = ax25_from_text(work, 1);
		if (trial == NULL)
			fail("\033[1m\033[33mERROR - Can't make a packet of the message; no output file written.\n");
		ax25_delete(trial);
	}

	struct modem_config modem = opt.modem;
	if (audio_file_open(opt.output_path, &modem) != 0)
		fail("\033[1m\033[33mERROR - Can't open output file.\n");

	// The tone generator is set up once for all repetitions, with the record as the writer left it.
	gen_tone_init(&modem, opt.amplitude);

	FATAL_ASSERT(modem.bits_per_sample == 8 || modem.bits_per_sample == 16);
	FATAL_ASSERT(modem.num_channels == 1 || modem.num_channels == 2);
	FATAL_ASSERT(modem.samples_per_sec >= 8000 && modem.samples_per_sec <= 48000);

	struct frame_run_result run = frame_run(&opt, message, work);

	struct audio_file_tally tally = audio_file_tally();
	if (audio_file_close() != 0)
		exit(1);
	if (run.lost_packet)
		fail("\033[1m\033[33mERROR - Can't make a packet of the message.\n");
	if (tally.stop == AUDIO_FILE_FULL) {
		con_printf("\033[1m\033[33mERROR - The audio reached the largest size a WAV file can describe "
			   "(%lu bytes); the file ends in frame %d of %d.\n",
			   (unsigned long)tally.bytes, run.sent, opt.repeat_count);
		exit(1);
	}
	return 0;
}
