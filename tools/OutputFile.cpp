/*
 * Writes output files so that a target is replaced only by a finished file. AtomicFile resolves
 * the target, creates a temporary file beside it, takes the data through write, and renames it
 * into place in commit; without a commit the destructor removes the temporary. writeFilesAtomic
 * drives this for a list of files, and the single-file and text versions pass through it.
 * outputProblem uses the same constructor as a trial run. Failures inside AtomicFile are thrown as
 * FileError, while the two problem functions return text, empty when there is nothing to report.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kesi::tools {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

std::string notToReplace(const std::string& path, mode_t mode) {
    return path + " is " + fileKind(mode) + ", not a regular file to replace";
}

// The file an output to `path` replaces, in `target`; the refusal when there is one that must
// not be replaced. A path that names nothing is no refusal: creating the file tells what is wrong.
std::string resolveTarget(const std::string& path, std::string& target) {
    target = path;
    struct stat st;
    // lstat looks at the link itself, so a symbolic link is recognised instead of silently
    // followed.
    if (::lstat(path.c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) {
        // The target becomes the file behind the link, so the later rename replaces that file and
        // the link stays. A dangling link fails here and is refused.
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return path + " is a symbolic link that cannot be followed: " + errnoText(errno);
        target = real;
        // realpath allocated the string with malloc, so it is released with free.
        std::free(real);
        if (::stat(target.c_str(), &st) != 0) return "";
    }
    return S_ISREG(st.st_mode) ? "" : notToReplace(path, st.st_mode);
}

}  // namespace

std::string fileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

std::string outputProblem(const std::string& path) {
    try {
        // Constructing the probe creates the temporary file, which tests the directory and its
        // permissions for real. No commit follows, so the destructor removes it and the target is
        // untouched.
        AtomicFile probe(path);
    } catch (const FileError& e) {
        return e.what();
    }
    return "";
}

std::string outputDirectoryProblem(const std::string& path) {
    struct stat st;
    // A missing path is no problem here. stat follows links, so a link to a directory is accepted.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return "";
    return path + " is " + fileKind(st.st_mode) + ", not a directory";
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
    if (std::string refused = resolveTarget(path, target_); !refused.empty()) throw FileError(refused);
    // A fresh name that nothing else owns; O_EXCL also refuses to follow a planted link.
    for (unsigned n = 0; fd_ < 0; n++) {
        // Placed in the target's own directory, since rename cannot move a file across file
        // systems.
        temp_ = target_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash leads to another try, with the next number. Other errors end at once,
        // and so does a clash at n = 100, after 101 names.
        if (fd_ < 0 && (errno != EEXIST || n == 100)) {
            temp_.clear();
            throw FileError(path + ": cannot create: " + errnoText(errno));
        }
    }
}

// The source is left with no name and no descriptor, so its destructor neither closes nor deletes
// what now belongs here. exchange is used because a moved-from string is not guaranteed to be
// empty.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::exchange(other.fd_, -1)) {}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    // A name still held here means commit did not finish, so the temporary is removed.
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        // write may take fewer bytes than offered; the loop goes on with the rest.
        ssize_t n = ::write(fd_, data.data(), std::min<size_t>(data.size(), 1u << 30));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so it is reported as EIO rather than retried forever.
        if (n <= 0) throw FileError(path_ + ": cannot write: " + errnoText(n < 0 ? errno : EIO));
        data = data.subspan(static_cast<size_t>(n));
    }
}

void AtomicFile::close() {
    // The descriptor is forgotten before the result is known, so a failed close is not repeated by
    // the destructor. The result matters because some file systems report write errors only here.
    // A second call does nothing, which lets commit follow an explicit close.
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
        throw FileError(path_ + ": cannot write: " + errnoText(errno));
}

void AtomicFile::commit() {
    close();
    // What appeared at the target while the file was written is not replaced either.
    struct stat st;
    if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw FileError(notToReplace(path_, st.st_mode));
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        throw FileError(path_ + ": cannot rename into place: " + errnoText(errno));
    // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
    // it. If the rename throws, the name is kept and the destructor cleans up.
    temp_.clear();
}

// Works in three passes: create each temporary, write and close each, then rename. A bad path or a
// full disk therefore shows up before the first target is replaced.
void writeFilesAtomic(const std::vector<OutputFile>& files) {
    std::vector<AtomicFile> pending;
    pending.reserve(files.size());
    for (const auto& f : files) pending.emplace_back(f.path);
    for (size_t i = 0; i < files.size(); i++) {
        pending[i].write(files[i].data);
        pending[i].close();
    }
    for (AtomicFile& f : pending) f.commit();
}

void writeFileAtomic(const std::string& path, std::span<const uint8_t> data) { writeFilesAtomic({{path, data}}); }

void writeTextAtomic(const std::string& path, std::string_view text) {
    // The characters are passed on as raw bytes, with no newline added or converted.
    writeFileAtomic(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace kesi::tools
