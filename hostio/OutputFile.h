// The one writer of the host programs' output files. A target that names nothing or a regular
// file is written to a temporary file beside it, which is renamed over it at the end: a failed
// or interrupted write leaves the target as it was and no temporary file, and a replaced file
// keeps its permission bits. A character device or a FIFO (/dev/null, /dev/stdout on a pipe, a
// FIFO another program reads) is written into as a stream, as cp, dd and sort -o do: no
// temporary file, the node never replaced. Opening a FIFO waits, as cp does, until a reader
// opens it. A directory, a socket, a block device and a dangling symbolic link are refused:
// "PATH is a directory, not a regular file, character device or FIFO to write". Any other
// symbolic link counts as what it names; a replaced file is the one it names, the link stays.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cleanup.h"
#include "File.h"

namespace kesi::hostio {

// Why `path` cannot take an output file, "" when it can: it names nothing, a regular file, a
// character device or a FIFO, and a file can be created beside it where one is to be. The check
// of an output option, before any work.
std::string outputProblem(const std::string& path);

// Why `path` cannot take an output directory, "" when it can: it names a directory, or nothing
// and a directory can be made there (what it lies under is a directory or nothing).
std::string outputDirectoryProblem(const std::string& path);

// One output in the making. The constructor checks the target and creates the temporary file
// (or opens the stream); commit() finishes it: the temporary file, checked again, is renamed
// over the target. An output not committed leaves nothing behind.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;

    bool stream() const { return stream_; }
    void write(std::span<const uint8_t> data);
    // Every byte written and the descriptor closed, or FileError.
    void close();
    void commit();

private:
    friend class OutputSet;
    // FileError when what is now at the target must not be replaced.
    void checkTarget() const;
    void rename();
    // Closes the descriptor and removes the temporary file: an output given up.
    void discard() noexcept;

    std::string path_;    // as given, for messages
    std::string target_;  // the file replaced: path_ with its symbolic links resolved
    std::string temp_;    // "" for a stream
    int fd_ = -1;
    bool stream_ = false;
    MadePath made_;  // the temporary file, removed if a signal ends the program
};

// A set of files, all or nothing. The constructor checks every target and makes every
// temporary file (or opens every stream); write() writes all the temporary files, then the
// streams, and renames the files into place only when every one is written.
class OutputSet {
public:
    explicit OutputSet(const std::vector<std::string>& paths);
    // data[i] goes to the i-th path.
    void write(const std::vector<std::span<const uint8_t>>& data);

private:
    std::vector<OutputFile> files_;
};

void writeFile(const std::string& path, std::span<const uint8_t> data);
void writeText(const std::string& path, std::string_view text);

}  // namespace kesi::hostio
