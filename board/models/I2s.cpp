#include "models/I2s.h"

#include <cstddef>

#include "models/FlashRegs.h"
#include "models/FlashUnit.h"

namespace kesi::board {

namespace {

constexpr uint32_t kBitmuxOffset = static_cast<uint32_t>(offsetof(KESI_I2S_REG_s, BitmuxMode24));

}  // namespace

I2s::I2s(Board& board, std::shared_ptr<FlashUnit> unit)
    : Device(board, "I2S", KESI_I2S_BASE_ADDR, 0x1000), unit_(std::move(unit)) {}

std::string I2s::regName(uint32_t offset) const { return offset == kBitmuxOffset ? "BitmuxMode24" : ""; }

uint32_t I2s::read(uint32_t offset, unsigned size) {
    if (offset == kBitmuxOffset && size == 4) return bitmuxMode24_;
    unit_->error(badAccess(name(), offset, size, false, 0));
    return 0;
}

void I2s::write(uint32_t offset, unsigned size, uint32_t value) {
    if (offset == kBitmuxOffset && size == 4) {
        bitmuxMode24_ = value & 0xFu;
        return;
    }
    unit_->error(badAccess(name(), offset, size, true, value));
}

}  // namespace kesi::board
