// The flash DMA engine's register map, and its FIFO port.
#include "models/FlashDma.h"

#include "Board.h"
#include "Hex.h"
#include "models/FlashUnit.h"

namespace kesi::board {

// Holds the flash DMA channel's registers and applies the end of a transfer to them. Firmware
// stores descriptor addresses and arms Main.Ctrl here, but nothing moves until the FIO starts the
// transfer, at which point readTransfer reads the setup through the getters. finish then posts the
// statuses, raises the interrupt if asked and disarms the channel. The separate FIFO device
// answers CPU accesses with a model error.
#define FDMA_REG(Name) BOARD_REG_OFFSET(KESI_FDMA_REG_s, Name)

FlashDma::FlashDma(Board& board, std::shared_ptr<FlashUnit> flashUnit)
    : FlashBlock(board, "FDMA", KESI_FDMA_BASE_ADDR, sizeof(KESI_FDMA_REG_s), std::move(flashUnit)) {
    // readTransfer takes counts and addresses from the descriptors in DRAM, so these direct
    // registers play no part in a transfer.
    define({.offset = FDMA_REG(Spare.Count), .name = "Spare.Count", .access = Register::Unmodelled});
    define({.offset = FDMA_REG(Spare.Src), .name = "Spare.Src", .access = Register::Unmodelled});
    define({.offset = FDMA_REG(Spare.Dest), .name = "Spare.Dest", .access = Register::Unmodelled});
    define({
        .offset = FDMA_REG(Spare.Status),
        .name = "Spare.Status",
        .reserved = bitsOf<KESI_DMA_SPARE_STATUS_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
        .read =
            [this] {
                unit().pollDma("FDMA Spare.Status");
                return peek(FDMA_REG(Spare.Status));
            },
    });
    define({.offset = FDMA_REG(SpareDesc), .name = "SpareDesc"});
    define({.offset = FDMA_REG(Main.Ctrl), .name = "Main.Ctrl"});
    define({.offset = FDMA_REG(Main.Src), .name = "Main.Src", .access = Register::Unmodelled});
    define({.offset = FDMA_REG(Main.Dest), .name = "Main.Dest", .access = Register::Unmodelled});
    define({
        .offset = FDMA_REG(Main.Status),
        .name = "Main.Status",
        .access = Register::Handler,
        .read =
            [this] {
                // The poll comes first so that the peek returns the word as the poll leaves it.
                unit().pollDma("FDMA Main.Status");
                return peek(FDMA_REG(Main.Status));
            },
        .write =
            [this](uint32_t, uint32_t value) {
                KESI_DMA_IRQ_STATUS_REG_u irq{peek(FDMA_REG(IrqStatus))};
                // With Channel0 pending, a first write of 0 clears only Channel0 and the status
                // still reads as before; a second write of 0 then clears the status. The value of
                // the acknowledging write is dropped.
                if (irq.Bits.Channel0) {
                    irq.Bits.Channel0 = 0;
                    poke(FDMA_REG(IrqStatus), irq.Data);
                } else {
                    poke(FDMA_REG(Main.Status), value);
                }
            },
    });
    define({.offset = FDMA_REG(MainDesc), .name = "MainDesc"});
    define({
        .offset = FDMA_REG(DsmCtrl),
        .name = "DsmCtrl",
        .reserved = bitsOf<KESI_DMA_DSM_CTRL_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
    });
    // Read-only for the CPU: Channel0 goes down through a write to Main.Status, not through this
    // register.
    define({
        .offset = FDMA_REG(IrqStatus),
        .name = "IrqStatus",
        .access = Register::ReadOnly,
        .reserved = bitsOf<KESI_DMA_IRQ_STATUS_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
        .read =
            [this] {
                unit().pollDma("FDMA IrqStatus");
                return peek(FDMA_REG(IrqStatus));
            },
    });
}

KESI_DMA_CTRL_REG_u FlashDma::mainCtrl() const { return {peek(FDMA_REG(Main.Ctrl))}; }
uint32_t FlashDma::mainDesc() const { return peek(FDMA_REG(MainDesc)); }
uint32_t FlashDma::spareDesc() const { return peek(FDMA_REG(SpareDesc)); }
KESI_DMA_DSM_CTRL_REG_u FlashDma::dsmCtrl() const { return {peek(FDMA_REG(DsmCtrl))}; }

// Overwrites both statuses but only ever raises the interrupt: with `interrupt` false, a Channel0
// still pending from an earlier transfer stays pending.
void FlashDma::finish(KESI_DMA_MAIN_STATUS_REG_u mainStatus, KESI_DMA_SPARE_STATUS_REG_u spareStatus, bool interrupt) {
    poke(FDMA_REG(Main.Status), mainStatus.Data);
    poke(FDMA_REG(Spare.Status), spareStatus.Data);
    if (interrupt) {
        KESI_DMA_IRQ_STATUS_REG_u irq{peek(FDMA_REG(IrqStatus))};
        irq.Bits.Channel0 = 1;
        poke(FDMA_REG(IrqStatus), irq.Data);
    }
    // Clears Enable alone and keeps the other control bits, such as DescMode. Main.Ctrl must be
    // written with Enable again before the next transfer, or readTransfer reports the channel as
    // not armed.
    KESI_DMA_CTRL_REG_u ctrl = mainCtrl();
    ctrl.Bits.Enable = 0;
    poke(FDMA_REG(Main.Ctrl), ctrl.Data);
}

// The device spans 0x1000 bytes, yet readTransfer accepts only its base address as the FIFO side
// of a descriptor.
FlashDmaFifo::FlashDmaFifo(Board& board) : Device(board, "FDMA_FIFO", KESI_FDMA_FIFO_ADDR, 0x1000) {}

uint32_t FlashDmaFifo::read(uint32_t offset, unsigned size) {
    board().modelError(name() + ": CPU read of " + std::to_string(size) + " bytes at offset " + hex32(offset) +
                       "; the FIFO port serves only the flash DMA engine");
    return 0;
}

void FlashDmaFifo::write(uint32_t offset, unsigned size, uint32_t value) {
    board().modelError(name() + ": CPU write of " + hex32(value) + " (" + std::to_string(size) + " bytes) at offset " +
                       hex32(offset) + "; the FIFO port serves only the flash DMA engine");
}

}  // namespace kesi::board
