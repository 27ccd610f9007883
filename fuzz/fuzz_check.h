// Shared by every fuzz target: a check that reports to standard error and aborts (a finding for
// libFuzzer), and the silencing of standard output, where the modules print their messages.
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

// The module prints its messages to standard output: send them nowhere, it only slows the run.
#define FUZZ_QUIET_STDOUT()                                                                        \
	extern "C" int LLVMFuzzerInitialize(int *, char ***)                                           \
	{                                                                                              \
		FUZZ_CHECK(freopen("/dev/null", "w", stdout) != NULL);                                     \
		return 0;                                                                                  \
	}
