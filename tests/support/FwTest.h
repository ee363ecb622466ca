// Helpers of the firmware tests: where the builds are, a board that has run start-up, and
// readable checks of run results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// Runs a shell command, returns its exit status and captures stdout.
int runCommand(const std::string& cmd, std::string* out = nullptr);

std::string describe(const board::RunResult& r);

}  // namespace kesi::test
