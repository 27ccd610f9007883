// zarn-sim's files: whether two of the files of a run (its input and what it writes) are one and
// the same, and the opening of the files it writes, each locked for the run before any is emptied,
// so that a refused run leaves every file as it was. No state: the caller keeps the table.
#pragma once

// One file of the run.
struct SimFile {
	const char *what;  // its part, for the messages: "input file", "AIR file", "timeline file"...
	const char *path;  // its name; nullptr: not asked for. The input's, beginning with '-': standard input
	bool input;        // read, not written: compared, never opened here
	int fd;            // after simFilesOpen, the descriptor open for writing (-1 for the input)
};

// Whether no two of the n files are the same: the same device and inode, or, for names that don't
// exist yet, the same name in the same folder. Character devices (/dev/null, a terminal) are not
// compared: any number of parts may name one. For the first pair that is the same file, a line on
// standard error names both and the part to rename, and the result is false.
bool simFilesDistinct(const SimFile *files, int n);

// Opens every file of the n that is written, creating those that are missing, takes an exclusive
// lock on each regular file (released when the process ends), and, once every lock is held, empties
// them. False after a line on standard error that names the file (one that can't be created, or
// that another run holds locked): then every file is closed, those it created are removed, and
// nothing was emptied.
bool simFilesOpen(SimFile *files, int n);
