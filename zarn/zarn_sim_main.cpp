// zarn-sim: runs zarn on the simulated chip, a model of any chip of BCM_CHIPS (--chip), and writes
// AIR.wav, what an FM receiver's discriminator would give, streamed from the chip as it runs. The
// carrier that the AIR measures from is the word that the ring's first block points at when the
// DMA channel first starts: word 512 of zarn's first constant page. Owns its options, the AIR file
// and the exit report; zarn itself runs unchanged via zarnMain.
#include "periph_sim.h"
#include "zarn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// Status of a run stopped by a bus fault of the simulated DMA engine.
static constexpr int STATUS_BUS_FAULT = 70;
// The carrier of the ring that --left-running leaves on the chip.
static constexpr double LEFT_RUNNING_MHZ = 144.8;

static const char *airPath;
static FILE *airFile;
static bool airFailed;
static int airErrno;  // the reason of the first failure
static uint64_t airSamples;
static unsigned char airBuf[8192];
static size_t airLen;
static double airRate;
static double airDevKhz;

// The receiver, fed by the simulated chip from the first start of its DMA channel.
static SimAir air;

// Marks the AIR as failed, keeping the reason of the first failure.
static void airFail(void)
{
	if (!airFailed)
		airErrno = errno;
	airFailed = true;
}

static void airFlush(void)
{
	if (airLen > 0 && !airFailed && fwrite(airBuf, 1, airLen, airFile) != airLen)
		airFail();
	airLen = 0;
}

static void airPut(int16_t sample, void *)
{
	uint16_t u = (uint16_t)sample;
	airBuf[airLen++] = (unsigned char)(u & 0xFF);
	airBuf[airLen++] = (unsigned char)(u >> 8);
	if (airLen == sizeof airBuf)
		airFlush();
	airSamples++;
}

static void put32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
	p[2] = (unsigned char)(v >> 16);
	p[3] = (unsigned char)(v >> 24);
}

// The canonical 44-byte header, little-endian, 16-bit signed mono PCM:
//   0 "RIFF"  4 36 + data bytes  8 "WAVE"
//  12 "fmt "  16 16  20 1 (PCM)  22 1 channel  24 rate  28 rate x 2  32 block 2  34 16 bits
//  36 "data"  40 data bytes
static bool airWriteHeader(uint64_t samples)
{
	unsigned char h[44];
	uint64_t bytes = samples * 2;
	uint32_t data = bytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : (uint32_t)bytes;
	uint32_t rate = airRate >= 1.0 && airRate < 2147483647.0 ? (uint32_t)(airRate + 0.5) : 0;
	memcpy(h, "RIFF", 4);
	put32(h + 4, 36 + data);
	memcpy(h + 8, "WAVEfmt ", 8);
	put32(h + 16, 16);
	h[20] = 1; h[21] = 0;
	h[22] = 1; h[23] = 0;
	put32(h + 24, rate);
	put32(h + 28, rate * 2);
	h[32] = 2; h[33] = 0;
	h[34] = 16; h[35] = 0;
	memcpy(h + 36, "data", 4);
	put32(h + 40, data);
	return fseek(airFile, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, airFile) == sizeof h;
}

// The last line on standard error: formatted into a buffer and written at once, so that the
// handler of a fault can print it too.
static void reportLine(double air_s)
{
	char line[160];
	int n = snprintf(line, sizeof line, "sim: %llu divider writes, %.3f s of air, clock %s at exit\n",
			 (unsigned long long)simDivWriteCount(), air_s, simClockEnabled() ? "on" : "off");
	if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0)
		return;  // nowhere left to say it
}

static double airSeconds(void)
{
	return simDmaStartTime() >= 0.0 ? simNow() - simDmaStartTime() : 0.0;
}

// zarn's last words after a fault, the carrier off: the report, with the AIR as it stands (its
// header keeps the provisional sizes).
static void onFault(int)
{
	reportLine(airSeconds());
}

// Runs after zarn's own exit handlers: the AIR up to this moment, its header, the report line.
static void finishRun(void)
{
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, nullptr);

	double air_s = airSeconds();
	if (simDmaStartTime() >= 0.0)
		simAirEnd(&air, simNow());
	airFlush();
	// After a failed write the header keeps its provisional sizes: it claims no sample it can't vouch for.
	if (!airFailed && !airWriteHeader(airSamples))
		airFail();
	if (fclose(airFile) != 0)
		airFail();
	if (airFailed)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", airPath, strerror(airErrno));
	reportLine(air_s);
	if (airFailed) {
		fflush(nullptr);
		_exit(1);
	}
}

static void onBusFault(void)
{
	exit(STATUS_BUS_FAULT);
}

// The chip as zarn-sim's options leave it before zarn starts: its model, what the kernel holds,
// and what an earlier user left running.
struct ChipSetting {
	const BcmChip *model;  // --chip NAME: the chip to rehearse on (the BCM2835 by default)
	bool leftRunning;      // --left-running: a transmitter's ring and carrier, left by SIGKILL
	bool dmaBusy;          // --dma-busy: another driver's transfer on DMA channel 0
	PeriphDmaOwner owner;  // --dma-owner=WHO: the kernel's view of DMA channel 0
};

// zarn-sim's own options, all before the AIR file's name: parsing stops at the first argument that
// is not an option, so that zarn's arguments pass untouched. One row each, handled in readOptions.
enum SimOption { OPT_CHIP = 256, OPT_LEFT_RUNNING, OPT_DMA_BUSY, OPT_DMA_OWNER };
static const struct option SIM_OPTIONS[] = {
	{"chip", required_argument, nullptr, OPT_CHIP},
	{"left-running", no_argument, nullptr, OPT_LEFT_RUNNING},
	{"dma-busy", no_argument, nullptr, OPT_DMA_BUSY},
	{"dma-owner", required_argument, nullptr, OPT_DMA_OWNER},
	{nullptr, 0, nullptr, 0},
};

static void simUsage(const char *prog)
{
	fprintf(stderr, "Usage: %s [OPTION]... AIR.wav [wavfile.wav [freq [sampling [ppM [dev [p-emph "
		"[ToneL [ToneF]]]]]]]]\n", prog);
}

// The chip model named (case aside) as its record is: bcm2835, bcm2836, bcm2837 or bcm2711.
static const BcmChip *chipNamed(const char *name)
{
	for (const BcmChip *chip : BCM_CHIPS)
		if (strcasecmp(name, chip->name) == 0)
			return chip;
	return nullptr;
}

// Reads the options before AIR.wav into *chip; the index of AIR.wav, or 0 when the run ends here
// (the reason printed, with the usage line where the command line itself is wrong).
static int readOptions(int argc, char **argv, ChipSetting *chip)
{
	static const struct { const char *name; PeriphDmaOwner owner; } owners[] = {
		{"framebuffer", PERIPH_DMA_FRAMEBUFFER}, {"kernel", PERIPH_DMA_KERNEL}, {"firmware", PERIPH_DMA_FIRMWARE},
	};
	*chip = ChipSetting{&CHIP_BCM2835, false, false, PERIPH_DMA_FREE};
	opterr = 0;
	int opt;
	while ((opt = getopt_long(argc, argv, "+:", SIM_OPTIONS, nullptr)) != -1) {
		const char *o = argv[optind - 1];
		bool known = true;
		switch (opt) {
		case OPT_CHIP:
			chip->model = chipNamed(optarg);
			if (chip->model == nullptr) {
				fprintf(stderr, "zarn-sim: no chip model \"%s\": choose bcm2835, bcm2836, bcm2837 "
					"or bcm2711\n", optarg);
				return 0;
			}
			break;
		case OPT_LEFT_RUNNING:
			chip->leftRunning = true;
			break;
		case OPT_DMA_BUSY:
			chip->dmaBusy = true;
			break;
		case OPT_DMA_OWNER:
			known = false;
			for (const auto &w : owners) {
				if (strcmp(optarg, w.name) == 0) {
					chip->owner = w.owner;
					known = true;
				}
			}
			break;
		case ':':
			fprintf(stderr, "zarn-sim: option %s needs a value\n", o);
			simUsage(argv[0]);
			return 0;
		default:
			known = false;
			break;
		}
		if (!known) {
			fprintf(stderr, "zarn-sim: unknown option %s\n", o);
			simUsage(argv[0]);
			return 0;
		}
	}
	if (optind >= argc) {
		simUsage(argv[0]);
		return 0;
	}
	return optind;
}

int main(int argc, char **argv)
{
	inputGuardStandardFds();
	ChipSetting chip;
	int at = readOptions(argc, argv, &chip);
	if (at == 0)
		return 1;
	airPath = argv[at];
	// zarn's own arguments follow the AIR file's name, which stands in for the program's.
	ZarnSettings settings = zarnSettings(argc - at, argv + at);
	airRate = settings.rateHz;
	airDevKhz = settings.devKhz;

	// The AIR file must not overwrite the input it is made from, named or on standard input.
	struct stat in_st, air_st;
	const char *in = settings.path;
	bool inKnown = in != nullptr && (in[0] == '-' ? fstat(STDIN_FILENO, &in_st) : stat(in, &in_st)) == 0;
	if (inKnown && stat(airPath, &air_st) == 0 && in_st.st_dev == air_st.st_dev &&
	    in_st.st_ino == air_st.st_ino) {
		fprintf(stderr, "zarn-sim: %s is the input file; choose another name for the AIR file\n",
			airPath);
		return 1;
	}
	airFile = fopen(airPath, "wb");
	if (airFile == nullptr || !airWriteHeader(0)) {
		fprintf(stderr, "zarn-sim: can't create %s: %s\n", airPath, strerror(errno));
		return 1;
	}

	simResetAs(chip.model);
	simSetDmaOwner(chip.model->dmaChannel, chip.owner);
	if (chip.leftRunning)
		simLeaveRunning(LEFT_RUNNING_MHZ);
	if (chip.dmaBusy)
		simBusyChannel();
	simAttachAir(&air, airRate, airDevKhz, airPut, nullptr);
	simSetBusFaultHandler(onBusFault);
	zarnOnFault(onFault);
	atexit(finishRun);

	// zarn sees its own name followed by its positional arguments.
	argv[at] = argv[0];
	return zarnMain(argc - at, argv + at);
}
