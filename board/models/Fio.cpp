#include "models/Fio.h"

#include <cstddef>

#include "Board.h"
#include "models/FlashRegs.h"
#include "models/FlashUnit.h"
#include "models/NandController.h"

namespace kesi::board {

namespace {

constexpr uint32_t kCtrlDefined = 0x0003017Eu;  // RandomReadMode .. BchEnable, SDPresent, DmaRequest, DmaAck
constexpr uint32_t kDsmDefined = 0x800000FFu;

constexpr uint32_t off(size_t o) { return static_cast<uint32_t>(o); }

}  // namespace

Fio::Fio(Board& board, std::shared_ptr<FlashUnit> unit)
    : Device(board, "FIO", KESI_FIO_BASE_ADDR, sizeof(KESI_FIO_REG_s)), unit_(std::move(unit)) {}

void Fio::reset() {
    ctrl_ = kResetCtrl;
    dmaCtrl_ = dmaAddr_ = dmaStatus_ = dsmCtrl_ = eccRpt_ = 0;
}

void Fio::reportEcc(bool corrected, bool failed, uint32_t block) {
    if (!corrected && !failed) return;
    KESI_FIO_ECC_REPORT_REG_u r{eccRpt_};
    r.Bits.EccRptBlock = block & 0x7FFFu;
    if (corrected) r.Bits.EccCorrected = 1;
    if (failed) r.Bits.EccFailed = 1;
    eccRpt_ = r.Data;
}

std::string Fio::regName(uint32_t offset) const {
    switch (offset) {
        case off(offsetof(KESI_FIO_REG_s, FioCtrl)): return "FioCtrl";
        case off(offsetof(KESI_FIO_REG_s, FioStatus)): return "FioStatus";
        case off(offsetof(KESI_FIO_REG_s, DmaCtrl)): return "DmaCtrl";
        case off(offsetof(KESI_FIO_REG_s, DmaAddr)): return "DmaAddr";
        case off(offsetof(KESI_FIO_REG_s, DmaStatus)): return "DmaStatus";
        case off(offsetof(KESI_FIO_REG_s, DsmCtrl)): return "DsmCtrl";
        case off(offsetof(KESI_FIO_REG_s, EccRpt)): return "EccRpt";
        default: return "";
    }
}

uint32_t Fio::read(uint32_t offset, unsigned size) {
    unit_->settle();
    if (size == 4 && (offset & 3u) == 0) {
        switch (offset) {
            case off(offsetof(KESI_FIO_REG_s, FioCtrl)): return ctrl_;
            case off(offsetof(KESI_FIO_REG_s, FioStatus)):
                unit_->pollCommand("FIO FioStatus");
                return unit_->nand().cmdDoneInt() ? 1u : 0u;
            case off(offsetof(KESI_FIO_REG_s, DmaCtrl)): return dmaCtrl_;
            case off(offsetof(KESI_FIO_REG_s, DmaAddr)): return dmaAddr_;
            case off(offsetof(KESI_FIO_REG_s, DmaStatus)):
                unit_->pollDma("FIO DmaStatus");
                return dmaStatus_;
            case off(offsetof(KESI_FIO_REG_s, DsmCtrl)): return dsmCtrl_;
            case off(offsetof(KESI_FIO_REG_s, EccRpt)):
                unit_->pollDma("FIO EccRpt");
                return eccRpt_;
            default: break;
        }
    }
    unit_->error(badAccess(name(), offset, size, false, 0));
    return 0;
}

void Fio::write(uint32_t offset, unsigned size, uint32_t value) {
    unit_->settle();
    unit_->noteWrite();
    if (size == 4 && (offset & 3u) == 0) {
        switch (offset) {
            case off(offsetof(KESI_FIO_REG_s, FioCtrl)): ctrl_ = value & kCtrlDefined; return;
            case off(offsetof(KESI_FIO_REG_s, DmaCtrl)):
                dmaCtrl_ = value;
                if (dmaCtrl().Bits.DmaEnable) unit_->startTransfer();
                return;
            case off(offsetof(KESI_FIO_REG_s, DmaAddr)): dmaAddr_ = value; return;
            case off(offsetof(KESI_FIO_REG_s, DmaStatus)): dmaStatus_ = value & 0x07FFFFFFu; return;
            case off(offsetof(KESI_FIO_REG_s, DsmCtrl)): dsmCtrl_ = value & kDsmDefined; return;
            case off(offsetof(KESI_FIO_REG_s, EccRpt)): eccRpt_ = value & 0xC0007FFFu; return;
            default: break;
        }
    }
    unit_->error(badAccess(name(), offset, size, true, value));
}

}  // namespace kesi::board
