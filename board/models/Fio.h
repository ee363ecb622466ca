// Flash I/O block (KESI_FIO_REG_s at KESI_FIO_BASE_ADDR): control of the BCH engine and of
// the transfer between the NAND controller and the flash DMA FIFO. Writing `DmaCtrl` with
// `DmaEnable` starts a transfer (FlashUnit::startTransfer).
//
// Register behaviour:
// - Reset values: `FioCtrl` 0x00000002 (random-read mode on, as after the boot ROM: the
//   firmware takes it out), every other register 0. Reserved bits read 0.
// - `FioCtrl` keeps its defined fields. A transfer runs with BCH when `EccEnable` and
//   `BchEnable` are both set (8-bit when `Bch8Bits`); one without the other selects an ECC
//   engine the board does not model. Random-read mode is not modelled for transfers.
// - `FioStatus` (read-only) reads `FlashCmdDoneInt` as the NAND controller's `CmdDoneInt`.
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

#include "KesiCSL_FIO.h"
#include "models/FlashBlock.h"

namespace kesi::board {

class Fio : public FlashBlock {
public:
    static const uint32_t kResetCtrl;  // RandomReadMode

    Fio(Board& board, std::shared_ptr<FlashUnit> unit);

    KESI_FIO_CTRL_REG_u ctrl() const;
    KESI_FIO_DMA_CTRL_REG_u dmaCtrl() const;
    uint32_t dmaAddr() const;
    KESI_FIO_DSM_CTRL_REG_u dsmCtrl() const;

    // Completion effects of a transfer.
    void finishDma(KESI_FIO_DMA_STATUS_REG_u status);
    void reportEcc(bool corrected, bool failed, uint32_t block);
};

}  // namespace kesi::board
