// The flash I/O block's register map.
#include "models/Fio.h"

#include "models/FlashUnit.h"
#include "models/NandController.h"

namespace kesi::board {

// Connects CPU accesses on the flash I/O registers to the flash unit, and gives that unit typed
// views of the stored words. The constructor declares the registers with their reset values,
// reserved bits and handlers. A DmaCtrl write with DmaEnable starts a transfer, whose checks fetch
// the setup back through the const getters. Results return through finishDma and reportEcc, which
// poke the words that later DmaStatus and EccRpt reads hand out.
#define FIO_REG(Name) BOARD_REG_OFFSET(KESI_FIO_REG_s, Name)

// Built through the bit-field so the value follows the register layout. readTransfer refuses to
// run while this bit is set, so FioCtrl must be rewritten before the first transfer.
const uint32_t Fio::kResetCtrl = [] {
    KESI_FIO_CTRL_REG_u c{};
    c.Bits.RandomReadMode = 1;
    return c.Data;
}();

Fio::Fio(Board& board, std::shared_ptr<FlashUnit> flashUnit)
    : FlashBlock(board, "FIO", KESI_FIO_BASE_ADDR, sizeof(KESI_FIO_REG_s), std::move(flashUnit)) {
    define({
        .offset = FIO_REG(FioCtrl),
        .name = "FioCtrl",
        .reset = kResetCtrl,
        .reserved = bitsOf<KESI_FIO_CTRL_REG_u>([](auto& f, uint32_t all) {
            f.Reserved0 = all;
            f.Reserved1 = all;
            f.Reserved2 = all;
            f.Reserved3 = all;
        }),
    });
    define({
        .offset = FIO_REG(FioStatus),
        .name = "FioStatus",
        .access = Register::ReadOnly,
        .read =
            [this] {
                unit().pollCommand("FIO FioStatus");
                KESI_FIO_STATUS_REG_u s{};
                s.Bits.FlashCmdDoneInt = unit().nand().cmdDoneInt();
                return s.Data;
            },
    });
    define({
        .offset = FIO_REG(DmaCtrl),
        .name = "DmaCtrl",
        .write =
            [this](uint32_t, uint32_t value) {
                // readTransfer takes the control word from storage through dmaCtrl(), not from
                // `value`, so the new word must already be stored when this handler runs.
                if (KESI_FIO_DMA_CTRL_REG_u{value}.Bits.DmaEnable) unit().startTransfer();
            },
    });
    define({.offset = FIO_REG(DmaAddr), .name = "DmaAddr"});
    define({
        .offset = FIO_REG(DmaStatus),
        .name = "DmaStatus",
        .reserved = bitsOf<KESI_FIO_DMA_STATUS_REG_u>([](auto& f, uint32_t all) {
            f.Reserved0 = all;
            f.Reserved1 = all;
        }),
        .read =
            [this] {
                unit().pollDma("FIO DmaStatus");
                // Peeked after the poll, so the result includes whatever the poll changes in the
                // register.
                return peek(FIO_REG(DmaStatus));
            },
    });
    define({
        .offset = FIO_REG(DsmCtrl),
        .name = "DsmCtrl",
        .reserved = bitsOf<KESI_FIO_DSM_CTRL_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
    });
    define({
        .offset = FIO_REG(EccRpt),
        .name = "EccRpt",
        .reserved = bitsOf<KESI_FIO_ECC_REPORT_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
        .read =
            [this] {
                unit().pollDma("FIO EccRpt");
                return peek(FIO_REG(EccRpt));
            },
    });
}

KESI_FIO_CTRL_REG_u Fio::ctrl() const { return {peek(FIO_REG(FioCtrl))}; }
KESI_FIO_DMA_CTRL_REG_u Fio::dmaCtrl() const { return {peek(FIO_REG(DmaCtrl))}; }
uint32_t Fio::dmaAddr() const { return peek(FIO_REG(DmaAddr)); }
KESI_FIO_DSM_CTRL_REG_u Fio::dsmCtrl() const { return {peek(FIO_REG(DsmCtrl))}; }

// Replaces the whole word, so done or error bits of an earlier transfer do not survive.
void Fio::finishDma(KESI_FIO_DMA_STATUS_REG_u status) { poke(FIO_REG(DmaStatus), status.Data); }

// Flags accumulate but the block number is overwritten: a correction in sector 3 followed by a
// later failure in sector 6 leaves both flags set and EccRptBlock 6. A call with neither flag
// returns early, which keeps the earlier report intact.
void Fio::reportEcc(bool corrected, bool failed, uint32_t block) {
    if (!corrected && !failed) return;
    KESI_FIO_ECC_REPORT_REG_u r{peek(FIO_REG(EccRpt))};
    r.Bits.EccRptBlock = block;
    if (corrected) r.Bits.EccCorrected = 1;
    if (failed) r.Bits.EccFailed = 1;
    poke(FIO_REG(EccRpt), r.Data);
}

}  // namespace kesi::board
