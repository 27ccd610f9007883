// The fuzz targets' check: a failed condition reported to standard error and an abort, which
// libFuzzer (and the corpus replay) counts as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                           \
	do {                                                                                           \
		if (!(cond)) {                                                                             \
			fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
			abort();                                                                               \
		}                                                                                          \
	} while (0)
