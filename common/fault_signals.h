// The signals that report a fault of the program itself: they can't wait while a section holds
// the others back, and their handlers never return to the faulting code.
#pragma once

#include <csignal>

inline constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
