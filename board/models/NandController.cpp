#include "models/NandController.h"

#include <cstddef>

#include "Board.h"
#include "models/FlashRegs.h"
#include "models/FlashUnit.h"

namespace kesi::board {

namespace {

constexpr uint32_t kCtrlDefined = 0x3FFF07FFu;   // every field but the reserved bits
constexpr uint32_t kExtCtrlDefined = 0x00800001u;  // SpareDouble, ReadIDFive

constexpr uint32_t off(size_t o) { return static_cast<uint32_t>(o); }

}  // namespace

NandController::NandController(Board& board, std::shared_ptr<FlashUnit> unit)
    : Device(board, "NAND", KESI_NAND_BASE_ADDR, sizeof(KESI_NAND_REG_s)), unit_(std::move(unit)) {}

void NandController::reset() {
    ctrl_ = command_ = status_ = id_ = interrupt_ = extCtrl_ = id5_ = 0;
    for (uint32_t& t : timing_) t = 0;
    unit_->applyWriteProtect();
}

std::string NandController::regName(uint32_t offset) const {
    static const char* const kTiming[] = {"Timing0", "Timing1", "Timing2", "Timing3", "Timing4", "Timing5"};
    switch (offset) {
        case off(offsetof(KESI_NAND_REG_s, Ctrl)): return "Ctrl";
        case off(offsetof(KESI_NAND_REG_s, Command)): return "Command";
        case off(offsetof(KESI_NAND_REG_s, Status)): return "Status";
        case off(offsetof(KESI_NAND_REG_s, ID)): return "ID";
        case off(offsetof(KESI_NAND_REG_s, CopyAddr)): return "CopyAddr";
        case off(offsetof(KESI_NAND_REG_s, Length)): return "Length";
        case off(offsetof(KESI_NAND_REG_s, Interrupt)): return "Interrupt";
        case off(offsetof(KESI_NAND_REG_s, RdCmdWord)): return "RdCmdWord";
        case off(offsetof(KESI_NAND_REG_s, PgCmdWord)): return "PgCmdWord";
        case off(offsetof(KESI_NAND_REG_s, ExtCtrl)): return "ExtCtrl";
        case off(offsetof(KESI_NAND_REG_s, ID5)): return "ID5";
        default: break;
    }
    const uint32_t t0 = off(offsetof(KESI_NAND_REG_s, Timing0));
    if (offset >= t0 && offset < t0 + 24 && (offset & 3u) == 0) return kTiming[(offset - t0) / 4];
    return "";
}

uint32_t NandController::read(uint32_t offset, unsigned size) {
    unit_->settle();
    if (size == 4 && (offset & 3u) == 0) {
        const uint32_t t0 = off(offsetof(KESI_NAND_REG_s, Timing0));
        if (offset >= t0 && offset < t0 + 24) return timing_[(offset - t0) / 4];
        switch (offset) {
            case off(offsetof(KESI_NAND_REG_s, Ctrl)): return ctrl_;
            case off(offsetof(KESI_NAND_REG_s, Command)):
                unit_->pollCommand("NAND Command");
                return command_;
            case off(offsetof(KESI_NAND_REG_s, Status)): return status_;
            case off(offsetof(KESI_NAND_REG_s, ID)): return id_;
            case off(offsetof(KESI_NAND_REG_s, Interrupt)):
                unit_->pollCommand("NAND Interrupt");
                return interrupt_;
            case off(offsetof(KESI_NAND_REG_s, ExtCtrl)): return extCtrl_;
            case off(offsetof(KESI_NAND_REG_s, ID5)): return id5_;
            default: break;
        }
    }
    unit_->error(badAccess(name(), offset, size, false, 0));
    return 0;
}

void NandController::write(uint32_t offset, unsigned size, uint32_t value) {
    unit_->settle();
    unit_->noteWrite();
    if (size == 4 && (offset & 3u) == 0) {
        const uint32_t t0 = off(offsetof(KESI_NAND_REG_s, Timing0));
        if (offset >= t0 && offset < t0 + 24) {
            timing_[(offset - t0) / 4] = value;
            return;
        }
        switch (offset) {
            case off(offsetof(KESI_NAND_REG_s, Ctrl)): {
                ctrl_ = value & kCtrlDefined;
                unit_->applyWriteProtect();
                return;
            }
            case off(offsetof(KESI_NAND_REG_s, Command)):
                if ((value & 0xFu) == 0) {
                    command_ = value;
                    return;
                }
                unit_->startCommand(value);
                command_ = value;
                return;
            case off(offsetof(KESI_NAND_REG_s, Interrupt)):
                interrupt_ &= value & 1u;
                return;
            case off(offsetof(KESI_NAND_REG_s, ExtCtrl)): extCtrl_ = value & kExtCtrlDefined; return;
            case off(offsetof(KESI_NAND_REG_s, Status)):
            case off(offsetof(KESI_NAND_REG_s, ID)):
            case off(offsetof(KESI_NAND_REG_s, ID5)):
                unit_->error(name() + ": write of " + hex32(value) + " to the read-only " + regName(offset));
                return;
            default: break;
        }
    }
    unit_->error(badAccess(name(), offset, size, true, value));
}

}  // namespace kesi::board
