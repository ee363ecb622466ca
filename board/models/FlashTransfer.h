// A page transfer between the flash DMA engine and the chip as the flash blocks' registers
// and its two descriptors in DRAM describe it, and the checks that every piece agrees with
// the others and with the chip before the flash unit runs it (FlashUnit::startTransfer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Bch.h"
#include "KesiCSL_FDMA.h"
#include "KesiCSL_FIO.h"
#include "KesiCSL_NAND.h"
#include "NandChip.h"

namespace kesi::board {

class FlashUnit;

// BCH protects a sector's 512 main bytes and the first bytes of its spare slice (0-5); the
// parity follows them in the slice.
inline constexpr size_t kBchSpareBytes = Bch::kSectorDataBytes - kNandSectorBytes;

struct FlashTransfer {
    bool program = false;
    KESI_FIO_CTRL_REG_u fioCtrl{};
    KESI_FIO_DMA_CTRL_REG_u dmaCtrl{};
    KESI_NAND_CTRL_REG_u nandCtrl{};
    KESI_DMA_DESC_s mainDesc{};
    KESI_DMA_DESC_s spareDesc{};
    uint32_t mainMem = 0;  // DRAM side of each descriptor
    uint32_t spareMem = 0;
    uint32_t firstRow = 0;
    uint32_t pages = 0;
    uint32_t slice = 16;  // spare bytes per sector
    bool bch = false;
    bool bch8 = false;
    // Injected DMA-path errors: the FIO's, and the error bits of each channel's status.
    bool fioReadError = false, fioAddrError = false;
    uint32_t mainErrors = 0, spareErrors = 0;

    bool anyError() const { return fioReadError || fioAddrError || mainErrors || spareErrors; }
    // "read of 2 page(s) from block 5 page 0"
    std::string what(const NandGeometry& g) const;
};

// Whether a block-and-page fault covers the page at `row`.
bool covers(std::optional<uint32_t> block, std::optional<uint32_t> page, uint32_t row, const NandGeometry& g);

// The NAND control-word fields set in `c` whose behaviour the board does not model (they
// must stay 0 for erases and transfers), by name; "" when there are none.
std::string unmodelledCtrlFields(KESI_NAND_CTRL_REG_u c);

// Reads the transfer that a write of the FIO's DmaCtrl with DmaEnable starts: the flash
// blocks' registers and, through the DMA path, both descriptors. Checks them against each
// other and against the chip, and marks the faults of the DMA path that cover its pages.
// Returns what disagrees, in words, or "" with `t` filled in.
std::string readTransfer(FlashUnit& unit, FlashTransfer& t);

}  // namespace kesi::board
