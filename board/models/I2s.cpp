// The audio serial block's register map: its two flash-DMA bits.
#include "models/I2s.h"

namespace kesi::board {

#define I2S_REG(Name) BOARD_REG_OFFSET(KESI_I2S_REG_s, Name)

// Setting the named bits in a zeroed word keeps the value in step with the union's layout.
const uint32_t I2s::kResetBitmuxMode24 = [] {
    KESI_I2S_24BITMUX_MODE_REG_u r{};
    r.Bits.FdmaBurst = 1;
    r.Bits.DmaBootSel = 1;
    return r.Data;
}();

// Under Stop a partial-word access or an offset with no register goes to modelError, and such a
// read returns 0.
I2s::I2s(Board& board) : RegisterMap(board, "I2S", KESI_I2S_BASE_ADDR, 0x1000, Unserved::Stop) {
    define({
        .offset = I2S_REG(BitmuxMode24),
        .name = "BitmuxMode24",
        .reset = kResetBitmuxMode24,
        .reserved = bitsOf<KESI_I2S_24BITMUX_MODE_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
    });
}

KESI_I2S_24BITMUX_MODE_REG_u I2s::bitmuxMode24() const { return {peek(I2S_REG(BitmuxMode24))}; }

}  // namespace kesi::board
