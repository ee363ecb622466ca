// The checks a flash transfer passes before it runs.
#include "models/FlashTransfer.h"

#include "Board.h"
#include "Hex.h"
#include "models/Fio.h"
#include "models/FlashDma.h"
#include "models/FlashUnit.h"
#include "models/I2s.h"
#include "models/NandController.h"

namespace kesi::board {

namespace {

// Gathers the flash blocks' registers and the two DRAM descriptors into one FlashTransfer, or
// returns a sentence naming the first disagreement. The checks run from mode and sector layout
// through ECC, the NAND control word and the descriptors to sizes and flash address, and later
// ones rely on values settled earlier, such as direction, slice and page count. No page data moves
// here and no register is written. After a failure the FlashTransfer is only partly filled.
// Injected faults are matched last, once the page range is known.
constexpr uint32_t kDescBytes = sizeof(KESI_DMA_DESC_s);

// The channel status bit an injected flash-DMA error sets (the spare status has the same
// bits), and whether it belongs to the spare channel; 0 for the FIO's own errors.
struct ChannelError {
    // A mask already in its status-word position, so it can be ORed straight into mainErrors or
    // spareErrors.
    uint32_t bit = 0;
    bool spare = false;
};
// Each Spare case sets `spare` and falls through to the Main case below it, which sets the shared
// bit: SpareBus gives BusError with spare true, MainBus gives BusError with spare false. A Spare
// case must therefore stay directly above its Main partner.
ChannelError channelError(DmaErrorKind kind) {
    KESI_DMA_MAIN_STATUS_REG_u s{};
    bool spare = false;
    switch (kind) {
        case DmaErrorKind::FioRead:
        // The zero mask changes nothing when the caller ORs it in; the caller records these two
        // kinds in their own flags instead.
        case DmaErrorKind::FioAddr: return {};
        case DmaErrorKind::SpareBus: spare = true; [[fallthrough]];
        case DmaErrorKind::MainBus: s.Bits.BusError = 1; break;
        case DmaErrorKind::SpareMem: spare = true; [[fallthrough]];
        case DmaErrorKind::MainMem: s.Bits.MemError = 1; break;
        case DmaErrorKind::SpareAddr: spare = true; [[fallthrough]];
        case DmaErrorKind::MainAddr: s.Bits.AddrError = 1; break;
        case DmaErrorKind::SpareDescAddr: spare = true; [[fallthrough]];
        case DmaErrorKind::MainDescAddr: s.Bits.DescAddrError = 1; break;
        case DmaErrorKind::SpareDescDma: spare = true; [[fallthrough]];
        case DmaErrorKind::MainDescDma: s.Bits.DescDmaError = 1; break;
        case DmaErrorKind::SpareDescMem: spare = true; [[fallthrough]];
        case DmaErrorKind::MainDescMem: s.Bits.DescMemError = 1; break;
    }
    return {s.Data, spare};
}

}  // namespace

bool covers(std::optional<uint32_t> block, std::optional<uint32_t> page, uint32_t row, const NandGeometry& g) {
    // A row counts pages from the start of the chip: with 64 pages per block, row 130 is block 2,
    // page 2. An absent block or page matches anything, so a fault with only a page hits that page
    // in each block, and one with neither hits every row.
    return (!block || *block == row / g.pagesPerBlock) && (!page || *page == row % g.pagesPerBlock);
}

// Names only the first page's position, so a transfer that crosses into the next block is still
// described by its starting block.
std::string FlashTransfer::what(const NandGeometry& g) const {
    return std::string(program ? "program" : "read") + " of " + std::to_string(pages) + " page(s) from block " +
           std::to_string(firstRow / g.pagesPerBlock) + " page " + std::to_string(firstRow % g.pagesPerBlock);
}

std::string unmodelledCtrlFields(KESI_NAND_CTRL_REG_u c) {
    std::string fields;
    auto add = [&](bool set, const char* name) {
        // The separator goes in front of each name but the first, so DataBusWidth and CopyEnable
        // together give "DataBusWidth, CopyEnable".
        if (set) fields += (fields.empty() ? "" : ", ") + std::string(name);
    };
    add(c.Bits.DataBusWidth, "DataBusWidth");
    add(c.Bits.ExternalBanks, "ExternalBanks");
    add(c.Bits.FlashDataBus, "FlashDataBus");
    add(c.Bits.EccGenEnable, "EccGenEnable");
    add(c.Bits.EccCheckEnable, "EccCheckEnable");
    add(c.Bits.CopyEnable, "CopyEnable");
    add(c.Bits.SpareAddr, "SpareAddr");
    return fields;
}

// Pass a fresh FlashTransfer: the error masks and flags are only added to, so a reused one would
// carry over faults from an earlier transfer.
std::string readTransfer(FlashUnit& unit, FlashTransfer& t) {
    Fio& fio = unit.fio();
    NandController& nand = unit.nand();
    FlashDma& fdma = unit.fdma();
    const NandGeometry& g = unit.chip().geometry();
    const uint64_t dram = unit.board().config().dramSize;
    // The sum is made in 64 bits. In 32 bits, address 0xFFFFFFF8 plus 16 would wrap to 8 and pass
    // as inside DRAM.
    auto inDram = [&](uint32_t address, uint64_t len) { return uint64_t{address} + len <= dram; };
    auto fail = [](const std::string& what) { return what; };  // the problem, in words

    t.fioCtrl = fio.ctrl();
    t.dmaCtrl = fio.dmaCtrl();
    t.nandCtrl = nand.ctrl();
    // ReadMem is seen from the DRAM side: reading memory means the data goes to the chip, a
    // program.
    t.program = t.dmaCtrl.Bits.ReadMem != 0;

    if (unit.i2s().holdsFlashDma())
        return fail("the I2S BitmuxMode24 (" + hex32(unit.i2s().bitmuxMode24().Data) +
                    ") still holds the flash DMA on the boot path (FdmaBurst or DmaBootSel set)");
    if (t.fioCtrl.Bits.RandomReadMode) return fail("the FIO is in random-read mode, which the board does not model");
    const KESI_DMA_CTRL_REG_u channel = fdma.mainCtrl();
    if (!channel.Bits.Enable || !channel.Bits.DescMode)
        return fail("the flash DMA channel is not armed in descriptor mode (Main.Ctrl " + hex32(channel.Data) + ")");

    // DSM layout: 512-byte sectors, each with its spare slice.
    const KESI_FIO_DSM_CTRL_REG_u dsm = fio.dsmCtrl();
    if (!dsm.Bits.DsmEnable)
        return fail("DSM mode is off (FIO DsmCtrl " + hex32(dsm.Data) +
                    "): only descriptor-mode transfers are modelled");
    // The whole words must match, so the layout checks below on the FIO's copy hold for the DMA
    // engine too.
    if (dsm.Data != fdma.dsmCtrl().Data)
        return fail("FIO DsmCtrl " + hex32(dsm.Data) + " and flash DMA DsmCtrl " + hex32(fdma.dsmCtrl().Data) +
                    " disagree");
    if (dsm.Bits.MainJumpSize != 9)
        return fail("DSM main jump of 2^" + std::to_string(dsm.Bits.MainJumpSize) +
                    " bytes; the sectors are 512 bytes");
    // The field is a power of two: a jump of 4 gives 16-byte slices, and with 4 sectors per page
    // that fits a 64-byte spare area exactly. Both a smaller and a larger total are refused.
    t.slice = 1u << dsm.Bits.SpareJumpSize;
    if (t.slice * g.sectorsPerPage() != g.spareBytes)
        return fail("DSM spare jump of " + std::to_string(t.slice) + " bytes per sector does not fit the chip's " +
                    std::to_string(g.spareBytes) + "-byte spare area");
    // SpareDouble has to be set for a 128-byte spare area and clear for other sizes; a mismatch
    // either way is an error.
    if ((nand.extCtrl().Bits.SpareDouble != 0) != (g.spareBytes == 128))
        return fail(std::string("ExtCtrl SpareDouble is ") + (nand.extCtrl().Bits.SpareDouble ? "set" : "clear") +
                    " for a chip with a " + std::to_string(g.spareBytes) + "-byte spare area");

    // ECC engine.
    if (t.fioCtrl.Bits.EccEnable != t.fioCtrl.Bits.BchEnable)
        return fail("FioCtrl " + hex32(t.fioCtrl.Data) +
                    " sets one of EccEnable and BchEnable without the other: an ECC engine the board does not model");
    // The two enables are known to be equal here, so BchEnable alone tells whether ECC runs.
    // Bch8Bits has no effect while it is off.
    t.bch = t.fioCtrl.Bits.BchEnable;
    t.bch8 = t.bch && t.fioCtrl.Bits.Bch8Bits;
    if (t.bch) {
        const std::size_t parity = unit.bch(t.bch8).parityBytes();
        // The protected spare bytes and the parity share one slice: with 6 protected bytes, a
        // 16-byte slice leaves room for at most 10 parity bytes.
        if (kBchSpareBytes + parity > t.slice)
            return fail(std::string(t.bch8 ? "8" : "6") + "-bit BCH needs " + std::to_string(kBchSpareBytes + parity) +
                        " spare bytes per sector; the DSM slice has " + std::to_string(t.slice));
    }

    // NAND control word.
    if (const std::string fields = unmodelledCtrlFields(t.nandCtrl); !fields.empty())
        return fail("NAND Ctrl " + hex32(t.nandCtrl.Data) + " sets fields the board does not model (" + fields + ")");
    if (!t.nandCtrl.Bits.SpareEnable)
        return fail("NAND Ctrl " + hex32(t.nandCtrl.Data) +
                    " has SpareEnable clear, but descriptor mode moves the spare area");
    // Applies to reads only; a program is accepted with SpareReadEnable clear.
    if (!t.program && !t.fioCtrl.Bits.SpareReadEnable)
        return fail("FioCtrl " + hex32(t.fioCtrl.Data) +
                    " has SpareReadEnable clear for a read with a spare descriptor");

    // Descriptors.
    const uint32_t descAddress[2] = {fdma.mainDesc(), fdma.spareDesc()};
    KESI_DMA_DESC_s* desc[2] = {&t.mainDesc, &t.spareDesc};
    const char* descName[2] = {"main", "spare"};
    for (int i = 0; i < 2; i++) {
        // The address is checked before dmaRead uses it, and the whole descriptor must fit, not
        // just its first byte.
        if (descAddress[i] % 8 != 0 || !inDram(descAddress[i], kDescBytes))
            return fail(std::string("the ") + descName[i] + " descriptor at " + hex32(descAddress[i]) +
                        " is not an 8-byte aligned DRAM address");
        unit.board().dmaRead(descAddress[i], desc[i], kDescBytes);
    }
    const KESI_DMA_DESC_CTRL_s mainCtrl = t.mainDesc.Ctrl;
    // Exactly one direction bit may be set. With both or neither, fromMemory and toMemory are both
    // false and the direction check below fails for reads and programs alike.
    const bool fromMemory = mainCtrl.Bits.ReadMem && !mainCtrl.Bits.WriteMem;
    const bool toMemory = mainCtrl.Bits.WriteMem && !mainCtrl.Bits.ReadMem;
    const std::string direction = t.program ? "a program (FIO ReadMem 1)" : "a read (FIO ReadMem 0)";
    if (mainCtrl.Bits.Reserved0 || mainCtrl.Bits.Reserved1)
        return fail("main descriptor control word " + hex32(mainCtrl.Data) + " sets reserved bits");
    if (t.program ? !fromMemory : !toMemory)
        return fail("main descriptor control word " + hex32(mainCtrl.Data) + " (ReadMem " +
                    std::to_string(mainCtrl.Bits.ReadMem) + ", WriteMem " + std::to_string(mainCtrl.Bits.WriteMem) +
                    ") disagrees with " + direction);
    if (!mainCtrl.Bits.NoBusAddrInc)
        return fail("main descriptor control word " + hex32(mainCtrl.Data) +
                    " increments the FIFO-side address (NoBusAddrInc clear); the FIFO port is one address");
    if (mainCtrl.Bits.BusDataSize != t.dmaCtrl.Bits.BusXfrSize)
        return fail("main descriptor BusDataSize " + std::to_string(mainCtrl.Bits.BusDataSize) +
                    " and FIO BusXfrSize " + std::to_string(t.dmaCtrl.Bits.BusXfrSize) + " disagree");
    const KESI_DMA_DESC_CTRL_s spareCtrl = t.spareDesc.Ctrl;
    // A spare descriptor with control word 0 follows the main descriptor's direction and bus sizes.
    if (spareCtrl.Data != 0 &&
        (spareCtrl.Bits.Reserved0 || spareCtrl.Bits.Reserved1 || spareCtrl.Bits.ReadMem != mainCtrl.Bits.ReadMem ||
         spareCtrl.Bits.WriteMem != mainCtrl.Bits.WriteMem))
        return fail("spare descriptor control word " + hex32(spareCtrl.Data) + " disagrees with " + direction);
    for (int i = 0; i < 2; i++) {
        const KESI_DMA_DESC_s& d = *desc[i];
        const std::string name = std::string(descName[i]) + " descriptor";
        if (d.pNextDesc != 0)
            return fail(name + " chains to " + hex32(d.pNextDesc) + "; descriptor chains are not modelled");
        // The FIFO is the destination of a program and the source of a read; the other address is
        // the DRAM buffer, kept in mainMem or spareMem.
        const uint32_t fifoSide = t.program ? d.pDestAddr : d.pSrcAddr;
        const uint32_t memory = t.program ? d.pSrcAddr : d.pDestAddr;
        if (fifoSide != KESI_FDMA_FIFO_ADDR)
            return fail(name + (t.program ? " destination " : " source ") + hex32(fifoSide) + " is not the FIFO port " +
                        hex32(KESI_FDMA_FIFO_ADDR));
        if (memory % 8 != 0) return fail(name + " buffer " + hex32(memory) + " is not 8-byte aligned");
        if (!inDram(memory, d.DataSize))
            return fail(name + " buffer " + hex32(memory) + " with " + std::to_string(d.DataSize) +
                        " bytes is not inside DRAM");
        // A pStatus of 0 skips the check; any other value must be word-aligned with all four bytes
        // inside DRAM.
        if (d.pStatus != 0 && (d.pStatus % 4 != 0 || !inDram(d.pStatus, 4)))
            return fail(name + " report word " + hex32(d.pStatus) + " is not an aligned DRAM word");
        (i == 0 ? t.mainMem : t.spareMem) = memory;
    }

    // Sizes.
    const uint64_t total = uint64_t{t.mainDesc.DataSize} + t.spareDesc.DataSize;
    if (total != t.dmaCtrl.Bits.TxByteCount)
        return fail("descriptors carry " + std::to_string(t.mainDesc.DataSize) + " + " +
                    std::to_string(t.spareDesc.DataSize) + " bytes but FIO TxByteCount is " +
                    std::to_string(t.dmaCtrl.Bits.TxByteCount));
    // Zero needs its own test because it passes the remainder check; without it a transfer of no
    // pages would go on.
    if (t.mainDesc.DataSize == 0 || t.mainDesc.DataSize % g.mainBytes != 0)
        return fail("main descriptor carries " + std::to_string(t.mainDesc.DataSize) + " bytes, not whole " +
                    std::to_string(g.mainBytes) + "-byte pages");
    // With 2048-byte pages and 64 spare bytes, a main size of 4096 gives 2 pages, so the spare
    // descriptor must carry 128 bytes and TxByteCount must be 4224.
    t.pages = t.mainDesc.DataSize / g.mainBytes;
    if (t.spareDesc.DataSize != t.pages * g.spareBytes)
        return fail("spare descriptor carries " + std::to_string(t.spareDesc.DataSize) + " bytes; " +
                    std::to_string(t.pages) + " page(s) have " + std::to_string(t.pages * g.spareBytes));

    // Flash address.
    const uint64_t address = (uint64_t{t.nandCtrl.Bits.AddressHi} << 32) | fio.dmaAddr();
    if (address % g.mainBytes != 0)
        return fail("flash address " + hex32(fio.dmaAddr()) + " is not at the start of a page");
    const uint64_t row = address / g.mainBytes;
    // The row stays 64 bits wide until this check has bounded it by the chip's page count; only
    // then is it narrowed into firstRow. A transfer that ends exactly on the last page is
    // accepted.
    if (row + t.pages > g.totalPages())
        return fail(std::to_string(t.pages) + " page(s) from page address " + std::to_string(row) +
                    " run past the chip (" + std::to_string(g.totalPages()) + " pages)");
    t.firstRow = static_cast<uint32_t>(row);

    for (const DmaError& e : unit.faults().dmaErrors) {
        bool hit = false;
        // One covered page is enough to mark the whole transfer, and a fault covering several of
        // its pages still counts once.
        for (uint32_t r = t.firstRow; r < t.firstRow + t.pages; r++) hit = hit || covers(e.block, e.page, r, g);
        if (!hit) continue;
        const ChannelError c = channelError(e.kind);
        (c.spare ? t.spareErrors : t.mainErrors) |= c.bit;
        t.fioReadError = t.fioReadError || e.kind == DmaErrorKind::FioRead;
        t.fioAddrError = t.fioAddrError || e.kind == DmaErrorKind::FioAddr;
    }
    return "";
}

}  // namespace kesi::board
