/*
 * Opens a regular file, takes its size from the descriptor and reads it front to back, turning
 * failures into FileError. The descriptor's file offset is the state that read and expectEnd
 * share, so expectEnd makes sense only after size() bytes were read. readFile shows the full
 * order: compare the size with the limit, read, then confirm the end.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kesi::hostio {

namespace {

FileError notToRead(const std::string& path, mode_t mode) {
    return FileError(path + " is " + fileKind(mode) + ", not a regular file to read");
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
    if (path.empty()) throw FileError("an empty path, not a file name");
    // O_NONBLOCK: opening a FIFO without a writer returns at once; O_NOCTTY: a terminal named
    // by mistake does not become the program's.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0) {
        // A socket cannot be opened at all; what is there says more than ENXIO.
        const int err = errno;
        // stat may overwrite errno, hence the copy taken before it; that first error is reported
        // when stat fails too or finds a regular file.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw notToRead(path, st.st_mode);
        throw FileError(path + ": cannot open: " + errnoText(err));
    }
    // A constructor that throws gets no destructor call, so each failure from here on closes the
    // descriptor itself.
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        throw FileError(path + ": cannot read: " + errnoText(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw notToRead(path, st.st_mode);
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

// The source keeps -1, so its destructor closes nothing and the descriptor has one owner.
InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), size_(other.size_), fd_(std::exchange(other.fd_, -1)) {}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void InputFile::read(std::span<uint8_t> into) {
    while (!into.empty()) {
        // A call asks for at most 1 GiB and may return less; the loop goes on with the rest.
        const ssize_t n = ::read(fd_, into.data(), std::min<size_t>(into.size(), 1u << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(path_ + ": cannot read: " + errnoText(errno));
        if (n == 0) throw FileError(path_ + ": shrank while it was read");
        into = into.subspan(static_cast<size_t>(n));
    }
}

void InputFile::expectEnd() {
    uint8_t extra;
    for (;;) {
        // One byte past the data read settles it: a result of 0 is the end of the file.
        const ssize_t n = ::read(fd_, &extra, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(path_ + ": cannot read: " + errnoText(errno));
        if (n > 0) throw FileError(path_ + ": grew while it was read");
        return;
    }
}

std::string inputProblem(const std::string& path) {
    try {
        InputFile probe(path);
    } catch (const FileError& e) {
        return e.what();
    }
    return "";
}

std::vector<uint8_t> readFile(const std::string& path, uint64_t maxSize) {
    InputFile f(path);
    // Checked before the buffer is allocated, so a file over the limit costs no memory.
    if (f.size() > maxSize)
        throw FileError(path + ": " + std::to_string(f.size()) + " bytes, longer than the " + std::to_string(maxSize) +
                        " bytes allowed");
    std::vector<uint8_t> data(f.size());
    f.read(data);
    f.expectEnd();
    return data;
}

}  // namespace kesi::hostio
