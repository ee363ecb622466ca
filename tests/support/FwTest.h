// Helpers of the firmware tests: where the builds are, a board that has run start-up, and
// readable checks of run results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Board.h"

namespace kesi::test {

std::string fwElf(const std::string& name = "fwprog");  // build/fw/<name>.elf
std::string imageDir();                                 // the default carried set
std::string testSetDir(const std::string& name);
std::string toolPath(const std::string& tool);  // mkfw, mkfwset
std::string boardExe();

// A board with the default image, stopped at the first instruction of main: stacks, VFP and
// BSS are set up, as a routine called by the firmware would find them.
std::unique_ptr<board::Board> startedBoard(board::BoardConfig config = {}, const std::string& elf = fwElf());

// Calls `fn` and expects it to return.
uint32_t callOk(board::Board& b, const std::string& fn, const std::vector<uint32_t>& args = {});

// Runs a shell command, returns its exit status and captures stdout. The build's own paths
// (fwElf, toolPath, boardExe and the like) may stand in `cmd` as they are: where the checkout's
// path holds characters the shell splits or expands (a space, say), each unquoted occurrence of
// a build directory is quoted before the shell reads the line.
int runCommand(const std::string& cmd, std::string* out = nullptr);

// `s` as one word of a shell command line.
std::string shellWord(const std::string& s);

std::string describe(const board::RunResult& r);

// A private directory under /tmp, removed with all it holds.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// The kinds of node a host program must refuse as an output and never replace.
enum class Node { Directory, Fifo, Socket, CharDevice, LinkToDirectory };
const char* nodeName(Node kind);  // "directory", ...
// Makes one at `path` (a character device is a private node of /dev/full's numbers); false
// where the system does not allow it (mknod needs a privilege).
bool makeNode(Node kind, const std::string& path);
// What is at `path`, a link not followed: "directory", "FIFO", "socket", "character device",
// "link to <target>", "regular file", "missing".
std::string nodeAt(const std::string& path);

}  // namespace kesi::test
