// Which chip: the device-tree files of every Raspberry Pi board as the boards give them, older
// kernels' names, the Pi 5 and other machines refused, malformed files, and the files read from a
// directory.
#include "chip_detect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "device_tree_cells.h"

namespace {

using namespace std::string_literals;

// soc/ranges of each family: the peripherals first, then the ARM's local registers; the BCM2711's
// with two parent cells and its own peripherals' range in between.
const std::string RANGES_2835 = cells({0x7E000000, 0x20000000, 0x02000000});
// Three cells an entry: bus address, physical address, size. The BCM2837 boards below use these
// ranges too; the two entries make 24 bytes, which the refusal cases cut short.
const std::string RANGES_2836 =
	cells({0x7E000000, 0x3F000000, 0x01000000, 0x40000000, 0x40000000, 0x00001000});
// Four cells an entry, because the physical address takes two, high half first. The 0 in second
// place is that high half, so 0xFE000000 is cell 2 and the size 0x01800000 is cell 3.
const std::string RANGES_2711 = cells({0x7E000000, 0, 0xFE000000, 0x01800000,
	0x7C000000, 0, 0xFC000000, 0x02000000, 0x40000000, 0, 0xFF800000, 0x00800000});

// Cells are big-endian whatever the host: bytes 7E 00 00 00 give 0x7E000000. The index counts
// cells, not bytes, and isn't checked, so the caller must know that the string holds at least 4 *
// index + 4 bytes.
uint32_t cellAt(const std::string &bytes, size_t index)
{
	// Unsigned bytes keep a value such as 0xFE from being sign-extended into the upper bits when
	// the four are joined.
	const unsigned char *p = (const unsigned char *)bytes.data() + 4 * index;
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// One machine's three files as raw bytes and the verdict expected for them. The files are
// std::string because NUL bytes inside them separate the names.
struct Board {
	const char *what;
	std::string compatible, model, ranges;
	const BcmChip *chip;     // the chip found, or nullptr with refusal
	// The whole message, compared exactly; empty when a chip is expected.
	const char *refusal;
};

// Both halves of the verdict are checked, so a chip that comes with a refusal fails as well. Chips
// are compared by address: the verdict has to point at the shared CHIP_ record itself, not at a
// copy.
void expectVerdict(const Board &b)
{
	ChipVerdict v = chipDetect(b.compatible, b.model, b.ranges);
	EXPECT_EQ(v.chip, b.chip) << b.what << ": " << v.refusal;
	EXPECT_EQ(v.refusal, b.refusal) << b.what;
}

// The s suffix keeps each literal's full length; without it the string would end at its first NUL.
// A digit from 0 to 7 right after \0 would be read as part of the escape. The two Pi 2 rows share
// board name and ranges, so only the chip's name in the compatible list and the model's revision
// tell them apart.
const Board BOARDS[] = {
	{"Pi 1 B", "raspberrypi,model-b\0brcm,bcm2835\0"s, "Raspberry Pi Model B Rev 2\0"s,
		RANGES_2835, &CHIP_BCM2835, ""},
	{"Pi 1 B+", "raspberrypi,model-b-plus\0brcm,bcm2835\0"s,
		"Raspberry Pi Model B Plus Rev 1.2\0"s, RANGES_2835, &CHIP_BCM2835, ""},
	{"Pi 1 A+", "raspberrypi,model-a-plus\0brcm,bcm2835\0"s,
		"Raspberry Pi Model A Plus Rev 1.1\0"s, RANGES_2835, &CHIP_BCM2835, ""},
	{"Pi Zero", "raspberrypi,model-zero\0brcm,bcm2835\0"s, "Raspberry Pi Zero Rev 1.3\0"s,
		RANGES_2835, &CHIP_BCM2835, ""},
	{"Pi Zero W", "raspberrypi,model-zero-w\0brcm,bcm2835\0"s, "Raspberry Pi Zero W Rev 1.1\0"s,
		RANGES_2835, &CHIP_BCM2835, ""},
	{"Pi 2", "raspberrypi,2-model-b\0brcm,bcm2836\0"s, "Raspberry Pi 2 Model B Rev 1.1\0"s,
		RANGES_2836, &CHIP_BCM2836, ""},
	{"Pi 2 v1.2", "raspberrypi,2-model-b\0brcm,bcm2837\0"s, "Raspberry Pi 2 Model B Rev 1.2\0"s,
		RANGES_2836, &CHIP_BCM2837, ""},
	{"Pi 3", "raspberrypi,3-model-b\0brcm,bcm2837\0"s, "Raspberry Pi 3 Model B Rev 1.2\0"s,
		RANGES_2836, &CHIP_BCM2837, ""},
	{"Pi 3+", "raspberrypi,3-model-b-plus\0brcm,bcm2837\0"s,
		"Raspberry Pi 3 Model B Plus Rev 1.3\0"s, RANGES_2836, &CHIP_BCM2837, ""},
	{"Pi Zero 2 W", "raspberrypi,model-zero-2-w\0brcm,bcm2837\0"s,
		"Raspberry Pi Zero 2 W Rev 1.0\0"s, RANGES_2836, &CHIP_BCM2837, ""},
	{"Pi 4", "raspberrypi,4-model-b\0brcm,bcm2711\0"s, "Raspberry Pi 4 Model B Rev 1.4\0"s,
		RANGES_2711, &CHIP_BCM2711, ""},
	{"Pi 400", "raspberrypi,400\0brcm,bcm2711\0"s, "Raspberry Pi 400 Rev 1.0\0"s,
		RANGES_2711, &CHIP_BCM2711, ""},
	{"CM4", "raspberrypi,4-compute-module\0brcm,bcm2711\0"s,
		"Raspberry Pi Compute Module 4 Rev 1.0\0"s, RANGES_2711, &CHIP_BCM2711, ""},
	// The Pi 5's soc node carries its address in its name: there is no soc/ranges.
	{"Pi 5", "raspberrypi,5-model-b\0brcm,bcm2712\0"s, "Raspberry Pi 5 Model B Rev 1.0\0"s, "",
		nullptr, "Raspberry Pi 5 Model B Rev 1.0: a BCM2712, whose GPIO, clocks and PWM sit "
		"behind its RP1 I/O controller, out of reach of the clock and DMA that zarn drives"},
};

TEST(ChipDetect, EveryBoard)
{
	for (const Board &b : BOARDS)
		expectVerdict(b);
}

// Fails when a record is in BCM_CHIPS but no row of BOARDS expects it, so a new chip needs a board
// here.
TEST(ChipDetect, TheBoardsCoverEveryChip)
{
	for (const BcmChip *chip : BCM_CHIPS) {
		bool found = false;
		for (const Board &b : BOARDS)
			found = found || b.chip == chip;
		EXPECT_TRUE(found) << chip->name;
	}
}

// What the detection accepts is what the board's device tree says: its peripheral base and a
// range at least as large as the window zarn maps.
TEST(ChipDetect, RecordsAgreeWithTheBoardsRanges)
{
	for (const Board &b : BOARDS) {
		// A refused board has no record to compare with, and the Pi 5's empty ranges would leave
		// cellAt nothing to read.
		if (!b.chip)
			continue;
		// A zero second cell is the high half of a two-cell address. In the one-cell layout that
		// place holds the base itself, 0x20000000 or 0x3F000000 here, which isn't zero.
		bool twoCells = cellAt(b.ranges, 1) == 0;
		EXPECT_EQ(cellAt(b.ranges, 0), b.chip->periphBus) << b.what;
		EXPECT_EQ(cellAt(b.ranges, twoCells ? 2 : 1), b.chip->periphPhys) << b.what;
		// At least, not equal: the tree may give more than is mapped. RANGES_2835 gives 32 MiB,
		// yet the 16 MiB of an older kernel is accepted for the same chip below.
		EXPECT_GE(cellAt(b.ranges, twoCells ? 3 : 2), b.chip->periphBytes) << b.what;
	}
}

TEST(ChipDetect, OlderKernelsNames)
{
	// The Pi 3 row lists bcm2710 before bcm2709. The second name alone means a BCM2836, as the Pi
	// 2 row shows, so a BCM2837 comes out only if the order of the list counts.
	const Board cases[] = {
		{"Pi 1 of an older kernel, 16 MiB of peripherals", "brcm,bcm2708\0"s,
			"Raspberry Pi Model B Rev 2\0"s, cells({0x7E000000, 0x20000000, 0x01000000}),
			&CHIP_BCM2835, ""},
		{"Pi 2 of an older kernel", "brcm,bcm2709\0"s, "Raspberry Pi 2 Model B Rev 1.1\0"s,
			RANGES_2836, &CHIP_BCM2836, ""},
		{"Pi 3 of an older kernel: the first name decides", "brcm,bcm2710\0brcm,bcm2709\0"s,
			"Raspberry Pi 3 Model B Rev 1.2\0"s, RANGES_2836, &CHIP_BCM2837, ""},
		{"Pi 4 of an older kernel", "raspberrypi,4-model-b\0brcm,bcm2838\0"s,
			"Raspberry Pi 4 Model B Rev 1.1\0"s, RANGES_2711, &CHIP_BCM2711, ""},
	};
	for (const Board &b : cases)
		expectVerdict(b);
}

TEST(ChipDetect, OtherMachinesRefused)
{
	// Expected both for empty files and for a list that holds nothing but empty names. "this
	// machine" takes the place of an empty model.
	const char *noTree = "this machine: no device tree names its chip, which zarn needs to be a "
		"BCM2835, BCM2836, BCM2837 or BCM2711";
	// The name is judged before the ranges: the Rock64 and the Pi 5 have none, yet the refusal
	// speaks of their chip. The Rock64 row also shows that the message quotes the last name of the
	// list. In the last row the tab, the escape byte and 0x90 each turn into one '?', so the
	// message can't send control sequences to a terminal.
	const Board cases[] = {
		{"no device tree at all", "", "", "", nullptr, noTree},
		{"an empty compatible list", "\0\0"s, "\0"s, RANGES_2835, nullptr, noTree},
		{"another board", "pine64,rock64\0rockchip,rk3328\0"s, "Pine64 Rock64\0"s, "", nullptr,
			"Pine64 Rock64: its chip, \"rockchip,rk3328\", is not one zarn drives (BCM2835, "
			"BCM2836, BCM2837 or BCM2711)"},
		{"a longer name is another chip", "brcm,bcm2835-extra\0"s, "Board\0"s, RANGES_2835,
			nullptr, "Board: its chip, \"brcm,bcm2835-extra\", is not one zarn drives (BCM2835, "
			"BCM2836, BCM2837 or BCM2711)"},
		{"a shorter name as well", "brcm,bcm283\0"s, "Board\0"s, RANGES_2835, nullptr,
			"Board: its chip, \"brcm,bcm283\", is not one zarn drives (BCM2835, BCM2836, "
			"BCM2837 or BCM2711)"},
		{"a Pi 5 without a model", "raspberrypi,5-model-b\0brcm,bcm2712\0"s, "", "", nullptr,
			"this machine: a BCM2712, whose GPIO, clocks and PWM sit behind its RP1 I/O "
			"controller, out of reach of the clock and DMA that zarn drives"},
		{"control bytes of a model shown as '?'", "acme,\x1b[2J\0"s, "Acme\tBoard\x90\0"s, "",
			nullptr, "Acme?Board?: its chip, \"acme,?[2J\", is not one zarn drives (BCM2835, "
			"BCM2836, BCM2837 or BCM2711)"},
	};
	for (const Board &b : cases)
		expectVerdict(b);
}

TEST(ChipDetect, OddButReadableFiles)
{
	// The second row is accepted with an empty model, since the model only serves the message.
	// That is why the row about the model's text has to be a refusal: nowhere else would the text
	// show.
	const Board cases[] = {
		{"compatible list without its last NUL", "raspberrypi,3-model-b\0brcm,bcm2837"s,
			"Raspberry Pi 3 Model B Rev 1.2\0"s, RANGES_2836, &CHIP_BCM2837, ""},
		{"empty names in the list", "\0raspberrypi,4-model-b\0\0brcm,bcm2711\0\0"s, "", RANGES_2711,
			&CHIP_BCM2711, ""},
		{"model without NUL, text after a NUL ignored", "oddity\0"s, "Pi\0junk"s, "", nullptr,
			"Pi: its chip, \"oddity\", is not one zarn drives (BCM2835, BCM2836, BCM2837 or "
			"BCM2711)"},
	};
	for (const Board &b : cases)
		expectVerdict(b);
}

// Each case names a chip that zarn drives, so the refusal can come only from the ranges. The
// layout is told from the bytes, not from the chip: a Pi 3 given the BCM2711's ranges reports
// 0xFE000000, which is cell 2, and a Pi 4 given the Pi 3's reports 0x3F000000, cell 1.
TEST(ChipDetect, RangesThatDisagreeRefused)
{
	const std::string pi3 = "raspberrypi,3-model-b\0brcm,bcm2837\0"s;
	const std::string model = "Board\0"s;
	const std::string pi1 = "raspberrypi,model-b\0brcm,bcm2835\0"s;
	const std::string pi4 = "raspberrypi,4-model-b\0brcm,bcm2711\0"s;
	// A plain pointer, so the literal added to it below needs the s suffix: two character pointers
	// can't be added.
	const char *pi3Is = "Board: a BCM2837, but ";
	// No chip field, as each case expects nullptr. The 13-byte case holds a complete first entry
	// and is still refused, so the length of the whole file counts. The 12 bytes of the Pi 4 case
	// would make one three-cell entry, but with a zero second cell an entry takes 16.
	struct Case {
		const char *what;
		std::string compatible, ranges;
		std::string refusal;
	} cases[] = {
		{"no soc/ranges", pi3, "",
			pi3Is + "the device tree gives no peripheral address (soc/ranges)"s},
		{"too short for an entry", pi3, cells({0x7E000000, 0x3F000000}),
			pi3Is + "the device tree's soc/ranges (8 bytes) is not a list of address ranges"s},
		{"not whole cells", pi3, RANGES_2836.substr(0, 13),
			pi3Is + "the device tree's soc/ranges (13 bytes) is not a list of address ranges"s},
		{"two parent cells cut short", pi4, RANGES_2711.substr(0, 12),
			"Board: a BCM2711, but the device tree's soc/ranges (12 bytes) is not a list of address ranges"},
		{"another bus address first", pi3, cells({0x7C000000, 0x3F000000, 0x01000000}),
			pi3Is + "the device tree's soc/ranges begins with bus address 0x7C000000, not with "
			"the peripherals' 0x7E000000"s},
		{"a Pi 1's base", pi3, RANGES_2835,
			pi3Is + "the device tree puts its peripherals at 0x20000000, not at 0x3F000000"s},
		{"a Pi 4's base", pi3, RANGES_2711,
			pi3Is + "the device tree puts its peripherals at 0xFE000000, not at 0x3F000000"s},
		{"a Pi 3's base on a Pi 1", pi1, RANGES_2836,
			"Board: a BCM2835, but the device tree puts its peripherals at 0x3F000000, not at 0x20000000"},
		{"a Pi 3's ranges on a Pi 4", pi4, RANGES_2836,
			"Board: a BCM2711, but the device tree puts its peripherals at 0x3F000000, not at 0xFE000000"},
		{"a range smaller than the window", pi3, cells({0x7E000000, 0x3F000000, 0x00800000}),
			pi3Is + "the device tree gives its peripherals 0x800000 bytes, fewer than the "
			"0x1000000 zarn maps"s},
		{"a Pi 4 range of 16 MiB", pi4, cells({0x7E000000, 0, 0xFE000000, 0x01000000}),
			"Board: a BCM2711, but the device tree gives its peripherals 0x1000000 bytes, fewer than the 0x1800000 zarn maps"},
	};
	for (const Case &c : cases) {
		ChipVerdict v = chipDetect(c.compatible, model, c.ranges);
		EXPECT_EQ(v.chip, nullptr) << c.what;
		EXPECT_EQ(v.refusal, c.refusal) << c.what;
	}
}

// The files under a directory laid out as /proc/device-tree is.
class ChipDetectTree : public testing::Test {
protected:
	// The directory's path without a slash at its end; the tests and put() add it.
	std::string dir;

	void SetUp() override
	{
		std::string pattern = testing::TempDir() + "chip_detect.XXXXXX";
		// mkdtemp writes the final name over the X's in place, so it needs a writable string, and
		// dir can be set only after the call.
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		dir = pattern;
	}

	// Files go before the directories that hold them, because rmdir removes only empty ones. Calls
	// for files that a test never made simply fail, and their results are ignored. A test that
	// puts a file of another name has to have it removed here too, or the directory stays behind.
	void TearDown() override
	{
		unlink((dir + "/soc/ranges").c_str());
		rmdir((dir + "/soc").c_str());
		unlink((dir + "/compatible").c_str());
		unlink((dir + "/model").c_str());
		rmdir(dir.c_str());
	}

	// Writes all the bytes, NULs included, and replaces a file already there. The stream is a
	// temporary, closed at the end of the statement, so the file is complete before the detection
	// reads it. Directories aren't created.
	void put(const std::string &name, const std::string &bytes)
	{
		std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
	}
};

TEST_F(ChipDetectTree, ReadsTheThreeFiles)
{
	put("compatible", "raspberrypi,3-model-b-plus\0brcm,bcm2837\0"s);
	put("model", "Raspberry Pi 3 Model B Plus Rev 1.3\0"s);
	// soc must exist before the put below, which can't open a file in a missing directory.
	ASSERT_EQ(mkdir((dir + "/soc").c_str(), 0755), 0);
	put("soc/ranges", RANGES_2836);
	ChipVerdict v = chipDetectTree(dir.c_str());
	EXPECT_EQ(v.chip, &CHIP_BCM2837) << v.refusal;
	EXPECT_EQ(v.refusal, "");

	// The base is checked from the file as well.
	put("soc/ranges", RANGES_2835);
	// Only soc/ranges has changed since the first call, so the new verdict also shows that the
	// files are read afresh on each call.
	v = chipDetectTree(dir.c_str());
	EXPECT_EQ(v.chip, nullptr);
	EXPECT_EQ(v.refusal, "Raspberry Pi 3 Model B Plus Rev 1.3: a BCM2837, but the device tree "
		"puts its peripherals at 0x20000000, not at 0x3F000000");
}

// A missing file counts as an empty one: the messages are those that chipDetect gives for empty
// strings. First all three files are missing, then only soc/ranges.
TEST_F(ChipDetectTree, MissingFilesAreRefused)
{
	ChipVerdict v = chipDetectTree(dir.c_str());
	EXPECT_EQ(v.chip, nullptr);
	EXPECT_EQ(v.refusal, "this machine: no device tree names its chip, which zarn needs to "
		"be a BCM2835, BCM2836, BCM2837 or BCM2711");

	put("compatible", "raspberrypi,4-model-b\0brcm,bcm2711\0"s);
	put("model", "Raspberry Pi 4 Model B Rev 1.4\0"s);
	v = chipDetectTree(dir.c_str());
	EXPECT_EQ(v.chip, nullptr);
	EXPECT_EQ(v.refusal, "Raspberry Pi 4 Model B Rev 1.4: a BCM2711, but the device tree gives "
		"no peripheral address (soc/ranges)");
}

TEST(ChipDetect, RefusesThisMachine)
{
	// This test reads the real path of the machine it runs on. Where a device tree exists the
	// verdict would depend on the board, so the test holds only without one.
	if (access("/proc/device-tree/compatible", F_OK) == 0)
		GTEST_SKIP() << "a machine with a device tree";
	ChipVerdict v = chipDetectTree("/proc/device-tree");
	EXPECT_EQ(v.chip, nullptr);
	EXPECT_EQ(v.refusal, "this machine: no device tree names its chip, which zarn needs to "
		"be a BCM2835, BCM2836, BCM2837 or BCM2711");
}

}  // namespace
