// What the reader and the writer of the host programs share: their error, and the words for a
// file's kind in their messages ("PATH is a FIFO, not a regular file to read").
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace kesi::hostio {

// A file that cannot be read or written; the message names the path and the reason.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "a directory", "a FIFO", "a character device", ...: what a file of that mode is.
std::string fileKind(mode_t mode);

// strerror(err), for messages.
std::string errnoText(int err);

// True when both paths name one file (same device and inode, links followed): the same file by
// another name, a symbolic link or a hard link. False when either names nothing.
bool sameFile(const std::string& a, const std::string& b);

// `s` as one word of a shell command line: as it is when the shell takes it so, else in single
// quotes. The command lines a program prints for its user to paste (a replay) name their paths
// through it, so that a checkout under "/tmp/with space" replays too.
std::string shellWord(const std::string& s);

}  // namespace kesi::hostio
