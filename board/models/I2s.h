// Audio serial (I2S) block at 0xE001A000: only `BitmuxMode24` is modelled, for its two
// flash-DMA bits.
//
// Register behaviour: the four defined bits are read-write storage, the reserved bits read 0.
// The reset value is 0x0000000A: `FdmaBurst` and `DmaBootSel` set, the flash DMA still
// selected for the boot path as the boot ROM leaves it. While either bit is set the flash
// DMA engine does not serve the flash controller, so a transfer started then is a model
// error. The flash soft reset does not touch this block.
#pragma once

#include <memory>

#include "Device.h"
#include "KesiCSL_I2S.h"

namespace kesi::board {

class FlashUnit;

class I2s : public Device {
public:
    static constexpr uint32_t kResetBitmuxMode24 = 0x0000000A;

    I2s(Board& board, std::shared_ptr<FlashUnit> unit);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    std::string regName(uint32_t offset) const override;

    KESI_I2S_24BITMUX_MODE_REG_u bitmuxMode24() const { return {bitmuxMode24_}; }
    // Whether the flash DMA is held on the boot path.
    bool holdsFlashDma() const { return bitmuxMode24().Bits.FdmaBurst || bitmuxMode24().Bits.DmaBootSel; }

private:
    std::shared_ptr<FlashUnit> unit_;
    uint32_t bitmuxMode24_ = kResetBitmuxMode24;
};

}  // namespace kesi::board
