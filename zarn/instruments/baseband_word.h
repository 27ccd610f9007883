// The clock's baseband piece by piece, as the RF report's engine (sim_rf) and the modelled
// receiver (sim_radio) both integrate it: over a piece where one divider word holds, the phasor
// turns by exp(j 2 pi x) for x cycles of the word's offset from the carrier, and its mean over the
// piece is (exp(j 2 pi x) - 1) / (j 2 pi x). A direct-mapped cache keeps, per word, its offset and
// both figures over one whole sample.
#pragma once

#include <cstdint>

// The divider word's DIVI and DIVF: the clock makes PLLD x 4096 / (word & BASEBAND_DIV_MASK) Hz.
constexpr uint32_t BASEBAND_DIV_MASK = 0xFFFFFF;
constexpr int BASEBAND_WORDS = 64;  // cache entries, by the word's low 6 bits

struct BasebandWord {
	uint32_t word;
	bool valid;
	double offHz;           // the word's frequency less the carrier's
	double rotRe, rotIm;    // the turn over one whole sample
	double meanRe, meanIm;  // the mean phasor over one whole sample, from 1
};

// Over a piece of th radians with |th| <= 1/2 (u = -th^2 >= -1/4): the rotation e = exp(j th) and
// the mean g of exp(j th s) for s from 0 to 1, from the series of sin(th) / th =
// sum u^n / (2n + 1)! and (1 - cos(th)) / th^2 = sum u^n / (2n + 2)!, n = 0 to 4, in Estrin's
// order (short chains; error under 3e-11). False, and nothing written, beyond.
inline bool basebandPieceSeries(double th, double *eRe, double *eIm, double *gRe, double *gIm)
{
	double u = -th * th;
	if (u < -0.25)
		return false;
	double u2 = u * u;
	double sn = (1.0 + u * (1.0 / 6)) + u2 * ((1.0 / 120 + u * (1.0 / 5040)) + u2 * (1.0 / 362880));
	double cn = (0.5 + u * (1.0 / 24)) + u2 * ((1.0 / 720 + u * (1.0 / 40320)) + u2 * (1.0 / 3628800));
	*eRe = 1.0 + u * cn;
	*eIm = th * sn;
	*gRe = sn;
	*gIm = th * cn;
	return true;
}

// The entry of word in the cache, made on a miss with rotation (the caller's: x cycles to e and
// g) over a whole sample of sampleNs.
template <typename Rotation>
inline const BasebandWord *basebandWordEntry(BasebandWord cache[BASEBAND_WORDS], uint32_t word, double plldHz,
					     double carrierHz, double sampleNs, Rotation rotation)
{
	BasebandWord *c = &cache[word & (BASEBAND_WORDS - 1)];
	if (!c->valid || c->word != word) {
		c->word = word;
		c->valid = true;
		c->offHz = plldHz * 4096.0 / (double)(word & BASEBAND_DIV_MASK) - carrierHz;
		rotation(c->offHz * sampleNs * 1e-9, &c->rotRe, &c->rotIm, &c->meanRe, &c->meanIm);
	}
	return c;
}
