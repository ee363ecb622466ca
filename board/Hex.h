// Words as the board's messages, traces and reports show them: "0x0000ABCD".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kesi::board {

inline std::string hex32(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace kesi::board
