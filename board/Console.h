// Host-side printf for the console tap: formats a firmware format string with its 32-bit
// arguments as the firmware's print routine received them (AAPCS: r1-r3, then the stack).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kesi::board {

// `nextArg` yields the next 32-bit argument word; `readString` reads a zero-terminated guest string.
std::string formatPrintf(const std::string& format, const std::function<uint32_t()>& nextArg,
                         const std::function<std::string(uint32_t)>& readString);

}  // namespace kesi::board
