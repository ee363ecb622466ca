#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kesi::hostio {

namespace {

enum class TargetKind { New, Regular, Stream };

struct Target {
    std::string path;  // links resolved for a file; as given for a stream
    TargetKind kind = TargetKind::New;
    mode_t mode = 0;      // the permission bits of a regular file
    int standardFd = -1;  // a stream that is the program's own stdout or stderr
};

std::string notToWrite(const std::string& path, const std::string& kind) {
    return path + " is " + kind + ", not a regular file, character device or FIFO to write";
}

// What an output to `path` writes, or FileError when it must not be written.
Target resolveTarget(const std::string& path) {
    if (path.empty()) throw FileError("an empty path, not a file name");
    Target t{path};
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Nothing there: creating the file tells what is wrong with where it would go.
        if (errno == ENOENT) return t;
        throw FileError(path + ": cannot create: " + errnoText(errno));
    }
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw FileError(notToWrite(path, "a dangling symbolic link"));
        throw FileError(path + " is a symbolic link that cannot be followed: " + errnoText(errno));
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        t.kind = TargetKind::Stream;
        return t;
    }
    if (!S_ISREG(st.st_mode)) throw FileError(notToWrite(path, fileKind(st.st_mode)));
    // The file the program's stdout or stderr goes to (--json /dev/stdout > file) is written
    // into where that output stands, after what it holds: replacing it would lose that output.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat out;
        if (::fstat(fd, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
            t.kind = TargetKind::Stream;
            t.standardFd = fd;
            return t;
        }
    }
    t.kind = TargetKind::Regular;
    t.mode = st.st_mode & 07777;
    // Through a link the file it names is replaced; /proc/self/fd links resolve too.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        t.path = real;
        std::free(real);
    }
    return t;
}

// The signals whose handler removes what the program made, blocked while a file is made and
// entered in the table, so that a file made is always one the handler knows.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

}  // namespace

std::string outputProblem(const std::string& path) {
    try {
        const Target t = resolveTarget(path);
        // A stream is not opened to check it: opening a FIFO waits for its reader.
        if (t.kind != TargetKind::Stream) {
            OutputFile probe(path);
        }
    } catch (const FileError& e) {
        return e.what();
    }
    return "";
}

std::string outputDirectoryProblem(const std::string& path) {
    if (path.empty()) return "an empty path, not a directory name";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? "" : path + " is " + fileKind(st.st_mode) + ", not a directory";
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return path + " is a dangling symbolic link, not a directory";
    if (errno != ENOENT) return path + ": cannot make the directory: " + errnoText(errno);
    // Missing: what it lies under must be a directory, or missing too, and writable.
    std::string parent = path;
    for (;;) {
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        const size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        if (::stat(parent.c_str(), &st) != 0) {
            if (errno == ENOENT && parent != "." && parent != "/") continue;
            return path + ": cannot make the directory: " + parent + ": " + errnoText(errno);
        }
        if (!S_ISDIR(st.st_mode))
            return path + ": cannot make the directory: " + parent + " is " + fileKind(st.st_mode) +
                   ", not a directory";
        if (::access(parent.c_str(), W_OK | X_OK) != 0)
            return path + ": cannot make the directory: " + parent + ": " + errnoText(errno);
        return "";
    }
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    const Target t = resolveTarget(path);
    target_ = t.path;
    if (t.kind == TargetKind::Stream) {
        stream_ = true;
        fd_ = t.standardFd >= 0 ? ::fcntl(t.standardFd, F_DUPFD_CLOEXEC, 0)
                                : ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) throw FileError(path + ": cannot open: " + errnoText(errno));
        return;
    }
    // A fresh name that nothing else owns; O_EXCL also refuses to follow a planted link.
    for (unsigned n = 0; fd_ < 0; n++) {
        temp_ = target_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        SignalsHeld held;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            try {
                made_ = MadePath(temp_, MadePath::Kind::File);
            } catch (const FileError&) {
                discard();
                throw;
            }
        } else if (errno != EEXIST || n == 100) {
            const int err = errno;
            temp_.clear();
            throw FileError(path + ": cannot create: " + errnoText(err));
        }
    }
    // The replaced file's permission bits, not a new file's. A constructor that throws runs no
    // destructor: the temporary file is removed here.
    if (t.kind == TargetKind::Regular && ::fchmod(fd_, t.mode) != 0) {
        const int err = errno;
        discard();
        throw FileError(path + ": cannot keep its permissions: " + errnoText(err));
    }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::exchange(other.fd_, -1)),
      stream_(other.stream_),
      made_(std::move(other.made_)) {}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    made_.release();
}

void OutputFile::write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), std::min<size_t>(data.size(), 1u << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw FileError(path_ + ": cannot write: " + errnoText(n < 0 ? errno : EIO));
        data = data.subspan(static_cast<size_t>(n));
    }
}

void OutputFile::close() {
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
        throw FileError(path_ + ": cannot write: " + errnoText(errno));
}

void OutputFile::checkTarget() const {
    // What appeared at the target while the file was written is not replaced either.
    struct stat st;
    if (!stream_ && ::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw FileError(path_ + " is now " + fileKind(st.st_mode) + ", not a regular file to replace");
}

void OutputFile::rename() {
    if (stream_) return;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        throw FileError(path_ + ": cannot rename into place: " + errnoText(errno));
    temp_.clear();
    made_.release();
}

void OutputFile::commit() {
    close();
    checkTarget();
    rename();
}

OutputSet::OutputSet(const std::vector<std::string>& paths) {
    files_.reserve(paths.size());
    for (const std::string& path : paths) files_.emplace_back(path);
}

void OutputSet::write(const std::vector<std::span<const uint8_t>>& data) {
    // The files first: a failure among them leaves every target as it was.
    for (size_t i = 0; i < files_.size(); i++)
        if (!files_[i].stream()) {
            files_[i].write(data[i]);
            files_[i].close();
        }
    // Then the streams: what they took cannot be taken back, but no file is replaced yet.
    for (size_t i = 0; i < files_.size(); i++)
        if (files_[i].stream()) {
            files_[i].write(data[i]);
            files_[i].close();
        }
    for (const OutputFile& f : files_) f.checkTarget();
    // Only a rename that fails after others (the file system failing under them) leaves the set
    // part new: a replaced file is gone and cannot be put back. Nothing else runs between them.
    for (OutputFile& f : files_) f.rename();
}

void writeFile(const std::string& path, std::span<const uint8_t> data) { OutputSet({path}).write({data}); }

void writeText(const std::string& path, std::string_view text) {
    writeFile(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace kesi::hostio
