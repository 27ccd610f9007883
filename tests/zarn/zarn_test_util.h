// Helpers of zarn's tests: the settings of a command line given as its positional arguments.
#pragma once

#include "zarn.h"

#include <vector>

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
