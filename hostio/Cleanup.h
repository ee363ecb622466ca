// What a program made, removed when SIGINT, SIGTERM or SIGHUP ends it: the temporary files of
// writes in progress, its private directories, and its child processes' own (each child is sent
// the signal and waited for first). The handler, installed with the first registration, then
// ends the program with the signal's status. It also sets SIGXFSZ to be ignored, so that a
// file-size limit fails a write with EFBIG, which the program reports, instead of killing it.
//
// The handler is async-signal-safe: it walks a fixed table of paths copied in beforehand and
// calls only unlink, open, getdents64, unlinkat, rmdir, kill and waitpid.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kesi::hostio {

// Installs the handlers and ignores SIGXFSZ, once; a signal the program was started with
// ignored stays ignored (nohup, a background job). Registration does this itself.
void installCleanup();

// One entry of the table while it lives: the path is removed if a signal ends the program
// meanwhile. Removing the path in the ordinary way stays the owner's job.
class MadePath {
public:
    enum class Kind {
        File,       // unlinked
        Directory,  // the files in it unlinked, then the directory removed
    };
    MadePath() = default;
    // Throws FileError when the path is too long for the table or the table is full.
    MadePath(const std::string& path, Kind kind);
    ~MadePath() { release(); }
    MadePath(MadePath&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    MadePath& operator=(MadePath&& other) noexcept;
    MadePath(const MadePath&) = delete;
    MadePath& operator=(const MadePath&) = delete;

    // Takes the path out of the table.
    void release() noexcept;

private:
    int slot_ = -1;
};

// A private directory, "PREFIX-XXXXXX" made with mkdtemp inside `parent` (which must exist),
// removed with all it holds when it goes or when a signal ends the program. Throws FileError
// naming the directory and the reason when it cannot be made.
class PrivateDirectory {
public:
    PrivateDirectory(const std::filesystem::path& parent, const std::string& prefix);
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    MadePath made_;
};

// A child process, sent the signal and waited for before the parent removes its own paths:
// a child still writing into a directory of the parent's would keep it from being removed.
void addChild(pid_t pid) noexcept;
void removeChild(pid_t pid) noexcept;

}  // namespace kesi::hostio
