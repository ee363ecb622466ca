#include "FwTest.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace kesi::test {

namespace {

// Every board's unexpected guest errors fail the test that was running when the board went:
// no test has to remember to look. A test that provokes one on purpose says so with
// Board::expectGuestErrors before it does.
class GuestErrorsFailTests : public ::testing::Environment {
public:
    void SetUp() override {
        board::setGuestErrorObserver([](const std::vector<board::GuestError>& errors) {
            for (const board::GuestError& e : errors)
                ADD_FAILURE() << "unexpected " << board::describe(e)
                              << "\n(a test that provokes it on purpose calls Board::expectGuestErrors first)";
        });
    }
    // Removes the observer, so a board destroyed after the tests have ended no longer reports into
    // gtest.
    void TearDown() override { board::setGuestErrorObserver(nullptr); }
};

// Registered during static initialisation, so it is in place before the tests run. Gtest takes
// ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kGuestErrorsFailTests =
    ::testing::AddGlobalTestEnvironment(new GuestErrorsFailTests);

}  // namespace

std::string fwElf(const std::string& name) { return std::string(KESI_FW_DIR) + "/" + name + ".elf"; }
std::string imageDir() { return KESI_IMAGE_DIR; }
std::string testSetDir(const std::string& name) { return std::string(KESI_TESTSETS_DIR) + "/" + name; }
std::string toolPath(const std::string& tool) { return std::string(KESI_TOOLS_DIR) + "/" + tool; }
std::string boardExe() { return KESI_BOARD_EXE; }

// The board comes back even if start-up failed: an ASSERT cannot be used in a function that
// returns a value.
std::unique_ptr<board::Board> startedBoard(board::BoardConfig config, const std::string& elf) {
    auto b = std::make_unique<board::Board>(elf, config);
    board::RunResult r = b->runToMain();
    EXPECT_EQ(r.exit, board::Exit::Returned) << describe(r);
    return b;
}

uint32_t callOk(board::Board& b, const std::string& fn, const std::vector<uint32_t>& args) {
    board::RunResult r = b.call(fn, args);
    EXPECT_EQ(r.exit, board::Exit::Returned) << fn << ": " << describe(r);
    return b.returnValue();
}

namespace {

// The directories the build's paths start with whose names the shell would split or expand,
// longest first.
std::vector<std::string> buildRootsToQuote() {
    std::vector<std::string> roots;
    for (const std::string root : {KESI_SOURCE_DIR, KESI_BINARY_DIR, KESI_FW_DIR})
        if (shellWord(root) != root) roots.push_back(root);
    std::sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return roots;
}

}  // namespace

// Each occurrence of such a directory outside quotes goes in single quotes, so that a path under
// it stays one word; what is quoted already stays as it is.
std::string shellLine(const std::string& cmd) {
    static const std::vector<std::string> roots = buildRootsToQuote();
    if (roots.empty()) return cmd;
    std::string out;
    char quote = 0;  // the quote character of the quoted text being copied
    for (size_t i = 0; i < cmd.size();) {
        const char c = cmd[i];
        if (quote) {
            out += cmd[i++];
            if (c == quote)
                quote = 0;
            else if (quote == '"' && c == '\\' && i < cmd.size())
                out += cmd[i++];  // an escaped character within double quotes
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += cmd[i++];
            continue;
        }
        if (c == '\\') {  // an escaped character
            out += cmd.substr(i, 2);
            i += 2;
            continue;
        }
        const auto root = std::find_if(roots.begin(), roots.end(),
                                       [&](const std::string& r) { return cmd.compare(i, r.size(), r) == 0; });
        if (root == roots.end()) {
            out += cmd[i++];
        } else {
            out += shellWord(*root);
            i += root->size();
        }
    }
    return out;
}

int runCommand(const std::string& cmd, std::string* out) {
    FILE* p = popen(shellLine(cmd).c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandOutcome runEnding(const std::string& command, const std::string& setup) {
    CommandOutcome o;
    o.status = runCommand(setup + " timeout 60 " + command + " 2>&1", &o.out);
    return o;
}

int interrupt(const std::vector<std::string>& argv, const std::function<bool()>& ready, int sig) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // As from a terminal: a test runner that ignores the signal does not pass that on.
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) return 0;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return 0;
        if (ready()) break;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, sig);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::string describe(const board::RunResult& r) {
    std::string s = std::string(board::exitName(r.exit)) + " in '" + r.function + "': " + r.detail;
    for (const auto& a : r.lastAccesses) {
        char buf[160];
        snprintf(buf, sizeof buf, "\n  %s %s+0x%X %s = 0x%08X (%s)", a.write ? "W" : "R", a.block.c_str(), a.offset,
                 a.reg.c_str(), a.value, a.function.c_str());
        s += buf;
    }
    return s;
}

TempDir::TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char tmpl[] = "/tmp/kesi-test-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error(std::string("cannot make a directory under /tmp: ") + std::strerror(errno));
    path = tmpl;
}
TempDir::~TempDir() { std::filesystem::remove_all(path); }

namespace {

// The one spelling of each kind: by node made, and by the mode found at a path.
constexpr struct {
    Node node;
    mode_t type;
    const char* kind;
} kNodes[] = {
    {Node::Directory, S_IFDIR, "a directory"},
    {Node::Fifo, S_IFIFO, "a FIFO"},
    {Node::Socket, S_IFSOCK, "a socket"},
    {Node::CharDevice, S_IFCHR, "a character device"},
    {Node::BlockDevice, S_IFBLK, "a block device"},
    {Node::LinkToDirectory, S_IFDIR, "a directory"},
    {Node::DanglingLink, S_IFLNK, "a dangling symbolic link"},
};

}  // namespace

const char* nodeKind(Node kind) {
    for (const auto& n : kNodes)
        if (n.node == kind) return n.kind;
    return "?";
}

bool makeNode(Node kind, const std::string& path) {
    switch (kind) {
        case Node::Directory: return ::mkdir(path.c_str(), 0755) == 0;
        case Node::Fifo: return ::mkfifo(path.c_str(), 0644) == 0;
        case Node::CharDevice: return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
        case Node::BlockDevice: return ::mknod(path.c_str(), S_IFBLK | 0644, makedev(7, 250)) == 0;
        case Node::LinkToDirectory:
            return ::mkdir((path + ".dir").c_str(), 0755) == 0 && ::symlink((path + ".dir").c_str(), path.c_str()) == 0;
        case Node::DanglingLink: return ::symlink((path + ".gone").c_str(), path.c_str()) == 0;
        case Node::Socket: {
            // A bound socket leaves its node when the descriptor is closed.
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            if (path.size() >= sizeof addr.sun_path) return false;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            if (fd >= 0) ::close(fd);
            return bound;
        }
    }
    return false;
}

std::string nodeAt(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) return "a regular file";
    for (const auto& n : kNodes)
        if ((st.st_mode & S_IFMT) == n.type) return n.kind;
    return "other";
}

std::map<std::string, std::string> listing(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string what = nodeAt(e.path().string());
        if (what == "a regular file") what += " of " + std::to_string(std::filesystem::file_size(e.path())) + " bytes";
        out[std::filesystem::relative(e.path(), dir).string()] = what;
    }
    return out;
}

}  // namespace kesi::test
