// zarn-sim: runs zarn on the simulated chip, a model of any chip of BCM_CHIPS (--chip), and
// writes AIR.wav, what an FM receiver's discriminator would give, streamed from the chip as it
// runs. The AIR measures from the carrier asked for (after the ppm correction), so that a carrier
// off its frequency shows as an offset. Owns its options (the chip's state and hazards, its DMA
// engine, the chip's model or the ideal one, with its figures and the bus's hazards, the RF
// report's files), the receiver and the RF report as sinks of the chip's clock, the modelled NBFM
// receiver (--radio) beside the AIR, the AIR on standard output (every text then on standard
// error), the engine's line at the start and the exit report, and the run folder where zarn keeps
// its records for the next run (a scratch one of its own for the run unless named); zarn itself
// runs unchanged via zarnRun, with zarn's options read here among zarn-sim's.
//   zarn-sim [OPTION]... AIR.wav [zarn's positional arguments]
#include "air_writer.h"
#include "periph_sim.h"
#include "sim_air.h"
#include "sim_files.h"
#include "sim_radio.h"
#include "sim_rf.h"
#include "vcio.h"
#include "zarn.h"
#include "zarn_pin.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// The DMA engine without --engine: the chosen chip's model (simEngineModel) when true, else the
// ideal engine (no load or transfer time, no FIFO).
static constexpr bool ENGINE_CHIP_BY_DEFAULT = true;

// Status of a run stopped by a bus fault of the simulated DMA engine.
static constexpr int STATUS_BUS_FAULT = 70;
// The carrier of the ring that --left-running leaves on the chip.
static constexpr double LEFT_RUNNING_MHZ = 144.8;
// The killed run that --left-allocated stages: its PID (another if it is zarn-sim's own) and its
// start time, as the record has them.
static constexpr int LEFT_PID = 4321;
static constexpr uint64_t LEFT_START = 1234567;
// The ring of a killed run that --left-allocated stages, and the rings' worth of --vc-left-locked:
// the shape at 11025 samples a second within the full budget.
static constexpr RingShape LEFT_RING = ringShape(11025.0f, RING_BLOCKS_PER_SECOND_MOST);

// The run folder when zarn-sim made it for the run (removed at the end, with the records left in
// it), and the paths of those records.
static char scratchDir[PATH_MAX];
static char scratchRecords[2][PATH_MAX];

// Removes the scratch run folder with the records left in it (a live owner's, or those of a run
// that a fault ended): unlink(2) and rmdir(2) only, safe in a fault handler; once.
static void removeScratch(void)
{
	if (scratchDir[0] == 0)
		return;
	for (const char *record : scratchRecords)
		if (record[0] != 0)
			unlink(record);
	rmdir(scratchDir);
	scratchDir[0] = 0;
}

static const char *airPath;

// The receiver, fed by the simulated chip from the first start of its DMA channel.
static SimAir air;
static AirWriter airWriter;

// The modelled NBFM receiver (--radio), a sink of the chip's clock beside the AIR, and its file.
static SimRadio radio;
static const char *radioPath;
static AirWriter radioWriter;

// The RF report: fed by the simulated chip from the first start of its DMA channel, with the
// files the options name. A file's first failure is kept with its reason.
static SimRf rf;
static RfEdges &rfEdges = *new RfEdges();  // the report's edge level (never destroyed: finishRun runs at exit)
static const char *timelinePath;
static const char *spectrumPath;
static FILE *timelineFile;
static FILE *spectrumFile;
struct FileFailure {
	const char *path;
	int err;
};
static FileFailure fileFailed;

// The clock pin whose function at exit is reported (--gpio-function), 0 for none.
static int reportedPin;

// The words lost to a full PWM FIFO before the transmission started: zarn's timing of the engine
// provokes them on purpose as it looks for the deepest DREQ, and the report leaves them out.
static uint64_t overflowsBefore;
static void noteStart(void *, const SimClockStart *)
{
	overflowsBefore = simFifoOverflows();
}
static const SimClockSink START_SINK = {
	noteStart, [](void *, double, uint32_t) {}, [](void *, double, bool) {}, nullptr, nullptr,
};

// The last line on standard error: formatted into a buffer and written at once, so that the
// handler of a fault can print it too; before it, the clock pin's function when asked for, and
// when any, the divider writes that landed late, the words a full FIFO lost on the air and the
// slots it ran dry.
static void reportLine(double air_s)
{
	char line[160];
	int n;
	if (reportedPin != 0) {
		n = snprintf(line, sizeof line, "sim: GPIO %d %s at exit\n", reportedPin,
			     GPIO_FN_NAMES[simPinFunction(reportedPin)]);
		if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0)
			return;
	}
	if (uint64_t late = simLateDividerWrites(); late > 0) {
		n = snprintf(line, sizeof line, "sim: %llu divider writes landed late, the worst by %.1f ns: the DMA engine "
			     "fell behind the PWM FIFO, or another bus master held its block\n", (unsigned long long)late,
			     simWorstLateNs());
		if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0)
			return;
	}
	if (uint64_t lost = simDmaStartTime() >= 0.0 ? simFifoOverflows() - overflowsBefore : 0; lost > 0) {
		n = snprintf(line, sizeof line, "sim: %llu words came into a full PWM FIFO on the air and were lost\n",
			     (unsigned long long)lost);
		if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0)
			return;
	}
	if (uint64_t lost = simFifoSlotsLost(); lost > 0) {
		n = snprintf(line, sizeof line, "sim: the PWM FIFO ran dry for %llu word slots: the pacing fell behind\n",
			     (unsigned long long)lost);
		if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0)
			return;
	}
	n = snprintf(line, sizeof line, "sim: %llu divider writes, %.3f s of air, clock %s at exit\n",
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
	removeScratch();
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
			fileFail(timelinePath, rf.begun && rf.timelineFailed ? rf.timelineErrno : errno);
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
	bool airWritten = airWriterFinish(&airWriter);
	if (radio.begun)
		simRadioEnd(&radio, simNow() * 1e9);
	bool radioWritten = radioPath == nullptr || airWriterFinish(&radioWriter);
	finishRf();
	if (!airWritten)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", airPath, strerror(airWriterError(&airWriter)));
	else if (airWriterFull(&airWriter))
		fprintf(stderr, "zarn-sim: %s reached the largest size a WAV file can describe (%llu bytes of "
				"samples); it ends after %.3f s of the %.3f s of air\n",
			airPath, (unsigned long long)airWriterLimitBytes(&airWriter),
			(double)(airWriterLimitBytes(&airWriter) / 2) / air.cfg.rate, air_s);
	else if (airWriterIsStream(&airWriter))
		fprintf(stderr, "zarn-sim: warning: %s can't seek: the AIR's WAV header keeps the sizes of a stream, "
				"0xFFFFFFFF (length unknown)\n",
			airPath);
	if (!radioWritten)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", radioPath, strerror(airWriterError(&radioWriter)));
	if (fileFailed.path != nullptr)
		fprintf(stderr, "zarn-sim: can't write %s: %s\n", fileFailed.path, strerror(fileFailed.err));
	fflush(stderr);
	reportLine(air_s);
	removeScratch();
	if (!airWritten || !radioWritten || airWriterFull(&airWriter) || fileFailed.path != nullptr) {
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

// The VideoCore memory a killed run left allocated, with its record (--left-allocated=HOW): its
// owner gone, running still, or its PID now another process's; or gone and the handle no longer at
// the recorded address.
enum LeftAllocated { LEFT_NONE, LEFT_GONE, LEFT_ALIVE, LEFT_REUSED, LEFT_MOVED };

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
	LeftAllocated left;    // --left-allocated=HOW: a killed run's ring memory with its record
	Hazard hazards[MAX_HAZARDS];
	int hazardCount;
	const char *timeline;  // --timeline=FILE: the clock's timeline, as text
	const char *spectrum;  // --spectrum=FILE: the spectrum around the carrier
	int pin;               // --pin=N: the clock pin, zarn's and the receiver's (GPIO 4 or 20)
	int gpioFunction;      // --gpio-function=FN: the pin's function at the start; -1: not given
	const char *gpioHeld;  // --gpio-held=CONSUMER: the kernel says that consumer holds the pin's line
	const char *runDir;    // --run-dir=DIR: where zarn keeps its records (the pin's, the VideoCore
	                       //   memory's); a scratch folder for the run when not given
	const char *radio;     // --radio=FILE: the modelled NBFM receiver's audio
	const char *radioTuned;  // the first --radio-NAME option given (they need --radio)
	bool radioData;        // --radio-port=data: the data port, not the loudspeaker [voice]
	double radioChannel;   // --radio-channel=KHZ: the channel plan, 12.5 or 25 [25]
	double radioDeemph;    // --radio-deemph=US, --radio-lowpass=HZ, --radio-highpass=HZ: NaN for
	double radioLowPass;   //   the port's [voice: 750, 3000, 300; data: 0, 6000, 0]
	double radioHighPass;
	double radioSquelch;   // --radio-squelch=MS|none: opening time after the carrier [100]; none: -1
	double radioCnr;       // --radio-cnr=DB|none: carrier-to-noise ratio [none: +infinity]
	uint64_t radioSeed;    // --radio-seed=N: of the noise [1]
	bool engineChip;       // --engine=chip|ideal: the chip's model, or the ideal engine
	// A figure that changes the engine's (NaN or -1: the engine's own): --block-load-ns=N,
	// --transfer-ns=N, --jitter-ns=N; --fifo-depth=N, --dreq=N, --in-flight=N.
	double loadNs, transferNs, jitterNs;
	int fifoDepth, dreq, inFlight;
	double stallP, stallNs;    // --bus-stall=P@NS (P or NS 0: none)
	double burstNs, burstHz;   // --bus-burst=NS@HZ (0: none)
	double changeAt, changeNs;  // --engine-change=T@LOAD_NS (T -1: none)
};

// A hazard's option, "--NAME=VALUE@SECONDS", into *chip; false for a value it can't read.
static bool readHazard(HazardKind kind, const char *value, SimSettings *chip)
{
	static const struct { double lowest, highest; bool whole; } ranges[] = {
		[MOVE_PAGE] = {0, RING_PAGES_MOST - 1, true},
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

// A whole number from lowest to highest, read as the hazards' numbers are (1e3 is 1000), with
// nothing after it.
static bool readWhole(const char *value, int lowest, int highest, int *out)
{
	char *end;
	double v = strtod(value, &end);
	if (end == value || *end != '\0' || !(v >= lowest && v <= highest) || v != (double)(int64_t)v)
		return false;
	*out = (int)v;
	return true;
}

// A time of the DMA engine in nanoseconds, from 0 to 100000.
static constexpr double ENGINE_NS_MOST = 100000.0;
static bool readNs(const char *value, double *out)
{
	char *end;
	double v = strtod(value, &end);
	if (end == value || *end != '\0' || !(v >= 0.0 && v <= ENGINE_NS_MOST))
		return false;
	*out = v;
	return true;
}

// Two numbers "A@B", A from aLow to aHigh and B from bLow to bHigh (a bound of NaN: open, the
// number above it), nothing after them.
static bool readPair(const char *value, double aLow, double aHigh, double bLow, double bHigh, double *a, double *b)
{
	char end;
	if (sscanf(value, "%lf@%lf%c", a, b, &end) != 2)
		return false;
	bool aFits = std::isnan(aLow) ? *a > 0.0 : *a >= aLow;
	return aFits && *a <= aHigh && *b >= bLow && *b <= bHigh;
}

// The bus's hazards: --bus-stall=P@NS, --bus-burst=NS@HZ (HZ above 0), --engine-change=T@LOAD_NS.
static constexpr double BURST_HZ_MOST = 1e6;
static bool readStall(const char *value, SimSettings *c)
{
	return readPair(value, 0.0, 1.0, 0.0, ENGINE_NS_MOST, &c->stallP, &c->stallNs);
}

static bool readBurst(const char *value, SimSettings *c)
{
	double ns, hz;
	if (!readPair(value, 0.0, ENGINE_NS_MOST, 0.0, BURST_HZ_MOST, &ns, &hz) || !(hz > 0.0))
		return false;
	c->burstNs = ns;
	c->burstHz = hz;
	return true;
}

static bool readChange(const char *value, SimSettings *c)
{
	double t, ns;
	if (!readPair(value, 0.0, 1e6, 0.0, ENGINE_NS_MOST, &t, &ns) || !(t < 1e6))
		return false;
	c->changeAt = t;
	c->changeNs = ns;
	return true;
}

// The engine that the options ask for: the chip's model or the ideal engine, each figure given
// in place of its own, in whatever order the options came.
static SimEngineTiming engineTiming(const SimSettings &c)
{
	SimEngineTiming t = c.engineChip ? simEngineModel(*c.model) : SIM_ENGINE_TIMING_DEFAULT;
	if (!std::isnan(c.loadNs))
		t.block_load_ns = c.loadNs;
	if (!std::isnan(c.transferNs))
		t.transfer_ns = c.transferNs;
	if (!std::isnan(c.jitterNs))
		t.jitter_ns = c.jitterNs;
	if (c.fifoDepth >= 0)
		t.fifo_depth = c.fifoDepth;
	if (c.dreq >= 0)
		t.dreq = c.dreq;
	if (c.inFlight >= 0)
		t.in_flight = c.inFlight;
	return t;
}

// A line of text built piece by piece, cut at its end.
struct TextLine {
	char text[512];
	size_t len;
};

__attribute__((format(printf, 2, 3))) static void put(TextLine *line, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line->text + line->len, sizeof line->text - line->len, fmt, ap);
	va_end(ap);
	if (n > 0)
		line->len = std::min(line->len + (size_t)n, sizeof line->text - 1);
}

// The line on standard error at the start of a run that names the engine with its figures and
// the bus's hazards.
static void engineLine(const SimSettings &c, const SimEngineTiming &t)
{
	TextLine line{};
	bool ideal = t.block_load_ns == 0.0 && t.transfer_ns == 0.0 && t.jitter_ns == 0.0 && t.fifo_depth == 0;
	if (ideal) {
		put(&line, "sim: DMA engine: ideal (no load or transfer time, no FIFO)");
	} else {
		if (c.engineChip)
			put(&line, "sim: DMA engine: %s model, block load %.10g ns", c.model->name, t.block_load_ns);
		else
			put(&line, "sim: DMA engine: as given, block load %.10g ns", t.block_load_ns);
		if (t.jitter_ns > 0.0)
			put(&line, " (jitter ±%.10g ns)", t.jitter_ns);
		put(&line, ", transfer %.10g ns", t.transfer_ns);
		if (t.fifo_depth == 0) {
			put(&line, ", no FIFO");
		} else {
			put(&line, ", FIFO %d words", t.fifo_depth);
			if (t.dreq > 0)
				put(&line, ", DREQ at %d words", t.dreq);
			else
				put(&line, ", DREQ as the PWM sets it");
			if (t.in_flight == 0)
				put(&line, ", no writes in flight");
			else
				put(&line, ", %d write%s in flight", t.in_flight, t.in_flight == 1 ? "" : "s");
		}
	}
	if (c.stallP > 0.0 && c.stallNs > 0.0)
		put(&line, "; bus stalls %.10g ns with probability %.10g", c.stallNs, c.stallP);
	if (c.burstNs > 0.0 && c.burstHz > 0.0)
		put(&line, "; bus bursts %.10g ns %.10g times a second", c.burstNs, c.burstHz);
	if (c.changeAt >= 0.0)
		put(&line, "; loads %.10g ns from %.10g s of air", c.changeNs, c.changeAt);
	fprintf(stderr, "%s\n", line.text);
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

// A pin's function by its name (GPIO_FN_NAMES).
static bool readFunction(const char *value, SimSettings *chip)
{
	for (uint32_t fn = 0; fn <= GPIO_FN_MASK; fn++) {
		if (strcmp(value, GPIO_FN_NAMES[fn]) == 0) {
			chip->gpioFunction = (int)fn;
			return true;
		}
	}
	return false;
}

// A number, all of the text, within lowest..highest (or "none", read as none, when none is not
// NaN) into *out, and the option named as one of the radio's; false when it is not one.
static bool readRadioNumber(const char *value, double lowest, double highest, double none, double *out,
			    SimSettings *chip, const char *name)
{
	if (chip->radioTuned == nullptr)
		chip->radioTuned = name;
	if (!std::isnan(none) && strcmp(value, "none") == 0) {
		*out = none;
		return true;
	}
	char *end;
	errno = 0;
	double v = strtod(value, &end);
	if (end == value || *end != '\0' || errno != 0 || !(v >= lowest && v <= highest))
		return false;
	*out = v;
	return true;
}

static bool readRadioSeed(const char *value, SimSettings *chip)
{
	if (chip->radioTuned == nullptr)
		chip->radioTuned = "radio-seed";
	char *end;
	errno = 0;
	unsigned long long v = strtoull(value, &end, 10);
	if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0)
		return false;
	chip->radioSeed = v;
	return true;
}

static const Choice<bool> RADIO_PORTS[] = {{"voice", false}, {"data", true}};
static const Choice<bool> ENGINES[] = {{"chip", true}, {"ideal", false}};
static const Choice<double> RADIO_CHANNELS[] = {{"12.5", 12.5}, {"25", 25.0}};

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

// What a hazard's option takes: the value's range, then the time.
static const char *hazardTakes(HazardKind kind)
{
	static char text[160];
	switch (kind) {
	case MOVE_PAGE:
		snprintf(text, sizeof text, "N@SECONDS, N the number of a page of the ring from 0 to %d", RING_PAGES_MOST - 1);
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
	{"vc-left-locked", required_argument, [](const char *v, SimSettings *c) { return readWhole(v, 0, 1000, &c->vcLeftLocked); },
	 [] { return "a whole number from 0 to 1000"; }},
	{"left-allocated", required_argument, [](const char *v, SimSettings *c) { return readChoice(v, LEFTS, &c->left); },
	 [] { return "gone, alive, reused or moved"; }},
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
	{"gpio-function", required_argument, readFunction,
	 [] { return "input, output, alt0, alt1, alt2, alt3, alt4 or alt5"; }},
	{"gpio-held", required_argument, [](const char *v, SimSettings *c) { return (c->gpioHeld = v) != nullptr; },
	 nullptr},
	{"run-dir", required_argument, [](const char *v, SimSettings *c) { return (c->runDir = v)[0] != 0; },
	 [] { return "the name of a folder"; }},
	{"radio", required_argument, [](const char *v, SimSettings *c) { return (c->radio = v) != nullptr; }, nullptr},
	{"radio-port", required_argument, [](const char *v, SimSettings *c) {
		 c->radioTuned = c->radioTuned != nullptr ? c->radioTuned : "radio-port";
		 return readChoice(v, RADIO_PORTS, &c->radioData); },
	 [] { return "voice or data"; }},
	{"radio-channel", required_argument, [](const char *v, SimSettings *c) {
		 c->radioTuned = c->radioTuned != nullptr ? c->radioTuned : "radio-channel";
		 return readChoice(v, RADIO_CHANNELS, &c->radioChannel); },
	 [] { return "12.5 or 25 (kHz)"; }},
	{"radio-deemph", required_argument, [](const char *v, SimSettings *c) {
		 return readRadioNumber(v, 0, 10000, NAN, &c->radioDeemph, c, "radio-deemph"); },
	 [] { return "a time constant from 0 to 10000 microseconds (0: flat)"; }},
	{"radio-lowpass", required_argument, [](const char *v, SimSettings *c) {
		 return readRadioNumber(v, 100, 100000, NAN, &c->radioLowPass, c, "radio-lowpass"); },
	 [] { return "a frequency from 100 to 100000 Hz"; }},
	{"radio-highpass", required_argument, [](const char *v, SimSettings *c) {
		 return readRadioNumber(v, 0, 10000, NAN, &c->radioHighPass, c, "radio-highpass"); },
	 [] { return "a frequency from 0 to 10000 Hz (0: none), below 0.45 of the sampling rate"; }},
	{"radio-squelch", required_argument, [](const char *v, SimSettings *c) {
		 return readRadioNumber(v, 0, 100000, -1.0, &c->radioSquelch, c, "radio-squelch"); },
	 [] { return "an opening time from 0 to 100000 milliseconds, or none"; }},
	{"radio-cnr", required_argument, [](const char *v, SimSettings *c) {
		 return readRadioNumber(v, -50, 200, INFINITY, &c->radioCnr, c, "radio-cnr"); },
	 [] { return "a carrier-to-noise ratio from -50 to 200 dB, or none"; }},
	{"radio-seed", required_argument, readRadioSeed, [] { return "a whole number from 0 to 18446744073709551615"; }},
	{"engine", required_argument, [](const char *v, SimSettings *c) { return readChoice(v, ENGINES, &c->engineChip); },
	 [] { return "chip (the chip's model) or ideal"; }},
	{"block-load-ns", required_argument, [](const char *v, SimSettings *c) { return readNs(v, &c->loadNs); },
	 [] { return "a time from 0 to 100000 nanoseconds"; }},
	{"transfer-ns", required_argument, [](const char *v, SimSettings *c) { return readNs(v, &c->transferNs); },
	 [] { return "a time from 0 to 100000 nanoseconds"; }},
	{"jitter-ns", required_argument, [](const char *v, SimSettings *c) { return readNs(v, &c->jitterNs); },
	 [] { return "a time from 0 to 100000 nanoseconds"; }},
	{"fifo-depth", required_argument, [](const char *v, SimSettings *c) { return readWhole(v, 0, 255, &c->fifoDepth); },
	 [] { return "a whole number of words from 0 (none) to 255"; }},
	{"dreq", required_argument, [](const char *v, SimSettings *c) { return readWhole(v, 1, 255, &c->dreq); },
	 [] { return "a whole number of words from 1 to 255"; }},
	{"in-flight", required_argument, [](const char *v, SimSettings *c) { return readWhole(v, 0, 255, &c->inFlight); },
	 [] { return "a whole number of writes from 0 to 255"; }},
	{"bus-stall", required_argument, readStall,
	 [] { return "P@NS, P a probability from 0 to 1, NS from 0 to 100000 nanoseconds"; }},
	{"bus-burst", required_argument, readBurst,
	 [] { return "NS@HZ, NS from 0 to 100000 nanoseconds, HZ above 0 up to 1000000 times a second"; }},
	{"engine-change", required_argument, readChange,
	 [] { return "T@LOAD_NS, T from 0 to under 1000000 seconds of air, LOAD_NS from 0 to 100000 nanoseconds"; }},
};
static constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

// Reads the options before AIR.wav into *chip and zarn's (ZARN_OPTIONS, after zarn-sim's own in
// getopt's table) into *zarn (getopt's long options, which end at the first argument that is not
// one: zarn's positional arguments stay as they are); the index of AIR.wav, or 0 on an option it
// doesn't know or without its value (named), or with a value it refuses (named with the values
// it takes).
static int readOptions(int argc, char **argv, SimSettings *chip, ZarnOptions *zarn)
{
	*chip = SimSettings{};
	chip->model = &CHIP_BCM2835;
	chip->owner = PERIPH_DMA_FREE;
	chip->vcio = SIM_VCIO_OK;
	chip->pin = 4;
	chip->gpioFunction = -1;
	chip->radioChannel = 25.0;
	chip->radioDeemph = chip->radioLowPass = chip->radioHighPass = NAN;
	chip->radioSquelch = 100.0;
	chip->radioCnr = INFINITY;
	chip->radioSeed = 1;
	chip->engineChip = ENGINE_CHIP_BY_DEFAULT;
	chip->loadNs = chip->transferNs = chip->jitterNs = NAN;
	chip->fifoDepth = chip->dreq = chip->inFlight = -1;
	chip->changeAt = -1.0;
	*zarn = zarnOptionsDefault();
	struct option longOptions[OPTION_COUNT + ZARN_OPTION_COUNT + 1];
	for (int i = 0; i < OPTION_COUNT; i++)
		longOptions[i] = {OPTIONS[i].name, OPTIONS[i].hasArg, nullptr, i};
	for (int i = 0; i < ZARN_OPTION_COUNT; i++)
		longOptions[OPTION_COUNT + i] = {ZARN_OPTIONS[i].name, ZARN_OPTIONS[i].hasArg, nullptr, OPTION_COUNT + i};
	longOptions[OPTION_COUNT + ZARN_OPTION_COUNT] = {nullptr, 0, nullptr, 0};
	opterr = 0;
	int c;
	while ((c = getopt_long(argc, argv, "+", longOptions, nullptr)) != -1) {
		if (c >= OPTION_COUNT && c < OPTION_COUNT + ZARN_OPTION_COUNT) {
			const ZarnOption &op = ZARN_OPTIONS[c - OPTION_COUNT];
			if (!op.read(optarg, zarn)) {
				fprintf(stderr, "zarn-sim: --%s=%s: --%s takes %s\n", op.name, optarg, op.name, op.takes);
				return 0;
			}
			continue;
		}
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

// The modelled receiver's settings from the options, tuned as the AIR is (to the carrier asked for,
// dev reading full scale, at the sampling rate); the clock source is the chip's, set at the start.
static SimRadioConfig radioConfig(const SimSettings &chip, const ZarnSettings &settings)
{
	SimRadioConfig c = simRadioDefaults(0.0, settings.carrierHz, settings.rateHz, chip.radioData);
	c.devKhz = fabs(settings.devKhz);
	c.channelKhz = chip.radioChannel;
	if (!std::isnan(chip.radioDeemph))
		c.deemphUs = chip.radioDeemph;
	if (!std::isnan(chip.radioLowPass))
		c.lowPassHz = chip.radioLowPass;
	if (!std::isnan(chip.radioHighPass))
		c.highPassHz = chip.radioHighPass;
	c.squelchMs = chip.radioSquelch;
	c.cnrDb = chip.radioCnr;
	c.seed = chip.radioSeed;
	c.put = airWriterPut;
	c.ctx = &radioWriter;
	return c;
}

// Whether the radio's options fit together and with the sampling rate (the reason said when not).
static bool radioFits(const SimSettings &chip, const SimRadioConfig &c)
{
	if (chip.radio == nullptr) {
		if (chip.radioTuned != nullptr)
			fprintf(stderr, "zarn-sim: --%s sets the modelled radio: name its file with --radio=FILE\n",
				chip.radioTuned);
		return chip.radioTuned == nullptr;
	}
	if (!(c.audioRate >= 1000.0 && c.audioRate <= SIM_RADIO_MAX_RATE)) {
		fprintf(stderr, "zarn-sim: --radio: the modelled radio takes a sampling rate from 1000 to %.0f Hz\n",
			SIM_RADIO_MAX_RATE);
		return false;
	}
	if (c.highPassHz >= 0.45 * c.audioRate) {
		fprintf(stderr, "zarn-sim: --radio-highpass=%g: the high-pass lies below 0.45 of the sampling rate\n",
			c.highPassHz);
		return false;
	}
	return true;
}

// The limit of the AIR file's samples from the environment, ZARN_SIM_AIR_LIMIT=BYTES, to rehearse
// the end of a file at its largest size without writing 4 GiB; false after a message when the
// value is not a whole number of bytes up to that largest size.
static bool readAirLimit(void)
{
	const char *v = getenv("ZARN_SIM_AIR_LIMIT");
	if (v == nullptr)
		return true;
	char *end;
	errno = 0;
	unsigned long long bytes = strtoull(v, &end, 10);
	if (v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0 || bytes > AIR_BYTES_MAX) {
		fprintf(stderr, "zarn-sim: ZARN_SIM_AIR_LIMIT=%s: takes a whole number of bytes from 0 to %llu\n", v,
			(unsigned long long)AIR_BYTES_MAX);
		return false;
	}
	airWriterLimit(&airWriter, bytes);
	return true;
}

// Whether fd is standard output itself (the same device and inode), as /dev/stdout is, or the file
// that the shell sends standard output to.
static bool isStandardOutput(int fd)
{
	struct stat named, out;
	return fstat(fd, &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
	       named.st_ino == out.st_ino;
}

// The run folder for zarn's records: the one named, or a scratch one made for the run (in $TMPDIR,
// else /tmp); nullptr after a message when it can't be made.
static const char *runDirectory(const char *named)
{
	if (named != nullptr)
		return named;
	const char *tmp = getenv("TMPDIR");
	tmp = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
	const char *names[] = {VC_RECORD_NAME, PIN_RECORD_NAME};
	int n = snprintf(scratchDir, sizeof scratchDir, "%s/zarn-sim.XXXXXX", tmp);
	if (n < 0 || (size_t)n >= sizeof scratchDir || mkdtemp(scratchDir) == nullptr) {
		fprintf(stderr, "zarn-sim: can't create a run folder for zarn's records in %s: %s\n", tmp,
			n < 0 || (size_t)n >= sizeof scratchDir ? strerror(ENAMETOOLONG) : strerror(errno));
		scratchDir[0] = 0;
		return nullptr;
	}
	for (int i = 0; i < 2; i++)
		if (snprintf(scratchRecords[i], sizeof scratchRecords[i], "%s/%s", scratchDir, names[i]) >=
		    (int)sizeof scratchRecords[i])
			scratchRecords[i][0] = 0;
	return scratchDir;
}

// The killed run's block in the simulated firmware, locked, its record in the run folder, its
// owner as asked, and with --left-running its ring running from it; false after a message when the
// record can't be written.
static bool leaveAllocated(const SimSettings &chip)
{
	uint32_t bus = 0;
	uint32_t handle = simVcioLeaveBlock(LEFT_RING.bytes, vcioFlagsFor(*chip.model), &bus);
	int pid = LEFT_PID != (int)getpid() ? LEFT_PID : LEFT_PID + 1;
	simSetProcess(pid, chip.left == LEFT_ALIVE || chip.left == LEFT_REUSED,
		      chip.left == LEFT_REUSED ? LEFT_START + 100 : LEFT_START);
	uint32_t recorded = chip.left == LEFT_MOVED ? bus + LEFT_RING.bytes : bus;
	if (const char *why = vcRecordWrite(VcRecord{pid, LEFT_START, handle, recorded, LEFT_RING.bytes})) {
		fprintf(stderr, "zarn-sim: %s\n", why);
		return false;
	}
	if (chip.leftRunning)
		simLeaveRunningIn(LEFT_RUNNING_MHZ, bus);
	return true;
}

static void usageLine(const char *prog, FILE *to)
{
	fprintf(to, "Usage: %s [OPTION]... AIR.wav [wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]]\n",
		prog);
}

// --help: the usage line, what zarn's arguments after AIR.wav are, and the options, zarn-sim's
// own and zarn's, all before AIR.wav.
static void help(const char *prog)
{
	usageLine(prog, stdout);
	printf("\nRuns zarn on a simulated chip and writes AIR.wav, what an FM receiver's discriminator hears.\n"
	       "zarn's arguments follow AIR.wav. ");
	zarnUsageArguments(stdout);
	printf("\nOptions, before AIR.wav (--name=value or --name value; -- ends them; zarn-sim(1) says more):\n");
	for (const SimOption &op : OPTIONS) {
		char head[64];
		snprintf(head, sizeof head, "--%s%s", op.name, op.hasArg == no_argument ? "" : "=VALUE");
		printf("%s%s%s\n", head, op.takes != nullptr ? ": " : "", op.takes != nullptr ? op.takes() : "");
	}
	zarnOptionsUsage(stdout);
}

// A fresh chip of the model with the engine of the options and the bus's other masters, the
// engine's slowdown scheduled; the engine's figures.
static SimEngineTiming chipReset(const SimSettings &chip)
{
	simResetAs(chip.model);
	SimEngineTiming engine = engineTiming(chip);
	simSetEngineTiming(engine);
	if (chip.stallP > 0.0)
		simBusStall(chip.stallP, chip.stallNs);
	if (chip.burstHz > 0.0)
		simBusBurst(chip.burstNs, chip.burstHz);
	if (chip.changeAt >= 0.0)
		simEngineChangeAt(chip.changeAt, chip.changeNs);
	return engine;
}

// zarn-sim [options] --measure [freq [sampling]]: zarn's measurement of the DMA engine on the
// modelled chip and its engine, no AIR file and no carrier; zarn's line on standard output.
static int measure(int argc, char **argv, int at, const SimSettings &chip, const ZarnOptions &zarnOptions)
{
	if (int late = zarnOptionMisplaced(argc, argv, at); late != 0) {
		fprintf(stderr, "zarn-sim: %s: options go before the frequency\n", argv[late]);
		return 1;
	}
	const char *runDir = runDirectory(chip.runDir);
	if (runDir == nullptr)
		return 1;
	atexit(removeScratch);  // after zarn's own handlers, which give the chip's memory back
	SimEngineTiming engine = chipReset(chip);
	simSetDmaOwner(chip.model->dmaChannel, chip.owner);
	simSetAntennaPin(chip.pin);
	simSetRunDir(runDir);
	simSetVcio(chip.vcio);
	engineLine(chip, engine);
	std::vector<char *> args{argv[0]};
	args.insert(args.end(), argv + at, argv + argc);
	args.push_back(nullptr);
	return zarnMeasure(zarnOptions, (int)args.size() - 1, args.data());
}

int main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
		help(argv[0]);
		return 0;
	}
	if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
		printf("zarn-sim %s\n", zarnVersion());
		return 0;
	}
	inputGuardStandardFds();
	SimSettings chip;
	ZarnOptions zarnOptions;
	int at = readOptions(argc, argv, &chip, &zarnOptions);
	if (at != 0 && zarnOptions.measure) {
		chip.pin = zarnOptions.pin;
		return measure(argc, argv, at, chip, zarnOptions);
	}
	if (at == 0 || at >= argc) {
		usageLine(argv[0], stderr);
		return 1;
	}
	if (int late = zarnOptionMisplaced(argc, argv, at + 1); late != 0) {
		fprintf(stderr, "zarn-sim: %s: options go before the AIR file\n", argv[late]);
		return 1;
	}
	airPath = argv[at];
	// zarn's own arguments follow the AIR file's name, which stands in for the program's; the pin
	// is zarn's option and the receiver's antenna.
	ZarnSettings settings = zarnSettings(argc - at, argv + at);
	chip.pin = zarnOptions.pin;

	// No file may overwrite another, or the input it is made from, named or on standard input; each
	// file written is locked for the run before any is emptied.
	SimRadioConfig radioCfg = radioConfig(chip, settings);
	if (!radioFits(chip, radioCfg))
		return 1;
	radioPath = chip.radio;
	timelinePath = chip.timeline;
	spectrumPath = chip.spectrum;
	SimFile files[] = {
		{"input file", settings.path, true, -1},
		{"AIR file", airPath, false, -1},
		{"timeline file", timelinePath, false, -1},
		{"spectrum file", spectrumPath, false, -1},
		{"radio file", radioPath, false, -1},
	};
	constexpr int FILE_COUNT = sizeof files / sizeof files[0];
	if (!readAirLimit() || !simFilesDistinct(files, FILE_COUNT) || !simFilesOpen(files, FILE_COUNT))
		return 1;
	// Where the AIR is standard output, every text goes to standard error, zarn's own too.
	if (isStandardOutput(files[1].fd)) {
		dup2(STDERR_FILENO, STDOUT_FILENO);
		setvbuf(stdout, nullptr, _IOLBF, 0);
	}
	airWriterStart(&airWriter, files[1].fd, settings.rateHz);
	if (radioPath != nullptr)
		airWriterStart(&radioWriter, files[4].fd, settings.rateHz);
	if ((timelinePath != nullptr && (timelineFile = fdopen(files[2].fd, "w")) == nullptr) ||
	    (spectrumPath != nullptr && (spectrumFile = fdopen(files[3].fd, "w")) == nullptr)) {
		fprintf(stderr, "zarn-sim: can't create %s: %s\n", timelineFile == nullptr ? timelinePath : spectrumPath,
			strerror(errno));
		return 1;
	}
	const char *runDir = runDirectory(chip.runDir);
	if (runDir == nullptr)
		return 1;

	SimEngineTiming engine = chipReset(chip);
	simSetDmaOwner(chip.model->dmaChannel, chip.owner);
	// The receiver's antenna on the clock pin, the pin as the options leave it.
	simSetAntennaPin(chip.pin);
	if (chip.gpioFunction >= 0) {
		const BcmClockPin *pin = clockPin(chip.pin);
		simSetReg(pin->fsel, (simReg(pin->fsel) & ~(GPIO_FN_MASK << pin->shift)) |
					     (uint32_t)chip.gpioFunction << pin->shift);
		reportedPin = chip.pin;
	}
	if (chip.gpioHeld != nullptr)
		simSetGpioHolder(chip.pin, chip.gpioHeld);
	simSetRunDir(runDir);
	if (chip.left != LEFT_NONE) {
		if (!leaveAllocated(chip)) {
			removeScratch();
			return 1;
		}
	} else if (chip.leftRunning) {
		simLeaveRunning(LEFT_RUNNING_MHZ);
	}
	if (chip.dmaBusy)
		simBusyChannel();
	simSetVcio(chip.vcio);
	simVcioLeftLocked((uint32_t)chip.vcLeftLocked * LEFT_RING.bytes);
	scheduleHazards(chip);
	simAddClockSink(&START_SINK);
	// The receiver hears of each change first, then the report (the plld of both: the chip's).
	SimAirConfig receiver{settings.rateHz, settings.devKhz, settings.carrierHz, 0.0, airWriterPut, &airWriter};
	SimClockSink airSink = simAirSink(&air, &receiver);
	SimRfConfig rfConfig{0.0, settings.carrierHz, settings.rateHz, timelineFile, &rfEdges};
	SimClockSink rfSink = simRfSink(&rf, &rfConfig);
	simAddClockSink(&airSink);
	simAddClockSink(&rfSink);
	// The modelled radio hears the same timeline, after the report.
	SimClockSink radioSink = simRadioSink(&radio, &radioCfg);
	if (radioPath != nullptr)
		simAddClockSink(&radioSink);
	simSetBusFaultHandler(onBusFault);
	zarnOnFault(onFault);
	atexit(finishRun);

	engineLine(chip, engine);

	// zarn sees its own name followed by its positional arguments, and its options.
	argv[at] = argv[0];
	return zarnRun(zarnOptions, argc - at, argv + at);
}
