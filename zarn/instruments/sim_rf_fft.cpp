// The RF report's FFT: a segment of SIM_RF_N complex samples under a periodic Hann window,
// radix 2 in single precision. The window, twiddles and bit reversal are file-level statics,
// built once by simRfFftTables.
#include "sim_rf_fft.h"

#include <cmath>

static constexpr double TWO_PI = 6.283185307179586476925;

static float hann[SIM_RF_N];
static double hannSumSquares;
// Twiddles exp(-j 2 pi k / len) of the stage with half-length h at [h + k], k < h.
static float twRe[SIM_RF_N], twIm[SIM_RF_N];
static uint16_t bitRev[SIM_RF_N];

void simRfFftTables(void)
{
	static_assert((SIM_RF_N & (SIM_RF_N - 1)) == 0 && SIM_RF_N <= 65536, "segment: a power of 2");
	hannSumSquares = 0.0;
	for (int n = 0; n < SIM_RF_N; n++) {
		double w = 0.5 - 0.5 * cos(TWO_PI * n / SIM_RF_N);
		hann[n] = (float)w;
		hannSumSquares += (double)hann[n] * hann[n];
	}
	for (int h = 1; h < SIM_RF_N; h *= 2)
		for (int k = 0; k < h; k++) {
			twRe[h + k] = (float)cos(-TWO_PI * k / (2 * h));
			twIm[h + k] = (float)sin(-TWO_PI * k / (2 * h));
		}
	int bits = 0;
	while ((1 << bits) < SIM_RF_N)
		bits++;
	for (int n = 0; n < SIM_RF_N; n++) {
		int r = 0;
		for (int b = 0; b < bits; b++)
			r |= ((n >> b) & 1) << (bits - 1 - b);
		bitRev[n] = (uint16_t)r;
	}
}

double simRfHannSumSquares(void)
{
	return hannSumSquares;
}

// The windowed segment into scratch in bit-reversed order, then radix-2 butterflies in place,
// the first two stages done together (their twiddles are 1 and -j).
static float scratchRe[SIM_RF_N], scratchIm[SIM_RF_N];

void simRfFft(const float *inRe, const float *inIm, const float **outRe, const float **outIm)
{
	*outRe = scratchRe;
	*outIm = scratchIm;
	float *__restrict re = scratchRe, *__restrict im = scratchIm;
	for (int n = 0; n < SIM_RF_N; n++) {
		int r = bitRev[n];
		re[r] = inRe[n] * hann[n];
		im[r] = inIm[n] * hann[n];
	}
	for (int i = 0; i < SIM_RF_N; i += 4) {
		float ar = re[i] + re[i + 1], ai = im[i] + im[i + 1];
		float br = re[i] - re[i + 1], bi = im[i] - im[i + 1];
		float cr = re[i + 2] + re[i + 3], ci = im[i + 2] + im[i + 3];
		float dr = re[i + 2] - re[i + 3], di = im[i + 2] - im[i + 3];
		// d times -j
		re[i] = ar + cr; im[i] = ai + ci;
		re[i + 2] = ar - cr; im[i + 2] = ai - ci;
		re[i + 1] = br + di; im[i + 1] = bi - dr;
		re[i + 3] = br - di; im[i + 3] = bi + dr;
	}
	for (int h = 4; h < SIM_RF_N; h *= 2) {
		const float *__restrict wr = twRe + h, *__restrict wi = twIm + h;
		for (int i = 0; i < SIM_RF_N; i += 2 * h) {
			float *__restrict ar = re + i, *__restrict ai = im + i;
			float *__restrict br = re + i + h, *__restrict bi = im + i + h;
			for (int k = 0; k < h; k++) {
				float tr = br[k] * wr[k] - bi[k] * wi[k];
				float ti = br[k] * wi[k] + bi[k] * wr[k];
				br[k] = ar[k] - tr;
				bi[k] = ai[k] - ti;
				ar[k] += tr;
				ai[k] += ti;
			}
		}
	}
}
