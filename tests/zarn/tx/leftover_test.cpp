// The VideoCore memory a killed zarn left: the record's format parsed strictly, the start time
// read from /proc/PID/stat, a record file trusted only when it can be; then on the simulated chip,
// in a child process, the record kept while the ring runs and gone on every way out, and the next
// run on a killed run's memory: given back when its owner is gone or its PID reused, left alone
// (and the run refused) while it still runs, left alone when the handle no longer locks at the
// recorded address; the ring stopped before its memory goes.
#include "child_util.h"
#include "vcio.h"
#include "zarn_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testing::KilledBySignal;

namespace {

constexpr int LEFT_PID = 4321;  // the killed run staged by leaveAllocated; not this test's PID
constexpr uint64_t LEFT_START = 777;
// The ring of the killed run leaveAllocated stages: the shape at 11025 samples a second within the
// full budget, 126 pages (the texts below name its size).
constexpr RingShape LEFT_RING = ringShape(11025.0f, RING_BLOCKS_PER_SECOND_MOST);
static_assert(LEFT_RING.bytes == 516096);

const VcRecord SAMPLE = {1234, 5678, 7, 0xDEF00000, 36864};
const char SAMPLE_TEXT[] = "zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n";

TEST(VcRecord, FormatsAndParsesOneLine)
{
	char buf[VC_RECORD_MAX];
	ASSERT_EQ(vcRecordFormat(SAMPLE, buf, sizeof buf), strlen(SAMPLE_TEXT));
	EXPECT_STREQ(buf, SAMPLE_TEXT);
	VcRecord r{};
	ASSERT_TRUE(vcRecordParse(SAMPLE_TEXT, strlen(SAMPLE_TEXT), &r));
	EXPECT_EQ(r.pid, 1234);
	EXPECT_EQ(r.start, 5678u);
	EXPECT_EQ(r.handle, 7u);
	EXPECT_EQ(r.bus, 0xDEF00000u);
	EXPECT_EQ(r.bytes, 36864u);
	const VcRecord largest = {2147483647, UINT64_MAX, UINT32_MAX, 0xFFFFF000, 0xFFFFF000};
	ASSERT_GT(vcRecordFormat(largest, buf, sizeof buf), 0u);
	ASSERT_TRUE(vcRecordParse(buf, strlen(buf), &r)) << buf;
	EXPECT_EQ(r.start, UINT64_MAX);
	EXPECT_EQ(vcRecordFormat(SAMPLE, buf, 20), 0u);
}

TEST(VcRecord, RefusesAnythingButExactlyARecord)
{
	const char *const wrong[] = {
		"",
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864",     // no newline
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n\n",  // a second line
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864 \n",
		"zarn-vcmem  pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=01234 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=+1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=-1 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=0 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=2147483648 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=1234 start=18446744073709551616 handle=7 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=1234 start=5678 handle=0 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=1234 start=5678 handle=4294967296 bus=0xDEF00000 bytes=36864\n",
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xdef00000 bytes=36864\n",
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF0000 bytes=36864\n",
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00004 bytes=36864\n",  // not a page
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=0\n",
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36865\n",
		"zarn-vcmem pid=1234 start=5678 bus=0xDEF00000 handle=7 bytes=36864\n",
		"zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864\nx",
		"ZARN-VCMEM pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864\n",
	};
	for (const char *text : wrong) {
		VcRecord r = SAMPLE;
		EXPECT_FALSE(vcRecordParse(text, strlen(text), &r)) << "[" << text << "]";
	}
	// A NUL inside, and text longer than any record.
	std::string nul(SAMPLE_TEXT);
	nul[10] = 0;
	VcRecord r;
	EXPECT_FALSE(vcRecordParse(nul.data(), nul.size(), &r));
	std::string longer = std::string(200, '1');
	EXPECT_FALSE(vcRecordParse(longer.data(), longer.size(), &r));
}

TEST(VcRecord, StartTimeIsField22AfterTheCommandsName)
{
	const char tail[] = " S 1 2 3 0 -1 4194560 120 0 0 0 3 5 0 0 20 0 1 0 98765 2723840 380\n";
	struct Case { std::string stat; bool ok; uint64_t start; };
	const Case cases[] = {
		{"42 (zarn)" + std::string(tail), true, 98765},
		{"42 (a b) c) d)" + std::string(tail), true, 98765},  // blanks and parentheses in the name
		{"42 ()" + std::string(tail), true, 98765},
		{"42 (zarn) S 1 2 3 0 -1 4194560 120 0 0 0 3 5 0 0 20 0 1 0 98765", true, 98765},
		{"42 (zarn) S 1 2 3 0 -1 4194560 120 0 0 0 3 5 0 0 20 0 1 0", false, 0},  // cut short
		{"42 (zarn) S 1 2 3 0 -1 4194560 120 0 0 0 3 5 0 0 20 0 1 0 9x765 1", false, 0},
		{"42 (zarn)  S 1 2 3 0 -1 4194560 120 0 0 0 3 5 0 0 20 0 1 0 98765 1", false, 0},
		{"42 zarn S 1 2 3 0 -1 4194560 120 0 0 0 3 5 0 0 20 0 1 0 98765 1", false, 0},
	};
	for (const Case &c : cases) {
		uint64_t start = 0;
		EXPECT_EQ(vcProcessStart(c.stat.c_str(), &start), c.ok) << c.stat;
		if (c.ok) {
			EXPECT_EQ(start, c.start) << c.stat;
		}
	}
	// This process's own, through the seam (the system's /proc for PIDs the chip doesn't stage).
	char stat[1024];
	uint64_t own = 0;
	ASSERT_GT(periphProcessStat((int)getpid(), stat, sizeof stat), 0);
	EXPECT_TRUE(vcProcessStart(stat, &own));
	EXPECT_GT(own, 0u);
}

// A scratch directory for the record, removed with what is in it.
struct RunDir {
	char path[64] = "/tmp/zarn-leftover-XXXXXX";
	RunDir()
	{
		if (mkdtemp(path) == nullptr)
			abort();
	}
	~RunDir()
	{
		std::string rm = std::string("rm -rf ") + path;
		if (system(rm.c_str()) != 0)
			fprintf(stderr, "can't remove %s\n", path);
	}
	std::string record() const { return std::string(path) + "/" + VC_RECORD_NAME; }
	bool hasRecord() const { return access(record().c_str(), F_OK) == 0 || errno != ENOENT; }
	void write(const char *text, mode_t mode = 0644) const
	{
		int fd = open(record().c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
		if (fd < 0 || ::write(fd, text, strlen(text)) != (ssize_t)strlen(text) || fchmod(fd, mode) != 0)
			abort();
		close(fd);
	}
	std::string read() const
	{
		FILE *f = fopen(record().c_str(), "r");
		if (f == nullptr)
			return "(none)";
		char buf[256] = {};
		size_t n = fread(buf, 1, sizeof buf - 1, f);
		fclose(f);
		return std::string(buf, n);
	}
};

TEST(VcRecord, TrustsOnlyAPlainFileOfItsOwnUser)
{
	simReset();
	RunDir dir;
	simSetRunDir(dir.path);
	VcRecord r{};
	const char *why = nullptr;
	EXPECT_EQ(vcRecordRead(&r, &why), VC_RECORD_NONE);

	ASSERT_EQ(vcRecordWrite(SAMPLE), nullptr);
	EXPECT_EQ(dir.read(), SAMPLE_TEXT);
	struct stat st;
	ASSERT_EQ(lstat(dir.record().c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	ASSERT_EQ(vcRecordRead(&r, &why), VC_RECORD_FOUND);
	EXPECT_EQ(r.handle, 7u);

	std::string target = std::string(dir.path) + "/elsewhere";
	struct Case { const char *what; void (*make)(const RunDir &d, const std::string &target); const char *reason; };
	const Case cases[] = {
		{"a link to a record", [](const RunDir &d, const std::string &t) {
			 FILE *f = fopen(t.c_str(), "w");
			 fputs(SAMPLE_TEXT, f);
			 fclose(f);
			 if (symlink(t.c_str(), d.record().c_str()) != 0)
				 abort();
		 }, "can't be opened as a file: it is a symbolic link"},
		{"a second link", [](const RunDir &d, const std::string &t) {
			 d.write(SAMPLE_TEXT);
			 if (link(d.record().c_str(), t.c_str()) != 0)
				 abort();
		 }, "is not to be trusted: it has other links"},
		{"a directory", [](const RunDir &d, const std::string &) { mkdir(d.record().c_str(), 0755); },
		 "is not to be trusted: it is not a regular file"},
		{"a pipe", [](const RunDir &d, const std::string &) { mkfifo(d.record().c_str(), 0644); },
		 "is not to be trusted: it is not a regular file"},
		{"writable by others", [](const RunDir &d, const std::string &) { d.write(SAMPLE_TEXT, 0646); },
		 "is not to be trusted: others may write it"},
		{"writable by the group", [](const RunDir &d, const std::string &) { d.write(SAMPLE_TEXT, 0664); },
		 "is not to be trusted: others may write it"},
		{"not a record", [](const RunDir &d, const std::string &) { d.write("handle=7\n"); },
		 "is not to be trusted: it is not a record zarn writes"},
		{"too long", [](const RunDir &d, const std::string &) { d.write(std::string(300, 'z').c_str()); },
		 "is not to be trusted: it is not a record zarn writes"},
	};
	for (const Case &c : cases) {
		std::string clean = std::string("rm -rf ") + dir.record() + " " + target;
		ASSERT_EQ(system(clean.c_str()), 0);
		c.make(dir, target);
		r = VcRecord{};
		ASSERT_EQ(vcRecordRead(&r, &why), VC_RECORD_UNTRUSTED) << c.what;
		EXPECT_EQ(std::string(why), dir.record() + " " + c.reason) << c.what;
		EXPECT_EQ(r.handle, 0u) << c.what;
	}
	// Another user's, where this test can make one.
	if (geteuid() == 0) {
		std::string clean = std::string("rm -rf ") + dir.record();
		ASSERT_EQ(system(clean.c_str()), 0);
		dir.write(SAMPLE_TEXT);
		ASSERT_EQ(chown(dir.record().c_str(), 65534, 65534), 0);
		EXPECT_EQ(vcRecordRead(&r, &why), VC_RECORD_UNTRUSTED);
		EXPECT_EQ(std::string(why), dir.record() + " is not to be trusted: another user owns it");
	}
	// No directory: nothing is kept and nothing read.
	simSetRunDir(nullptr);
	EXPECT_EQ(vcRecordPath(), nullptr);
	EXPECT_EQ(vcRecordRead(&r, &why), VC_RECORD_NONE);
	EXPECT_EQ(vcRecordKeep(1, 0x5F000000, 4096), nullptr);
	simReset();
}

// The record of memory lives in the run folder with the pin's, under the same checks: a folder
// that is missing is made (0700); one that others can write, or a link to a folder, is not
// trusted: no record is written there, and one found there is not trusted.
TEST(VcRecord, RunFolderIsTrustedOnlyAsThisUsersAlone)
{
	simReset();
	RunDir dir;
	std::string sub = std::string(dir.path) + "/run";
	simSetRunDir(sub.c_str());
	ASSERT_EQ(vcRecordKeep(1, 0x5F000000, 4096), nullptr);
	struct stat st;
	ASSERT_EQ(lstat(sub.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0700u);
	EXPECT_EQ(std::string(vcRecordPath()), sub + "/vcmem");
	vcRecordDrop();
	EXPECT_NE(access((sub + "/vcmem").c_str(), F_OK), 0);

	std::string link = std::string(dir.path) + "/link";
	ASSERT_EQ(symlink(sub.c_str(), link.c_str()), 0);
	struct Case { std::string folder; mode_t mode; };
	for (const Case &c : {Case{sub, 0777}, Case{sub, 0720}, Case{link, 0700}}) {
		ASSERT_EQ(chmod(sub.c_str(), c.mode), 0);
		simSetRunDir(c.folder.c_str());
		const char *why = vcRecordKeep(1, 0x5F000000, 4096);
		ASSERT_NE(why, nullptr) << c.folder << " " << c.mode;
		EXPECT_EQ(std::string(why), "the run folder " + c.folder + " is not a folder of this user that no one "
			  "else can write") << c.mode;
		EXPECT_NE(access((sub + "/vcmem").c_str(), F_OK), 0) << c.mode;
		FILE *f = fopen((sub + "/vcmem").c_str(), "w");
		ASSERT_NE(f, nullptr);
		fputs(SAMPLE_TEXT, f);
		fclose(f);
		VcRecord r{};
		EXPECT_EQ(vcRecordRead(&r, &why), VC_RECORD_UNTRUSTED) << c.mode;
		EXPECT_EQ(std::string(why), c.folder + "/vcmem is not to be trusted: its folder is not this user's alone");
		EXPECT_EQ(r.handle, 0u);
		unlink((sub + "/vcmem").c_str());
		EXPECT_EQ(vcRecordRead(&r, &why), VC_RECORD_NONE) << c.mode;
	}
	simReset();
}

TEST(VcRecord, OwnerIsTheSamePidStartedAtTheSameTime)
{
	simReset();
	simSetProcess(LEFT_PID, false, 0);
	EXPECT_EQ(vcRecordOwner(VcRecord{LEFT_PID, LEFT_START, 1, 0, 4096}), VC_OWNER_GONE);
	simSetProcess(LEFT_PID, true, LEFT_START);
	EXPECT_EQ(vcRecordOwner(VcRecord{LEFT_PID, LEFT_START, 1, 0, 4096}), VC_OWNER_RUNNING);
	simSetProcess(LEFT_PID, true, LEFT_START + 1);
	EXPECT_EQ(vcRecordOwner(VcRecord{LEFT_PID, LEFT_START, 1, 0, 4096}), VC_OWNER_REUSED);
	// This process, as /proc shows it, and with another start time.
	char stat[1024];
	uint64_t own = 0;
	ASSERT_GT(periphProcessStat((int)getpid(), stat, sizeof stat), 0);
	ASSERT_TRUE(vcProcessStart(stat, &own));
	EXPECT_EQ(vcRecordOwner(VcRecord{(int)getpid(), own, 1, 0, 4096}), VC_OWNER_RUNNING);
	EXPECT_EQ(vcRecordOwner(VcRecord{(int)getpid(), own + 1, 1, 0, 4096}), VC_OWNER_REUSED);
	simReset();
}

// The chip and firmware as a zarn that SIGKILL ended left them: its ring's memory allocated and
// locked, its record naming that memory (moved: a bus address one ring further on), the owner as
// asked, and, with running, its ring still running from that memory.
enum Owner { GONE, ALIVE, REUSED, MOVED };
void leaveAllocated(const RunDir &dir, Owner owner, bool running)
{
	simSetRunDir(dir.path);
	uint32_t bus = 0;
	uint32_t handle = simVcioLeaveBlock(LEFT_RING.bytes, vcioFlagsFor(CHIP_BCM2835), &bus);
	if (handle == 0)
		abort();
	simSetProcess(LEFT_PID, owner == ALIVE || owner == REUSED, owner == REUSED ? LEFT_START + 5 : LEFT_START);
	uint32_t recorded = owner == MOVED ? bus + LEFT_RING.bytes : bus;
	if (vcRecordWrite(VcRecord{LEFT_PID, LEFT_START, handle, recorded, LEFT_RING.bytes}) != nullptr)
		abort();
	if (running)
		simLeaveRunningIn(144.8, bus);
}

RunDir *currentDir;  // the record's directory of the child running

// At the child's end (after zarn's own exit handlers): the firmware's blocks, the record, the
// channel and the clock.
void reportLeft(void)
{
	fprintf(stderr, "[firmware blocks %d, record %s, channel %s, clock %s]\n", simVcioBlocksInFirmware(),
		currentDir->hasRecord() ? "kept" : "gone", simReg(SIM_DMA0_CONBLK_AD) != 0 ? "running" : "idle",
		simClockEnabled() ? "on" : "off");
}

void leftChild(RunDir &dir)
{
	child();
	currentDir = &dir;
	atexit(reportLeft);
}

const std::string RESET = "Reset DMA channel 0: it was still running a transmitter's ring \\(a zarn that was "
			  "killed\\?\\), and the carrier with it\n";
const std::string GAVE_BACK = "Gave back 516096 bytes of VideoCore memory \\(handle 1, bus address 0x5F000000\\) "
			      "that zarn PID 4321 left allocated when it ended \\(killed\\?\\)\n";

TEST(LeftoverDeathTest, MemoryOfAGoneOrReusedOwnerIsGivenBackAfterItsRingIsReset)
{
	for (Owner owner : {GONE, REUSED}) {
		RunDir dir;
		EXPECT_EXIT({ leftChild(dir); leaveAllocated(dir, owner, true); runZarn({"/dev/null"}); },
			    ExitedWithCode(0), "QZ1ABC\n\n" + RESET + GAVE_BACK + "DMA engine: [^\n]*\nTransmitting /dev/null.*\nexiting\n"
			    "\\[firmware blocks 0, record gone, channel idle, clock off\\]\n")
			<< owner;
	}
	// Without a ring left running, the same.
	RunDir dir;
	EXPECT_EXIT({ leftChild(dir); leaveAllocated(dir, GONE, false); runZarn({"/dev/null"}); }, ExitedWithCode(0),
		    "QZ1ABC\n\n" + GAVE_BACK + "DMA engine: [^\n]*\nTransmitting /dev/null.*\nexiting\n"
		    "\\[firmware blocks 0, record gone, channel idle, clock off\\]\n");
}

TEST(LeftoverDeathTest, MemoryOfAnOwnerStillRunningIsLeftAloneAndTheRunRefused)
{
	RunDir dir;
	EXPECT_EXIT({ leftChild(dir); leaveAllocated(dir, ALIVE, true); runZarn({"/dev/null"}); }, ExitedWithCode(255),
		    "QZ1ABC\n\nzarn PID 4321 is still running and holds the DMA ring's VideoCore memory \\(handle 1, "
		    "recorded in " + dir.record() + "\\): one zarn at a time drives DMA channel 0; stop that one first\n"
		    "\\[firmware blocks 1, record kept, channel running, clock on\\]\n");
	EXPECT_EQ(dir.read(), "zarn-vcmem pid=4321 start=777 handle=1 bus=0x5F000000 bytes=516096\n");
}

TEST(LeftoverDeathTest, HandleThatNoLongerLocksAtTheRecordedAddressIsLeftAlone)
{
	RunDir dir;
	EXPECT_EXIT({ leftChild(dir); leaveAllocated(dir, MOVED, true); runZarn({"/dev/null"}); }, ExitedWithCode(0),
		    "QZ1ABC\n\n" + RESET + "Left VideoCore handle 1 alone: zarn PID 4321 had its ring at bus address "
		    "0x5F07E000, but the handle now locks at 0x5F000000; removed the stale record\nDMA engine: [^\n]*\nTransmitting.*\n"
		    "exiting\n\\[firmware blocks 1, record gone, channel idle, clock off\\]\n");
	// A handle the firmware no longer knows (a record from before the firmware's last start).
	RunDir other;
	EXPECT_EXIT({
		leftChild(other);
		simSetRunDir(other.path);
		simSetProcess(LEFT_PID, false, 0);
		vcRecordWrite(VcRecord{LEFT_PID, LEFT_START, 9, 0x5F000000, LEFT_RING.bytes});
		runZarn({"/dev/null"});
	}, ExitedWithCode(0), "QZ1ABC\n\nLeft VideoCore handle 9 alone: zarn PID 4321 had its ring at bus address "
		"0x5F000000, but the handle now locks nowhere \\(the firmware knows no such handle\\); removed the stale "
		"record\nDMA engine: [^\n]*\nTransmitting.*\\[firmware blocks 0, record gone, channel idle, clock off\\]\n");
}

// The ring left running reads the memory to be given back: it must stop first, else the engine
// would read memory that is no longer on the bus (a bus fault of the simulated chip).
TEST(LeftoverDeathTest, RingStillReadingTheMemoryStopsBeforeTheMemoryGoes)
{
	RunDir dir;
	EXPECT_EXIT({
		leftChild(dir);
		leaveAllocated(dir, GONE, true);
		if (windowMap().kind != ZARN_OK)
			abort();
		Leftover left;
		if (leftoverCheck(&left).kind != ZARN_OK || !left.found)
			abort();
		leftoverRelease(left);  // without the channel's claim before it
		simAdvance(0.01);
		fprintf(stderr, "[bus fault %s]\n", simBusFault() ? "yes" : "no");
		exit(0);
	}, ExitedWithCode(0), "^" + GAVE_BACK + "\\[bus fault no\\]\n\\[firmware blocks 0, record gone, channel idle, "
		"clock on\\]\n");
}

// The rings that fill the simulated firmware's memory: with the last killed run's recorded and the
// others' left locked, a run has no room unless zarn gives that one back, and then it has.
constexpr int OTHER_RINGS = (int)(SIM_VC_BYTES / LEFT_RING.bytes) - 1;
static_assert(OTHER_RINGS >= 1 && (uint64_t)(OTHER_RINGS + 2) * LEFT_RING.bytes > SIM_VC_BYTES);

TEST(LeftoverDeathTest, FullMemoryWithARecordedBlockHasRoomAgain)
{
	// The blocks the others' rings take in the firmware.
	simReset();
	simVcioLeftLocked(OTHER_RINGS * LEFT_RING.bytes);
	const int others = simVcioBlocksInFirmware();
	simReset();
	ASSERT_GE(others, OTHER_RINGS);
	RunDir dir;
	WavFile wav(square(0.1), 11025);
	EXPECT_EXIT({
		leftChild(dir);
		leaveAllocated(dir, GONE, false);
		simVcioLeftLocked(OTHER_RINGS * LEFT_RING.bytes);
		runZarn({wav.path});
	}, ExitedWithCode(0), "QZ1ABC\n\n" + GAVE_BACK + "DMA engine: [^\n]*\nTransmitting.*\nexiting\n\\[firmware blocks " +
		std::to_string(others) + ", record gone");
	// Without the give-back (no record), the same memory has no room for the run's ring.
	RunDir bare;
	EXPECT_EXIT({
		leftChild(bare);
		simSetRunDir(bare.path);
		uint32_t bus = 0;
		if (simVcioLeaveBlock(LEFT_RING.bytes, vcioFlagsFor(CHIP_BCM2835), &bus) == 0)
			abort();
		simVcioLeftLocked(OTHER_RINGS * LEFT_RING.bytes);
		runZarn({wav.path});
	}, ExitedWithCode(255), "VideoCore firmware has no 516096 bytes of memory to give");
}

TEST(LeftoverDeathTest, UntrustedRecordIsIgnoredAndReplacedByTheRunsOwn)
{
	RunDir dir;
	dir.write(SAMPLE_TEXT, 0666);
	EXPECT_EXIT({
		leftChild(dir);
		simSetRunDir(dir.path);
		setUpCarrier();
		fprintf(stderr, "[during the run: %s]\n", dir.read().c_str());
		exit(0);
	}, ExitedWithCode(0), "^Ignored the record of VideoCore memory: " + dir.record() + " is not to be trusted: "
		"others may write it; no memory given back\n\\[during the run: zarn-vcmem pid=[0-9]+ start=[0-9]+ handle=1 "
		"bus=0x5F000000 bytes=516096\n\\]\nexiting\n\\[firmware blocks 0, record gone");
}

// One run folder for both records: the pin's and the memory's side by side while the ring runs.
TEST(LeftoverDeathTest, PinsRecordAndMemorysShareTheRunFolder)
{
	RunDir dir;
	EXPECT_EXIT({
		leftChild(dir);
		simSetRunDir(dir.path);
		setUpCarrier();
		std::string ls = std::string("ls ") + dir.path + " >&2";
		if (system(ls.c_str()) != 0)
			abort();
		exit(0);
	}, ExitedWithCode(0), "^clock-pin\nvcmem\nexiting\n\\[firmware blocks 0, record gone");
	EXPECT_FALSE(dir.hasRecord());
	EXPECT_NE(access((std::string(dir.path) + "/clock-pin").c_str(), F_OK), 0);
}

// The record is there while the ring runs, with this process's PID, and gone on every way out but
// SIGKILL: the normal end, a failure during the transmission, a signal, a fault.
TEST(LeftoverDeathTest, RecordIsKeptWhileTheRingRunsAndRemovedOnEveryWayOut)
{
	WavFile wav(square(0.5), 11025);
	auto during = [](RunDir &dir) {
		char expect[64];
		snprintf(expect, sizeof expect, "zarn-vcmem pid=%d ", (int)getpid());
		fprintf(stderr, "[during the run: %s]\n", dir.read().rfind(expect, 0) == 0 ? "this process's" : "other");
	};
	{
		RunDir dir;
		EXPECT_EXIT({ leftChild(dir); simSetRunDir(dir.path); setUpCarrier(); during(dir); exit(0); },
			    ExitedWithCode(0), "\\[during the run: this process's\\]\nexiting\n\\[firmware blocks 0, record gone");
	}
	{
		RunDir dir;
		EXPECT_EXIT({ leftChild(dir); simSetRunDir(dir.path); runZarn({wav.path}); }, ExitedWithCode(0),
			    "exiting\n\\[firmware blocks 0, record gone");
	}
	{
		RunDir dir;
		EXPECT_EXIT({
			leftChild(dir);
			simSetRunDir(dir.path);
			simThirdPartyWriteAt(0.2, SIM_PWM_RNG1, 64);
			runZarn({wav.path});
		}, ExitedWithCode(255), "the PWM that paces the DMA ring was changed.*\nexiting\n\\[firmware blocks 0, "
			"record gone");
	}
	{
		RunDir dir;
		EXPECT_EXIT({ leftChild(dir); simSetRunDir(dir.path); setUpCarrier(); raise(SIGTERM); }, ExitedWithCode(0),
			    "exiting\n\\[firmware blocks 0, record gone");
	}
	{
		RunDir dir;
		EXPECT_EXIT({ leftChild(dir); simSetRunDir(dir.path); setUpCarrier(); raise(SIGSEGV); },
			    KilledBySignal(SIGSEGV), "");
		EXPECT_FALSE(dir.hasRecord());
	}
	{
		RunDir dir;
		EXPECT_EXIT({ leftChild(dir); simSetRunDir(dir.path); setUpCarrier(); raise(SIGKILL); },
			    KilledBySignal(SIGKILL), "");
		EXPECT_TRUE(dir.hasRecord()) << "SIGKILL leaves it for the next run";
	}
}

}  // namespace
