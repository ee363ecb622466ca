#include "models/FlashUnit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Board.h"
#include "Hex.h"
#include "KesiCSL_RCT.h"
#include "models/Fio.h"
#include "models/FlashDma.h"
#include "models/I2s.h"
#include "models/NandController.h"

namespace kesi::board {

namespace {

constexpr std::size_t kBchSpareBytes = Bch::kSectorDataBytes - kNandSectorBytes;  // slice bytes 0-5 are protected
constexpr std::uint32_t kDescBytes = sizeof(KESI_DMA_DESC_s);

// The channel status bit an injected flash-DMA error sets (the spare status has the same
// bits), and whether it belongs to the spare channel; 0 for the FIO's own errors.
struct ChannelError {
    std::uint32_t bit = 0;
    bool spare = false;
};
ChannelError channelError(DmaErrorKind kind) {
    KESI_DMA_MAIN_STATUS_REG_u s{};
    bool spare = false;
    switch (kind) {
        case DmaErrorKind::FioRead:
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

// Whether a block-and-page fault covers a page of a transfer.
bool covers(std::optional<std::uint32_t> block, std::optional<std::uint32_t> page, std::uint32_t row,
            const NandGeometry& g) {
    return (!block || *block == row / g.pagesPerBlock) && (!page || *page == row % g.pagesPerBlock);
}

std::string blockPage(std::uint32_t row, const NandGeometry& g) {
    return "block " + std::to_string(row / g.pagesPerBlock) + " page " + std::to_string(row % g.pagesPerBlock);
}

}  // namespace

struct FlashUnit::Transfer {
    bool program = false;
    KESI_FIO_CTRL_REG_u fioCtrl{};
    KESI_FIO_DMA_CTRL_REG_u dmaCtrl{};
    KESI_NAND_CTRL_REG_u nandCtrl{};
    KESI_DMA_DESC_s mainDesc{};
    KESI_DMA_DESC_s spareDesc{};
    std::uint32_t mainMem = 0;   // DRAM side of each descriptor
    std::uint32_t spareMem = 0;
    std::uint32_t firstRow = 0;
    std::uint32_t pages = 0;
    std::uint32_t slice = 16;    // spare bytes per sector
    bool bch = false;
    bool bch8 = false;
    // Injected DMA-path errors: the FIO's, and the error bits of each channel's status.
    bool fioReadError = false, fioAddrError = false;
    std::uint32_t mainErrors = 0, spareErrors = 0;

    bool anyError() const { return fioReadError || fioAddrError || mainErrors || spareErrors; }
    std::string what(const NandGeometry& g) const {
        return std::string(program ? "program" : "read") + " of " + std::to_string(pages) + " page(s) from " +
               blockPage(firstRow, g);
    }
};

FlashUnit::FlashUnit(Board& board, NandConfig chipConfig, NandFaults faults)
    : board_(board), chipConfig_(std::move(chipConfig)), faults_(std::move(faults)) {}

FlashUnit::~FlashUnit() = default;

std::shared_ptr<FlashUnit> FlashUnit::install(Board& board, NandConfig chipConfig, NandFaults faults) {
    auto unit = std::make_shared<FlashUnit>(board, std::move(chipConfig), std::move(faults));
    auto nand = std::make_unique<NandController>(board, unit);
    auto fio = std::make_unique<Fio>(board, unit);
    auto fdma = std::make_unique<FlashDma>(board, unit);
    auto i2s = std::make_unique<I2s>(board);
    unit->nand_ = nand.get();
    unit->fio_ = fio.get();
    unit->fdma_ = fdma.get();
    unit->i2s_ = i2s.get();
    board.addDevice(std::make_unique<FlashDmaFifo>(board));
    board.addDevice(std::move(fio));
    board.addDevice(std::move(nand));
    board.addDevice(std::move(fdma));
    board.addDevice(std::move(i2s));
    board.wires().flashSoftReset.push_back([u = unit.get()](std::uint32_t bits) { u->softReset(bits); });
    return unit;
}

NandChip& FlashUnit::chip() {
    if (!chip_) {
        chip_ = std::make_unique<NandChip>(chipConfig_, faults_);
        chip_->connectWriteProtectPin([b = &board_] { return b->wires().nandWriteProtectPin(); });
        applyWriteProtect();
    }
    return *chip_;
}

NandCounters FlashUnit::counters() const { return chip_ ? chip_->counters() : NandCounters{}; }

void FlashUnit::applyWriteProtect() {
    if (chip_ && nand_) chip_->setWriteProtectReleased(nand_->ctrl().Bits.WriteProtect == 0);
}

void FlashUnit::error(const std::string& what) { board_.modelError(what); }

void FlashBlock::beforeAccess(bool write) {
    unit().settle();
    if (write) unit().noteWrite();
}

std::uint64_t FlashUnit::nowPs() { return board_.clock().nowPs(); }

NandBusTiming FlashUnit::busTiming() {
    return NandBusTiming(NandBusCycles::fromRegisters(nand_->timing()), board_.wires().nandClockHz());
}

std::uint64_t FlashUnit::onBus(std::uint64_t phasePs, std::uint64_t chipNs) {
    chip().counters().busPs += phasePs - chipNs * 1000;
    return phasePs;
}

void FlashUnit::checkClock() {
    if (board_.wires().nandClockHz() == 0) error("NAND: the NAND clock is 0 Hz, so the controller cannot run");
}

// ---- completions ---------------------------------------------------------------------------

void FlashUnit::schedule(Completion& c, std::optional<std::uint64_t> atPs, std::string what,
                         std::function<void()> apply) {
    c.pending = true;
    c.atPs = atPs;
    c.what = std::move(what);
    c.apply = std::move(apply);
    stuckPolls_ = 0;
}

void FlashUnit::settle() {
    const std::uint64_t now = nowPs();
    for (Completion* c : {&dma_, &command_}) {
        if (c->pending && c->atPs && *c->atPs <= now) {
            c->pending = false;
            std::function<void()> apply = std::move(c->apply);
            c->apply = nullptr;
            if (apply) apply();
        }
    }
}

void FlashUnit::poll(Completion& c, const char* reg) {
    if (!c.pending) return;
    if (c.atPs) {
        board_.clock().advanceToPs(*c.atPs);
        settle();
        return;
    }
    if (++stuckPolls_ >= 2)
        board_.stopRun(Exit::Hang, "the " + c.what + " never ends (the NAND chip stays busy) and " + reg +
                                       " is polled for it");
}

void FlashUnit::pollCommand(const char* reg) { poll(command_, reg); }
void FlashUnit::pollDma(const char* reg) { poll(dma_, reg); }

void FlashUnit::cancelAll() {
    command_ = {};
    dma_ = {};
    stuckPolls_ = 0;
}

void FlashUnit::softReset(std::uint32_t bits) {
    KESI_PLL_SOFT_RESET1_REG_u r{bits};
    if (r.Bits.FlashReset || r.Bits.FioReset1) cancelAll();
    // FlashReset resets the NAND controller and the flash DMA engine, FioReset1 the FIO
    // block; CfReset belongs to a CF controller this board does not have.
    if (r.Bits.FlashReset) {
        nand_->reset();
        fdma_->reset();
    }
    if (r.Bits.FioReset1) fio_->reset();
}

// ---- NAND commands -------------------------------------------------------------------------

namespace {

// Control-word fields whose behaviour the board does not model must stay 0 for erases and transfers.
std::string unmodelledCtrlFields(KESI_NAND_CTRL_REG_u c) {
    std::string fields;
    auto add = [&](bool set, const char* name) {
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

}  // namespace

void FlashUnit::startCommand(std::uint32_t word) {
    const std::uint32_t code = word & 0xFu;
    if (code == KESI_NAND_CMD_RESET) {
        reset();
        return;
    }
    if (command_.pending || dma_.pending) {
        error("NAND: command word " + hex32(word) + " written while the " +
              (command_.pending ? command_.what : dma_.what) + " is still in flight");
        return;
    }
    if (code == KESI_NAND_CMD_READ_ID) {
        readId();
    } else if (code == KESI_NAND_CMD_ERASE) {
        erase(word);
    } else {
        error("NAND: command code " + std::to_string(code) + " in " + hex32(word) +
              " is not modelled (reset 2, erase 9 and read ID 0xA are)");
    }
}

void FlashUnit::reset() {
    cancelAll();
    checkClock();
    const NandBusy busy = chip().reset();
    std::optional<std::uint64_t> end;
    if (busy) end = nowPs() + onBus(busTiming().resetPs(*busy), *busy);
    schedule(command_, end, "NAND reset", [this] { nand_->commandDone(); });
}

void FlashUnit::readId() {
    checkClock();
    const unsigned bytes = nand_->extCtrl().Bits.ReadIDFive ? 5 : nand_->ctrl().Bits.ReadIDFour ? 4 : 2;
    const NandId id = chip().readId();
    KESI_NAND_ID_REG_u word{};
    word.Bits.MakerID = id[0];
    word.Bits.DeviceID = id[1];
    if (bytes >= 4) {
        word.Bits.ID3 = id[2];
        word.Bits.ID4 = id[3];
    }
    KESI_NAND_EXT_ID_REG_u id5{};
    if (bytes == 5) id5.Bits.ID5 = id[4];
    schedule(command_, nowPs() + onBus(busTiming().readIdPs(bytes), 0), "NAND read ID", [this, word, id5] {
        nand_->latchId(word, id5);
        nand_->commandDone();
    });
}

void FlashUnit::erase(std::uint32_t word) {
    const KESI_NAND_CTRL_REG_u ctrl = nand_->ctrl();
    if (const std::string fields = unmodelledCtrlFields(ctrl); !fields.empty()) {
        error("NAND: erase with Ctrl " + hex32(ctrl.Data) + ": fields the board does not model are set (" + fields + ")");
        return;
    }
    checkClock();
    const std::uint32_t address = word & ~0xFu;
    if ((fio_->dmaAddr() & ~0xFu) != address) {
        error("NAND: erase at " + hex32(address) + " but the FIO DmaAddr holds " + hex32(fio_->dmaAddr()));
        return;
    }
    const NandGeometry& g = chip().geometry();
    const std::uint64_t byteAddress = (std::uint64_t{ctrl.Bits.AddressHi} << 32) | address;
    const std::uint64_t row = byteAddress / g.mainBytes;
    if (row >= g.totalPages()) {
        error("NAND: erase at flash address 0x" + hex32(static_cast<std::uint32_t>(byteAddress >> 32)).substr(2) +
              hex32(static_cast<std::uint32_t>(byteAddress)).substr(2) + " is past the chip (" +
              std::to_string(g.blocks) + " blocks)");
        return;
    }
    // The erase takes the row address only: column bits of the address are ignored, page bits
    // select nothing (the block is erased whole), as on a real chip.
    const std::uint32_t block = static_cast<std::uint32_t>(row) / g.pagesPerBlock;
    const NandBusy busy = chip().erase(block);
    const bool latch = ctrl.Bits.WriteStatusUpdate;
    const std::uint8_t status = chip().status();
    std::optional<std::uint64_t> end;
    if (busy) end = nowPs() + onBus(busTiming().erasePs(ctrl.Bits.PageAddrThree ? 3 : 2, *busy, latch), *busy);
    schedule(command_, end, "erase of block " + std::to_string(block), [this, latch, status] {
        if (latch) nand_->latchStatus(status);
        nand_->commandDone();
    });
}

// ---- page transfers ------------------------------------------------------------------------

bool FlashUnit::prepareTransfer(Transfer& t) {
    const NandGeometry& g = chip().geometry();
    const std::uint64_t dram = board_.config().dramSize;
    auto inDram = [&](std::uint32_t address, std::uint64_t len) { return std::uint64_t{address} + len <= dram; };
    auto fail = [&](const std::string& what) {
        error("flash transfer: " + what);
        return false;
    };

    t.fioCtrl = fio_->ctrl();
    t.dmaCtrl = fio_->dmaCtrl();
    t.nandCtrl = nand_->ctrl();
    t.program = t.dmaCtrl.Bits.ReadMem != 0;

    if (command_.pending || dma_.pending)
        return fail("FIO DmaCtrl " + hex32(t.dmaCtrl.Data) + " written while the " +
                    (dma_.pending ? dma_.what : command_.what) + " is still in flight");
    if (i2s_->holdsFlashDma())
        return fail("the I2S BitmuxMode24 (" + hex32(i2s_->bitmuxMode24().Data) +
                    ") still holds the flash DMA on the boot path (FdmaBurst or DmaBootSel set)");
    if (t.fioCtrl.Bits.RandomReadMode) return fail("the FIO is in random-read mode, which the board does not model");
    const KESI_DMA_CTRL_REG_u channel = fdma_->mainCtrl();
    if (!channel.Bits.Enable || !channel.Bits.DescMode)
        return fail("the flash DMA channel is not armed in descriptor mode (Main.Ctrl " + hex32(channel.Data) + ")");

    // DSM layout: 512-byte sectors, each with its spare slice.
    const KESI_FIO_DSM_CTRL_REG_u dsm = fio_->dsmCtrl();
    if (!dsm.Bits.DsmEnable)
        return fail("DSM mode is off (FIO DsmCtrl " + hex32(dsm.Data) + "): only descriptor-mode transfers are modelled");
    if (dsm.Data != fdma_->dsmCtrl().Data)
        return fail("FIO DsmCtrl " + hex32(dsm.Data) + " and flash DMA DsmCtrl " + hex32(fdma_->dsmCtrl().Data) +
                    " disagree");
    if (dsm.Bits.MainJumpSize != 9)
        return fail("DSM main jump of 2^" + std::to_string(dsm.Bits.MainJumpSize) + " bytes; the sectors are 512 bytes");
    t.slice = 1u << dsm.Bits.SpareJumpSize;
    if (t.slice * g.sectorsPerPage() != g.spareBytes)
        return fail("DSM spare jump of " + std::to_string(t.slice) + " bytes per sector does not fit the chip's " +
                    std::to_string(g.spareBytes) + "-byte spare area");
    if ((nand_->extCtrl().Bits.SpareDouble != 0) != (g.spareBytes == 128))
        return fail(std::string("ExtCtrl SpareDouble is ") + (nand_->extCtrl().Bits.SpareDouble ? "set" : "clear") +
                    " for a chip with a " + std::to_string(g.spareBytes) + "-byte spare area");

    // ECC engine.
    if (t.fioCtrl.Bits.EccEnable != t.fioCtrl.Bits.BchEnable)
        return fail("FioCtrl " + hex32(t.fioCtrl.Data) +
                    " sets one of EccEnable and BchEnable without the other: an ECC engine the board does not model");
    t.bch = t.fioCtrl.Bits.BchEnable;
    t.bch8 = t.bch && t.fioCtrl.Bits.Bch8Bits;
    if (t.bch) {
        const std::size_t parity = (t.bch8 ? bch8_ : bch6_).parityBytes();
        if (kBchSpareBytes + parity > t.slice)
            return fail(std::string(t.bch8 ? "8" : "6") + "-bit BCH needs " + std::to_string(kBchSpareBytes + parity) +
                        " spare bytes per sector; the DSM slice has " + std::to_string(t.slice));
    }

    // NAND control word.
    if (const std::string fields = unmodelledCtrlFields(t.nandCtrl); !fields.empty())
        return fail("NAND Ctrl " + hex32(t.nandCtrl.Data) + " sets fields the board does not model (" + fields + ")");
    if (!t.nandCtrl.Bits.SpareEnable)
        return fail("NAND Ctrl " + hex32(t.nandCtrl.Data) + " has SpareEnable clear, but descriptor mode moves the spare area");
    if (!t.program && !t.fioCtrl.Bits.SpareReadEnable)
        return fail("FioCtrl " + hex32(t.fioCtrl.Data) + " has SpareReadEnable clear for a read with a spare descriptor");

    // Descriptors.
    const std::uint32_t descAddress[2] = {fdma_->mainDesc(), fdma_->spareDesc()};
    KESI_DMA_DESC_s* desc[2] = {&t.mainDesc, &t.spareDesc};
    const char* descName[2] = {"main", "spare"};
    for (int i = 0; i < 2; i++) {
        if (descAddress[i] % 8 != 0 || !inDram(descAddress[i], kDescBytes))
            return fail(std::string("the ") + descName[i] + " descriptor at " + hex32(descAddress[i]) +
                        " is not an 8-byte aligned DRAM address");
        board_.dmaRead(descAddress[i], desc[i], kDescBytes);
    }
    const KESI_DMA_DESC_CTRL_s mainCtrl = t.mainDesc.Ctrl;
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
        if (d.pNextDesc != 0) return fail(name + " chains to " + hex32(d.pNextDesc) + "; descriptor chains are not modelled");
        const std::uint32_t fifoSide = t.program ? d.pDestAddr : d.pSrcAddr;
        const std::uint32_t memory = t.program ? d.pSrcAddr : d.pDestAddr;
        if (fifoSide != KESI_FDMA_FIFO_ADDR)
            return fail(name + (t.program ? " destination " : " source ") + hex32(fifoSide) +
                        " is not the FIFO port " + hex32(KESI_FDMA_FIFO_ADDR));
        if (memory % 8 != 0) return fail(name + " buffer " + hex32(memory) + " is not 8-byte aligned");
        if (!inDram(memory, d.DataSize))
            return fail(name + " buffer " + hex32(memory) + " with " + std::to_string(d.DataSize) +
                        " bytes is not inside DRAM");
        if (d.pStatus != 0 && (d.pStatus % 4 != 0 || !inDram(d.pStatus, 4)))
            return fail(name + " report word " + hex32(d.pStatus) + " is not an aligned DRAM word");
        (i == 0 ? t.mainMem : t.spareMem) = memory;
    }

    // Sizes.
    const std::uint64_t total = std::uint64_t{t.mainDesc.DataSize} + t.spareDesc.DataSize;
    if (total != t.dmaCtrl.Bits.TxByteCount)
        return fail("descriptors carry " + std::to_string(t.mainDesc.DataSize) + " + " +
                    std::to_string(t.spareDesc.DataSize) + " bytes but FIO TxByteCount is " +
                    std::to_string(t.dmaCtrl.Bits.TxByteCount));
    if (t.mainDesc.DataSize == 0 || t.mainDesc.DataSize % g.mainBytes != 0)
        return fail("main descriptor carries " + std::to_string(t.mainDesc.DataSize) + " bytes, not whole " +
                    std::to_string(g.mainBytes) + "-byte pages");
    t.pages = t.mainDesc.DataSize / g.mainBytes;
    if (t.spareDesc.DataSize != t.pages * g.spareBytes)
        return fail("spare descriptor carries " + std::to_string(t.spareDesc.DataSize) + " bytes; " +
                    std::to_string(t.pages) + " page(s) have " + std::to_string(t.pages * g.spareBytes));

    // Flash address.
    const std::uint64_t address = (std::uint64_t{t.nandCtrl.Bits.AddressHi} << 32) | fio_->dmaAddr();
    if (address % g.mainBytes != 0)
        return fail("flash address " + hex32(fio_->dmaAddr()) + " is not at the start of a page");
    const std::uint64_t row = address / g.mainBytes;
    if (row + t.pages > g.totalPages())
        return fail(std::to_string(t.pages) + " page(s) from page address " + std::to_string(row) + " run past the chip (" +
                    std::to_string(g.totalPages()) + " pages)");
    t.firstRow = static_cast<std::uint32_t>(row);
    checkClock();

    for (const DmaError& e : faults_.dmaErrors) {
        bool hit = false;
        for (std::uint32_t r = t.firstRow; r < t.firstRow + t.pages; r++) hit = hit || covers(e.block, e.page, r, g);
        if (!hit) continue;
        const ChannelError c = channelError(e.kind);
        (c.spare ? t.spareErrors : t.mainErrors) |= c.bit;
        t.fioReadError = t.fioReadError || e.kind == DmaErrorKind::FioRead;
        t.fioAddrError = t.fioAddrError || e.kind == DmaErrorKind::FioAddr;
    }
    return true;
}

void FlashUnit::startTransfer() {
    Transfer t;
    if (!prepareTransfer(t)) return;
    if (t.program) {
        runProgram(t);
    } else {
        runRead(t);
    }
}

void FlashUnit::runProgram(Transfer& t) {
    NandChip& c = chip();
    const NandGeometry& g = c.geometry();
    const bool moves = !t.anyError();
    std::vector<std::uint8_t> main(t.mainDesc.DataSize), spare(t.spareDesc.DataSize);
    if (moves) {
        board_.dmaRead(t.mainMem, main.data(), main.size());
        board_.dmaRead(t.spareMem, spare.data(), spare.size());
    }
    const Bch& bch = t.bch8 ? bch8_ : bch6_;
    const NandBusTiming timing = busTiming();
    const unsigned addressCycles = (t.nandCtrl.Bits.ColumnAddrTwo ? 2 : 1) + (t.nandCtrl.Bits.PageAddrThree ? 3 : 2);
    const bool readStatus = t.nandCtrl.Bits.WriteStatusUpdate;
    std::uint64_t at = nowPs();
    std::optional<std::uint64_t> dmaEnd;
    bool stuck = false;
    bool failed = false;
    std::optional<std::uint32_t> eccFailedSector;  // first sector of the first page of a program ECC fault
    std::vector<std::uint8_t> page(g.pageBytes());
    std::vector<std::uint8_t> data(Bch::kSectorDataBytes);
    for (std::uint32_t p = 0; p < t.pages; p++) {
        at += onBus(timing.programDataPs(addressCycles, g.pageBytes()), 0);
        if (p + 1 == t.pages) dmaEnd = at;
        if (!moves) continue;
        if (t.bch && !eccFailedSector &&
            std::any_of(faults_.programEccFail.begin(), faults_.programEccFail.end(),
                        [&](const NandBlockPage& f) { return covers(f.block, f.page, t.firstRow + p, g); }))
            eccFailedSector = p * g.sectorsPerPage();
        std::copy_n(main.begin() + std::ptrdiff_t{p} * g.mainBytes, g.mainBytes, page.begin());
        std::copy_n(spare.begin() + std::ptrdiff_t{p} * g.spareBytes, g.spareBytes, page.begin() + g.mainBytes);
        if (t.bch) {
            // Parity of each sector over its 512 main bytes and slice bytes 0-5, into slice bytes 6 on.
            for (std::uint32_t s = 0; s < g.sectorsPerPage(); s++) {
                std::uint8_t* slice = page.data() + g.mainBytes + s * t.slice;
                std::copy_n(page.begin() + std::ptrdiff_t{s} * kNandSectorBytes, kNandSectorBytes, data.begin());
                std::copy_n(slice, kBchSpareBytes, data.begin() + kNandSectorBytes);
                bch.encode(data, std::span<std::uint8_t>(slice + kBchSpareBytes, bch.parityBytes()));
            }
        }
        const NandBusy busy = c.program(t.firstRow + p, 0, page);
        if (!busy) {
            stuck = true;
            if (p + 1 != t.pages) dmaEnd.reset();
            break;
        }
        failed = failed || (c.status() & NandChip::kStatusFail) != 0;
        at += onBus(timing.programFinishPs(*busy, readStatus), *busy);
    }
    std::optional<std::uint8_t> status;
    if (readStatus) status = static_cast<std::uint8_t>(c.status() | (failed ? NandChip::kStatusFail : 0));
    finishTransfer(t, dmaEnd, stuck ? std::nullopt : std::optional<std::uint64_t>(at), status);
    if (eccFailedSector) reportEccAtDmaEnd(false, true, *eccFailedSector);
}

void FlashUnit::reportEccAtDmaEnd(bool corrected, bool failed, std::uint32_t sector) {
    std::function<void()> done = std::move(dma_.apply);
    dma_.apply = [this, done, corrected, failed, sector] {
        if (done) done();
        fio_->reportEcc(corrected, failed, sector);
    };
}

void FlashUnit::runRead(Transfer& t) {
    NandChip& c = chip();
    const NandGeometry& g = c.geometry();
    const Bch& bch = t.bch8 ? bch8_ : bch6_;
    const NandBusTiming timing = busTiming();
    const unsigned addressCycles = (t.nandCtrl.Bits.ColumnAddrTwo ? 2 : 1) + (t.nandCtrl.Bits.PageAddrThree ? 3 : 2);
    std::vector<std::uint8_t> main(t.mainDesc.DataSize), spare(t.spareDesc.DataSize);
    std::vector<std::uint8_t> page(g.pageBytes());
    std::vector<std::uint8_t> data(Bch::kSectorDataBytes);
    std::uint64_t at = nowPs();
    bool stuck = false;
    bool corrected = false;
    bool failed = false;
    std::optional<std::uint32_t> firstCorrected, firstFailed;
    for (std::uint32_t p = 0; p < t.pages && !stuck; p++) {
        const NandBusy busy = c.read(t.firstRow + p, 0, page);
        if (!busy) {
            stuck = true;
            break;
        }
        at += onBus(timing.readPagePs(addressCycles, *busy, g.pageBytes()), *busy);
        if (t.bch) {
            for (std::uint32_t s = 0; s < g.sectorsPerPage(); s++) {
                std::uint8_t* sector = page.data() + s * kNandSectorBytes;
                std::uint8_t* slice = page.data() + g.mainBytes + s * t.slice;
                std::copy_n(sector, kNandSectorBytes, data.begin());
                std::copy_n(slice, kBchSpareBytes, data.begin() + kNandSectorBytes);
                const int bits = bch.decode(data, std::span<std::uint8_t>(slice + kBchSpareBytes, bch.parityBytes()));
                const std::uint32_t number = p * g.sectorsPerPage() + s;
                if (bits < 0) {
                    failed = true;
                    if (!firstFailed) firstFailed = number;
                    c.counters().sectorsFailed++;
                } else if (bits > 0) {
                    corrected = true;
                    if (!firstCorrected) firstCorrected = number;
                    c.counters().bitsCorrected += static_cast<std::uint64_t>(bits);
                    std::copy_n(data.begin(), kNandSectorBytes, sector);
                    std::copy_n(data.begin() + kNandSectorBytes, kBchSpareBytes, slice);
                }
            }
        }
        std::copy_n(page.begin(), g.mainBytes, main.begin() + std::ptrdiff_t{p} * g.mainBytes);
        std::copy_n(page.begin() + g.mainBytes, g.spareBytes, spare.begin() + std::ptrdiff_t{p} * g.spareBytes);
    }
    if (!stuck && !t.anyError()) {
        board_.dmaWrite(t.mainMem, main.data(), main.size());
        board_.dmaWrite(t.spareMem, spare.data(), spare.size());
    }
    const std::optional<std::uint64_t> end = stuck ? std::nullopt : std::optional<std::uint64_t>(at);
    finishTransfer(t, end, end, std::nullopt);
    if (t.bch && (corrected || failed)) reportEccAtDmaEnd(corrected, failed, firstFailed ? *firstFailed : *firstCorrected);
}

void FlashUnit::finishTransfer(Transfer& t, std::optional<std::uint64_t> dmaEndPs, std::optional<std::uint64_t> cmdEndPs,
                               std::optional<std::uint8_t> status) {
    const NandGeometry& g = chip().geometry();
    const bool moved = !t.anyError();
    // A channel that met an error shows its error bits alone. The spare channel's status has
    // the main channel's layout but for a reserved bit.
    auto channelStatus = [&](std::uint32_t errors, std::uint32_t bytes) {
        KESI_DMA_MAIN_STATUS_REG_u s{errors};
        if (errors) return s;
        s.Bits.Count = moved ? bytes : 0;
        s.Bits.DmaDone = 1;
        s.Bits.DescDmaDone = 1;
        s.Bits.DescChainDone = 1;
        return s;
    };
    const KESI_DMA_MAIN_STATUS_REG_u mainStatus = channelStatus(t.mainErrors, t.mainDesc.DataSize);
    const KESI_DMA_SPARE_STATUS_REG_u spareStatus{channelStatus(t.spareErrors, t.spareDesc.DataSize).Data};
    KESI_FIO_DMA_STATUS_REG_u fioStatus{};
    fioStatus.Bits.XfrByteCount = moved ? t.dmaCtrl.Bits.TxByteCount : 0;
    fioStatus.Bits.DmaDone = 1;
    fioStatus.Bits.ReadError = t.fioReadError;
    fioStatus.Bits.AddrError = t.fioAddrError;
    // The engine reports each descriptor's outcome into its report word (never, when the
    // transfer never ends).
    if (dmaEndPs && t.mainDesc.pStatus) board_.dmaWrite(t.mainDesc.pStatus, &mainStatus.Data, 4);
    if (dmaEndPs && t.spareDesc.pStatus) board_.dmaWrite(t.spareDesc.pStatus, &spareStatus.Data, 4);
    const KESI_DMA_DESC_CTRL_s ctrl = t.mainDesc.Ctrl;
    const bool interrupt = ctrl.Bits.IrqOnDone || (ctrl.Bits.IrqOnError && t.anyError());
    const std::string what = t.what(g);
    schedule(dma_, dmaEndPs, what, [this, mainStatus, spareStatus, interrupt, fioStatus] {
        fdma_->finish(mainStatus, spareStatus, interrupt);
        fio_->finishDma(fioStatus);
    });
    schedule(command_, cmdEndPs, what, [this, status] {
        if (status) nand_->latchStatus(*status);
        nand_->commandDone();
    });
}

}  // namespace kesi::board
