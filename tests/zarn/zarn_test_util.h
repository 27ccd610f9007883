// Helpers of zarn's tests: a fresh simulated chip, the settings of a command line given as its
// positional arguments, and WAV files of chosen samples.
#pragma once

#include "periph_sim.h"
#include "vcio.h"
#include "zarn.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <vector>

// Mean frequency of clock 0 over [a, b), integrated exactly over the words of the engine's
// divider log.
inline double meanHz(double a, double b)
{
	const std::vector<SimDivWrite> &log = simDivWrites();
	double cycles = 0.0;
	for (size_t i = 0; i + 1 < log.size(); i++) {
		double from = a > log[i].t ? a : log[i].t, to = b < log[i + 1].t ? b : log[i + 1].t;
		if (to > from)
			cycles += simDividerHz(log[i].value) * (to - from);
	}
	return cycles / (b - a);
}

// A fresh simulated chip of the model, once the program has given back the VideoCore memory it
// still holds (the chip's reset forgets the firmware's blocks and closes /dev/vcio under it).
inline void freshChip(const BcmChip *chip = &CHIP_BCM2835)
{
	vcioReleaseAll();
	simResetAs(chip);
}

// The settings zarn derives from "zarn ARGS..." (the texts must outlive the record: literals).
inline ZarnSettings settingsOf(std::vector<const char *> args)
{
	args.insert(args.begin(), "zarn");
	args.push_back(nullptr);
	return zarnSettings((int)args.size() - 1, (char **)args.data());
}

// Fills the program parameters as zarnMain does for "zarn ARGS...".
inline void useSettings(std::vector<const char *> args)
{
	settingsApply(settingsOf(std::move(args)));
}

// A WAV file of the samples at rate, with the canonical header, removed with the record:
//   0 "RIFF"  4 36 + data  8 "WAVEfmt "  16 16  20 PCM  22 mono  24 rate  28 bytes/s  32 2  34 16 bits
//  36 "data"  40 data bytes
struct WavFile {
	char path[40] = "/tmp/zarn-test-XXXXXX";
	WavFile(const std::vector<int16_t> &samples, uint32_t rate)
	{
		std::vector<unsigned char> b;
		auto le = [&b](uint32_t v, int size) {
			for (int i = 0; i < size; i++)
				b.push_back((unsigned char)(v >> (8 * i)));
		};
		auto tag = [&b](const char *t) { b.insert(b.end(), t, t + 4); };
		uint32_t data = 2 * (uint32_t)samples.size();
		tag("RIFF"), le(36 + data, 4), tag("WAVE"), tag("fmt "), le(16, 4), le(1, 2), le(1, 2);
		le(rate, 4), le(2 * rate, 4), le(2, 2), le(16, 2), tag("data"), le(data, 4);
		for (int16_t v : samples)
			le((uint16_t)v, 2);
		int fd = mkstemp(path);
		if (fd < 0 || write(fd, b.data(), b.size()) != (ssize_t)b.size())
			abort();
		close(fd);
	}
	~WavFile() { unlink(path); }
};

// A ramp through the whole range, count samples.
inline std::vector<int16_t> ramp(int count)
{
	std::vector<int16_t> s;
	for (int j = 0; j < count; j++)
		s.push_back((int16_t)((j * 977) % 60000 - 30000));
	return s;
}

// A 1102.5 Hz square wave, seconds long at 11025 Hz.
inline std::vector<int16_t> square(double seconds)
{
	std::vector<int16_t> s;
	for (int j = 0; j < (int)(seconds * 11025); j++)
		s.push_back((int16_t)((j / 5) % 2 ? 8000 : -8000));
	return s;
}

// The ring's first block on its last page of blocks: where the engine starts.
inline const LockedPage &firstBlockOfLastPage(void)
{
	return instrs[(Ring.blocks - 1) / BLOCKS_PER_PAGE * BLOCKS_PER_PAGE];
}
