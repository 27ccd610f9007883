// The record of the DMA ring's VideoCore memory, kept in a file for the next run: a run that
// SIGKILL ends can't give that memory back, and the firmware keeps it allocated until the next
// boot; the record tells the next zarn which block it was and whose. Defined in zarn_vcrecord.cpp
// (state: the path of the record this process keeps); written and removed by the ring
// (zarn_ring.cpp), read by the release of what a killed run left (zarn_leftover.cpp), written by
// zarn-sim for the killed run it stages.
//
// The file is VC_RECORD_NAME in the run folder (zarn_rundir.h: /run/zarn on the real chip, or
// ZARN_RUN_DIR), one line of text, written whole through a temporary file renamed over it:
//   zarn-vcmem pid=1234 start=5678 handle=7 bus=0xDEF00000 bytes=36864
// pid and start name the process that took the block (start: its start time in clock ticks after
// boot, field 22 of /proc/PID/stat, so that a PID used again is told apart); handle is the
// firmware's; bus the address it was locked at; bytes its size. Numbers in decimal without leading
// zeros, bus as 0x and eight upper-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char *VC_RECORD_NAME = "vcmem";
// The record's text is shorter than this.
constexpr size_t VC_RECORD_MAX = 128;

struct VcRecord {
	int pid;          // the process that took the block, > 0
	uint64_t start;   // its start time, clock ticks after boot
	uint32_t handle;  // the firmware's handle, > 0
	uint32_t bus;     // where the block was locked: a page's bus address
	uint32_t bytes;   // its size: whole pages, > 0
};

// The record's line with its newline into buf: the length, or 0 when it does not fit.
size_t vcRecordFormat(const VcRecord &r, char *buf, size_t size);
// The record in text of length bytes, which must be exactly what vcRecordFormat writes for it:
// false for anything else (other spacing, leading zeros, a number out of range, trailing text).
bool vcRecordParse(const char *text, size_t length, VcRecord *r);
// The start time (field 22) from the text of /proc/PID/stat, counted after the last ')', which
// ends the command's name (a name may hold blanks and parentheses): false when it is not there.
bool vcProcessStart(const char *stat, uint64_t *start);

// The record's path (VC_RECORD_NAME in the run folder, made when missing and make is set), nullptr
// when there is no run folder to trust (runDirTrusted) or the path does not fit.
const char *vcRecordPath(bool make = false);

// Writes the record r, whoever's it is (zarn-sim stages a killed run's with it): nullptr, or the
// reason it can't. Created without following a link, mode 0644, through a temporary file in the
// same folder renamed over the record.
const char *vcRecordWrite(const VcRecord &r);
// Writes the record of this process's block (its own PID and start time) and keeps its path for
// vcRecordDrop: nullptr, nothing kept, where the seam names no run folder; else as vcRecordWrite
// (a run folder that can't be trusted is a reason).
const char *vcRecordKeep(uint32_t handle, uint32_t bus, uint32_t bytes);
// Removes the record this process keeps, once. unlink(2) only: safe in a signal handler.
void vcRecordDrop(void);

// How the record stands when zarn starts.
enum VcRecordFound {
	VC_RECORD_NONE,       // no record (or no run folder)
	VC_RECORD_FOUND,      // a record zarn can trust, in *r
	VC_RECORD_UNTRUSTED,  // something zarn must not trust: *why says what
};
// Reads the record. It is trusted only in a run folder that is trusted (runDirTrusted), as a
// regular file with one link, opened without following a link, owned by the user zarn runs as
// (root), writable by no one else, that holds exactly one record. *why lives until the next call.
VcRecordFound vcRecordRead(VcRecord *r, const char **why);
// Removes the record at the path, whoever's it is (one found stale).
void vcRecordRemove(void);

// Whether the process that took a block still runs.
enum VcOwner {
	VC_OWNER_GONE,     // no process has its PID
	VC_OWNER_REUSED,   // one has, started at another time: another process
	VC_OWNER_RUNNING,  // it runs, started when the record says
};
VcOwner vcRecordOwner(const VcRecord &r);
