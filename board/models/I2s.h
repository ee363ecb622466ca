// Audio serial (I2S) block at KESI_I2S_BASE_ADDR: only `BitmuxMode24` is modelled, for its
// two flash-DMA bits; any other access is a model error.
//
// Register behaviour: the four defined bits are read-write storage, the reserved bits read 0.
// The reset value is 0x0000000A: `FdmaBurst` and `DmaBootSel` set, the flash DMA still
// selected for the boot path as the boot ROM leaves it. While either bit is set the flash
// DMA engine does not serve the flash controller, so a transfer started then is a model
// error. The flash soft reset does not touch this block.
#pragma once

#include "KesiCSL_I2S.h"
#include "models/RegisterMap.h"

namespace kesi::board {

class I2s : public RegisterMap {
public:
    static const uint32_t kResetBitmuxMode24;

    explicit I2s(Board& board);

    KESI_I2S_24BITMUX_MODE_REG_u bitmuxMode24() const;
    // Whether the flash DMA is held on the boot path.
    bool holdsFlashDma() const { return bitmuxMode24().Bits.FdmaBurst || bitmuxMode24().Bits.DmaBootSel; }
};

}  // namespace kesi::board
