// Files the program reads that a user names: scripts, images, settings.
//
// Only a regular file is read. A FIFO would block the reader until some
// other program opens it for writing, a device can give endless bytes, and a
// folder cannot be read at all: each is refused at once, saying what it is.
#pragma once

#include <string>

// Why `path` cannot be read as a file: empty for a regular file (after
// symbolic links), otherwise "it does not exist", "it is a folder", "it is a
// FIFO", "it is a character device", "it is a block device", "it is a
// socket", or the system's reason ("Permission denied" for a folder on the
// way that cannot be searched).
std::string InputFileProblem(const std::string& path);

// Opens a regular file for reading without ever waiting: anything else is
// refused before it is opened (opening a device can act on it), and a FIFO
// put in the file's place since the look is opened without blocking and
// refused then. The descriptor (close-on-exec), or -1 with `error` set to
// the reason (as InputFileProblem) and `systemError`, when given, to the
// failed call's error number, 0 when the path is no regular file.
int OpenInputFile(const std::string& path, std::string& error, int* systemError = nullptr);
