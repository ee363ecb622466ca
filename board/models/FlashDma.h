// Flash DMA engine (KESI_FDMA_REG_s at 0xE0012000): channel 0 moves the main and spare bytes
// of a page transfer between DRAM and the FIFO port under two descriptors; the transfer
// itself runs in FlashUnit::startTransfer when the FIO starts it.
//
// Register behaviour:
// - Reset values: every register 0.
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
// The FIFO port at 0xE0000000 (FlashDmaFifo) exists only for the engine's descriptors; a
// CPU access to it is a model error.
#pragma once

#include <memory>

#include "Device.h"
#include "KesiCSL_FDMA.h"

namespace kesi::board {

class FlashUnit;

class FlashDma : public Device {
public:
    FlashDma(Board& board, std::shared_ptr<FlashUnit> unit);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    std::string regName(uint32_t offset) const override;

    void reset();

    KESI_DMA_CTRL_REG_u mainCtrl() const { return {mainCtrl_}; }
    uint32_t mainDesc() const { return mainDesc_; }
    uint32_t spareDesc() const { return spareDesc_; }
    KESI_DMA_DSM_CTRL_REG_u dsmCtrl() const { return {dsmCtrl_}; }

    // Completion of a transfer: channel statuses, the interrupt when asked for, the channel disabled.
    void finish(uint32_t mainStatus, uint32_t spareStatus, bool interrupt);

private:
    std::shared_ptr<FlashUnit> unit_;
    uint32_t mainCtrl_ = 0;
    uint32_t mainStatus_ = 0;
    uint32_t mainDesc_ = 0;
    uint32_t spareStatus_ = 0;
    uint32_t spareDesc_ = 0;
    uint32_t dsmCtrl_ = 0;
    bool irqPending_ = false;
};

class FlashDmaFifo : public Device {
public:
    FlashDmaFifo(Board& board, std::shared_ptr<FlashUnit> unit);
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;

private:
    std::shared_ptr<FlashUnit> unit_;
};

}  // namespace kesi::board
