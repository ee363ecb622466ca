// The host programs' output files: each is written to a temporary file beside its target and
// renamed over it. Only a regular file is ever replaced; a target that exists and is anything
// else (a directory, a device, a FIFO, a socket) is refused, before any work and again at the
// rename. A symbolic link is followed: the regular file it names is replaced, the link stays.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kesi::tools {

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "a directory", "a FIFO", "a character device", ...: what a file of that mode is.
std::string fileKind(mode_t mode);

// Why `path` cannot take an output file, "" when it can: it names a regular file or nothing, and
// a file can be created beside it. The check of an output option, before any work.
std::string outputProblem(const std::string& path);

// Why `path` cannot take an output directory, "" when it can: it names a directory or nothing
// (a directory to be created); anything else at the path is refused.
std::string outputDirectoryProblem(const std::string& path);

// One output file in the making. The constructor refuses a target that is not a regular file and
// creates the temporary file; commit() renames it over the target after checking the target
// again. A file that is not committed leaves nothing behind.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    AtomicFile& operator=(AtomicFile&&) = delete;

    void write(std::span<const uint8_t> data);
    // Closes the temporary file: every byte is written, or FileError.
    void close();
    void commit();

private:
    std::string path_;    // as given, for messages
    std::string target_;  // the file replaced: path_ with a symbolic link resolved
    std::string temp_;
    int fd_ = -1;
};

struct OutputFile {
    std::string path;
    std::span<const uint8_t> data;
};
// Writes every file, and only when all are written renames them into place: a failure leaves
// no partial file and replaces none of the files.
void writeFilesAtomic(const std::vector<OutputFile>& files);
void writeFileAtomic(const std::string& path, std::span<const uint8_t> data);
void writeTextAtomic(const std::string& path, std::string_view text);

}  // namespace kesi::tools
