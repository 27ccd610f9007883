// zarn-sim: runs zarn on the simulated chip, a model of any chip of BCM_CHIPS (--chip), and
// writes AIR.wav, what an FM receiver's discriminator would give, streamed from the chip as it
// runs. The AIR measures from the carrier asked for (after the ppm correction), so that a carrier
// off its frequency shows as an offset. Owns its options (the chip's state and hazards, the RF
// report's files), the receiver and the RF report as sinks of the chip's clock, and the exit
// report; zarn itself runs unchanged via zarnMain.
//   zarn-sim [OPTION]... AIR.wav [zarn's arguments]
#include "air_writer.h"
#include "periph_sim.h"
#include "sim_air.h"
#include "sim_rf.h"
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
#include <utility>

// Status of a run stopped by a bus fault of the simulated DMA engine.
static constexpr int STATUS_BUS_FAULT = 70;
// The carrier of the ring that --left-running leaves on the chip.
static constexpr double LEFT_RUNNING_MHZ = 144.8;

static const char *airPath;

// The receiver, fed by the simulated chip from the first start of its DMA channel.
static SimAir air;

// The RF report: fed by the simulated chip from the first start of its DMA channel, with the
// files the options name. A file's first failure is kept with its reason.
static SimRf rf;
static const char *timelinePath;
static const char *spectrumPath;
static FILE *timelineFile;
static FILE *spectrumFile;
struct FileFailure {
	const char *path;
	int err;
};
static FileFailure fileFailed;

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

static void fileFail(const char *path, int err)
{
	if (fileFailed.path == nullptr)
		fileFailed = FileFailure{path, err};
}

// Ends the RF report at the end of the air: its line, the spectrum file, the timeline file's close
// (a failure kept for the caller to report).
static void finishRf(void)
{
	if (rf.begun) {
		simRfEnd(&rf, simNow() * 1e9);
		SimRfReport report = simRfReport(&rf);
		char line[512];
		simRfFormat(&report, line, sizeof line);
		fprintf(stderr, "%s\n", line);
	}
	if (timelineFile != nullptr) {
		if ((rf.begun && rf.timelineFailed) || fclose(timelineFile) != 0)
			fileFail(timelinePath, rf.begun && rf.timelineFailed ? EIO : errno);
		timelineFile = nullptr;
	}
	if (spectrumFile != nullptr) {
		errno = 0;
		if (rf.begun && !simRfWriteSpectrum(spectrumFile, &rf) && errno != 0)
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
	bool airWritten = airWriterFinish();
	finishRf();
	if (!airWritten)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", airPath, strerror(airWriterError()));
	if (fileFailed.path != nullptr)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", fileFailed.path, strerror(fileFailed.err));
	fflush(stderr);
	reportLine(air_s);
	if (!airWritten || fileFailed.path != nullptr) {
		fflush(nullptr);
		_exit(1);
	}
}

static void onBusFault(void)
{
	exit(STATUS_BUS_FAULT);
}

// A hazard at a virtual time, from an option: --move-page=N@T, --pwm-range=N@T,
// --pwm-divider=N@T (the PWM clock's integer divider), --oversleep=S@T; and --stall=T@D (the
// input gives nothing for D seconds from T seconds of air: time first).
enum HazardKind { MOVE_PAGE, PWM_RANGE, PWM_DIVIDER, OVERSLEEP, STALL };
struct Hazard {
	HazardKind kind;
	double value, at;
};
static constexpr int MAX_HAZARDS = 16;
static bool hazardsFull;  // a hazard's option was refused for being one too many

// What zarn-sim's options ask for: the chip as they leave it before zarn starts (its model, what
// the kernel holds, what an earlier user left running, the mailbox, the hazards to come), and the
// RF report's files.
struct SimSettings {
	const BcmChip *model;  // --chip=NAME: the chip to rehearse on (the BCM2835 by default)
	bool leftRunning;      // --left-running: a transmitter's ring and carrier, left by SIGKILL
	bool dmaBusy;          // --dma-busy: another driver's transfer on DMA channel 0
	PeriphDmaOwner owner;  // --dma-owner=WHO: the kernel's view of DMA channel 0
	SimVcio vcio;          // --vcio=HOW: how the VideoCore mailbox answers
	int vcLeftLocked;      // --vc-left-locked=N: rings' worth of VideoCore memory left by killed runs
	Hazard hazards[MAX_HAZARDS];
	int hazardCount;
	const char *timeline;  // --timeline=FILE: the clock's timeline, as text
	const char *spectrum;  // --spectrum=FILE: the spectrum around the carrier
};

// A hazard's option, "--NAME=VALUE@SECONDS", into *chip; false for a value it can't read.
static bool readHazard(HazardKind kind, const char *value, SimSettings *chip)
{
	static const struct { double lowest, highest; bool whole; } ranges[] = {
		[MOVE_PAGE] = {0, RING_PAGES - 1, true},
		[PWM_RANGE] = {0, 4294967295.0, true},
		[PWM_DIVIDER] = {1, 4095, true},
		[OVERSLEEP] = {0, 3600, false},
		[STALL] = {0, 3600, false},
	};
	const auto &k = ranges[kind];
	double v, t;
	char end;
	if (chip->hazardCount == MAX_HAZARDS) {
		hazardsFull = true;
		return false;
	}
	if (sscanf(value, "%lf@%lf%c", &v, &t, &end) != 2 ||
	    !(t >= 0.0 && t < 1e6))
		return false;
	if (kind == STALL)
		std::swap(v, t);
	if (kind == STALL && !(t >= 0.0 && t < 1e6))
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

static void scheduleHazards(const SimSettings &chip)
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
		case STALL: simStallInput(h.at, h.value); break;
		}
	}
}

// The chip model named (case aside) as its record is: bcm2835, bcm2836, bcm2837 or bcm2711.
static bool readChip(const char *name, SimSettings *chip)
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
static const Choice<SimVcio> MAILBOXES[] = {
	{"missing", SIM_VCIO_MISSING}, {"no-access", SIM_VCIO_NO_ACCESS}, {"refuses", SIM_VCIO_REFUSES},
	{"out-of-reach", SIM_VCIO_OUT_OF_REACH},
};

// What a hazard's option takes: the value's range, then the time.
static const char *hazardTakes(HazardKind kind)
{
	static char text[160];
	switch (kind) {
	case MOVE_PAGE:
		snprintf(text, sizeof text, "N@SECONDS, N the number of a page of the ring from 0 to %d", RING_PAGES - 1);
		break;
	case PWM_RANGE: snprintf(text, sizeof text, "N@SECONDS, N a whole number from 0 to 4294967295"); break;
	case PWM_DIVIDER: snprintf(text, sizeof text, "N@SECONDS, N a whole number from 1 to 4095"); break;
	case OVERSLEEP: snprintf(text, sizeof text, "EXTRA@SECONDS, EXTRA from 0 to 3600 seconds"); break;
	case STALL:
		return "SECONDS@LENGTH, SECONDS of air from 0 to under 1000000, LENGTH from 0 to 3600 seconds";
	}
	size_t len = strlen(text);
	snprintf(text + len, sizeof text - len, ", SECONDS from 0 to under 1000000");
	return text;
}

// The chip models by name.
static const char *chipsTaken(void)
{
	static char text[160];
	size_t len = 0;
	int n = (int)(sizeof BCM_CHIPS / sizeof BCM_CHIPS[0]);
	for (int i = 0; i < n && len < sizeof text; i++)
		len += (size_t)snprintf(text + len, sizeof text - len, "%s%s", i == 0 ? "" : i + 1 < n ? ", " : " or ",
					BCM_CHIPS[i]->name);
	return text;
}

// zarn-sim's own options, before AIR.wav, one line each: its name, whether it takes a value
// (--NAME=VALUE or --NAME VALUE), what it does with it (false: a value it refuses), and the values
// it takes, for the message that refuses one.
struct SimOption {
	const char *name;
	int hasArg;
	bool (*read)(const char *value, SimSettings *chip);
	const char *(*takes)(void);
};
static const SimOption OPTIONS[] = {
	{"chip", required_argument, readChip, chipsTaken},
	{"left-running", no_argument, [](const char *, SimSettings *c) { return c->leftRunning = true; }, nullptr},
	{"dma-busy", no_argument, [](const char *, SimSettings *c) { return c->dmaBusy = true; }, nullptr},
	{"dma-owner", required_argument, [](const char *v, SimSettings *c) { return readChoice(v, OWNERS, &c->owner); },
	 [] { return "framebuffer, kernel or firmware"; }},
	{"vcio", required_argument, [](const char *v, SimSettings *c) { return readChoice(v, MAILBOXES, &c->vcio); },
	 [] { return "missing, no-access, refuses or out-of-reach"; }},
	{"vc-left-locked", required_argument, [](const char *v, SimSettings *c) {
		 return sscanf(v, "%d", &c->vcLeftLocked) == 1 && c->vcLeftLocked >= 0 && c->vcLeftLocked <= 1000; },
	 [] { return "a whole number from 0 to 1000"; }},
	{"move-page", required_argument, [](const char *v, SimSettings *c) { return readHazard(MOVE_PAGE, v, c); },
	 [] { return hazardTakes(MOVE_PAGE); }},
	{"pwm-range", required_argument, [](const char *v, SimSettings *c) { return readHazard(PWM_RANGE, v, c); },
	 [] { return hazardTakes(PWM_RANGE); }},
	{"pwm-divider", required_argument, [](const char *v, SimSettings *c) { return readHazard(PWM_DIVIDER, v, c); },
	 [] { return hazardTakes(PWM_DIVIDER); }},
	{"oversleep", required_argument, [](const char *v, SimSettings *c) { return readHazard(OVERSLEEP, v, c); },
	 [] { return hazardTakes(OVERSLEEP); }},
	{"stall", required_argument, [](const char *v, SimSettings *c) { return readHazard(STALL, v, c); },
	 [] { return hazardTakes(STALL); }},
	{"timeline", required_argument, [](const char *v, SimSettings *c) { return (c->timeline = v) != nullptr; }, nullptr},
	{"spectrum", required_argument, [](const char *v, SimSettings *c) { return (c->spectrum = v) != nullptr; }, nullptr},
};
static constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

// Reads the options before AIR.wav into *chip (getopt's long options, which end at the first
// argument that is not one: zarn's own stay as they are); the index of AIR.wav, or 0 on an option
// it doesn't know or without its value (named), or with a value it refuses (named with the values
// it takes).
static int readOptions(int argc, char **argv, SimSettings *chip)
{
	*chip = SimSettings{};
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
			if (hazardsFull)
				fprintf(stderr, "zarn-sim: --%s=%s: at most %d hazards in one run\n", OPTIONS[c].name, optarg,
					MAX_HAZARDS);
			else
				fprintf(stderr, "zarn-sim: --%s=%s: --%s takes %s\n", OPTIONS[c].name, optarg,
					OPTIONS[c].name, OPTIONS[c].takes());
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

int main(int argc, char **argv)
{
	inputGuardStandardFds();
	SimSettings chip;
	int at = readOptions(argc, argv, &chip);
	if (at == 0 || at >= argc) {
		fprintf(stderr, "Usage: %s [OPTION]... AIR.wav [wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]]\n",
			argv[0]);
		return 1;
	}
	airPath = argv[at];
	// zarn's own arguments follow the AIR file's name, which stands in for the program's.
	ZarnSettings settings = zarnSettings(argc - at, argv + at);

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
	if (!airWriterCreate(airPath, settings.rateHz)) {
		fprintf(stderr, "zarn-sim: can't create %s: %s\n", airPath, strerror(errno));
		return 1;
	}
	timelinePath = chip.timeline;
	spectrumPath = chip.spectrum;
	if (!createFile(timelinePath, &timelineFile) || !createFile(spectrumPath, &spectrumFile))
		return 1;

	simResetAs(chip.model);
	simSetDmaOwner(chip.model->dmaChannel, chip.owner);
	if (chip.leftRunning)
		simLeaveRunning(LEFT_RUNNING_MHZ);
	if (chip.dmaBusy)
		simBusyChannel();
	simSetVcio(chip.vcio);
	simVcioLeftLocked((uint32_t)chip.vcLeftLocked * RING_MEMORY_BYTES);
	scheduleHazards(chip);
	// The receiver hears of each change first, then the report (the plld of both: the chip's).
	SimAirConfig receiver{settings.rateHz, settings.devKhz, settings.carrierHz, 0.0, airWriterPut, nullptr};
	SimClockSink airSink = simAirSink(&air, &receiver);
	SimRfConfig rfConfig{0.0, settings.carrierHz, settings.rateHz, timelineFile};
	SimClockSink rfSink = simRfSink(&rf, &rfConfig);
	simAddClockSink(&airSink);
	simAddClockSink(&rfSink);
	simSetBusFaultHandler(onBusFault);
	zarnOnFault(onFault);
	atexit(finishRun);

	// zarn sees its own name followed by its positional arguments.
	argv[at] = argv[0];
	return zarnMain(argc - at, argv + at);
}
