// Flash I/O block (KESI_FIO_REG_s at 0xE0001000): control of the BCH engine and of the
// transfer between the NAND controller and the flash DMA FIFO. Writing `DmaCtrl` with
// `DmaEnable` starts a transfer (FlashUnit::startTransfer).
//
// Register behaviour:
// - Reset values: `FioCtrl` 0x00000002 (random-read mode on, as after the boot ROM: the
//   firmware takes it out), every other register 0.
// - `FioCtrl` keeps its defined fields. A transfer runs with BCH when `EccEnable` and
//   `BchEnable` are both set (8-bit when `Bch8Bits`); one without the other selects an ECC
//   engine the board does not model. Random-read mode is not modelled for transfers.
// - `FioStatus` reads `FlashCmdDoneInt` as the NAND controller's `CmdDoneInt`; it is not written.
// - `DmaAddr`, `DsmCtrl` and `DmaCtrl` are plain storage (`DmaEnable` of `DmaCtrl` reads
//   back as written).
// - `DmaStatus` and `EccRpt` are set by a transfer at its end and keep what is written (the
//   firmware writes 0 to clear them). `DmaStatus`: `XfrByteCount` = bytes moved, `DmaDone`,
//   and `ReadError` or `AddrError` for an injected FIO error.
// - `EccRpt` after a BCH read: `EccCorrected` when a sector was corrected, `EccFailed` when a
//   sector was uncorrectable (erased sectors included), and `EccRptBlock` = the number, within
//   the transfer (page index x sectors per page + sector), of the first uncorrectable sector,
//   or of the first corrected one when none failed. The flags add up until written 0. A
//   program or a transfer without BCH leaves the register alone.
#pragma once

#include <memory>

#include "Device.h"
#include "KesiCSL_FIO.h"

namespace kesi::board {

class FlashUnit;

class Fio : public Device {
public:
    static constexpr uint32_t kResetCtrl = 0x00000002;  // RandomReadMode

    Fio(Board& board, std::shared_ptr<FlashUnit> unit);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    std::string regName(uint32_t offset) const override;

    void reset();

    KESI_FIO_CTRL_REG_u ctrl() const { return {ctrl_}; }
    KESI_FIO_DMA_CTRL_REG_u dmaCtrl() const { return {dmaCtrl_}; }
    uint32_t dmaAddr() const { return dmaAddr_; }
    KESI_FIO_DSM_CTRL_REG_u dsmCtrl() const { return {dsmCtrl_}; }

    // Completion effects of a transfer.
    void finishDma(uint32_t status) { dmaStatus_ = status; }
    void reportEcc(bool corrected, bool failed, uint32_t block);

private:
    std::shared_ptr<FlashUnit> unit_;
    uint32_t ctrl_ = kResetCtrl;
    uint32_t dmaCtrl_ = 0;
    uint32_t dmaAddr_ = 0;
    uint32_t dmaStatus_ = 0;
    uint32_t dsmCtrl_ = 0;
    uint32_t eccRpt_ = 0;
};

}  // namespace kesi::board
