// The sample loop's cost on the simulated chip: plays seconds of a 1 kHz tone through playWav at a
// rate and a budget of control blocks a second, and prints what the loop did per second of air
// (playCounts: the stores into the ring and those saved, the reads of the engine's position and of
// the clock). loop_cost.sh counts its instructions under callgrind and an emulator.
//   zarn_loop_bench play MHZ RATE BUDGET SECONDS
#include "periph_sim.h"
#include "wav_header.h"
#include "vcio.h"
#include "zarn.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// The settings of "zarn --blocks-per-second=BUDGET PATH MHZ RATE".
static ZarnSettings benchSettings(const char *path, const char *mhz, const char *rate, const char *budget)
{
	const char *args[] = {"zarn", path, mhz, rate, nullptr};
	ZarnSettings s = zarnSettings(4, (char **)args);
	s.options.blocksPerSecond = atoi(budget);
	return s;
}

// A 1 kHz tone at half of full scale.
static std::vector<int16_t> tone(double rate, size_t count)
{
	std::vector<int16_t> s(count);
	for (size_t j = 0; j < count; j++)
		s[j] = (int16_t)lrint(16383.0 * sin(2.0 * M_PI * 1000.0 * (double)j / rate));
	return s;
}

// The samples in a temporary WAV file with the canonical header; its path.
static std::string writeWav(const std::vector<int16_t> &samples, uint32_t rate)
{
	uint32_t data = 2 * (uint32_t)samples.size();
	std::vector<unsigned char> b(WAV_HEADER_SIZE);
	wav_header_fill(b.data(), rate, 1, 16, data);
	for (int16_t v : samples) {
		b.push_back((unsigned char)((uint16_t)v & 0xFF));
		b.push_back((unsigned char)((uint16_t)v >> 8));
	}
	char path[] = "/tmp/zarn-loop-bench-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0 || write(fd, b.data(), b.size()) != (ssize_t)b.size()) {
		perror("zarn_loop_bench: temporary WAV");
		exit(1);
	}
	close(fd);
	return path;
}

int main(int argc, char **argv)
{
	if (argc != 6 || strcmp(argv[1], "play") != 0) {
		fprintf(stderr, "Usage: zarn_loop_bench play MHZ RATE BUDGET SECONDS\n");
		return 2;
	}
	const char *mhz = argv[2], *rateText = argv[3], *budget = argv[4];
	double rate = atof(rateText);
	double seconds = atof(argv[5]);
	std::string path = writeWav(tone(rate, (size_t)(seconds * rate)), (uint32_t)rate);
	vcioReleaseAll();
	simResetAs(&CHIP_BCM2835);
	ZarnSettings s = benchSettings(path.c_str(), mhz, rateText, budget);
	if (!settingsUsable(s)) {
		unlink(path.c_str());
		return 1;
	}
	setup_fm();
	settingsApply(s);
	setupDMA(FreqCorr);
	ZarnFailure f = playWav(path.c_str(), s.rate);
	unlink(path.c_str());
	if (f.kind != ZARN_OK || simBusFault()) {
		fprintf(stderr, "zarn_loop_bench: the run failed\n");
		return 1;
	}
	const PlayCounts &c = playCounts();
	// The loop also plays a lap of silence behind the input: the counts are per second of what it
	// played in all.
	double air = seconds + (double)Ring.samplesPerLap / rate;
	printf("mhz %s rate %s budget %s subs %d blocks %d lap %d seconds %.6f ringStores %.1f storesSaved %.1f "
			"positionReads %.1f clockReads %.1f\n",
		mhz, rateText, budget, Ring.blocksPerSample / 4, Ring.blocks, Ring.samplesPerLap, air,
		(double)c.ringStores / air, (double)c.storesSaved / air, (double)c.positionReads / air,
		(double)c.clockReads / air);
	return 0;
}
