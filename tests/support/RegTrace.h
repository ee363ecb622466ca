// Helpers of the chip-support tests: picking accesses out of a register trace, and writing one
// register word as the CPU would.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Board.h"
#include "CpuBus.h"

namespace kesi::test {

// The accesses of `trace` to `block`, writes only unless `reads` is set.
inline std::vector<board::BusAccess> accessesTo(const std::vector<board::BusAccess>& trace, const std::string& block,
                                                bool reads = false) {
    std::vector<board::BusAccess> out;
    for (const auto& a : trace)
        if (a.block == block && (a.write || reads)) out.push_back(a);
    return out;
}

// (register name, value) of each access, for comparing sequences.
inline std::vector<std::pair<std::string, uint32_t>> namedValues(const std::vector<board::BusAccess>& accesses) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const auto& a : accesses) out.emplace_back(a.reg, a.value);
    return out;
}

// Writes `value` to the register at `address` through the CPU (str r1, [r0]).
inline void cpuWrite32(board::Board& b, uint32_t address, uint32_t value) { CpuBus(b).write(address, value); }

}  // namespace kesi::test
