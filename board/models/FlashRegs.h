// Helpers shared by the flash register-block models.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kesi::board {

inline std::string hex32(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The flash blocks decode whole 32-bit words only; anything else is reported.
inline std::string badAccess(const std::string& block, std::uint32_t offset, unsigned size, bool write,
                             std::uint32_t value) {
    std::string what = block + ": " + (write ? "write of " + hex32(value) + " to" : std::string("read of")) +
                       " offset " + hex32(offset);
    if (size != 4 || (offset & 3u) != 0) return what + " as a " + std::to_string(size) + "-byte access (registers are whole words)";
    return what + ", a register the board does not model";
}

}  // namespace kesi::board
