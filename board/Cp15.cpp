// The CP15 answers the engine cannot give: MPIDR with the board's core number and, when the
// board's configuration sets one, the SCTLR word the firmware reads.
#include "Board.h"

#include <unicorn/unicorn.h>

namespace kesi::board {

void Board::installCp15Answers() {
    overrideMrc(0x0E100FB0, 0x80000000u | (config_.core & 3u));  // MPIDR: c0, c0, 5
    if (config_.sctlr) overrideMrc(0x0E110F10, *config_.sctlr);  // SCTLR: c1, c0, 0
}

// Some CP15 registers cannot be set through the engine (MPIDR ignores writes; the MMU and
// caches stay off), so the board sets the destination register of every matching
// "mrc p15, 0, Rt, ..." of the image right after it executes.
void Board::overrideMrc(uint32_t encoding, uint32_t value) {
    for (uint32_t a : findArmInstructions(0x0FFF0FFF, encoding)) {
        int rt = static_cast<int>((imageWord(a) >> 12) & 0xF);
        hookCode(a + 4, [this, rt, value] { setReg(UC_ARM_REG_R0 + rt, value); });
    }
}

}  // namespace kesi::board
