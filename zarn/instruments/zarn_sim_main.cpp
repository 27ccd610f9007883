// zarn-sim: runs zarn on the simulated chip, a model of any chip of BCM_CHIPS (--chip), and writes
// AIR.wav, what an FM receiver's discriminator would give, streamed from the chip as it runs. The AIR measures from the carrier asked for (after
// the ppm correction), so that a carrier off its frequency shows as an offset. Owns its options (the
// chip's state and hazards, the RF report's files), the AIR file, the RF report of the clock's
// timeline, the exit report, and the directory where zarn keeps the record of its VideoCore memory
// (a scratch one of its own unless named); zarn itself runs unchanged via zarnMain.
//   zarn-sim [OPTION]... AIR.wav [zarn's arguments]
#include "periph_sim.h"
#include "sim_rf.h"
#include "vcio.h"
#include "zarn.h"

#include <cerrno>
#include <climits>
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
// The killed run that --left-allocated stages: its PID (another if it is zarn-sim's own) and its
// start time, as the record has them.
static constexpr int LEFT_PID = 4321;
static constexpr uint64_t LEFT_START = 1234567;

// The directory of zarn's record, when zarn-sim made it for the run (removed at the end), and the
// record's path in it.
static char scratchDir[PATH_MAX];
static char scratchRecord[PATH_MAX];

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

// The RF report: fed by the chip's events from the first start of its DMA channel, with the files
// the options name. A file's first failure is kept with its reason.
static SimRf rf;
static SimRfConfig rfConfig;
static bool rfBegun;
static const char *timelinePath;
static const char *spectrumPath;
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
	if (scratchDir[0] != 0) {
		unlink(scratchRecord);
		rmdir(scratchDir);
	}
}

// The RF report follows the clock from the ring's first start on: its divider's changes straight
// from the engine, the start and the clock's edges as events.
static void rfDivider(double t, uint32_t word)
{
	if (rfBegun)
		simRfDivider(&rf, t * 1e9, word);
}

static void rfEvent(const SimEvent *ev)
{
	double tNs = ev->t * 1e9;
	switch (ev->kind) {
	case SIM_EV_DMA_START:
		if (rfBegun)
			return;
		rfConfig.plldHz = Chip->plldHz;
		simRfBegin(&rf, &rfConfig, tNs, simReg(CM_GP0DIV), simClockEnabled());
		rfBegun = true;
		return;
	case SIM_EV_DIVIDER:  // rfDivider has them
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

	double air_s = airSeconds();
	if (simDmaStartTime() >= 0.0)
		simAirEnd(&air, simNow());
	airFlush();
	// After a failed write the header keeps its provisional sizes: it claims no sample it can't vouch for.
	if (!airFailed && !airWriteHeader(airSamples))
		airFail();
	if (fclose(airFile) != 0)
		airFail();
	finishRf();
	if (scratchDir[0] != 0) {  // a record left there (a live owner's) goes with it
		unlink(scratchRecord);
		rmdir(scratchDir);
	}
	if (airFailed)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", airPath, strerror(airErrno));
	if (fileFailed.path != nullptr)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", fileFailed.path, strerror(fileFailed.err));
	fflush(stderr);
	reportLine(air_s);
	if (airFailed || fileFailed.path != nullptr) {
		fflush(nullptr);
		_exit(1);
	}
}

static void onBusFault(void)
{
	exit(STATUS_BUS_FAULT);
}

// A hazard at a virtual time, from an option: --move-page=N@T, --pwm-range=N@T,
// --pwm-divider=N@T (the PWM clock's integer divider), --oversleep=S@T.
enum HazardKind { MOVE_PAGE, PWM_RANGE, PWM_DIVIDER, OVERSLEEP };
struct Hazard {
	HazardKind kind;
	double value, at;
};
static constexpr int MAX_HAZARDS = 16;

// The VideoCore memory a killed run left allocated, with its record (--left-allocated=HOW): its owner
// gone, running still, or its PID now another process's; or gone and the handle no longer at the
// recorded address.
enum LeftAllocated { LEFT_NONE, LEFT_GONE, LEFT_ALIVE, LEFT_REUSED, LEFT_MOVED };

// The chip as zarn-sim's options leave it before zarn starts: its model, what the kernel holds, and
// what an earlier user left running; then the mailbox, and the hazards to come.
struct ChipSetting {
	const BcmChip *model;  // --chip=NAME: the chip to rehearse on (the BCM2835 by default)
	bool leftRunning;      // --left-running: a transmitter's ring and carrier, left by SIGKILL
	bool dmaBusy;          // --dma-busy: another driver's transfer on DMA channel 0
	PeriphDmaOwner owner;  // --dma-owner=WHO: the kernel's view of DMA channel 0
	SimVcio vcio;          // --vcio=HOW: how the VideoCore mailbox answers
	int vcLeftLocked;      // --vc-left-locked=N: rings' worth of VideoCore memory left by killed runs
	LeftAllocated left;    // --left-allocated=HOW: a killed run's ring memory with its record
	const char *runDir;    // --run-dir=DIR: where zarn keeps that record
	Hazard hazards[MAX_HAZARDS];
	int hazardCount;
	const char *timeline;  // --timeline=FILE: the clock's timeline, as text
	const char *spectrum;  // --spectrum=FILE: the spectrum around the carrier
};

// A hazard's option, "--NAME=VALUE@SECONDS", into *chip; false for a value it can't read.
static bool readHazard(HazardKind kind, const char *value, ChipSetting *chip)
{
	static const struct { double lowest, highest; bool whole; } ranges[] = {
		[MOVE_PAGE] = {0, RING_PAGES - 1, true},
		[PWM_RANGE] = {0, 4294967295.0, true},
		[PWM_DIVIDER] = {1, 4095, true},
		[OVERSLEEP] = {0, 3600, false},
	};
	const auto &k = ranges[kind];
	double v, t;
	char end;
	if (chip->hazardCount == MAX_HAZARDS || sscanf(value, "%lf@%lf%c", &v, &t, &end) != 2 ||
	    !(t >= 0.0 && t < 1e6))
		return false;
	if (!(v >= k.lowest && v <= k.highest) || (k.whole && v != (double)(int64_t)v))
		return false;
	chip->hazards[chip->hazardCount++] = Hazard{kind, v, t};
	return true;
}

// The value of an option that names one of a few choices.
template <typename T>
struct Choice {
	const char *name;
	T value;
};
template <typename T, size_t N>
static bool readChoice(const char *value, const struct Choice<T> (&choices)[N], T *out)
{
	for (const auto &c : choices) {
		if (strcmp(value, c.name) == 0) {
			*out = c.value;
			return true;
		}
	}
	return false;
}

static void scheduleHazards(const ChipSetting &chip)
{
	for (int i = 0; i < chip.hazardCount; i++) {
		const Hazard &h = chip.hazards[i];
		switch (h.kind) {
		case MOVE_PAGE: simMovePageAt(h.at, (int)h.value); break;
		case PWM_RANGE: simThirdPartyWriteAt(h.at, PWM_RNG1, (uint32_t)h.value); break;
		case PWM_DIVIDER:
			simThirdPartyWriteAt(h.at, CM_PWMDIV, CM_PASSWD | CM_DIV_DIVI((uint32_t)h.value));
			break;
		case OVERSLEEP: simOversleepAt(h.at, h.value); break;
		}
	}
}

// The chip model named (case aside) as its record is: bcm2835, bcm2836, bcm2837 or bcm2711.
static bool readChip(const char *name, ChipSetting *chip)
{
	for (const BcmChip *model : BCM_CHIPS) {
		if (strcasecmp(name, model->name) == 0) {
			chip->model = model;
			return true;
		}
	}
	return false;
}

static const Choice<PeriphDmaOwner> OWNERS[] = {
	{"framebuffer", PERIPH_DMA_FRAMEBUFFER}, {"kernel", PERIPH_DMA_KERNEL}, {"firmware", PERIPH_DMA_FIRMWARE},
};
static const Choice<LeftAllocated> LEFTS[] = {
	{"gone", LEFT_GONE}, {"alive", LEFT_ALIVE}, {"reused", LEFT_REUSED}, {"moved", LEFT_MOVED},
};
static const Choice<SimVcio> MAILBOXES[] = {
	{"missing", SIM_VCIO_MISSING}, {"no-access", SIM_VCIO_NO_ACCESS}, {"refuses", SIM_VCIO_REFUSES},
	{"out-of-reach", SIM_VCIO_OUT_OF_REACH},
};

// zarn-sim's own options, before AIR.wav, one line each: its name, whether it takes a value
// (--NAME=VALUE or --NAME VALUE), and what it does with it (false: a value it refuses).
struct SimOption {
	const char *name;
	int hasArg;
	bool (*read)(const char *value, ChipSetting *chip);
};
static const SimOption OPTIONS[] = {
	{"chip", required_argument, readChip},
	{"left-running", no_argument, [](const char *, ChipSetting *c) { return c->leftRunning = true; }},
	{"dma-busy", no_argument, [](const char *, ChipSetting *c) { return c->dmaBusy = true; }},
	{"dma-owner", required_argument, [](const char *v, ChipSetting *c) { return readChoice(v, OWNERS, &c->owner); }},
	{"vcio", required_argument, [](const char *v, ChipSetting *c) { return readChoice(v, MAILBOXES, &c->vcio); }},
	{"vc-left-locked", required_argument, [](const char *v, ChipSetting *c) {
		 return sscanf(v, "%d", &c->vcLeftLocked) == 1 && c->vcLeftLocked >= 0 && c->vcLeftLocked <= 1000; }},
	{"left-allocated", required_argument, [](const char *v, ChipSetting *c) { return readChoice(v, LEFTS, &c->left); }},
	{"run-dir", required_argument, [](const char *v, ChipSetting *c) { return (c->runDir = v)[0] != 0; }},
	{"move-page", required_argument, [](const char *v, ChipSetting *c) { return readHazard(MOVE_PAGE, v, c); }},
	{"pwm-range", required_argument, [](const char *v, ChipSetting *c) { return readHazard(PWM_RANGE, v, c); }},
	{"pwm-divider", required_argument, [](const char *v, ChipSetting *c) { return readHazard(PWM_DIVIDER, v, c); }},
	{"oversleep", required_argument, [](const char *v, ChipSetting *c) { return readHazard(OVERSLEEP, v, c); }},
	{"timeline", required_argument, [](const char *v, ChipSetting *c) { return (c->timeline = v) != nullptr; }},
	{"spectrum", required_argument, [](const char *v, ChipSetting *c) { return (c->spectrum = v) != nullptr; }},
};
static constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

// Reads the options before AIR.wav into *chip (getopt's long options, which end at the first
// argument that is not one: zarn's own stay as they are); the index of AIR.wav, or 0 on an option
// it doesn't know, without its value, or with a value it refuses.
static int readOptions(int argc, char **argv, ChipSetting *chip)
{
	*chip = ChipSetting{};
	chip->model = &CHIP_BCM2835;
	chip->owner = PERIPH_DMA_FREE;
	chip->vcio = SIM_VCIO_OK;
	struct option longOptions[OPTION_COUNT + 1];
	for (int i = 0; i < OPTION_COUNT; i++)
		longOptions[i] = {OPTIONS[i].name, OPTIONS[i].hasArg, nullptr, i};
	longOptions[OPTION_COUNT] = {nullptr, 0, nullptr, 0};
	opterr = 0;
	int c;
	while ((c = getopt_long(argc, argv, "+", longOptions, nullptr)) != -1) {
		if (c < 0 || c >= OPTION_COUNT) {
			fprintf(stderr, "zarn-sim: unknown option %s\n", argv[optind - 1]);
			return 0;
		}
		if (!OPTIONS[c].read(optarg, chip)) {
			fprintf(stderr, "zarn-sim: unknown option --%s=%s\n", OPTIONS[c].name, optarg);
			return 0;
		}
	}
	return optind;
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

// The directory of zarn's record: the one named, or a scratch one made for the run.
static const char *runDirectory(const char *named)
{
	if (named != nullptr)
		return named;
	const char *tmp = getenv("TMPDIR");
	snprintf(scratchDir, sizeof scratchDir, "%s/zarn-sim.XXXXXX", tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp");
	if (mkdtemp(scratchDir) == nullptr) {
		fprintf(stderr, "zarn-sim: can't create a directory for zarn's record in %s: %s\n",
			tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp", strerror(errno));
		scratchDir[0] = 0;
		return nullptr;
	}
	if (snprintf(scratchRecord, sizeof scratchRecord, "%s/%s", scratchDir, VC_RECORD_NAME) >= (int)sizeof scratchRecord)
		scratchRecord[0] = 0;
	return scratchDir;
}

// The killed run's block in the simulated firmware, locked, its record in the run directory, its
// owner as asked, and with --left-running its ring running from it; false when the record can't
// be written.
static bool leaveAllocated(const ChipSetting &chip)
{
	uint32_t bus = 0;
	uint32_t handle = simVcioLeaveBlock(RING_MEMORY_BYTES, vcioFlagsFor(*chip.model), &bus);
	int pid = LEFT_PID != (int)getpid() ? LEFT_PID : LEFT_PID + 1;
	simSetProcess(pid, chip.left == LEFT_ALIVE || chip.left == LEFT_REUSED,
		      chip.left == LEFT_REUSED ? LEFT_START + 100 : LEFT_START);
	uint32_t recorded = chip.left == LEFT_MOVED ? bus + RING_MEMORY_BYTES : bus;
	if (const char *why = vcRecordWrite(VcRecord{pid, LEFT_START, handle, recorded, RING_MEMORY_BYTES})) {
		fprintf(stderr, "zarn-sim: %s\n", why);
		return false;
	}
	if (chip.leftRunning)
		simLeaveRunningIn(LEFT_RUNNING_MHZ, bus);
	return true;
}

int main(int argc, char **argv)
{
	inputGuardStandardFds();
	ChipSetting chip;
	int at = readOptions(argc, argv, &chip);
	if (at == 0 || at >= argc) {
		fprintf(stderr, "Usage: %s [OPTION]... AIR.wav [wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]]\n",
			argv[0]);
		return 1;
	}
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
	timelinePath = chip.timeline;
	spectrumPath = chip.spectrum;
	if (!createFile(timelinePath, &timelineFile) || !createFile(spectrumPath, &spectrumFile))
		return 1;

	const char *runDir = runDirectory(chip.runDir);
	if (runDir == nullptr)
		return 1;

	simResetAs(chip.model);
	simSetRunDir(runDir);
	simSetDmaOwner(chip.model->dmaChannel, chip.owner);
	if (chip.left != LEFT_NONE) {
		if (!leaveAllocated(chip)) {
			if (scratchDir[0] != 0)
				rmdir(scratchDir);
			return 1;
		}
	} else if (chip.leftRunning) {
		simLeaveRunning(LEFT_RUNNING_MHZ);
	}
	if (chip.dmaBusy)
		simBusyChannel();
	simSetVcio(chip.vcio);
	simVcioLeftLocked((uint32_t)chip.vcLeftLocked * RING_MEMORY_BYTES);
	scheduleHazards(chip);
	SimAirConfig receiver{airRate, airDevKhz, settings.carrierHz, airPut, nullptr};
	simAttachAir(&air, &receiver);
	rfConfig = SimRfConfig{0.0, settings.carrierHz, settings.rateHz, timelineFile};
	simSetEventSink(rfEvent);
	simSetDividerSink(rfDivider);
	simSetBusFaultHandler(onBusFault);
	zarnOnFault(onFault);
	atexit(finishRun);

	// zarn sees its own name followed by its positional arguments.
	argv[at] = argv[0];
	return zarnMain(argc - at, argv + at);
}
