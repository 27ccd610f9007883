// The fatal assertion of both programs: a broken internal rule prints the condition as written,
// the source file, line and function, and aborts, in every build type (NDEBUG does not remove it).
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fatal_assert_fail(const char *cond, const char *file, int line, const char *func)
{
	std::fflush(stdout);
	std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, cond);
	std::fflush(stderr);
	std::abort();
}

#define FATAL_ASSERT(cond) ((cond) ? (void)0 : fatal_assert_fail(#cond, __FILE_NAME__, __LINE__, __func__))
