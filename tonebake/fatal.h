// Fatal assertions of tonebake: a broken internal rule prints the condition as written, the source
// file, line and function, and aborts, in every build type (NDEBUG does not remove them).
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void tb_assert_fail(const char *cond, const char *file, int line, const char *func)
{
	std::fflush(stdout);
	std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, cond);
	std::fflush(stderr);
	std::abort();
}

#define TB_ASSERT(cond) ((cond) ? (void)0 : tb_assert_fail(#cond, __FILE_NAME__, __LINE__, __func__))
