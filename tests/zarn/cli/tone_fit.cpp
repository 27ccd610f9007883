// tone_fit AIR.wav HZ FROM SECONDS: the frequency of the one sine (with its own amplitude, phase
// and a constant) that fits the 16-bit mono samples of a WAV file best in the least-squares sense,
// over SECONDS from FROM seconds on, searched within 3% of HZ; printed in Hz. The tests' reading of
// a tone in zarn-sim's AIR.
#include "wav_header.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// What the best a cos + b sin + c at w radians a sample takes of the samples' energy: the larger,
// the smaller what is left over.
static double explained(const std::vector<double> &x, double w)
{
	double cc = 0, ss = 0, cs = 0, c1 = 0, s1 = 0, n = (double)x.size();
	double xc = 0, xs = 0, x1 = 0;
	// The rotation by w a sample, kept on the unit circle by a product each step (its drift over a
	// few hundred thousand samples is far below what the fit resolves).
	double rc = std::cos(w), rs = std::sin(w), c = 1, s = 0;
	for (double v : x) {
		cc += c * c, ss += s * s, cs += c * s, c1 += c, s1 += s;
		xc += v * c, xs += v * s, x1 += v;
		double t = c * rc - s * rs;
		s = s * rc + c * rs;
		c = t;
	}
	// The normal equations A p = b, solved by Cramer's rule; b . p is what the fit explains.
	double A[3][3] = {{cc, cs, c1}, {cs, ss, s1}, {c1, s1, n}};
	double b[3] = {xc, xs, x1};
	auto det = [](double m[3][3]) {
		return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
		       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
	};
	double d = det(A), sum = 0;
	for (int k = 0; k < 3; k++) {
		double M[3][3];
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++)
				M[i][j] = j == k ? b[i] : A[i][j];
		sum += b[k] * det(M) / d;
	}
	return sum;
}

int main(int argc, char **argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: tone_fit AIR.wav HZ FROM SECONDS\n");
		return 2;
	}
	FILE *f = fopen(argv[1], "rb");
	unsigned char head[WAV_HEADER_SIZE];
	struct wav_header h;
	if (f == nullptr || fread(head, 1, sizeof head, f) != sizeof head || wav_header_get(head, &h) != WAV_HEADER_CANONICAL || h.format != 1 ||
	    h.channels != 1 || h.bits != 16) {
		fprintf(stderr, "tone_fit: %s is not a 16-bit mono WAV file\n", argv[1]);
		return 2;
	}
	double hz = atof(argv[2]), rate = h.rate;
	long from = lround(atof(argv[3]) * rate), count = lround(atof(argv[4]) * rate);
	std::vector<double> x;
	unsigned char s[2];
	for (long i = 0; fread(s, 1, 2, f) == 2 && i < from + count; i++) {
		if (i >= from)
			x.push_back((double)(int16_t)(s[0] | s[1] << 8));
	}
	fclose(f);
	if ((long)x.size() < count) {
		fprintf(stderr, "tone_fit: %s holds %zu of the %ld samples asked for\n", argv[1], x.size(), count);
		return 2;
	}
	// A scan in tenths of the window's resolution, then golden sections around the best.
	double seconds = (double)count / rate, step = 0.1 / seconds, best = hz, most = -1;
	for (double t = 0.97 * hz; t <= 1.03 * hz; t += step) {
		double e = explained(x, 2 * M_PI * t / rate);
		if (e > most)
			most = e, best = t;
	}
	double lo = best - step, hi = best + step, g = (std::sqrt(5.0) - 1) / 2;
	for (int i = 0; i < 60; i++) {
		double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
		if (explained(x, 2 * M_PI * a / rate) > explained(x, 2 * M_PI * b / rate))
			hi = b;
		else
			lo = a;
	}
	printf("%.5f\n", (lo + hi) / 2);
	return 0;
}
