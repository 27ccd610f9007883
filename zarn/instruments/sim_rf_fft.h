// The RF report's FFT of one segment (sim_rf.h): SIM_RF_N complex samples, windowed by a periodic
// Hann window, transformed in single precision.
#pragma once

#include <cstdint>

constexpr int SIM_RF_N = 4096;  // samples per segment (power of 2)

// Builds the window and the transform's tables; once, before the first simRfFft.
void simRfFftTables(void);
// The sum of the window's squares, for the scale of a power spectrum.
double simRfHannSumSquares(void);
// The spectrum of the segment in[Re, Im] under the window (in FFT order, bin k at k x
// SIM_RF_BIN_HZ, the upper half negative), in arrays of SIM_RF_N that the module holds until the
// next call: *outRe and *outIm.
void simRfFft(const float *inRe, const float *inIm, const float **outRe, const float **outIm);
