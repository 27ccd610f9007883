// Which chip this is, from the device tree: the compatible list names the chip, the model names
// the board for the messages, and soc/ranges gives the peripheral base that the chip's record must
// agree with. No state; the files are read only by chipDetectTree.
#include "chip_detect.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Names in the compatible list, and the chip each stands for. The later names are those that older
// kernels of the Raspberry Pi gave the same chips.
struct ChipName {
	const char *compatible;
	const BcmChip *chip;
};
static const ChipName CHIP_NAMES[] = {
	{CHIP_BCM2835.compatible, &CHIP_BCM2835},
	{CHIP_BCM2836.compatible, &CHIP_BCM2836},
	{CHIP_BCM2837.compatible, &CHIP_BCM2837},
	{CHIP_BCM2711.compatible, &CHIP_BCM2711},
	{"brcm,bcm2708", &CHIP_BCM2835},
	{"brcm,bcm2709", &CHIP_BCM2836},
	{"brcm,bcm2710", &CHIP_BCM2837},
	{"brcm,bcm2838", &CHIP_BCM2711},
};
// The Pi 5's chip: its own clock manager, DMA and PWM cannot reach the header's GPIO 4.
static const char PI5_COMPATIBLE[] = "brcm,bcm2712";

// The bytes of a device-tree string up to its NUL, each byte outside printable ASCII shown as '?'.
static std::string printable(std::string_view text)
{
	text = text.substr(0, text.find('\0'));
	std::string out(text);
	for (char &c : out)
		if (c < 0x20 || c > 0x7E)
			c = '?';
	return out;
}

static std::string hex(uint32_t value)
{
	char buf[16];
	snprintf(buf, sizeof buf, "0x%X", value);
	return buf;
}

// "BCM2835, BCM2836, BCM2837 or BCM2711"
static std::string chipList(void)
{
	std::string list;
	size_t n = sizeof BCM_CHIPS / sizeof BCM_CHIPS[0];
	for (size_t i = 0; i < n; i++) {
		if (i > 0)
			list += i + 1 < n ? ", " : " or ";
		list += BCM_CHIPS[i]->name;
	}
	return list;
}

static ChipVerdict refuse(const std::string &board, const std::string &why)
{
	return {nullptr, board + ": " + why};
}

static uint32_t cell(std::string_view bytes, size_t index)
{
	const unsigned char *p = (const unsigned char *)bytes.data() + 4 * index;
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The whole of a small file, empty when it can't be read.
static std::string readFile(const std::string &path)
{
	std::string bytes;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return bytes;
	char buf[4096];
	ssize_t n;
	while (bytes.size() < (1u << 20) && (n = read(fd, buf, sizeof buf)) > 0)
		bytes.append(buf, (size_t)n);
	close(fd);
	return bytes;
}

ChipVerdict chipDetect(std::string_view compatible, std::string_view model,
		std::string_view socRanges)
{
	std::string board = printable(model);
	if (board.empty())
		board = "this machine";

	// The compatible list: names separated (and ended) by NUL bytes, the board's first, the
	// chip's after it.
	const BcmChip *chip = nullptr;
	std::string_view last;
	while (!compatible.empty() && !chip) {
		size_t end = compatible.find('\0');
		std::string_view name = compatible.substr(0, end);
		compatible.remove_prefix(end == std::string_view::npos ? compatible.size() : end + 1);
		if (name.empty())
			continue;
		last = name;
		if (name == PI5_COMPATIBLE)
			return refuse(board, "a BCM2712, whose GPIO, clocks and PWM sit behind its RP1 "
					"I/O controller, out of reach of the clock and DMA that zarn drives");
		for (const ChipName &known : CHIP_NAMES)
			if (name == known.compatible)
				chip = known.chip;
	}
	if (!chip) {
		if (last.empty())
			return refuse(board, "no device tree names its chip, which zarn needs to be a " +
					chipList());
		return refuse(board, "its chip, \"" + printable(last) + "\", is not one zarn drives (" +
				chipList() + ")");
	}

	// soc/ranges, big-endian 32-bit cells; its first entry maps the peripherals' bus address:
	//   BCM2835/6/7 (12 bytes an entry):  bus base | physical base | size
	//   BCM2711     (16 bytes an entry):  bus base | 0 | physical base | size
	//   byte        0                     4          8                 12
	std::string but = std::string("a ") + chip->name + ", but ";
	if (socRanges.empty())
		return refuse(board, but + "the device tree gives no peripheral address (soc/ranges)");
	if (socRanges.size() % 4 != 0 || socRanges.size() < 12 ||
			(cell(socRanges, 1) == 0 && socRanges.size() < 16))
		return refuse(board, but + "the device tree's soc/ranges (" +
				std::to_string(socRanges.size()) + " bytes) is not a list of address ranges");
	if (cell(socRanges, 0) != chip->periphBus)
		return refuse(board, but + "the device tree's soc/ranges begins with bus address " +
				hex(cell(socRanges, 0)) + ", not with the peripherals' " + hex(chip->periphBus));
	bool twoCells = cell(socRanges, 1) == 0;
	uint32_t base = cell(socRanges, twoCells ? 2 : 1);
	uint32_t size = cell(socRanges, twoCells ? 3 : 2);
	if (base != chip->periphPhys)
		return refuse(board, but + "the device tree puts its peripherals at " + hex(base) +
				", not at " + hex(chip->periphPhys));
	if (size < chip->periphBytes)
		return refuse(board, but + "the device tree gives its peripherals " + hex(size) +
				" bytes, fewer than the " + hex(chip->periphBytes) + " zarn maps");
	return {chip, ""};
}

ChipVerdict chipDetectTree(const char *treeDir)
{
	std::string dir(treeDir);
	return chipDetect(readFile(dir + "/compatible"), readFile(dir + "/model"),
			readFile(dir + "/soc/ranges"));
}
