// zarn: narrow-band FM on general-purpose clock 0 (GPIO 4). Owns the peripheral window, the locked
// divider table and control-block ring that DMA channel 0 walks, the program parameters, the
// sample loop, the signal and exit handlers, and zarnMain (called by both program entries).
#include "zarn.h"

#include "periph.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Register offsets in the peripheral window (bus address 0x7E000000 + offset).
static constexpr uint32_t DMA0_CS = 0x007000;
static constexpr uint32_t DMA0_CONBLK_AD = 0x007004;
static constexpr uint32_t DMA0_TI = 0x007008;
static constexpr uint32_t CM_GP0CTL = 0x101070;
static constexpr uint32_t CM_PWMCTL = 0x1010A0;
static constexpr uint32_t CM_PWMDIV = 0x1010A4;
static constexpr uint32_t CM_GP0DIV = 0x101074;
static constexpr uint32_t GPFSEL0 = 0x200000;
static constexpr uint32_t PWM_CTL = 0x20C000;
static constexpr uint32_t PWM_STA = 0x20C004;
static constexpr uint32_t PWM_DMAC = 0x20C008;

// Bus addresses the control blocks write to.
static constexpr uint32_t BUS_PWM_FIF1 = 0x7E20C018;
static constexpr uint32_t BUS_CM_GP0DIV = 0x7E101074;

// Clock control word that stops general-purpose clock 0: password, MASH 1, ENAB 0, SRC 6.
static constexpr uint32_t GP0CTL_OFF = 0x5A000206;

static constexpr int RING_BLOCKS = 1024;
static constexpr int BLOCKS_PER_PAGE = 128;
static constexpr int SAMPLES_PER_LAP = RING_BLOCKS / 4;

// Word indices inside a control block.
static constexpr int CB_SOURCE_AD = 1;
static constexpr int CB_TXFR_LEN = 3;
static constexpr int CB_NEXTCONBK = 5;

int mem_fd = -1;
volatile uint32_t *allof7e = nullptr;

float FreqCorr;
float Deviation;
int PreEmph;
float ToneLev;
float ToneFreq;
float ToneSampling;

LockedPage constPage;
LockedPage instrPage;
LockedPage instrs[RING_BLOCKS];

// Opens and maps the peripheral window; a failure ends the process with status 255. The window
// pointer is replaced only by a successful mapping.
static void mapPeripherals(void)
{
	int fd = periphOpen();
	if (fd < 0) {
		printf("can't open /dev/mem \n");
		exit(255);
	}
	mem_fd = fd;
	volatile uint32_t *window = periphMap(fd);
	if (window == nullptr)
		exit(255);
	allof7e = window;
}

// GPIO 4 to alternate function 0 (general-purpose clock 0): field bits 14..12 of GPFSEL0 = 0b100.
static void routeGpio4(void)
{
	periphWrite(allof7e, GPFSEL0, periphRead(allof7e, GPFSEL0) | 0x4000);
	periphWrite(allof7e, GPFSEL0, periphRead(allof7e, GPFSEL0) & ~0x2000u);
	periphWrite(allof7e, GPFSEL0, periphRead(allof7e, GPFSEL0) & ~0x1000u);
}

// Stops the carrier through the window already mapped, when there is one.
static void clockOff(void)
{
	if (allof7e != nullptr)
		periphWrite(allof7e, CM_GP0CTL, GP0CTL_OFF);
}

// A set-up step that cannot go on: the carrier is stopped, the reason printed, status 255.
[[noreturn]] static void setupFailed(const char *why, const char *detail)
{
	clockOff();
	if (detail != nullptr)
		printf("%s: %s\n", why, detail);
	else
		printf("%s\n", why);
	exit(255);
}

void setup_fm(void)
{
	mapPeripherals();
	routeGpio4();
	periphWrite(allof7e, CM_GP0CTL, 0x5A000216);
}

void STOP_rf_output(int source)
{
	mapPeripherals();
	routeGpio4();
	periphWrite(allof7e, CM_GP0CTL, 0x5A000200 | (source & 0xF));
}

void modulate(int m)
{
	periphWrite(allof7e, CM_GP0DIV, 0x5A004D72 + m);
}

void getRealMemPage(void **virt_out, void **phys_out)
{
	void *virt = periphAllocPage();
	if (virt == nullptr)
		setupFailed("can't allocate a page for the DMA ring", nullptr);
	*(volatile uint32_t *)virt = 1;  // make the page present before locking it
	if (periphLockPage(virt) != 0)
		setupFailed("can't lock a page of the DMA ring in memory", strerror(errno));
	*virt_out = virt;

	// Page-map entry: bit 63 present, bits 54..0 page-frame number.
	uint64_t entry = 0;
	if (periphPageEntry(virt, &entry) != 0)
		setupFailed("can't read /proc/self/pagemap", strerror(errno));
	uint64_t frame = entry & ((1ull << 55) - 1);
	if (frame == 0)
		setupFailed("no physical address for a page of the DMA ring (run as root)", nullptr);
	if ((entry >> 63) == 0)
		setupFailed("a page of the DMA ring is not present in memory", nullptr);
	if (frame >= (1ull << 20))
		setupFailed("a page of the DMA ring lies above 4 GiB, out of the DMA engine's reach", nullptr);
	*phys_out = (void *)(uintptr_t)(uint32_t)(entry << 12);
}

void freeRealMemPage(void *virt)
{
	periphFreePage(virt);
}

// Signal disposition of System V: reset to the default on delivery, not blocked while the
// handler runs, interrupted calls not restarted.
static void installHandler(int sig, void (*handler)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = handler;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESETHAND | SA_NODEFER;
	sigaction(sig, &sa, nullptr);
}

static void installHandlers(void (*handler)(int))
{
	installHandler(SIGINT, handler);
	installHandler(SIGTERM, handler);
	installHandler(SIGHUP, handler);
	installHandler(SIGQUIT, handler);
}

static LockedPage takePage(void)
{
	void *virt = nullptr;
	void *phys = nullptr;
	getRealMemPage(&virt, &phys);
	return LockedPage{(uint32_t)(uintptr_t)phys, virt};
}

static volatile uint32_t *block(int k)
{
	return (volatile uint32_t *)instrs[k].virt;
}

void setupDMA(float freq)
{
	if (allof7e == nullptr) {  // setup_fm maps the window first; nothing else may call this
		fprintf(stderr, "setupDMA: the peripherals are not mapped\n");
		abort();
	}
	atexit(unSetupDMA);
	installHandlers(handSig);

	// Carrier divider in units of 1/4096; every table word's low 24 bits must stay a divider.
	double carrier = 500.0 / (double)freq * 4096.0 + 0.5;
	if (!(carrier >= 512.0 && carrier < (double)(0x1000000 - 511)))
		setupFailed("carrier frequency outside the range of the clock divider", nullptr);
	uint32_t C = (uint32_t)carrier;

	// Word i = password 0x5A | divider C - 512 + i; word 512 (byte 0x800) is the carrier.
	constPage = takePage();
	volatile uint32_t *table = (volatile uint32_t *)constPage.virt;
	for (uint32_t i = 0; i < 1024; i++)
		table[i] = 0x5A000000 + C - 512 + i;

	// Control block, 32 bytes:
	//   0x00 TI  0x04 SOURCE_AD  0x08 DEST_AD  0x0C TXFR_LEN  0x10 STRIDE  0x14 NEXTCONBK  0x18 0  0x1C 0
	// even blocks hold the ring back (PWM FIFO, paced), odd blocks copy a divider word.
	for (int k = 0; k < RING_BLOCKS; k++) {
		if (k % BLOCKS_PER_PAGE == 0)
			instrPage = takePage();
		uint32_t offset = 32 * (k % BLOCKS_PER_PAGE);
		instrs[k].phys = instrPage.phys + offset;
		instrs[k].virt = (char *)instrPage.virt + offset;
		volatile uint32_t *cb = block(k);
		bool delay = k % 2 == 0;
		cb[0] = delay ? 0x04050040 : 0x04000000;
		cb[1] = constPage.phys + 0x800;
		cb[2] = delay ? BUS_PWM_FIF1 : BUS_CM_GP0DIV;
		cb[3] = 4;
		cb[4] = delay ? 0 : 4;
		cb[5] = 0;
		cb[6] = 0;
		cb[7] = 0;
		if (k > 0)
			block(k - 1)[CB_NEXTCONBK] = instrs[k].phys;
	}
	block(RING_BLOCKS - 1)[CB_NEXTCONBK] = instrs[0].phys;

	// PWM clock: stop, divider 2 from the 500 MHz PLLD, start in integer mode.
	periphWrite(allof7e, CM_PWMCTL, 0x5A000026);
	periphSleepUs(1000);
	periphWrite(allof7e, CM_PWMDIV, 0x5A002800);
	periphWrite(allof7e, CM_PWMCTL, 0x5A000016);
	periphSleepUs(1000);

	// PWM as the pacer: off, status cleared, everything on, DMA requests enabled.
	periphWrite(allof7e, PWM_CTL, 0);
	periphSleepUs(1000);
	periphWrite(allof7e, PWM_STA, 0xFFFFFFFF);
	periphSleepUs(1000);
	periphWrite(allof7e, PWM_CTL, 0xFFFFFFFF);
	periphSleepUs(1000);
	periphWrite(allof7e, PWM_DMAC, 0x80000707);

	// DMA channel 0: reset, then start on the first block of the last instruction page.
	periphWrite(allof7e, DMA0_CS, 0x80000000);
	periphWrite(allof7e, DMA0_CONBLK_AD, 0);
	periphWrite(allof7e, DMA0_TI, 0);
	periphWrite(allof7e, DMA0_CONBLK_AD, instrPage.phys);
	periphWrite(allof7e, DMA0_CS, 0x00FF0001);
}

// Exit handler: stops the ring, then the carrier, so that nothing stays on the air.
void unSetupDMA(void)
{
	printf("exiting\n");
	if (allof7e == nullptr)
		return;
	periphWrite(allof7e, DMA0_CS, 0x80000000);
	clockOff();
}

void handSig(int)
{
	exit(0);
}

void OffhandSig(int)
{
	setupDMA(500.0);
	exit(0);
}

int samplePeriodBytes(float rate)
{
	return (int)(22500.0 / (double)rate * 1388.889);
}

ChainState chainStart(void)
{
	return ChainState{0.0f, ToneSampling};
}

ChainOut chainSample(int16_t s, float rate, int P, ChainState *st)
{
	float a = ((1.0f - ToneLev) * (float)s) / 32767.0f;
	// Without a tone its term is a zero (of either sign) whenever the phase is finite, and a zero
	// added to a leaves it as it is: a is never -0, as 1 - ToneLev is then 1. The sine is skipped.
	float x = a;
	if (ToneLev != 0.0f || !std::isfinite(st->c))
		x = a + (float)((double)ToneLev * sin((double)st->c * 6.2831853071));
	float k = ((float)PreEmph * rate) / 1000000.0f;
	float y = (st->xPrev - x) / (1.0f - k) + x;
	float d = y * Deviation;
	// Keep both neighbour words inside the table (n within -511..510); NaN stays on the carrier.
	if (d != d)
		d = 0.0f;
	else if (d > 510.0f)
		d = 510.0f;
	else if (d < -511.0f)
		d = -511.0f;
	// Halves away from zero, as round() does: for a float within the clamp, d + 0.5 (d - 0.5 below
	// zero) in double precision is exact, or for a tiny d lies between 0.5 and 1 (or -1 and
	// -0.5), so truncating it gives round(d) for every such float.
	double dd = (double)d;
	int n = (int)(dd < 0.0 ? dd - 0.5 : dd + 0.5);
	float q = (d - (float)n) / 2.0f + 0.5f;
	uint32_t m = (uint32_t)((float)P * q);

	st->xPrev = x;
	if (st->c < 1.0f)
		st->c = st->c + ToneSampling;
	else
		st->c = ToneSampling;
	return ChainOut{n, m};
}

// Stores one field of block b once the engine is not executing that block.
static void ringWrite(int b, int field, uint32_t value)
{
	while (periphRead(allof7e, DMA0_CONBLK_AD) == instrs[b].phys)
		periphSleepUs(1000);
	block(b)[field] = value;
}

// Input of the sample loop: a descriptor and a small buffer, so that samples do not cost a read
// each. Owned by playWav.
static int inFd = -1;
static unsigned char inBuf[4096];
static size_t inLen;
static size_t inPos;

// Makes at least want bytes available unless the input ends or fails first.
static bool inputFill(size_t want)
{
	if (inLen - inPos >= want)
		return true;
	memmove(inBuf, inBuf + inPos, inLen - inPos);
	inLen -= inPos;
	inPos = 0;
	while (inLen < want) {
		ssize_t got = read(inFd, inBuf + inLen, sizeof inBuf - inLen);
		if (got <= 0)
			return false;
		inLen += (size_t)got;
	}
	return true;
}

// Next signed 16-bit little-endian sample; false at the end of the input (an odd byte dropped).
static bool inputSample(int16_t *s)
{
	if (!inputFill(2))
		return false;
	*s = (int16_t)(uint16_t)(inBuf[inPos] | inBuf[inPos + 1] << 8);
	inPos += 2;
	return true;
}

// Writes one sample into the ring at position i (blocks i+1 .. i+4) and returns the next position.
static int ringSample(int i, ChainOut o, int P)
{
	uint32_t carrierWord = constPage.phys + 0x800;
	ringWrite(i + 1, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.n - 4);
	ringWrite(i + 2, CB_TXFR_LEN, (uint32_t)P - o.m);
	ringWrite(i + 3, CB_SOURCE_AD, carrierWord + 4 * (uint32_t)o.n + 4);
	i = (i + 4) % RING_BLOCKS;
	ringWrite(i, CB_TXFR_LEN, o.m);
	return i;
}

void playWav(const char *path, float rate)
{
	if (path[0] == '-') {
		inFd = STDIN_FILENO;
	} else {
		inFd = open(path, O_RDONLY);
		if (inFd < 0) {
			int err = errno;
			clockOff();
			fprintf(stderr, "Can't open %s: %s\n", path, strerror(err));
			exit(1);
		}
	}
	inLen = 0;
	inPos = 0;

	int P = samplePeriodBytes(rate);
	ChainState st = chainStart();
	int i = 0;
	bool played = false;
	if (inputFill(44)) {
		inPos += 44;
		int16_t s;
		while (inputSample(&s)) {
			i = ringSample(i, chainSample(s, rate, P, &st), P);
			played = true;
		}
	}
	close(inFd);
	inFd = -1;

	// One lap of silence behind the last sample: its blocks can only be rewritten once the engine
	// has left them, so every sample of the input has gone on the air when this returns.
	if (played) {
		for (int j = 0; j < SAMPLES_PER_LAP; j++)
			i = ringSample(i, chainSample(0, rate, P, &st), P);
	}
}

static void usage(const char *prog)
{
	fprintf(stderr, "Usage:\n%s wavfile.wav [freq [sampling [ppM [dev [p-emph [ToneL [ToneF]]]]]]]\n\n", prog);
	fprintf(stderr, "Where:\nwavfile is 16 bit 11025Hz Mono.  Set wavfile to '-' to use stdin.\n");
	fprintf(stderr, "freq is in Mhz (default 29.6)\n");
	fprintf(stderr, "sample rate of wav file in Hz (default 11025)\n");
	fprintf(stderr, "ppM is the frequency correction in parts per Million (default 0)\n");
	fprintf(stderr, "Deviation in kHz to set FM index (default 5)\n");
	fprintf(stderr, "pre-emphasys in us (default 400)\n");
	fprintf(stderr, "ToneL is the tone level (default 0.0)\n");
	fprintf(stderr, "ToneF is the tone frequency in Hz for CTCSS or tests (default: 110.9)\n");
	fprintf(stderr, "\nPlay an empty file to transmit silence (or for frequency calibration)\n");
}

static float correctedCarrier(float f, double ppm)
{
	return (float)((double)f + (double)f * ppm / 1000000.0);
}

// Settings the divider table, the sample period or the pre-emphasis cannot work with, refused
// before the chip is touched. Converts the arguments as zarnMain does.
static bool argumentsUsable(int argc, char **argv)
{
	bool ok = true;
	float f = argc > 2 ? (float)atof(argv[2]) : 29.6f;
	double ppm = argc > 4 ? atof(argv[4]) : 0.0;
	float carrier = correctedCarrier(f, ppm);
	// One-stage noise shaping needs every table word (C - 512 .. C + 511) within 0x2000..0xFFFFFF.
	double C = trunc(500.0 / (double)carrier * 4096.0 + 0.5);
	if (!(C - 512 >= 0x2000 && C + 511 < 0x1000000)) {
		fprintf(stderr, "Refused: carrier %.4f MHz is outside the range of the clock divider "
		                "(0.1221 to 235.3 MHz)\n", (double)carrier);
		ok = false;
	}
	const char *rateText = argc > 3 ? argv[3] : "11025";
	float rate = argc > 3 ? (float)atof(argv[3]) : 11025.0f;
	if (!(rate >= 1.0f && rate <= 200000.0f)) {
		fprintf(stderr, "Refused: sampling rate %s Hz is outside 1 to 200000 Hz\n", rateText);
		return false;
	}
	int preEmph = argc > 6 ? atoi(argv[6]) : 400;
	float k = ((float)preEmph * rate) / 1000000.0f;
	if (1.0f - k == 0.0f) {
		fprintf(stderr, "Refused: a pre-emphasis of %d us at %s Hz equals the sample period; "
		                "choose another (0 for none)\n", preEmph, rateText);
		ok = false;
	}
	return ok;
}

int zarnMain(int argc, char **argv)
{
	fprintf(stderr, "\n\n************************************");
	fprintf(stderr, "\nZARN transmitter v20140730 by QZ1ABC\n\n");
	if (argc < 2) {
		usage(argv[0]);
		return 0;
	}
	if (!argumentsUsable(argc, argv))
		return 1;

	// From the clock's enable to the handlers' installation a signal is held back, so that no
	// signal can end the process with the carrier on.
	sigset_t held, before;
	sigemptyset(&held);
	sigaddset(&held, SIGINT);
	sigaddset(&held, SIGTERM);
	sigaddset(&held, SIGHUP);
	sigaddset(&held, SIGQUIT);
	sigprocmask(SIG_BLOCK, &held, &before);

	setup_fm();

	PreEmph = argc > 6 ? atoi(argv[6]) : 400;
	float f = argc > 2 ? (float)atof(argv[2]) : 29.6f;
	double ppm = argc > 4 ? atof(argv[4]) : 0.0;
	FreqCorr = correctedCarrier(f, ppm);
	Deviation = argc > 5 ? (float)atof(argv[5]) : 5.0f;
	Deviation = (Deviation * 2368.0f) / (FreqCorr * FreqCorr);
	ToneLev = argc > 7 ? (float)atof(argv[7]) : 0.0f;
	ToneFreq = argc > 8 ? (float)atof(argv[8]) : 110.9f;

	setupDMA(FreqCorr);
	sigprocmask(SIG_SETMASK, &before, nullptr);

	fprintf(stderr, "Transmitting %s in ZARN on %.4f MHz with %s ppM correction\nVirtual frequency=%.4f\n",
	        argv[1], argc > 2 ? atof(argv[2]) : 29.6, argc > 4 ? argv[4] : "0", (double)FreqCorr);
	fprintf(stderr, "Deviation factor=%.1f\n", (double)Deviation);
	if (argc > 7)
		fprintf(stderr, "Adding Tone frequency %.1f Hz, level %.4f\n", (double)ToneFreq, (double)ToneLev);
	ToneSampling = (float)(((double)ToneFreq * 1.004) / (argc > 3 ? atof(argv[3]) : 11025.0));
	fprintf(stderr, "ToneSampling %.4f\n", (double)ToneSampling);

	installHandlers(OffhandSig);
	playWav(argv[1], argc > 3 ? (float)atof(argv[3]) : 11025.0f);
	STOP_rf_output(6);
	return 0;
}
