// tonebake's driver and frame run: the options and the message are read into the run's settings,
// and the frame run sends the message as many times as asked through the HDLC bit sender and the
// tone generator into the WAV writer (wav_writer.h). main strings these together and decides the
// exit status.
#include "ax25_pad.h"
#include "fatal.h"
#include "gen_tone.h"
#include "hdlc_send.h"
#include "textcolor.h"
#include "wav_writer.h"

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

// The usage text, in cyan.
static void print_usage(char **argv)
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
}

[[noreturn]] static void usage(char **argv)
{
	print_usage(argv);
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
		con_print_errno(err);
		exit(1);
	}
	if (!got) {
		con_print_text("\033[1m\033[33mERROR - No message: ", name, " is empty.\n");
		exit(1);
	}
	memcpy(message, work, MSG_BUF_SIZE);
}

static const char short_options[] = "a:B:r:n:o:z:";
static struct option long_options[] = {
	{"future1", required_argument, 0, 0},
	{"future2", no_argument, 0, 0},
	{"future3", required_argument, 0, 'c'},
	{0, 0, 0, 0},
};

// The path of the last -o on the command line, found without printing anything and without
// reading any other option; NULL without one. The parser starts afresh afterwards. It scans a copy
// of the argument list: the parser moves the arguments that are no options behind the options,
// and the option reader must see them where the user put them (else "msg.txt -o" would make the
// message file the output).
static const char *scan_output_path(int argc, char **argv)
{
	char **copy = (char **)malloc(((size_t)argc + 1) * sizeof *copy);
	FATAL_ASSERT(copy != NULL);
	memcpy(copy, argv, ((size_t)argc + 1) * sizeof *copy);
	const char *path = NULL;
	int saved_opterr = opterr;
	opterr = 0;
	for (;;) {
		int c = getopt_long(argc, copy, short_options, long_options, NULL);
		if (c == -1)
			break;
		if (c == 'o')
			path = optarg;
	}
	opterr = saved_opterr;
	optind = 0; // 0, not 1: the parser forgets everything, a group of short options too
	free(copy);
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

// The options that take a number: each is read as read_number reads it into its field, said back
// between two texts (when it has them), and refused outside min..max with its message (status 1).
struct number_option {
	int letter;
	int *(*field)(struct run_options *opt);
	const char *said_before, *said_after; // NULL: not said back
	int min, max;
	const char *refused;
};

static const struct number_option number_options[] = {
	{'a', [](struct run_options *o) { return &o->amplitude; }, "Amplitude set to ", "%.\n", 0, 100,
	 "\033[1m\033[33mAmplitude must be in range of 0 to 100.\n"},
	{'B', [](struct run_options *o) { return &o->modem.bit_rate[0]; }, "Data rate set to ", " bits / second.\n",
	 100, 10000, "\033[1m\033[33mUse a more reasonable bit rate in range of 100 - 10000.\n"},
	{'r', [](struct run_options *o) { return &o->modem.samples_per_sec; }, "Audio sample rate set to ",
	 " samples / second.\n", 8000, 48000,
	 "\033[1m\033[33mUse a more reasonable audio sample rate in range of 8000 - 48000.\n"},
	{'n', [](struct run_options *o) { return &o->repeat_count; }, NULL, NULL, INT_MIN, INT_MAX, NULL},
	{'z', [](struct run_options *o) { return &o->zero_bits; }, "Send ", " zero bits before frame flag.\n", 8,
	 12000, "\033[1m\033[33mUse a more reasonable value.\n"},
};

// The tones for channel 0's bit rate: Bell 202 at 1200, 200 Hz shift at 300, scrambled baseband at
// 9600 (said); any other rate keeps the tones it has.
static void modem_for_bit_rate(struct modem_config *modem)
{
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
}

// Reads the options in command-line order, each printed and tested as it is read; 0 when the run
// can go on, or the exit status (1) after the message of the first refused value or the usage
// text. Leaves optind at the first positional argument when it gives 0. The parser must start
// afresh (optind 0).
static int read_options(int argc, char **argv, struct run_options *opt)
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
		int c = getopt_long(argc, argv, short_options, long_options, NULL);
		if (c == -1)
			break;
		const struct number_option *num = NULL;
		for (const struct number_option &n : number_options)
			if (n.letter == c)
				num = &n;
		if (num != NULL) {
			int v = read_number(optarg);
			*num->field(opt) = v;
			if (num->said_before != NULL)
				con_printf("%s%d%s", num->said_before, v, num->said_after);
			if (v < num->min || v > num->max) {
				con_printf("%s", num->refused);
				return 1;
			}
			if (c == 'B')
				modem_for_bit_rate(modem);
			continue;
		}
		switch (c) {
		case 'o':
			opt->output_path = optarg;
			con_print_text("Output file set to ", opt->output_path, "\n");
			break;
		case '?':
			print_usage(argv);
			return 1;
		default:
			con_printf("?? getopt returned character code 0%o ??\n", c);
			print_usage(argv);
			return 1;
		}
	}

	// Every bit needs at least one sample of its own.
	if (modem->bit_rate[0] > modem->samples_per_sec) {
		con_printf("\033[1m\033[33mThe bit rate %d is above the audio sample rate %d: use a lower -B or a higher -r.\n",
			   modem->bit_rate[0], modem->samples_per_sec);
		return 1;
	}
	// Below two samples a bit the bit's edges jitter by most of a bit: said, though the run goes on.
	if (2 * modem->bit_rate[0] > modem->samples_per_sec)
		con_printf("Warning: At %d samples / second a bit of %d bits / second lasts fewer than two samples, "
			   "too few for a decoder to be sure of its timing: use -r %d or more.\n",
			   modem->samples_per_sec, modem->bit_rate[0], 2 * modem->bit_rate[0]);
	return 0;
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
	int refused = read_options(argc, argv, &opt);
	if (refused != 0)
		exit(refused);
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
