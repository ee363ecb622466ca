#include "models/FlashDma.h"

#include <cstddef>

#include "Board.h"
#include "models/FlashRegs.h"
#include "models/FlashUnit.h"

namespace kesi::board {

namespace {

constexpr uint32_t off(size_t o) { return static_cast<uint32_t>(o); }
constexpr uint32_t kDsmDefined = 0x800000FFu;

}  // namespace

FlashDma::FlashDma(Board& board, std::shared_ptr<FlashUnit> unit)
    : Device(board, "FDMA", KESI_FDMA_BASE_ADDR, sizeof(KESI_FDMA_REG_s)), unit_(std::move(unit)) {}

void FlashDma::reset() {
    mainCtrl_ = mainStatus_ = mainDesc_ = spareStatus_ = spareDesc_ = dsmCtrl_ = 0;
    irqPending_ = false;
}

void FlashDma::finish(uint32_t mainStatus, uint32_t spareStatus, bool interrupt) {
    mainStatus_ = mainStatus;
    spareStatus_ = spareStatus;
    irqPending_ = irqPending_ || interrupt;
    KESI_DMA_CTRL_REG_u ctrl{mainCtrl_};
    ctrl.Bits.Enable = 0;
    mainCtrl_ = ctrl.Data;
}

std::string FlashDma::regName(uint32_t offset) const {
    switch (offset) {
        case off(offsetof(KESI_FDMA_REG_s, Spare.Count)): return "Spare.Count";
        case off(offsetof(KESI_FDMA_REG_s, Spare.Src)): return "Spare.Src";
        case off(offsetof(KESI_FDMA_REG_s, Spare.Dest)): return "Spare.Dest";
        case off(offsetof(KESI_FDMA_REG_s, Spare.Status)): return "Spare.Status";
        case off(offsetof(KESI_FDMA_REG_s, SpareDesc)): return "SpareDesc";
        case off(offsetof(KESI_FDMA_REG_s, Main.Ctrl)): return "Main.Ctrl";
        case off(offsetof(KESI_FDMA_REG_s, Main.Src)): return "Main.Src";
        case off(offsetof(KESI_FDMA_REG_s, Main.Dest)): return "Main.Dest";
        case off(offsetof(KESI_FDMA_REG_s, Main.Status)): return "Main.Status";
        case off(offsetof(KESI_FDMA_REG_s, MainDesc)): return "MainDesc";
        case off(offsetof(KESI_FDMA_REG_s, DsmCtrl)): return "DsmCtrl";
        case off(offsetof(KESI_FDMA_REG_s, IrqStatus)): return "IrqStatus";
        default: return "";
    }
}

uint32_t FlashDma::read(uint32_t offset, unsigned size) {
    unit_->settle();
    if (size == 4 && (offset & 3u) == 0) {
        switch (offset) {
            case off(offsetof(KESI_FDMA_REG_s, Spare.Status)):
                unit_->pollDma("FDMA Spare.Status");
                return spareStatus_;
            case off(offsetof(KESI_FDMA_REG_s, SpareDesc)): return spareDesc_;
            case off(offsetof(KESI_FDMA_REG_s, Main.Ctrl)): return mainCtrl_;
            case off(offsetof(KESI_FDMA_REG_s, Main.Status)):
                unit_->pollDma("FDMA Main.Status");
                return mainStatus_;
            case off(offsetof(KESI_FDMA_REG_s, MainDesc)): return mainDesc_;
            case off(offsetof(KESI_FDMA_REG_s, DsmCtrl)): return dsmCtrl_;
            case off(offsetof(KESI_FDMA_REG_s, IrqStatus)):
                unit_->pollDma("FDMA IrqStatus");
                return irqPending_ ? 1u : 0u;
            default: break;
        }
    }
    unit_->error(badAccess(name(), offset, size, false, 0));
    return 0;
}

void FlashDma::write(uint32_t offset, unsigned size, uint32_t value) {
    unit_->settle();
    unit_->noteWrite();
    if (size == 4 && (offset & 3u) == 0) {
        switch (offset) {
            case off(offsetof(KESI_FDMA_REG_s, Spare.Status)): spareStatus_ = value; return;
            case off(offsetof(KESI_FDMA_REG_s, SpareDesc)): spareDesc_ = value; return;
            case off(offsetof(KESI_FDMA_REG_s, Main.Ctrl)):
                mainCtrl_ = value;
                return;
            case off(offsetof(KESI_FDMA_REG_s, Main.Status)):
                if (irqPending_) {
                    irqPending_ = false;
                } else {
                    mainStatus_ = value;
                }
                return;
            case off(offsetof(KESI_FDMA_REG_s, MainDesc)): mainDesc_ = value; return;
            case off(offsetof(KESI_FDMA_REG_s, DsmCtrl)): dsmCtrl_ = value & kDsmDefined; return;
            case off(offsetof(KESI_FDMA_REG_s, IrqStatus)):
                unit_->error(name() + ": write of " + hex32(value) + " to the read-only IrqStatus");
                return;
            default: break;
        }
    }
    unit_->error(badAccess(name(), offset, size, true, value));
}

FlashDmaFifo::FlashDmaFifo(Board& board, std::shared_ptr<FlashUnit> unit)
    : Device(board, "FDMA_FIFO", KESI_FDMA_FIFO_ADDR, 0x1000), unit_(std::move(unit)) {}

uint32_t FlashDmaFifo::read(uint32_t offset, unsigned size) {
    unit_->error(name() + ": CPU read of " + std::to_string(size) + " bytes at offset " + hex32(offset) +
                 "; the FIFO port serves only the flash DMA engine");
    return 0;
}

void FlashDmaFifo::write(uint32_t offset, unsigned size, uint32_t value) {
    unit_->error(name() + ": CPU write of " + hex32(value) + " (" + std::to_string(size) + " bytes) at offset " +
                 hex32(offset) + "; the FIFO port serves only the flash DMA engine");
}

}  // namespace kesi::board
