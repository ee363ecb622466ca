#include "FwTest.h"

#include <sys/wait.h>

#include <cstdio>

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
    void TearDown() override { board::setGuestErrorObserver(nullptr); }
};

[[maybe_unused]] ::testing::Environment* const kGuestErrorsFailTests =
    ::testing::AddGlobalTestEnvironment(new GuestErrorsFailTests);

}  // namespace

std::string fwElf(const std::string& name) { return std::string(KESI_FW_DIR) + "/" + name + ".elf"; }
std::string imageDir() { return KESI_IMAGE_DIR; }
std::string testSetDir(const std::string& name) { return std::string(KESI_TESTSETS_DIR) + "/" + name; }
std::string toolPath(const std::string& tool) { return std::string(KESI_TOOLS_DIR) + "/" + tool; }
std::string boardExe() { return KESI_BOARD_EXE; }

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

int runCommand(const std::string& cmd, std::string* out) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

}  // namespace kesi::test
