// The one reader of the host programs' input files (the board's image and --nand-in, mkfw's
// body, mkfwset's scratch files): only a regular file is read. The file is opened without
// waiting, so that a FIFO without a writer is refused rather than waited on, and its kind is
// taken from the open descriptor, so that what was checked is what is read. A directory, a
// FIFO, a device or a socket is refused: "PATH is a FIFO, not a regular file to read".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "File.h"

namespace kesi::hostio {

class InputFile {
public:
    // Throws FileError: cannot open (the reason), or not a regular file (its kind).
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile& operator=(InputFile&&) = delete;

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }
    int fd() const { return fd_; }

    // Reads exactly into.size() bytes, or FileError (a read error, or a file that shrank).
    void read(std::span<uint8_t> into);
    // FileError when the file holds more than was read: it grew while it was read.
    void expectEnd();

private:
    std::string path_;
    uint64_t size_ = 0;
    int fd_ = -1;
};

// Why `path` cannot be read as an input, "" when it can: the check of an input option.
std::string inputProblem(const std::string& path);

// Reads a whole regular file of at most `maxSize` bytes; FileError for what InputFile refuses,
// a longer file, and a file whose size changes while it is read.
std::vector<uint8_t> readFile(const std::string& path, uint64_t maxSize = UINT64_MAX);

}  // namespace kesi::hostio
