// Flash DMA engine (KESI_FDMA_REG_s at KESI_FDMA_BASE_ADDR): channel 0 moves the main and
// spare bytes of a page transfer between DRAM and the FIFO port under two descriptors; the
// transfer itself runs in FlashUnit::startTransfer when the FIO starts it.
//
// Register behaviour:
// - Reset values: every register 0. Reserved bits read 0.
// - `Main.Ctrl` arms the channel: `Enable` with `DescMode` (0xC0000000) is the only use
//   modelled; the engine clears `Enable` when the transfer ends.
// - `MainDesc`, `SpareDesc` and `DsmCtrl` are plain storage.
// - At the end of a transfer `Main.Status` and `Spare.Status` hold `Count` (bytes moved by
//   that descriptor), `DmaDone`, `DescDmaDone` and `DescChainDone`, or the error bit of an
//   injected bus or memory error; the same word goes to the descriptor's report word
//   (`pStatus`). `IrqStatus.Channel0` is set then when the main descriptor asks for it
//   (`IrqOnDone`, or `IrqOnError` after an error).
// - The first write to `Main.Status` while `Channel0` is pending acknowledges the interrupt
//   and leaves the status for reading; any other write to a status register stores the
//   value (0 clears it). `IrqStatus` is read-only.
// - `Spare.Count`, `Spare.Src`, `Spare.Dest`, `Main.Src` and `Main.Dest` are not modelled.
//
// The FIFO port at KESI_FDMA_FIFO_ADDR (FlashDmaFifo) is no register block: it exists only
// for the engine's descriptors, and a CPU access to it is a model error.
#pragma once

#include "Device.h"
#include "KesiCSL_FDMA.h"
#include "models/FlashBlock.h"

namespace kesi::board {

class FlashDma : public FlashBlock {
public:
    FlashDma(Board& board, std::shared_ptr<FlashUnit> unit);

    KESI_DMA_CTRL_REG_u mainCtrl() const;
    uint32_t mainDesc() const;
    uint32_t spareDesc() const;
    KESI_DMA_DSM_CTRL_REG_u dsmCtrl() const;

    // Completion of a transfer: channel statuses, the interrupt when asked for, the channel disabled.
    void finish(KESI_DMA_MAIN_STATUS_REG_u mainStatus, KESI_DMA_SPARE_STATUS_REG_u spareStatus, bool interrupt);
};

class FlashDmaFifo : public Device {
public:
    explicit FlashDmaFifo(Board& board);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
};

}  // namespace kesi::board
