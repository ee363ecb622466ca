// The flash unit: the chip, the operations in flight and their completion, the transfer
// engine, the soft reset.
#include "models/FlashUnit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Board.h"
#include "Hex.h"
#include "KesiCSL_RCT.h"
#include "models/Fio.h"
#include "models/FlashDma.h"
#include "models/FlashTransfer.h"
#include "models/I2s.h"
#include "models/NandController.h"

namespace kesi::board {

// Construction only stores its arguments. The register-block pointers stay null until install()
// sets them, and the chip is not built until chip() is first called, so a unit made without
// install() cannot run an operation.
FlashUnit::FlashUnit(Board& board, NandConfig chipConfig, NandFaults faults)
    : board_(board), chipConfig_(std::move(chipConfig)), faults_(std::move(faults)) {}

FlashUnit::~FlashUnit() = default;

// Builds the four register-block models, keeps plain pointers to them in the unit and then hands
// ownership to the board.
std::shared_ptr<FlashUnit> FlashUnit::install(Board& board, NandConfig chipConfig, NandFaults faults) {
    auto unit = std::make_shared<FlashUnit>(board, std::move(chipConfig), std::move(faults));
    auto nand = std::make_unique<NandController>(board, unit);
    auto fio = std::make_unique<Fio>(board, unit);
    auto fdma = std::make_unique<FlashDma>(board, unit);
    auto i2s = std::make_unique<I2s>(board);
    // These pointers have to be taken before the moves below, which leave the local unique_ptrs
    // null. They stay valid only as long as the board keeps the devices.
    unit->nand_ = nand.get();
    unit->fio_ = fio.get();
    unit->fdma_ = fdma.get();
    unit->i2s_ = i2s.get();
    board.addDevice(std::make_unique<FlashDmaFifo>(board));
    board.addDevice(std::move(fio));
    board.addDevice(std::move(nand));
    board.addDevice(std::move(fdma));
    board.addDevice(std::move(i2s));
    // The callback captures a plain pointer and does not keep the unit alive, so the unit has to
    // exist for as long as this wire can be called.
    board.wires().flashSoftReset.push_back([u = unit.get()](uint32_t bits) { u->softReset(bits); });
    return unit;
}

NandChip& FlashUnit::chip() {
    if (!chip_) {
        chip_ = std::make_unique<NandChip>(chipConfig_, faults_);
        // The three callbacks look at the board each time the chip calls them, so a pin
        // multiplexer change made after the chip was built is still seen.
        chip_->connectWriteProtectPin([b = &board_] { return b->wires().nandWriteProtectPin(); });
        chip_->connectClock([b = &board_] { return b->clock().nowNs(); });
        chip_->connectPowerCut([b = &board_](const NandPowerCutEvent& cut) { b->cutPower(cut); });
        // Any earlier applyWriteProtect() found no chip and did nothing, so the current
        // WriteProtect bit is carried over here. chip_ has to be set already for this call to have
        // an effect.
        applyWriteProtect();
    }
    return *chip_;
}

NandCounters FlashUnit::counters() const { return chip_ ? chip_->counters() : NandCounters{}; }

// The bit is active when set: 0 releases the protection, 1 asserts it.
void FlashUnit::applyWriteProtect() {
    if (chip_ && nand_) chip_->setWriteProtectReleased(nand_->ctrl().Bits.WriteProtect == 0);
}

void FlashUnit::error(const std::string& what) { board_.modelError(what); }

// Settling first lets the access see every completion already due. A write also restarts the count
// of stuck polls, so only polls with no write between them add up to a hang.
void FlashBlock::beforeAccess(bool write) {
    unit().settle();
    if (write) unit().noteWrite();
}

uint64_t FlashUnit::nowPs() { return board_.clock().nowPs(); }

// Built afresh from the timing registers and the clock on each call, so a register change affects
// the next operation and not the one whose end is already scheduled.
NandBusTiming FlashUnit::busTiming() {
    return NandBusTiming(NandBusCycles::fromRegisters(nand_->timing()), board_.wires().nandClockHz());
}

// Books the bus share of a phase and returns the phase unchanged, so callers can add the result
// straight to a time. For a phase of 250000 ps with the chip busy for 200 ns, 250000 - 200 * 1000
// = 50000 ps are counted. The subtraction is unsigned, so phasePs must cover the chip's own time.
uint64_t FlashUnit::onBus(uint64_t phasePs, uint64_t chipNs) {
    chip().counters().busPs += phasePs - chipNs * 1000;
    return phasePs;
}

void FlashUnit::checkClock() {
    if (board_.wires().nandClockHz() == 0) error("NAND: the NAND clock is 0 Hz, so the controller cannot run");
}

// ---- completions ---------------------------------------------------------------------------

void FlashUnit::schedule(Completion& c, std::optional<uint64_t> atPs, std::string what, std::function<void()> apply) {
    // Overwrites whatever the slot holds, so callers first make sure it is free or cancel it. With
    // an empty atPs the slot stays pending until cancelAll(), because settle() skips it.
    c.pending = true;
    c.atPs = atPs;
    c.what = std::move(what);
    c.apply = std::move(apply);
    stuckPolls_ = 0;
}

void FlashUnit::settle() {
    const uint64_t now = nowPs();
    // The DMA side goes first, so when both ends have passed, as after a read, its statuses are in
    // place before the command is marked done.
    for (Completion* c : {&dma_, &command_}) {
        if (c->pending && c->atPs && *c->atPs <= now) {
            // The slot is released and its callback moved out before the call, so a callback that
            // reaches settle() again cannot run a second time.
            c->pending = false;
            std::function<void()> apply = std::move(c->apply);
            c->apply = nullptr;
            if (apply) apply();
        }
    }
}

// Does nothing when the side is idle. Otherwise it jumps the clock to the known end, or counts the
// poll when there is no end to jump to.
void FlashUnit::poll(Completion& c, const char* reg) {
    if (!c.pending) return;
    if (c.atPs) {
        board_.clock().advanceToPs(*c.atPs);
        // This settles both slots, not just the polled one: polling the command side of a program
        // also applies the DMA end that came before it.
        settle();
        return;
    }
    // The first poll is let through and the second ends the run. Both sides share the counter, so
    // one poll of each also counts as two.
    if (++stuckPolls_ >= 2)
        board_.stopRun(Exit::Hang,
                       "the " + c.what + " never ends (the NAND chip stays busy) and " + reg + " is polled for it");
}

void FlashUnit::pollCommand(const char* reg) { poll(command_, reg); }
void FlashUnit::pollDma(const char* reg) { poll(dma_, reg); }

// Drops both callbacks without running them, so no register shows the aborted operation as done.
// What the operation already did to the chip and to memory stays.
void FlashUnit::cancelAll() {
    command_ = {};
    dma_ = {};
    stuckPolls_ = 0;
}

void FlashUnit::softReset(uint32_t bits) {
    KESI_PLL_SOFT_RESET1_REG_u r{bits};
    // Either bit cancels both slots, even when only one block is reset, because a page transfer
    // occupies the command and the DMA slot together.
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

void FlashUnit::startCommand(uint32_t word) {
    const uint32_t code = KESI_NAND_CMD_REG_u{word}.Bits.Command;
    // Handled ahead of the in-flight check below, since a reset is the one command allowed to
    // interrupt a pending operation.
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
    // An empty result means the chip never becomes ready. end then stays empty too, and the
    // command remains pending for poll() to detect.
    const NandBusy busy = chip().reset();
    std::optional<uint64_t> end;
    if (busy) end = nowPs() + onBus(busTiming().resetPs(*busy), *busy);
    schedule(command_, end, "NAND reset", [this] { nand_->commandDone(); });
}

void FlashUnit::readId() {
    checkClock();
    // ReadIDFive takes precedence over ReadIDFour. With neither set, two bytes are read and the
    // ID3, ID4 and ID5 fields stay 0.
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
    // The ID words are captured by value and latched only at the end, so until then the registers
    // keep their former contents. The chip has no busy time here, hence the 0: the whole phase
    // counts as bus time.
    schedule(command_, nowPs() + onBus(busTiming().readIdPs(bytes), 0), "NAND read ID", [this, word, id5] {
        nand_->latchId(word, id5);
        nand_->commandDone();
    });
}

// All checks come before the chip is touched, so a rejected erase changes nothing and leaves the
// command slot free.
void FlashUnit::erase(uint32_t word) {
    const KESI_NAND_CTRL_REG_u ctrl = nand_->ctrl();
    if (const std::string fields = unmodelledCtrlFields(ctrl); !fields.empty()) {
        error("NAND: erase with Ctrl " + hex32(ctrl.Data) + ": fields the board does not model are set (" + fields +
              ")");
        return;
    }
    checkClock();
    // The command word carries the address with its code in the low bits; DmaAddr carries
    // it whole, and the two agree above the code.
    KESI_NAND_CMD_REG_u command{word};
    // Clearing the code leaves just the address bits of the word. The same is done to DmaAddr
    // below, so that its low bits do not take part in the comparison.
    command.Bits.Command = 0;
    const uint32_t address = command.Data;
    KESI_NAND_CMD_REG_u dmaAddr{fio_->dmaAddr()};
    dmaAddr.Bits.Command = 0;
    if (dmaAddr.Data != address) {
        error("NAND: erase at " + hex32(address) + " but the FIO DmaAddr holds " + hex32(fio_->dmaAddr()));
        return;
    }
    const NandGeometry& g = chip().geometry();
    // AddressHi extends the address above 32 bits. With 4096-byte pages and 128 pages per block,
    // for example, address 0x00100000 gives row 256 and so block 2.
    const uint64_t byteAddress = (uint64_t{ctrl.Bits.AddressHi} << 32) | address;
    const uint64_t row = byteAddress / g.mainBytes;
    // The check uses the 64-bit row. It has to come before the cast below, which would drop the
    // high half and let an address past the end wrap onto a real block.
    if (row >= g.totalPages()) {
        error("NAND: erase at flash address 0x" + hex32(static_cast<uint32_t>(byteAddress >> 32)).substr(2) +
              hex32(static_cast<uint32_t>(byteAddress)).substr(2) + " is past the chip (" + std::to_string(g.blocks) +
              " blocks)");
        return;
    }
    // The erase takes the row address only: column bits of the address are ignored, page bits
    // select nothing (the block is erased whole), as on a real chip.
    const uint32_t block = static_cast<uint32_t>(row) / g.pagesPerBlock;
    const NandBusy busy = chip().erase(block);
    // The setting and the chip status are sampled at the start and captured by value, so a later
    // write to Ctrl does not change how this erase completes.
    const bool latch = ctrl.Bits.WriteStatusUpdate;
    const uint8_t status = chip().status();
    std::optional<uint64_t> end;
    // The third address cycle and the status read lengthen the bus part of the phase; *busy is the
    // chip's own share.
    if (busy) end = nowPs() + onBus(busTiming().erasePs(ctrl.Bits.PageAddrThree ? 3 : 2, *busy, latch), *busy);
    schedule(command_, end, "erase of block " + std::to_string(block), [this, latch, status] {
        if (latch) nand_->latchStatus(status);
        nand_->commandDone();
    });
}

// ---- page transfers ------------------------------------------------------------------------

void FlashUnit::startTransfer() {
    // A transfer fills both slots, so both must be free. readTransfer() then fills t and returns a
    // description of the problem, where an empty text means the transfer can run.
    if (command_.pending || dma_.pending) {
        error("flash transfer: FIO DmaCtrl " + hex32(fio_->dmaCtrl().Data) + " written while the " +
              (dma_.pending ? dma_.what : command_.what) + " is still in flight");
        return;
    }
    FlashTransfer t;
    if (const std::string problem = readTransfer(*this, t); !problem.empty()) {
        error("flash transfer: " + problem);
        return;
    }
    checkClock();
    if (t.program) {
        runProgram(t);
    } else {
        runRead(t);
    }
}

// Fetches all the data from memory first, then builds, encodes and programs one page at a time
// while adding up the modelled time. With a DMA error, neither memory nor chip is touched.
void FlashUnit::runProgram(FlashTransfer& t) {
    NandChip& c = chip();
    const NandGeometry& g = c.geometry();
    const bool moves = !t.anyError();
    std::vector<uint8_t> main(t.mainDesc.DataSize), spare(t.spareDesc.DataSize);
    if (moves) {
        board_.dmaRead(t.mainMem, main.data(), main.size());
        board_.dmaRead(t.spareMem, spare.data(), spare.size());
    }
    const Bch& bch = this->bch(t.bch8);
    const NandBusTiming timing = busTiming();
    const unsigned addressCycles = (t.nandCtrl.Bits.ColumnAddrTwo ? 2 : 1) + (t.nandCtrl.Bits.PageAddrThree ? 3 : 2);
    const bool readStatus = t.nandCtrl.Bits.WriteStatusUpdate;
    uint64_t at = nowPs();
    std::optional<uint64_t> dmaEnd;
    bool stuck = false;
    bool failed = false;
    std::optional<uint32_t> eccFailedSector;  // first sector of the first page of a program ECC fault
    std::vector<uint8_t> page(g.pageBytes());
    std::vector<uint8_t> data(Bch::kSectorDataBytes);
    for (uint32_t p = 0; p < t.pages; p++) {
        // If loading a page took 100 us and finishing it 700 us, a two-page program starting at 0
        // would end its DMA side at 100 + 700 + 100 = 900 us and its command side at 1600 us.
        at += onBus(timing.programDataPs(addressCycles, g.pageBytes()), 0);
        if (p + 1 == t.pages) dmaEnd = at;
        if (!moves) continue;
        // Keeps the first page hit by a fault and ignores later ones. With 8 sectors per page, a
        // fault on the third page (p = 2) gives sector 16. The page is still programmed.
        if (t.bch && !eccFailedSector &&
            std::any_of(faults_.programEccFail.begin(), faults_.programEccFail.end(),
                        [&](const NandBlockPage& f) { return covers(f.block, f.page, t.firstRow + p, g); }))
            eccFailedSector = p * g.sectorsPerPage();
        // The page buffer holds all main bytes followed by all spare bytes, and the spare part is
        // divided into one slice per sector.
        std::copy_n(main.begin() + std::ptrdiff_t{p} * g.mainBytes, g.mainBytes, page.begin());
        std::copy_n(spare.begin() + std::ptrdiff_t{p} * g.spareBytes, g.spareBytes, page.begin() + g.mainBytes);
        if (t.bch) {
            // Parity of each sector over its 512 main bytes and slice bytes 0-5, into slice bytes 6 on.
            for (uint32_t s = 0; s < g.sectorsPerPage(); s++) {
                uint8_t* slice = page.data() + g.mainBytes + s * t.slice;
                std::copy_n(page.begin() + std::ptrdiff_t{s} * kNandSectorBytes, kNandSectorBytes, data.begin());
                std::copy_n(slice, kBchSpareBytes, data.begin() + kNandSectorBytes);
                // The parity replaces whatever the spare data from memory held at those bytes.
                // Only the page buffer changes, not the copy in memory.
                bch.encode(data, std::span<uint8_t>(slice + kBchSpareBytes, bch.parityBytes()));
            }
        }
        const NandBusy busy = c.program(t.firstRow + p, 0, page);
        if (!busy) {
            // If the last page is the one that hangs, its data had already arrived, so dmaEnd is
            // kept: the DMA side completes while the command side never does.
            stuck = true;
            if (p + 1 != t.pages) dmaEnd.reset();
            break;
        }
        // The status is checked after each page and the failure remembered, so a later page that
        // succeeds cannot hide it. The remaining pages are still programmed.
        failed = failed || (c.status() & NandChip::kStatusFail) != 0;
        at += onBus(timing.programFinishPs(*busy, readStatus), *busy);
    }
    std::optional<uint8_t> status;
    if (readStatus) status = static_cast<uint8_t>(c.status() | (failed ? NandChip::kStatusFail : 0));
    finishTransfer(t, dmaEnd, stuck ? std::nullopt : std::optional<uint64_t>(at), status);
    if (eccFailedSector) reportEccAtDmaEnd(false, true, *eccFailedSector);
}

// Wraps the callback already in the DMA slot, so it must follow finishTransfer(), whose schedule()
// call would replace it. The ECC report comes after the DMA statuses, and never appears if the DMA
// side never ends.
void FlashUnit::reportEccAtDmaEnd(bool corrected, bool failed, uint32_t sector) {
    std::function<void()> done = std::move(dma_.apply);
    dma_.apply = [this, done, corrected, failed, sector] {
        if (done) done();
        fio_->reportEcc(corrected, failed, sector);
    };
}

// Reads and corrects page by page into local buffers, then writes memory once at the end.
void FlashUnit::runRead(FlashTransfer& t) {
    NandChip& c = chip();
    const NandGeometry& g = c.geometry();
    const Bch& bch = this->bch(t.bch8);
    const NandBusTiming timing = busTiming();
    const unsigned addressCycles = (t.nandCtrl.Bits.ColumnAddrTwo ? 2 : 1) + (t.nandCtrl.Bits.PageAddrThree ? 3 : 2);
    std::vector<uint8_t> main(t.mainDesc.DataSize), spare(t.spareDesc.DataSize);
    std::vector<uint8_t> page(g.pageBytes());
    std::vector<uint8_t> data(Bch::kSectorDataBytes);
    uint64_t at = nowPs();
    bool stuck = false;
    bool corrected = false;
    bool failed = false;
    std::optional<uint32_t> firstCorrected, firstFailed;
    for (uint32_t p = 0; p < t.pages && !stuck; p++) {
        const NandBusy busy = c.read(t.firstRow + p, 0, page);
        if (!busy) {
            stuck = true;
            break;
        }
        at += onBus(timing.readPagePs(addressCycles, *busy, g.pageBytes()), *busy);
        if (t.bch) {
            for (uint32_t s = 0; s < g.sectorsPerPage(); s++) {
                uint8_t* sector = page.data() + s * kNandSectorBytes;
                uint8_t* slice = page.data() + g.mainBytes + s * t.slice;
                std::copy_n(sector, kNandSectorBytes, data.begin());
                std::copy_n(slice, kBchSpareBytes, data.begin() + kNandSectorBytes);
                const int bits = bch.decode(data, std::span<uint8_t>(slice + kBchSpareBytes, bch.parityBytes()));
                // Sectors are numbered from the start of the transfer: with 8 sectors per page,
                // sector 3 of the second page is 1 * 8 + 3 = 11.
                const uint32_t number = p * g.sectorsPerPage() + s;
                if (bits < 0) {
                    failed = true;
                    if (!firstFailed) firstFailed = number;
                    c.counters().sectorsFailed++;
                    // Failed sectors on a page with a program count of zero are counted separately
                    // as well, so they can be told apart from damaged data.
                    if (c.programCount(t.firstRow + p) == 0) c.counters().sectorsFailedErased++;
                } else if (bits > 0) {
                    corrected = true;
                    if (!firstCorrected) firstCorrected = number;
                    c.counters().bitsCorrected += static_cast<uint64_t>(bits);
                    // Corrections are made in data, so they must be copied back to reach memory. A
                    // sector that failed keeps the bytes the chip delivered.
                    std::copy_n(data.begin(), kNandSectorBytes, sector);
                    std::copy_n(data.begin() + kNandSectorBytes, kBchSpareBytes, slice);
                }
            }
        }
        std::copy_n(page.begin(), g.mainBytes, main.begin() + std::ptrdiff_t{p} * g.mainBytes);
        std::copy_n(page.begin() + g.mainBytes, g.spareBytes, spare.begin() + std::ptrdiff_t{p} * g.spareBytes);
    }
    // A chip that hangs on a later page leaves memory untouched, even for the pages already read.
    if (!stuck && !t.anyError()) {
        board_.dmaWrite(t.mainMem, main.data(), main.size());
        board_.dmaWrite(t.spareMem, spare.data(), spare.size());
    }
    const std::optional<uint64_t> end = stuck ? std::nullopt : std::optional<uint64_t>(at);
    // Both sides of a read end together. No status is passed, so the latched chip status stays as
    // it was.
    finishTransfer(t, end, end, std::nullopt);
    // A failure outranks a correction: with sector 3 corrected and sector 9 failed, both flags are
    // set and sector 9 is reported.
    if (t.bch && (corrected || failed))
        reportEccAtDmaEnd(corrected, failed, firstFailed ? *firstFailed : *firstCorrected);
}

void FlashUnit::finishTransfer(FlashTransfer& t, std::optional<uint64_t> dmaEndPs, std::optional<uint64_t> cmdEndPs,
                               std::optional<uint8_t> status) {
    const NandGeometry& g = chip().geometry();
    const bool moved = !t.anyError();
    // A channel that met an error shows its error bits alone. The spare channel's status has
    // the main channel's layout but for a reserved bit.
    auto channelStatus = [&](uint32_t errors, uint32_t bytes) {
        KESI_DMA_MAIN_STATUS_REG_u s{errors};
        if (errors) return s;
        // A channel without errors of its own still shows done when the other channel failed, but
        // with a count of 0, because nothing was moved.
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
    // Only the main descriptor's control bits are consulted. With IrqOnError alone, a transfer
    // without errors raises no interrupt.
    const bool interrupt = ctrl.Bits.IrqOnDone || (ctrl.Bits.IrqOnError && t.anyError());
    const std::string what = t.what(g);
    // Everything is captured by value, since t belongs to startTransfer() and is gone when the
    // callback runs.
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
