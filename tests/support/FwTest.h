// Helpers of the firmware tests: where the builds are, a board that has run start-up, and
// readable checks of run results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Board.h"
#include "File.h"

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
// (fwElf, toolPath, boardExe and the like) may stand in `cmd` as they are: runCommand reads it
// through shellLine first.
int runCommand(const std::string& cmd, std::string* out = nullptr);

// `cmd` with each unquoted occurrence of a build directory whose path holds characters the shell
// splits or expands (a checkout in "/tmp/with space", say) put in quotes; else `cmd` as it is.
// A command line handed to an inner shell (sh -c) goes through it before it is quoted.
std::string shellLine(const std::string& cmd);

using hostio::shellWord;

// A program run that must end whatever its input: stopped after a minute, so that one that
// waits on a FIFO fails its case. `setup` is shell code run first (such as "ulimit -f 4;").
struct CommandOutcome {
    int status = -1;
    std::string out;  // stdout and stderr
};
CommandOutcome runEnding(const std::string& command, const std::string& setup = "");

// Starts the program argv[0] with the rest as its arguments (its output discarded), waits until
// `ready()` holds, sends it `sig` and waits for its end. The signal that ended it; 0 when it
// ended before `ready()` held, or when it outlived a minute (then it is killed).
int interrupt(const std::vector<std::string>& argv, const std::function<bool()>& ready, int sig);

std::string describe(const board::RunResult& r);

// A private directory under /tmp, removed with all it holds.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Nodes that are not regular files, as a host program meets them in place of a file.
enum class Node { Directory, Fifo, Socket, CharDevice, BlockDevice, LinkToDirectory, DanglingLink };
// The kind a program's message gives it: "a directory", "a FIFO", "a socket", "a character
// device", "a block device"; a link to a directory is what it names, "a directory"; a dangling
// link is "a dangling symbolic link".
const char* nodeKind(Node kind);
// Makes one at `path` (the devices are private nodes of /dev/null's and a loop device's
// numbers); false where the system does not allow it (mknod needs a privilege).
bool makeNode(Node kind, const std::string& path);
// What is at `path`, a link not followed: a kind as nodeKind spells it, "a regular file",
// "link to <target>" or "missing".
std::string nodeAt(const std::string& path);
// What a directory holds, recursively: each relative name with nodeAt's words, a regular
// file's with its size (no file is read: some are sparse giants).
std::map<std::string, std::string> listing(const std::filesystem::path& dir);

}  // namespace kesi::test
