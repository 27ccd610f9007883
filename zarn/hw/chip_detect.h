// Which chip this is: the BCM283x record of the machine, told from its device tree, or a refusal
// that names the board and says why. Pure functions over the bytes of three device-tree files, and
// one that reads them; no state. Used by the real backend before it opens /dev/mem.
#pragma once

#include "bcm283x.h"

#include <string>
#include <string_view>

// The verdict: a chip zarn drives, or the reason why not.
struct ChipVerdict {
	const BcmChip *chip;   // one of BCM_CHIPS, or nullptr when refused
	std::string refusal;   // "<board>: <why>", one line without a newline; empty when chip is set
};

// Decides from the contents of the device tree's compatible (NUL-separated names), model (the
// board, NUL-terminated) and soc/ranges (big-endian 32-bit cells) files. An empty text stands
// for a file that is missing. The chip comes from the compatible list, and the peripheral base in
// soc/ranges must agree with its record.
ChipVerdict chipDetect(std::string_view compatible, std::string_view model,
		std::string_view socRanges);

// chipDetect over the files of the device tree at treeDir ("/proc/device-tree" on the machine).
ChipVerdict chipDetectTree(const char *treeDir);
