// zarn-sim: runs zarn on the simulated chip and writes AIR.wav, what an FM receiver's discriminator
// would give, streamed from the chip as it runs. The AIR measures from the carrier asked for (after
// the ppm correction), so that a carrier off its frequency shows as an offset. Owns its options, the
// AIR file, the RF report of the clock's timeline (with the timeline and spectrum files) and the
// exit report; zarn itself runs unchanged via zarnMain.
//   zarn-sim [--timeline FILE] [--spectrum FILE] AIR.wav [zarn's arguments]
#include "periph_sim.h"
#include "sim_rf.h"
#include "zarn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

// Status of a run stopped by a bus fault of the simulated DMA engine.
static constexpr int STATUS_BUS_FAULT = 70;

static const char *airPath;
static FILE *airFile;
static bool airFailed;
static int airErrno;  // the reason of the first failure
static uint64_t airSamples;
static unsigned char airBuf[8192];
static size_t airLen;
static double airRate;
static double airDevKhz;

// The receiver, fed by the simulated chip from the first start of DMA channel 0.
static SimAir air;

// zarn-sim's own options, before the AIR file: each takes a value, kept in *value (nullptr when the
// option is not given). One line each.
struct SimOption {
	const char *name;
	const char *arg;  // what the value is, for the usage line
	const char **value;
};
static const char *timelinePath;
static const char *spectrumPath;
static const SimOption OPTIONS[] = {
	{"timeline", "FILE", &timelinePath},
	{"spectrum", "FILE", &spectrumPath},
};
static constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

// The RF report: fed by the chip's events from the first start of DMA channel 0, with the files
// the options name. A file's first failure is kept with its reason.
static SimRf rf;
static SimRfConfig rfConfig;
static bool rfBegun;
static uint32_t rfWord;  // the divider word last given to the report
static FILE *timelineFile;
static FILE *spectrumFile;
struct FileFailure {
	const char *path;
	int err;
};
static FileFailure fileFailed;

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

// The RF report follows the clock from the ring's first start on.
static void rfEvent(const SimEvent *ev)
{
	double tNs = ev->t * 1e9;
	switch (ev->kind) {
	case SIM_EV_DMA_START:
		if (rfBegun)
			return;
		rfConfig.plldHz = Chip->plldHz;
		rfWord = simReg(CM_GP0DIV);
		simRfBegin(&rf, &rfConfig, tNs, rfWord, simClockEnabled());
		rfBegun = true;
		return;
	case SIM_EV_DIVIDER:
		if (rfBegun && ev->value != rfWord) {
			rfWord = ev->value;
			simRfDivider(&rf, tNs, ev->value);
		}
		return;
	case SIM_EV_CLOCK:
		if (rfBegun)
			simRfClock(&rf, tNs, ev->value != 0);
		return;
	}
}

static void fileFail(const char *path, int err)
{
	if (fileFailed.path == nullptr)
		fileFailed = FileFailure{path, err};
}

// Ends the RF report at the end of the air: its line, the spectrum file, the timeline file's close
// (a failure kept for the caller to report).
static void finishRf(void)
{
	if (rfBegun) {
		simRfEnd(&rf, simNow() * 1e9);
		SimRfReport report = simRfReport(&rf);
		char line[512];
		simRfFormat(&report, line, sizeof line);
		fprintf(stderr, "%s\n", line);
	}
	if (timelineFile != nullptr) {
		if ((rfBegun && rf.timelineFailed) || fclose(timelineFile) != 0)
			fileFail(timelinePath, rfBegun && rf.timelineFailed ? EIO : errno);
		timelineFile = nullptr;
	}
	if (spectrumFile != nullptr) {
		errno = 0;
		if (rfBegun && !simRfWriteSpectrum(spectrumFile, &rf) && errno != 0)
			fileFail(spectrumPath, errno);
		if (fclose(spectrumFile) != 0)
			fileFail(spectrumPath, errno);
		spectrumFile = nullptr;
	}
}

// Runs after zarn's own exit handlers: the AIR up to this moment, its header, the report lines.
static void finishRun(void)
{
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, nullptr);

	double air_s = 0.0;
	if (simDmaStartTime() >= 0.0) {
		simAirEnd(&air, simNow());
		air_s = simNow() - simDmaStartTime();
	}
	airFlush();
	// After a failed write the header keeps its provisional sizes: it claims no sample it can't vouch for.
	if (!airFailed && !airWriteHeader(airSamples))
		airFail();
	if (fclose(airFile) != 0)
		airFail();
	finishRf();
	if (airFailed)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", airPath, strerror(airErrno));
	if (fileFailed.path != nullptr)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", fileFailed.path, strerror(fileFailed.err));
	fprintf(stderr, "sim: %llu divider writes, %.3f s of air, clock %s at exit\n",
		(unsigned long long)simDivWriteCount(), air_s, simClockEnabled() ? "on" : "off");
	if (airFailed || fileFailed.path != nullptr) {
		fflush(nullptr);
		_exit(1);
	}
}

static void onBusFault(void)
{
	exit(STATUS_BUS_FAULT);
}

// The usage line, with the options from their table.
static void usage(const char *prog)
{
	fprintf(stderr, "Usage: %s", prog);
	for (const SimOption &o : OPTIONS)
		fprintf(stderr, " [--%s %s]", o.name, o.arg);
	fprintf(stderr, " AIR.wav [wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]]\n");
}

// Reads zarn-sim's options into their values; false on one it doesn't know or without its value
// (getopt has said which). They end at the first argument that is not one: the AIR file.
static bool readOptions(int argc, char **argv)
{
	struct option longOptions[OPTION_COUNT + 1];
	for (int i = 0; i < OPTION_COUNT; i++)
		longOptions[i] = {OPTIONS[i].name, required_argument, nullptr, i};
	longOptions[OPTION_COUNT] = {nullptr, 0, nullptr, 0};
	int c;
	while ((c = getopt_long(argc, argv, "+", longOptions, nullptr)) != -1) {
		if (c < 0 || c >= OPTION_COUNT)
			return false;
		*OPTIONS[c].value = optarg;
	}
	return true;
}

// Creates the file an option names; false, with the reason, when it can't.
static bool createFile(const char *path, FILE **f)
{
	if (path == nullptr)
		return true;
	*f = fopen(path, "w");
	if (*f == nullptr) {
		fprintf(stderr, "zarn-sim: can't create %s: %s\n", path, strerror(errno));
		return false;
	}
	return true;
}

int main(int argc, char **argv)
{
	inputGuardStandardFds();
	if (!readOptions(argc, argv) || optind >= argc) {
		usage(argv[0]);
		return 1;
	}
	// zarn's own arguments follow the AIR file's name, which stands in for the program's.
	int zargc = argc - optind;
	char **zargv = argv + optind;
	airPath = zargv[0];
	ZarnSettings settings = zarnSettings(zargc, zargv);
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
	if (!createFile(timelinePath, &timelineFile) || !createFile(spectrumPath, &spectrumFile))
		return 1;

	simReset();
	SimAirConfig receiver{airRate, airDevKhz, settings.carrierHz, airPut, nullptr};
	simAttachAir(&air, &receiver);
	rfConfig = SimRfConfig{0.0, settings.carrierHz, settings.rateHz, timelineFile};
	simSetEventSink(rfEvent);
	simSetBusFaultHandler(onBusFault);
	atexit(finishRun);

	// zarn sees its own name followed by its positional arguments.
	zargv[0] = argv[0];
	return zarnMain(zargc, zargv);
}
