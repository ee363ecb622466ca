#include "Cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "File.h"

namespace kesi::hostio {

namespace {

// A slot goes Free -> Filling (its owner copies the path) -> Ready -> Filling (its owner takes
// it back) -> Free; the handler takes a Ready slot by moving it to Removing, so that no owner
// reuses its path while the handler reads it.
enum State : int { Free, Filling, Ready, Removing };

struct Slot {
    std::atomic<int> state{Free};
    MadePath::Kind kind = MadePath::Kind::File;
    char path[PATH_MAX];
};

// Enough for every thread of a campaign to have a write in progress.
constexpr int kSlots = 1024;
Slot slots[kSlots];

constexpr int kChildren = 1024;
std::atomic<pid_t> children[kChildren];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The files in a directory this program made (its own: nothing but flat files), then the
// directory. Deleting while reading can skip entries, so it reads again until a pass finds none.
void removeDirectory(const char* path) {
    alignas(8) static char buf[8192];
    for (int pass = 0; pass < 8; pass++) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        bool found = false;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
                unsigned short reclen;
                std::memcpy(&reclen, buf + off + 16, sizeof reclen);
                const char* name = buf + off + 19;
                off += reclen;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                found = true;
                if (::unlinkat(fd, name, 0) != 0) ::unlinkat(fd, name, AT_REMOVEDIR);
            }
        }
        ::close(fd);
        if (!found) break;
    }
    ::rmdir(path);
}

std::atomic<bool> ending{false};

void onSignal(int sig) {
    // A second signal, in another thread, waits for the first to end the program.
    if (ending.exchange(true)) {
        for (;;) ::pause();
    }
    const int savedErrno = errno;
    for (auto& c : children)
        if (const pid_t pid = c.load(); pid > 0) ::kill(pid, sig);
    for (auto& c : children)
        if (const pid_t pid = c.load(); pid > 0) ::waitpid(pid, nullptr, 0);
    // Files first: a temporary file may lie in a directory of the table.
    for (const MadePath::Kind kind : {MadePath::Kind::File, MadePath::Kind::Directory})
        for (Slot& s : slots) {
            if (s.kind != kind) continue;
            int expected = Ready;
            if (!s.state.compare_exchange_strong(expected, Removing)) continue;
            if (kind == MadePath::Kind::File)
                ::unlink(s.path);
            else
                removeDirectory(s.path);
        }
    errno = savedErrno;
    // Delivered again when the handler returns, with the default action: the program ends with
    // the signal's status, as its caller expects.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void installCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
        for (int sig : kSignals) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

MadePath::MadePath(const std::string& path, Kind kind) {
    installCleanup();
    if (path.size() >= PATH_MAX) throw FileError(path + ": the path is too long");
    for (int i = 0; i < kSlots; i++) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Filling)) continue;
        slots[i].kind = kind;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(Ready);
        slot_ = i;
        return;
    }
    throw FileError(path + ": too many files in the making at once");
}

MadePath& MadePath::operator=(MadePath&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void MadePath::release() noexcept {
    if (slot_ < 0) return;
    int expected = Ready;
    // A slot the handler took stays its own: the program is ending.
    if (slots[slot_].state.compare_exchange_strong(expected, Filling)) slots[slot_].state.store(Free);
    slot_ = -1;
}

PrivateDirectory::PrivateDirectory(const std::filesystem::path& parent, const std::string& prefix) {
    std::string tmpl = (parent / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw FileError(tmpl + ": cannot make the directory: " + errnoText(errno));
    path_ = tmpl;
    try {
        made_ = MadePath(tmpl, MadePath::Kind::Directory);
    } catch (const FileError&) {
        ::rmdir(tmpl.c_str());
        throw;
    }
}

PrivateDirectory::~PrivateDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void addChild(pid_t pid) noexcept {
    installCleanup();
    // Started by another thread while the handler ends the program: it goes the same way.
    if (ending.load()) {
        ::kill(pid, SIGTERM);
        return;
    }
    for (auto& c : children) {
        pid_t expected = 0;
        if (c.compare_exchange_strong(expected, pid)) return;
    }
}

void removeChild(pid_t pid) noexcept {
    for (auto& c : children) {
        pid_t expected = pid;
        if (c.compare_exchange_strong(expected, 0)) return;
    }
}

}  // namespace kesi::hostio
