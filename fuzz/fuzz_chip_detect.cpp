// Fuzz target: the chip told from the bytes of the device tree's three files. The input is
//   | n | m | compatible (n bytes) | model (m bytes) | soc/ranges (the rest) |
// with n and m cut to what the input holds. The verdict is a chip or a refusal, never both; a
// refusal is one printable line that begins with the board; a chip is one of the records, named
// whole in the compatible list, and soc/ranges maps its peripherals where its record says.
#include "chip_detect.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>
#include <string_view>

// The compatible names that stand for a chip: its own, and the one older kernels gave it.
static bool namesChip(std::string_view compatible, const BcmChip *chip)
{
	static const char *const OLDER[] = {"brcm,bcm2708", "brcm,bcm2709", "brcm,bcm2710", "brcm,bcm2838"};
	for (size_t i = 0; i < sizeof BCM_CHIPS / sizeof BCM_CHIPS[0]; i++) {
		if (BCM_CHIPS[i] != chip)
			continue;
		size_t at = 0;
		while (at <= compatible.size()) {
			size_t end = compatible.find('\0', at);
			std::string_view name = compatible.substr(at, end == std::string_view::npos ? end : end - at);
			if (name == chip->compatible || name == OLDER[i])
				return true;
			if (end == std::string_view::npos)
				break;
			at = end + 1;
		}
	}
	return false;
}

static uint32_t cellAt(std::string_view bytes, size_t index)
{
	const unsigned char *p = (const unsigned char *)bytes.data() + 4 * index;
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view in((const char *)data, size);
	size_t n = size > 0 ? data[0] : 0, m = size > 1 ? data[1] : 0;
	in.remove_prefix(size < 2 ? size : 2);
	std::string_view compatible = in.substr(0, n);
	in.remove_prefix(compatible.size());
	std::string_view model = in.substr(0, m);
	in.remove_prefix(model.size());
	std::string_view ranges = in;

	ChipVerdict v = chipDetect(compatible, model, ranges);
	FUZZ_CHECK((v.chip == nullptr) != v.refusal.empty());
	if (v.chip == nullptr) {
		for (char c : v.refusal)
			FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
		std::string board(model.substr(0, model.find('\0')));
		for (char &c : board)
			if (c < 0x20 || c > 0x7E)
				c = '?';
		if (board.empty())
			board = "this machine";
		FUZZ_CHECK(v.refusal.compare(0, board.size() + 2, board + ": ") == 0);
		FUZZ_CHECK(v.refusal.size() > board.size() + 2);
		return 0;
	}

	bool known = false;
	for (const BcmChip *c : BCM_CHIPS)
		known = known || c == v.chip;
	FUZZ_CHECK(known);
	FUZZ_CHECK(namesChip(compatible, v.chip));
	FUZZ_CHECK(ranges.size() % 4 == 0 && ranges.size() >= 12);
	FUZZ_CHECK(cellAt(ranges, 0) == v.chip->periphBus);
	bool twoCells = cellAt(ranges, 1) == 0;
	FUZZ_CHECK(!twoCells || ranges.size() >= 16);
	FUZZ_CHECK(cellAt(ranges, twoCells ? 2 : 1) == v.chip->periphPhys);
	FUZZ_CHECK(cellAt(ranges, twoCells ? 3 : 2) >= v.chip->periphBytes);
	// The same bytes give the same verdict.
	ChipVerdict again = chipDetect(compatible, model, ranges);
	FUZZ_CHECK(again.chip == v.chip && again.refusal.empty());
	return 0;
}
