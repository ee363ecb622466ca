// The board's flash hardware driven from the CPU as the drivers drive it: the NAND
// controller's commands, descriptor-mode page transfers through the FIO and the flash DMA
// engine, BCH on the way, the chip's status byte, faults, soft reset and modelled time.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>

#include "Bch.h"
#include "CpuBus.h"
#include "FwImage.h"
#include "FwTest.h"
#include "InputFile.h"
#include "KesiCSL_FDMA.h"
#include "KesiCSL_FIO.h"
#include "KesiCSL_I2S.h"
#include "KesiCSL_NAND.h"
#include "models/Fio.h"
#include "models/FlashUnit.h"
#include "models/I2s.h"
#include "models/NandController.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

// These macros turn a register's struct member into its 32-bit bus address. offsetof accepts
// nested members, so FDMA_REG(Main.Status) works the same way as a top-level register.
#define FIO_REG(r) static_cast<uint32_t>(KESI_FIO_BASE_ADDR + offsetof(KESI_FIO_REG_s, r))
#define NAND_REG(r) static_cast<uint32_t>(KESI_NAND_BASE_ADDR + offsetof(KESI_NAND_REG_s, r))
#define FDMA_REG(r) static_cast<uint32_t>(KESI_FDMA_BASE_ADDR + offsetof(KESI_FDMA_REG_s, r))
const uint32_t kBitmuxMode24 = static_cast<uint32_t>(KESI_I2S_BASE_ADDR + offsetof(KESI_I2S_REG_s, BitmuxMode24));

// The timing words of the built-in device row at 216 MHz.
constexpr uint32_t kTiming[6] = {0x03030503, 0x020D0202, 0x03031605, 0x04031610, 0x07030D00, 0x00161503};
// One page takes 2048 + 64 = 2112 bytes on the chip. Code that must follow a differently
// configured spare size uses Rig::chipSpare() instead of kSpareBytes, because one test runs with
// 128 spare bytes per page.
constexpr uint32_t kMainBytes = 2048, kSpareBytes = 64, kPagesPerBlock = 64;
// Bit 10 (WriteStatusUpdate) is set for erase and program and clear for read, so a read does not
// touch the status latch. Bit 9 (WriteProtect) is set in the read word and has to be clear in the
// other two, or the chip refuses the operation. Bit 26 (SpareEnable) is clear for erase, which
// moves no page data.
constexpr uint32_t kEraseCtrl = 0x03E00550, kReadCtrl = 0x07E00350, kProgramCtrl = 0x07E00550;
// The direction bits of these words must agree with the transfer under way: a read started with
// the program word is rejected as a model error.
constexpr uint32_t kMainReadDesc = 0x01B60007, kMainProgramDesc = 0x017E0007;
constexpr uint32_t kDsm6 = 0x80000094, kDsm8 = 0x80000095;
constexpr uint32_t kFioBch6 = 0x54, kFioBch8 = 0x74, kFioRaw = 0x10;  // FioCtrl with and without BCH
// These are standard NAND status bytes: bit 0 reports a failed operation and bit 7 reads 0 while
// the chip is write-protected. Hence 0xE1 is 0xE0 with the fail bit set, and 0x60 is 0xE0 without
// bit 7.
constexpr uint8_t kReady = 0xE0, kFailed = 0xE1, kProtected = 0x60;

// The C++ standard fixes the output of mt19937, so a given seed yields the same bytes on every
// platform. Tests use different seeds for main and spare data so that a mix-up between the two
// areas shows.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// The linear address counts main bytes and leaves the spare area out. Block 10, page 3 is row 643,
// so the address is 643 * 2048 = 0x141800. The low 11 bits are 0, which lets a command code be
// ORed into the same word.
uint32_t flashAddress(uint32_t block, uint32_t page) { return (block * kPagesPerBlock + page) * kMainBytes; }

// The FIO DMA control word as the drivers compose it.
uint32_t fioDmaCtrl(bool program, uint32_t total) {
    // The low 22 bits carry the byte count of main plus spare, and bit 31 starts the transfer. A
    // one-page read of 2112 bytes gives 0x86800840; the same page programmed gives 0xC6C00840.
    return (total & 0x3FFFFF) | ((total > 16 ? 6u : 1u) << 24) | (program ? (3u << 22) | (1u << 30) : (2u << 22)) |
           (1u << 31);
}

// Holds the values of a transfer before anything reaches a register. Rig::setup() fills it
// consistently, and a test can then change one field and pass it to Rig::start() to see how the
// models react to the mismatch.
struct TransferSetup {
    bool program = false;
    uint32_t flashAddr = 0;
    uint32_t mainBuf = 0, spareBuf = 0, mainLen = 0, spareLen = 0;
    // setup() leaves spareCtrl at 0, since the direction is stated in the main descriptor alone; a
    // direction bit placed in the spare word is a model error.
    uint32_t mainCtrl = 0, spareCtrl = 0;
    uint32_t nandCtrl = 0;
    uint32_t dmaCtrl = 0;
    // The FIFO port is the source address of both descriptors on a read and the destination of
    // both on a program.
    uint32_t fifo = KESI_FDMA_FIFO_ADDR;
    uint32_t channelCtrl = 0xC0000000;  // flash DMA Main.Ctrl: Enable, DescMode
};

// What the drivers' waits and latches see after a transfer or a command.
struct Outcome {
    // Fields that an operation does not fetch stay 0: an erase fills in just eccRpt and
    // nandStatus, and a read leaves nandStatus at 0.
    uint32_t mainStatus = 0, spareStatus = 0, fioDmaStatus = 0, eccRpt = 0, nandStatus = 0;
};

// A board after start-up with the flash blocks set up as main's start-up and the NAND
// initialisation leave them: I2S flash-DMA bits clear, random-read mode off, timing set.
struct Rig {
    // The bus refers to the board, so b is declared first: members are destroyed in reverse order
    // and cpu goes away before the board it uses.
    std::unique_ptr<Board> b;
    std::unique_ptr<CpuBus> cpu;
    // Guest addresses of the two descriptors and their report words. They are allocated once and
    // rewritten by start(), so a Rig can have just one transfer under way at a time.
    uint32_t mainDesc = 0, spareDesc = 0, mainRpt = 0, spareRpt = 0;

    // Builds a board on which a transfer can start at once, with 6-bit BCH on. Passing false for
    // pinRouted models a write-protect pin that is not switched to its NAND function, which makes
    // the chip refuse erases and programs.
    explicit Rig(BoardConfig config = {}, bool pinRouted = true) {
        b = startedBoard(std::move(config));
        // The flag is captured by value because the callback lives on in the board after this
        // constructor has returned.
        b->wires().nandWriteProtectPin = [pinRouted] { return pinRouted; };
        cpu = std::make_unique<CpuBus>(*b);
        mainDesc = b->alloc(32, 32);
        spareDesc = b->alloc(32, 32);
        mainRpt = b->alloc(4, 4);
        spareRpt = b->alloc(4, 4);
        // A transfer is rejected while bit 3 of this register still routes the flash DMA to the
        // boot path, so the register has to be cleared before the first one.
        cpu->write(kBitmuxMode24, 0);
        cpu->write(FIO_REG(FioCtrl), 0);
        // The six timing registers are consecutive 32-bit words, so word i lies at Timing0 + 4 *
        // i.
        for (uint32_t i = 0; i < 6; i++) cpu->write(NAND_REG(Timing0) + 4 * i, kTiming[i]);
        bch(true);
    }

    NandChip& chip() { return b->flash().chip(); }

    // Switches the BCH mode for the transfers that follow. The DSM word goes to the FIO and to the
    // flash DMA engine alike, because a transfer with two different words is a model error. It is
    // written even with BCH off, since transfers also require DSM mode to be on.
    void bch(bool on, bool eightBit = false) {
        const uint32_t dsm = eightBit ? kDsm8 : kDsm6;
        cpu->write(FIO_REG(DsmCtrl), dsm);
        cpu->write(FIO_REG(FioCtrl), on ? (eightBit ? kFioBch8 : kFioBch6) : kFioRaw);
        cpu->write(FDMA_REG(DsmCtrl), dsm);
    }

    // Derives all the values of a well-formed transfer from the position and page count. Three
    // pages with 64 spare bytes give mainLen 6144, spareLen 192 and a DMA count of 6336. The
    // caller's buffers must hold at least those lengths.
    TransferSetup setup(bool program, uint32_t block, uint32_t page, uint32_t pages, uint32_t mainBuf,
                        uint32_t spareBuf) const {
        TransferSetup s;
        s.program = program;
        s.flashAddr = flashAddress(block, page);
        s.mainBuf = mainBuf;
        s.spareBuf = spareBuf;
        s.mainLen = pages * kMainBytes;
        s.spareLen = pages * chipSpare();
        s.mainCtrl = program ? kMainProgramDesc : kMainReadDesc;
        s.nandCtrl = program ? kProgramCtrl : kReadCtrl;
        s.dmaCtrl = fioDmaCtrl(program, s.mainLen + s.spareLen);
        return s;
    }
    // Reads the spare size from the board's configuration, so that lengths stay right on a chip
    // set up with 128 spare bytes per page.
    uint32_t chipSpare() const { return b->config().nand.geometry.spareBytes; }

    // The register order of a descriptor transfer; the last write starts it.
    RunResult start(const TransferSetup& s) {
        // The interrupt flag is cleared before the start, so that nandWait() cannot take an
        // earlier operation's completion for this one's.
        cpu->write(NAND_REG(Interrupt), 0);
        cpu->write(NAND_REG(Ctrl), s.nandCtrl);
        const uint32_t fifo = s.fifo;
        // Source and destination swap with the direction: a program goes from memory to the FIFO,
        // a read from the FIFO to memory. The engine writes its final status word to mainRpt.
        const KESI_DMA_DESC_s main = {
            s.program ? s.mainBuf : fifo, s.program ? fifo : s.mainBuf, 0, mainRpt, s.mainLen, {s.mainCtrl}};
        const KESI_DMA_DESC_s spare = {
            s.program ? s.spareBuf : fifo, s.program ? fifo : s.spareBuf, 0, spareRpt, s.spareLen, {s.spareCtrl}};
        b->writeMem(mainDesc, &main, sizeof main);
        b->writeMem(spareDesc, &spare, sizeof spare);
        // Both status words are cleared before the channel is armed, so what fdmaWait() collects
        // belongs to this transfer.
        cpu->write(FDMA_REG(Main.Status), 0);
        cpu->write(FDMA_REG(Spare.Status), 0);
        cpu->write(FDMA_REG(MainDesc), mainDesc);
        cpu->write(FDMA_REG(SpareDesc), spareDesc);
        // One write to the main channel arms the engine for both descriptors. A channelCtrl of 0
        // skips it, which is how a test presents a channel that was not armed.
        if (s.channelCtrl) cpu->write(FDMA_REG(Main.Ctrl), s.channelCtrl);
        // The flash address must be in place before DmaCtrl is written, because that write
        // launches the transfer with whatever DmaAddr holds.
        cpu->write(FIO_REG(DmaAddr), s.flashAddr);
        // tryWrite hands back how the access ended, so a caller can expect either a normal return
        // or a model error from the starting write.
        return cpu->tryWrite(FIO_REG(DmaCtrl), s.dmaCtrl);
    }

    // The first write of 0 acknowledges the interrupt, and the status is still expected to be
    // readable after it; the second write then clears the status. Merging the two writes, or
    // reading later, would lose the bits the tests compare.
    void fdmaWait(Outcome& o) {
        cpu->pollSet(FDMA_REG(IrqStatus), 1);
        cpu->write(FDMA_REG(Main.Status), 0);
        o.mainStatus = cpu->read(FDMA_REG(Main.Status));
        cpu->write(FDMA_REG(Main.Status), 0);
        o.spareStatus = cpu->read(FDMA_REG(Spare.Status));
        cpu->write(FDMA_REG(Spare.Status), 0);
    }
    // Both latches are cleared after they are read. Otherwise an ECC report could still be
    // standing when a later transfer, perhaps with BCH off, is checked for 0.
    void fioLatches(Outcome& o) {
        o.eccRpt = cpu->read(FIO_REG(EccRpt));
        cpu->write(FIO_REG(EccRpt), 0);
        o.fioDmaStatus = cpu->read(FIO_REG(DmaStatus));
        cpu->write(FIO_REG(DmaStatus), 0);
    }
    // Consumes the completion flag: after this call Interrupt is 0 again and the next operation
    // has to raise it anew.
    void nandWait() {
        cpu->pollSet(NAND_REG(Interrupt), 1);
        cpu->write(NAND_REG(Interrupt), 0);
    }
    // The low four bits of Command read 0 once the controller is done, so the status byte is
    // fetched after that point and not while a command is still running.
    uint32_t statusRead() {
        cpu->pollClear(NAND_REG(Command), 0xF);
        return cpu->read(NAND_REG(Status));
    }

    // The waits in the NAND manager's order for the transfer's direction.
    Outcome finish(bool program) {
        Outcome o;
        // A program waits for the chip first, and its result is the chip's status byte. A read
        // waits for the DMA first, as its result is the data in memory, and does not fetch the
        // status byte.
        if (program) {
            nandWait();
            fioLatches(o);
            fdmaWait(o);
            o.nandStatus = statusRead();
        } else {
            fdmaWait(o);
            fioLatches(o);
            nandWait();
        }
        return o;
    }

    // Runs a transfer that is expected to start cleanly. EXPECT is used because gtest's ASSERT
    // macros need a function returning void; a failed start is therefore recorded and the waits
    // still run.
    Outcome transfer(const TransferSetup& s) {
        RunResult r = start(s);
        EXPECT_EQ(r.exit, Exit::Returned) << describe(r);
        return finish(s.program);
    }

    // Copies the data into fresh board buffers and programs it. The page count comes from main
    // alone, so main must be whole pages, as 1024 bytes would count as 0 pages. The spare length
    // is taken from the chip's geometry, so spare must hold chipSpare() bytes for each page.
    Outcome program(uint32_t block, uint32_t page, const std::vector<uint8_t>& main, const std::vector<uint8_t>& spare,
                    uint32_t nandCtrl = kProgramCtrl) {
        const uint32_t pages = static_cast<uint32_t>(main.size() / kMainBytes);
        const uint32_t mainBuf = b->alloc(static_cast<uint32_t>(main.size()));
        const uint32_t spareBuf = b->alloc(static_cast<uint32_t>(spare.size()));
        b->writeMem(mainBuf, main.data(), main.size());
        b->writeMem(spareBuf, spare.data(), spare.size());
        TransferSetup s = setup(true, block, page, pages, mainBuf, spareBuf);
        s.nandCtrl = nandCtrl;
        return transfer(s);
    }

    struct ReadBack {
        Outcome outcome;
        std::vector<uint8_t> main, spare;
    };
    // Returns host copies of what the DMA delivered, after BCH correction if it is on. Compare
    // stored(), which shows the raw cells.
    ReadBack read(uint32_t block, uint32_t page, uint32_t pages = 1) {
        const uint32_t mainBuf = b->alloc(pages * kMainBytes);
        const uint32_t spareBuf = b->alloc(pages * chipSpare());
        ReadBack r;
        r.outcome = transfer(setup(false, block, page, pages, mainBuf, spareBuf));
        r.main = b->readBytes(mainBuf, pages * kMainBytes);
        r.spare = b->readBytes(spareBuf, pages * chipSpare());
        return r;
    }

    // Erases through the command register without descriptors or DMA. The block address is needed
    // twice, in DmaAddr and in the upper bits of Command, and a command whose address differs from
    // DmaAddr is a model error; DmaAddr is therefore written first.
    Outcome erase(uint32_t block, uint32_t ctrl = kEraseCtrl) {
        const uint32_t address = flashAddress(block, 0);
        cpu->write(FIO_REG(DmaAddr), address);
        cpu->write(NAND_REG(Interrupt), 0);
        cpu->write(NAND_REG(Ctrl), ctrl);
        cpu->write(NAND_REG(Command), address | KESI_NAND_CMD_ERASE);
        Outcome o;
        nandWait();
        o.eccRpt = cpu->read(FIO_REG(EccRpt));
        cpu->write(FIO_REG(EccRpt), 0);
        o.nandStatus = statusRead();
        return o;
    }

    // Takes the page, main bytes followed by spare bytes, straight from the chip model without a
    // controller read. No correction is applied and the read counter does not move. The result is
    // a copy, so it can be kept and compared with a later state.
    std::vector<uint8_t> stored(uint32_t block, uint32_t page) {
        auto p = chip().page(chip().geometry().row(block, page));
        return {p.begin(), p.end()};
    }
};

// The value is 0x18400000, and the low bits of a status word carry the byte count. A finished
// 2048-byte main descriptor therefore reads 0x18400800, while a channel that moved nothing reads
// kDone alone.
constexpr uint32_t kDone = (1u << 22) | (1u << 27) | (1u << 28);  // DmaDone, DescDmaDone, DescChainDone

// The parity the controller must have placed in a sector's slice, from the board's own codec.
std::vector<uint8_t> expectedParity(const Bch& bch, const std::vector<uint8_t>& page, uint32_t sector, uint32_t slice) {
    std::vector<uint8_t> data(page.begin() + sector * 512, page.begin() + sector * 512 + 512);
    const size_t s = kMainBytes + sector * slice;
    data.insert(data.end(), page.begin() + static_cast<std::ptrdiff_t>(s),
                page.begin() + static_cast<std::ptrdiff_t>(s + 6));
    std::vector<uint8_t> parity(bch.parityBytes());
    bch.encode(data, parity);
    return parity;
}

}  // namespace

// ---- page transfers ------------------------------------------------------------------------

TEST(FlashTransfer, PageWrittenAndReadBackThroughTheDescriptors) {
    // Both modes share the checks; they differ in who owns spare bytes 6-15 of a slice. With BCH
    // on the controller replaces them with parity, with BCH off the caller's bytes are stored.
    for (const bool withBch : {false, true}) {
        SCOPED_TRACE(withBch ? "BCH on" : "BCH off");
        Rig rig;
        rig.bch(withBch);
        const auto main = pattern(kMainBytes, 1), spare = pattern(kSpareBytes, 2);
        std::vector<std::pair<uint32_t, size_t>> dma;
        // The observer is attached once the Rig is ready and records the address and length of
        // each DMA access, in order. Buffer setup from the host does not appear in the list.
        rig.b->wires().dmaObservers.push_back([&](uint32_t a, size_t n, bool) { dma.emplace_back(a, n); });
        const Outcome p = rig.program(10, 3, main, spare);
        EXPECT_EQ(p.nandStatus, kReady);
        EXPECT_EQ(p.mainStatus, kDone | kMainBytes);
        EXPECT_EQ(p.spareStatus, kDone | kSpareBytes);
        EXPECT_EQ(rig.b->read32(rig.mainRpt), kDone | kMainBytes) << "report word of the main descriptor";
        EXPECT_EQ(rig.b->read32(rig.spareRpt), kDone | kSpareBytes);
        EXPECT_EQ(p.fioDmaStatus, (1u << 24) | 2112u) << "DmaDone and the bytes moved";
        EXPECT_EQ(p.eccRpt, 0u);
        // Every DRAM access of the engine went through the DMA path: two descriptors, two
        // buffers, two report words.
        ASSERT_EQ(dma.size(), 6u);
        // The order matters here: both 24-byte descriptors are fetched before any data moves, main
        // ahead of spare.
        EXPECT_EQ(dma[0], std::make_pair(rig.mainDesc, size_t{24}));
        EXPECT_EQ(dma[1], std::make_pair(rig.spareDesc, size_t{24}));
        EXPECT_EQ(dma[2].second, size_t{kMainBytes});
        EXPECT_EQ(dma[3].second, size_t{kSpareBytes});

        const auto page = rig.stored(10, 3);
        EXPECT_TRUE(std::equal(main.begin(), main.end(), page.begin())) << "main bytes on the chip";
        const Bch bch(6);
        for (uint32_t s = 0; s < 4; s++) {
            SCOPED_TRACE("sector " + std::to_string(s));
            const auto slice = page.begin() + kMainBytes + s * 16;
            EXPECT_TRUE(std::equal(slice, slice + 6, spare.begin() + s * 16)) << "spare bytes 0-5 as written";
            // Six-bit BCH yields 10 parity bytes, as many as bytes 6-15 of the slice, so the same
            // comparison works for parity and for raw bytes.
            const std::vector<uint8_t> expected =
                withBch ? expectedParity(bch, page, s, 16)
                        : std::vector<uint8_t>(spare.begin() + s * 16 + 6, spare.begin() + s * 16 + 16);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), slice + 6))
                << (withBch ? "BCH parity in bytes 6-15" : "bytes 6-15 as written");
        }

        // The spare bytes read back are compared with the stored page and not with the input,
        // because with BCH on bytes 6-15 of each slice are parity by now.
        const Rig::ReadBack r = rig.read(10, 3);
        EXPECT_EQ(r.main, main);
        EXPECT_TRUE(std::equal(r.spare.begin(), r.spare.end(), page.begin() + kMainBytes)) << "spare as stored";
        EXPECT_EQ(r.outcome.eccRpt, 0u);
        EXPECT_EQ(r.outcome.mainStatus, kDone | kMainBytes);
        EXPECT_EQ(r.outcome.fioDmaStatus, (1u << 24) | 2112u);
        EXPECT_EQ(rig.cpu->read(FDMA_REG(IrqStatus)), 0u) << "the wait acknowledged the interrupt";
        EXPECT_EQ(rig.cpu->read(FDMA_REG(Main.Status)), 0u) << "and left the status at 0";
        EXPECT_EQ(rig.chip().counters().programs, 1u);
        EXPECT_EQ(rig.chip().counters().reads, 1u);
    }
}

// The two descriptors carry the main and the spare data as two contiguous runs, while the chip
// needs 2048 + 64 bytes page by page. Without BCH the spare bytes come back whole, so both runs
// can be compared in full.
TEST(FlashTransfer, SeveralPagesInterleaveMainAndSparePerPage) {
    Rig rig;
    rig.bch(false);
    const auto main = pattern(3 * kMainBytes, 3), spare = pattern(3 * kSpareBytes, 4);
    const Outcome p = rig.program(7, 62, main, spare);  // pages 62, 63 and the next block's page 0
    EXPECT_EQ(p.nandStatus, kReady);
    EXPECT_EQ(p.mainStatus, kDone | 3 * kMainBytes);
    // Rows run on across the block boundary: block 7, page 62 is row 510, so the third page is row
    // 512, which is block 8, page 0.
    const std::pair<uint32_t, uint32_t> pages[] = {{7, 62}, {7, 63}, {8, 0}};
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE("page " + std::to_string(i));
        const auto stored = rig.stored(pages[i].first, pages[i].second);
        EXPECT_TRUE(std::equal(main.begin() + i * kMainBytes, main.begin() + (i + 1) * kMainBytes, stored.begin()));
        EXPECT_TRUE(std::equal(spare.begin() + i * kSpareBytes, spare.begin() + (i + 1) * kSpareBytes,
                               stored.begin() + kMainBytes));
    }
    const Rig::ReadBack r = rig.read(7, 62, 3);
    EXPECT_EQ(r.main, main);
    EXPECT_EQ(r.spare, spare);
    EXPECT_EQ(r.outcome.fioDmaStatus, (1u << 24) | 3 * 2112u);
}

TEST(FlashChip, FactoryBadBlockCarriesItsMarkersInPagesZeroAndOne) {
    BoardConfig c;
    c.nandFaults.factoryBad = {5};
    Rig rig(c);
    // Raw mode is used because pages that were never programmed carry no valid parity, and the
    // scan is after the stored marker bytes.
    rig.bch(false);
    for (const uint32_t block : {5u, 6u}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const Rig::ReadBack r = rig.read(block, 0, 4);  // the marker scan: spares of pages 0-3
        for (uint32_t p = 0; p < 4; p++)
            EXPECT_EQ(r.spare[p * kSpareBytes], block == 5 && p < 2 ? 0x00 : 0xFF) << "marker of page " << p;
        // Four pages hold 4 * 64 = 256 spare bytes. The bad block has two of them at 0x00, which
        // leaves 254 at 0xFF and shows that nothing but the markers was changed.
        EXPECT_EQ(std::count(r.spare.begin(), r.spare.end(), 0xFF), block == 5 ? 254 : 256);
        EXPECT_EQ(std::count(r.main.begin(), r.main.end(), 0xFF), 4 * 2048);
    }
}

// ---- BCH -----------------------------------------------------------------------------------

TEST(FlashEcc, ReportAfterInjectedFlips) {
    // A flip entry names block, page, sector and number of bits. In the report bit 31 means
    // corrected, bit 30 failed, and the low bits name a sector. With both kinds present, as in the
    // last case, both bits are set and the sector is the failed one, 3, although sector 0 was
    // corrected.
    struct Case {
        const char* name;
        std::vector<NandFlip> flips;
        uint32_t eccRpt;
        bool dataIntact;
        uint64_t bitsCorrected, sectorsFailed;
    };
    const Case cases[] = {
        {"no flips", {}, 0, true, 0, 0},
        {"one bit in sector 2", {{20, 1, 2, 1}}, 0x80000000u | 2, true, 1, 0},
        {"six bits in sector 3", {{20, 1, 3, 6}}, 0x80000000u | 3, true, 6, 0},
        {"three and six bits in sectors 1 and 0", {{20, 1, 1, 3}, {20, 1, 0, 6}}, 0x80000000u | 0, true, 9, 0},
        {"seven bits in sector 1", {{20, 1, 1, 7}}, 0x40000000u | 1, false, 0, 1},
        {"twelve bits in sector 3, two in sector 0", {{20, 1, 3, 12}, {20, 1, 0, 2}}, 0xC0000000u | 3, false, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults.flips = c.flips;
        Rig rig(config);
        const auto main = pattern(kMainBytes, 5), spare = pattern(kSpareBytes, 6);
        // The page has to be programmed before it is read, so that each sector has parity against
        // which the configured flips can be counted.
        rig.program(20, 1, main, spare);
        const Rig::ReadBack r = rig.read(20, 1);
        EXPECT_EQ(r.outcome.eccRpt, c.eccRpt);
        EXPECT_EQ(r.main == main, c.dataIntact);
        // With damaged data expected the loop does not run at all. Otherwise just bytes 0-5 of
        // each slice are compared with the input, since the bytes after them hold parity.
        for (uint32_t s = 0; s < 4 && c.dataIntact; s++)
            EXPECT_TRUE(std::equal(spare.begin() + s * 16, spare.begin() + s * 16 + 6, r.spare.begin() + s * 16));
        // The counters separate the two outcomes: seven flips in one sector add 0 corrected bits
        // and 1 failed sector, not 6 corrected bits. In the last case the 2 bits of sector 0 still
        // count as corrected.
        EXPECT_EQ(rig.chip().counters().bitsCorrected, c.bitsCorrected);
        EXPECT_EQ(rig.chip().counters().sectorsFailed, c.sectorsFailed);
        EXPECT_EQ(r.outcome.mainStatus, kDone | kMainBytes) << "ECC outcomes are not DMA errors";
    }
}

// An erased page is all 0xFF, parity bytes included, and that is no valid codeword here. Drivers
// that read blank pages with BCH on therefore see a failure report along with intact 0xFF bytes.
// Two pages of four sectors give the 8 failures.
TEST(FlashEcc, ErasedPageReadWithBchReportsEverySectorFailedAndDeliversItsBytes) {
    Rig rig;
    const Rig::ReadBack r = rig.read(30, 0, 2);
    EXPECT_EQ(r.outcome.eccRpt, 0x40000000u) << "EccFailed, first failed sector 0";
    EXPECT_EQ(std::count(r.main.begin(), r.main.end(), 0xFF), 2 * 2048);
    EXPECT_EQ(std::count(r.spare.begin(), r.spare.end(), 0xFF), 128) << "byte 6 of each slice reads 0xFF";
    EXPECT_EQ(rig.chip().counters().sectorsFailed, 8u);

    rig.bch(false);
    EXPECT_EQ(rig.read(30, 0).outcome.eccRpt, 0u) << "without BCH nothing is reported";
}

// A read over several pages counts each uncorrectable sector against its own page: on a page
// not programmed since its block's erase, or on a programmed one.
TEST(FlashEcc, FailedSectorsOfAMultiPageReadAreSplitByTheirOwnPage) {
    // Sector numbers run through the whole transfer. With the programmed page first, its bad
    // sector 2 is the first failure. With the erased page first, sector 0 fails already, and the
    // programmed page's bad sector would be number 2 + 4 = 6.
    struct Case {
        const char* what;
        uint32_t firstPage, programmedPage;  // of block 40; the read covers two pages
        uint32_t eccRpt;
    } cases[] = {
        {"programmed page, then an erased one", 1, 1, 0x40000000u | 2},
        {"erased page, then a programmed one", 4, 5, 0x40000000u | 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        // Seven flips are one more than the 6-bit code can correct, so the programmed page
        // contributes exactly one failed sector.
        config.nandFaults.flips = {{40, c.programmedPage, 2, 7}};  // beyond 6-bit BCH in sector 2
        Rig rig(config);
        rig.program(40, c.programmedPage, pattern(kMainBytes, 9), pattern(kSpareBytes, 10));
        const Rig::ReadBack r = rig.read(40, c.firstPage, 2);
        EXPECT_EQ(r.outcome.eccRpt, c.eccRpt) << "EccFailed and the transfer's first failed sector";
        EXPECT_EQ(rig.chip().counters().sectorsFailed, 5u) << "four of the erased page, one of the programmed";
        EXPECT_EQ(rig.chip().counters().sectorsFailedErased, 4u);
    }
}

// Four slices of 32 bytes need 128 spare bytes, so the chip geometry, the SpareDouble bit and the
// 8-bit mode have to change together. In 16-byte slices this code does not fit, as it needs bytes
// 0-18.
TEST(FlashEcc, EightBitBchUsesThirtyTwoByteSlicesWithParityFromByteSix) {
    BoardConfig config;
    config.nand.geometry.spareBytes = 128;
    Rig rig(config);
    rig.cpu->write(NAND_REG(ExtCtrl), 1);  // SpareDouble
    rig.bch(true, true);
    const auto main = pattern(kMainBytes, 7), spare = pattern(128, 8);
    const Outcome p = rig.program(3, 0, main, spare);
    EXPECT_EQ(p.nandStatus, kReady);
    const auto page = rig.stored(3, 0);
    const Bch bch(8);
    for (uint32_t s = 0; s < 4; s++) {
        SCOPED_TRACE("sector " + std::to_string(s));
        const auto slice = page.begin() + kMainBytes + s * 32;
        const auto parity = expectedParity(bch, page, s, 32);
        ASSERT_EQ(parity.size(), 13u);
        EXPECT_TRUE(std::equal(parity.begin(), parity.end(), slice + 6)) << "13 parity bytes at slice bytes 6-18";
        EXPECT_TRUE(std::equal(slice + 19, slice + 32, spare.begin() + s * 32 + 19)) << "bytes 19-31 as written";
    }
    // Eight bits of sector 2 (main bytes and protected spare bytes) are corrected; a flip in
    // the free slice bytes 19-31 is not covered by the code and reaches the reader.
    const uint32_t row = rig.chip().geometry().row(3, 0);
    // These six flips hit main bytes 1024, 1104 and so on up to 1424, all in sector 2. The next
    // two hit slice byte 1, which the code protects, and slice byte 10, which is parity. That
    // makes eight, the limit of the code.
    for (uint32_t i = 0; i < 6; i++) rig.chip().flipBit(row, 2 * 512 + 80 * i, i);
    rig.chip().flipBit(row, kMainBytes + 2 * 32 + 1, 3);
    rig.chip().flipBit(row, kMainBytes + 2 * 32 + 10, 0);
    rig.chip().flipBit(row, kMainBytes + 1 * 32 + 25, 7);
    const Rig::ReadBack r = rig.read(3, 0);
    EXPECT_EQ(r.outcome.eccRpt, 0x80000000u | 2);
    EXPECT_EQ(r.main, main);
    EXPECT_EQ(r.spare[2 * 32 + 1], spare[2 * 32 + 1]);
    // Bit 7 of byte 25 was flipped, and the read neither repairs nor reports it: the byte arrives
    // XORed with 0x80.
    EXPECT_EQ(r.spare[1 * 32 + 25], spare[1 * 32 + 25] ^ 0x80);
    EXPECT_EQ(rig.chip().counters().bitsCorrected, 8u);

    // Correction happens in the delivered data and leaves the cells alone, so the eight earlier
    // flips are still on the chip and this one makes the sector uncorrectable. Byte 1524 still
    // lies in sector 2.
    rig.chip().flipBit(row, 2 * 512 + 500, 1);  // a ninth bit in sector 2
    EXPECT_EQ(rig.read(3, 0).outcome.eccRpt, 0x40000000u | 2);
}

// ---- chip status ---------------------------------------------------------------------------

TEST(FlashStatus, EraseAndProgramLatchTheChipsStatusByte) {
    struct Case {
        const char* name;
        bool erase;
        NandFaults faults;
        bool pinRouted;
        uint32_t ctrl;
        uint32_t status;
        // Whether the stored page differs after the operation. This catches a status byte that
        // reports a refusal or a failure although the cells were altered, and the reverse.
        bool changed;
    };
    NandFaults failErase, failProgram, writeProtected;
    failErase.failErase = {12};
    failProgram.failProgram = {{12, 0}};
    writeProtected.writeProtected = true;
    const Case cases[] = {
        {"erase", true, {}, true, kEraseCtrl, kReady, true},
        {"erase that fails", true, failErase, true, kEraseCtrl, kFailed, false},
        {"erase, pin 54 not in its NAND function", true, {}, false, kEraseCtrl, kProtected, false},
        {"erase of a write-protected chip", true, writeProtected, true, kEraseCtrl, kProtected, false},
        {"erase with WriteProtect left set", true, {}, true, kEraseCtrl | (1u << 9), kProtected, false},
        {"program", false, {}, true, kProgramCtrl, kReady, true},
        {"program that fails", false, failProgram, true, kProgramCtrl, kFailed, false},
        {"program with WriteProtect left set", false, {}, true, kProgramCtrl | (1u << 9), kProtected, false},
        {"program of a write-protected chip", false, writeProtected, true, kProgramCtrl, kProtected, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults = c.faults;
        Rig rig(config, c.pinRouted);
        // The pin is routed for the preparing program, whatever the case asks for, so that the
        // unrouted case starts from a written page. The case's own setting is put back before the
        // operation under test.
        rig.b->wires().nandWriteProtectPin = [] { return true; };
        // The fill value 0x0F makes both operations visible: an erase turns it into 0xFF, and a
        // program of 0x00 clears the remaining bits. Where the chip is write-protected or set to
        // fail this program, the page simply keeps its state.
        rig.program(12, 0, std::vector<uint8_t>(kMainBytes, 0x0F), std::vector<uint8_t>(kSpareBytes, 0xFF));
        rig.b->wires().nandWriteProtectPin = [routed = c.pinRouted] { return routed; };
        const auto before = rig.stored(12, 0);
        const Outcome o = c.erase ? rig.erase(12, c.ctrl)
                                  : rig.program(12, 0, std::vector<uint8_t>(kMainBytes, 0x00),
                                                std::vector<uint8_t>(kSpareBytes, 0xFF), c.ctrl);
        EXPECT_EQ(o.nandStatus, c.status);
        EXPECT_EQ(rig.stored(12, 0) != before, c.changed);
    }
}

TEST(FlashStatus, StatusLatchIsUpdatedOnlyWhenTheControlWordAsksForIt) {
    BoardConfig config;
    config.nandFaults.failErase = {4};
    Rig rig(config);
    EXPECT_EQ(rig.erase(4).nandStatus, kFailed);
    // The erase of block 5 succeeds, but with bit 10 clear its status is not latched. The 0xE1
    // left by block 4 is what a driver would read, and mistake for this erase's result.
    EXPECT_EQ(rig.erase(5, kEraseCtrl & ~(1u << 10)).nandStatus, kFailed) << "WriteStatusUpdate clear: old status";
    EXPECT_EQ(rig.erase(5).nandStatus, kReady);
    rig.read(5, 0);
    EXPECT_EQ(rig.cpu->read(NAND_REG(Status)), kReady) << "a read leaves the latch";
}

// ---- commands ------------------------------------------------------------------------------

TEST(FlashCommands, ReadIdGivesFourOrFiveBytesAndResetCompletes) {
    Rig rig;
    rig.cpu->write(NAND_REG(Ctrl), 1u << 23);  // ReadIDFour, as the first read ID of a run
    rig.cpu->write(NAND_REG(Command), KESI_NAND_CMD_READ_ID);
    rig.nandWait();
    EXPECT_EQ(rig.cpu->read(NAND_REG(ID)), 0x5ADA0015u) << "maker, device, third and fourth byte";
    EXPECT_EQ(rig.cpu->read(NAND_REG(ID5)), 0u);
    EXPECT_EQ(rig.cpu->read(NAND_REG(Command)) & 0xFu, 0u) << "the Command field reads 0 when done";

    rig.cpu->write(NAND_REG(ExtCtrl), 1u << 23);  // ReadIDFive
    // The five-byte mode is selected in ExtCtrl, and ReadIDFour has to be cleared in Ctrl as well
    // before the command is repeated.
    rig.cpu->write(NAND_REG(Ctrl), 0x03650350);   // ReadIDFour clear
    rig.cpu->write(NAND_REG(Command), KESI_NAND_CMD_READ_ID);
    rig.nandWait();
    EXPECT_EQ(rig.cpu->read(NAND_REG(ID)), 0x5ADA0015u);
    EXPECT_EQ(rig.cpu->read(NAND_REG(ID5)), 0x44u);

    rig.cpu->write(NAND_REG(Command), KESI_NAND_CMD_RESET);
    // The last nandWait() left the flag at 0, so the 1 read here comes from the reset command. It
    // is read without a poll, as the reset is expected to be complete at once.
    EXPECT_EQ(rig.cpu->read(NAND_REG(Interrupt)), 1u);
    EXPECT_EQ(rig.chip().counters().resets, 1u);
}

// ---- modelled time -------------------------------------------------------------------------

TEST(FlashTiming, PollsMoveModelledTimeToTheOperationsEnd) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> run;
        std::function<uint64_t(const NandBusTiming&)> expectedPs;
    };
    const Case cases[] = {
        {"erase", [](Rig& r) { r.erase(40); },
         [](const NandBusTiming& bus) { return bus.erasePs(3, 2'000'000, true); }},
        {"page read", [](Rig& r) { r.read(40, 0); },
         [](const NandBusTiming& bus) { return bus.readPagePs(5, 25'000, 2112); }},
        {"page program",
         [](Rig& r) { r.program(40, 1, std::vector<uint8_t>(kMainBytes, 1), std::vector<uint8_t>(kSpareBytes, 0xFF)); },
         [](const NandBusTiming& bus) { return bus.programDataPs(5, 2112) + bus.programFinishPs(200'000, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Bus cycles at the NAND clock the board runs at now (the core PLL output halved).
        const NandBusTiming bus(NandBusCycles::fromRegisters(kTiming), rig.b->wires().nandClockHz());
        const uint64_t expected = c.expectedPs(bus);
        // Start-up has already spent time and instructions, so the clock and the chip counters are
        // sampled before the run and compared as differences.
        const uint64_t waitedBefore = rig.b->clock().waitedPs();
        const uint64_t instructionsBefore = rig.b->clock().instructions();
        const NandCounters countersBefore = rig.chip().counters();
        c.run(rig);
        const uint64_t waited = rig.b->clock().waitedPs() - waitedBefore;
        const NandCounters counters = rig.chip().counters();
        // Busy time is counted in nanoseconds and bus time in picoseconds, hence the factor of
        // 1000 before the two are added.
        EXPECT_EQ((counters.busyNs - countersBefore.busyNs) * 1000 + (counters.busPs - countersBefore.busPs), expected)
            << "the chip's busy time and the bus time make up the operation";
        EXPECT_LE(waited, expected) << "the poll moves time at most to the end";
        // Waited time leaves out what the CPU spends on its own register accesses while the chip
        // is working. The waited part may therefore fall short of the full length, here by up to
        // 2,000,000 ps.
        EXPECT_GE(waited, expected - 2'000'000) << "and the CPU spent no more than 2 us of it";
        // A poll that really looped until the chip was done would run through far more
        // instructions, so this bound shows that waiting advances the clock directly.
        EXPECT_LT(rig.b->clock().instructions() - instructionsBefore, 2000u) << "no spinning";
    }
}

// ---- faults --------------------------------------------------------------------------------

TEST(FlashFaults, StuckChipEndsTheRunAsAHangInThePoll) {
    BoardConfig config;
    // The empty page means the fault is tied to the block alone. The steps of Rig::erase() are
    // repeated by hand below because its wait gives no result to inspect, whereas tryPollSet
    // returns one.
    config.nandFaults.stuckBusy = {{NandOp::Erase, 9, std::nullopt}};
    Rig rig(config);
    rig.cpu->write(FIO_REG(DmaAddr), flashAddress(9, 0));
    rig.cpu->write(NAND_REG(Ctrl), kEraseCtrl);
    rig.cpu->write(NAND_REG(Command), flashAddress(9, 0) | KESI_NAND_CMD_ERASE);
    const RunResult r = rig.cpu->tryPollSet(NAND_REG(Interrupt), 1);
    EXPECT_EQ(r.exit, Exit::Hang) << describe(r);
    EXPECT_NE(r.detail.find("erase of block 9 never ends"), std::string::npos) << r.detail;
}

TEST(FlashFaults, DmaErrorsShowInTheirStatusRegistersAndMoveNothing) {
    struct Case {
        const char* name;
        DmaErrorKind kind;
        // An error replaces the done bits of the channel it hits, while the other channel still
        // reports kDone, with a byte count of 0. The FIO keeps its done bit 24 in all cases and
        // adds an error bit for its own two kinds.
        uint32_t fioDmaStatus, mainStatus, spareStatus;
    };
    const Case cases[] = {
        {"FIO read error", DmaErrorKind::FioRead, (1u << 24) | (1u << 26), kDone, kDone},
        {"FIO address error", DmaErrorKind::FioAddr, (1u << 24) | (1u << 25), kDone, kDone},
        {"main bus error", DmaErrorKind::MainBus, 1u << 24, 1u << 25, kDone},
        {"main memory error", DmaErrorKind::MainMem, 1u << 24, 1u << 26, kDone},
        {"main address error", DmaErrorKind::MainAddr, 1u << 24, 1u << 23, kDone},
        {"main descriptor address error", DmaErrorKind::MainDescAddr, 1u << 24, 1u << 29, kDone},
        {"main descriptor DMA error", DmaErrorKind::MainDescDma, 1u << 24, 1u << 30, kDone},
        {"main descriptor memory error", DmaErrorKind::MainDescMem, 1u << 24, 1u << 31, kDone},
        {"spare bus error", DmaErrorKind::SpareBus, 1u << 24, kDone, 1u << 25},
        {"spare memory error", DmaErrorKind::SpareMem, 1u << 24, kDone, 1u << 26},
        {"spare address error", DmaErrorKind::SpareAddr, 1u << 24, kDone, 1u << 23},
        {"spare descriptor address error", DmaErrorKind::SpareDescAddr, 1u << 24, kDone, 1u << 29},
        {"spare descriptor DMA error", DmaErrorKind::SpareDescDma, 1u << 24, kDone, 1u << 30},
        {"spare descriptor memory error", DmaErrorKind::SpareDescMem, 1u << 24, kDone, 1u << 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults.dmaErrors = {{c.kind, 50, 1}};
        Rig rig(config);
        // The fault is set for block 50, page 1. Reading page 0 first shows that the error depends
        // on the address and does not spoil other transfers.
        const Rig::ReadBack clean = rig.read(50, 0);
        EXPECT_EQ(clean.outcome.fioDmaStatus, (1u << 24) | 2112u) << "another page is not hit";

        const uint32_t mainBuf = rig.b->alloc(kMainBytes), spareBuf = rig.b->alloc(kSpareBytes);
        // Page 1 is erased and would deliver 0xFF, so a buffer filled with 0x5A reveals even a
        // partial delivery.
        rig.b->writeMem(mainBuf, std::vector<uint8_t>(kMainBytes, 0x5A).data(), kMainBytes);
        const Outcome o = rig.transfer(rig.setup(false, 50, 1, 1, mainBuf, spareBuf));
        EXPECT_EQ(o.fioDmaStatus, c.fioDmaStatus);
        EXPECT_EQ(o.mainStatus, c.mainStatus);
        EXPECT_EQ(o.spareStatus, c.spareStatus);
        EXPECT_EQ(rig.b->readBytes(mainBuf, kMainBytes), std::vector<uint8_t>(kMainBytes, 0x5A)) << "nothing delivered";

        const Outcome p = rig.program(50, 1, std::vector<uint8_t>(kMainBytes, 0), std::vector<uint8_t>(kSpareBytes, 0));
        // The mask drops the low 22 bits, so this compares the done and error bits and leaves the
        // byte count unchecked.
        EXPECT_EQ(p.fioDmaStatus & ~0x3FFFFFu, c.fioDmaStatus);
        EXPECT_EQ(rig.chip().programCount(rig.chip().geometry().row(50, 1)), 0u) << "nothing programmed";
    }
}

// The fault lives in the BCH report alone: the chip status is good, the DMA count is complete and
// the cells hold the data. Code that looks just at the chip's status byte would take such a
// program for a success.
TEST(FlashFaults, ProgramEccFailureIsReportedByTheBchEngineWithThePageProgrammed) {
    struct Case {
        const char* name;
        // A fault without a page applies to the whole block, as the case with page 9 of block 50
        // shows.
        NandBlockPage fault;
        uint32_t page, pages;
        bool bch;
        // The sector number again counts from the start of the transfer: the first sector of the
        // second page is 1 * 4 + 0 = 4.
        uint32_t eccRpt;
    };
    const Case cases[] = {
        {"the faulty page", {50, 1}, 1, 1, true, 0x40000000u},
        {"any page of a faulty block", {50, std::nullopt}, 9, 1, true, 0x40000000u},
        {"second page of a two-page program: its first sector", {50, 2}, 1, 2, true, 0x40000000u | 4},
        {"another page", {50, 1}, 2, 1, true, 0},
        {"another block", {51, std::nullopt}, 1, 1, true, 0},
        {"BCH off: no report", {50, 1}, 1, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults.programEccFail = {c.fault};
        Rig rig(config);
        if (!c.bch) rig.bch(false);
        const auto main = pattern(c.pages * kMainBytes, 7), spare = pattern(c.pages * kSpareBytes, 8);
        const Outcome p = rig.program(50, c.page, main, spare);
        EXPECT_EQ(p.eccRpt, c.eccRpt);
        EXPECT_EQ(p.fioDmaStatus, (1u << 24) | (c.pages * (kMainBytes + kSpareBytes))) << "no DMA error";
        EXPECT_EQ(p.mainStatus, kDone | c.pages * kMainBytes);
        EXPECT_EQ(p.nandStatus, kReady) << "the chip programmed the page";
        for (uint32_t i = 0; i < c.pages; i++) {
            const auto stored = rig.stored(50, c.page + i);
            // Only main bytes are compared, because with BCH on the stored spare bytes 6-15 of
            // each slice are parity and differ from the input.
            EXPECT_TRUE(std::equal(main.begin() + i * kMainBytes, main.begin() + (i + 1) * kMainBytes, stored.begin()));
        }
        if (c.bch) {
            rig.bch(true);
            // A clean read shows that the parity on the chip matches the data, so the reported
            // failure left no trace in the page.
            EXPECT_EQ(rig.read(50, c.page, c.pages).outcome.eccRpt, 0u) << "the page reads back clean";
        }
    }
}

// ---- malformed transfers -------------------------------------------------------------------

TEST(FlashTransfer, PiecesThatDisagreeAreModelErrors) {
    struct Case {
        const char* name;
        std::function<void(Rig&, TransferSetup&)> change;
        const char* detail;
    };
    // Each case starts from a valid one-page read and breaks one rule, keeping the rest consistent
    // so that the intended check is the one that answers. The buffer at 0x07FFFFF8, for example,
    // is 8-byte aligned, so it fails for its range and not for its alignment.
    const Case cases[] = {
        {"descriptor sizes against TxByteCount", [](Rig&, TransferSetup& s) { s.dmaCtrl = fioDmaCtrl(false, 2048); },
         "TxByteCount"},
        {"spare size for the page count",
         [](Rig&, TransferSetup& s) {
             // The byte count follows the shorter spare area, 2048 + 32 = 2080. Otherwise the
             // TxByteCount check would find a mismatch as well.
             s.spareLen = 32;
             s.dmaCtrl = fioDmaCtrl(false, 2080);
         },
         "spare descriptor carries 32 bytes"},
        {"main area not whole pages",
         [](Rig&, TransferSetup& s) {
             // Half a page of main data with a full spare area makes 1024 + 64 = 1088 bytes, so
             // the total agrees and the partial page is what is wrong.
             s.mainLen = 1024;
             s.dmaCtrl = fioDmaCtrl(false, 1088);
         },
         "not whole"},
        {"direction bits against the command", [](Rig&, TransferSetup& s) { s.mainCtrl = kMainProgramDesc; },
         "disagrees with a read"},
        {"spare direction against the command", [](Rig&, TransferSetup& s) { s.spareCtrl = 0x00400000; },
         "spare descriptor control word"},
        {"misaligned buffer", [](Rig&, TransferSetup& s) { s.mainBuf += 4; }, "not 8-byte aligned"},
        {"buffer past DRAM", [](Rig&, TransferSetup& s) { s.spareBuf = 0x07FFFFF8; }, "not inside DRAM"},
        {"address past the chip", [](Rig&, TransferSetup& s) { s.flashAddr = flashAddress(2047, 63) + kMainBytes; },
         "run past the chip"},
        {"two pages from the last page",
         [](Rig&, TransferSetup& s) {
             // The start address, row 131071, is still valid here; it is the second page that lies
             // beyond the chip. The lengths are those of a proper two-page read, 4096 + 128 =
             // 4224.
             s.flashAddr = flashAddress(2047, 63);
             s.mainLen = 4096;
             s.spareLen = 128;
             s.dmaCtrl = fioDmaCtrl(false, 4224);
         },
         "run past the chip"},
        {"address inside a page", [](Rig&, TransferSetup& s) { s.flashAddr += 512; }, "not at the start of a page"},
        {"channel not armed", [](Rig&, TransferSetup& s) { s.channelCtrl = 0; }, "not armed"},
        {"FIFO side", [](Rig&, TransferSetup& s) { s.fifo = 0x04000000; }, "is not the FIFO port"},
        {"bus sizes", [](Rig&, TransferSetup& s) { s.mainCtrl = 0x01BE0007; }, "BusDataSize"},
        {"spare area off in the control word", [](Rig&, TransferSetup& s) { s.nandCtrl = 0x03E00350; }, "SpareEnable"},
        {"DSM words differ", [](Rig& r, TransferSetup&) { r.cpu->write(FDMA_REG(DsmCtrl), kDsm8); }, "disagree"},
        {"DSM off",
         [](Rig& r, TransferSetup&) {
             // Both words are set to 0 so that they still agree with each other; clearing one
             // alone would be a case of differing DSM words.
             r.cpu->write(FIO_REG(DsmCtrl), 0);
             r.cpu->write(FDMA_REG(DsmCtrl), 0);
         },
         "DSM mode is off"},
        {"random-read mode", [](Rig& r, TransferSetup&) { r.cpu->write(FIO_REG(FioCtrl), kFioBch6 | 2); },
         "random-read"},
        {"ECC without BCH", [](Rig& r, TransferSetup&) { r.cpu->write(FIO_REG(FioCtrl), 0x14); }, "EccEnable"},
        {"8-bit BCH in 16-byte slices", [](Rig& r, TransferSetup&) { r.cpu->write(FIO_REG(FioCtrl), kFioBch8); },
         "8-bit BCH needs 19"},
        {"flash DMA still on the boot path", [](Rig& r, TransferSetup&) { r.cpu->write(kBitmuxMode24, 8); },
         "BitmuxMode24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.b->expectGuestErrors({GuestErrorKind::Model});
        TransferSetup s = rig.setup(false, 60, 0, 1, rig.b->alloc(kMainBytes), rig.b->alloc(kSpareBytes));
        // The change comes after the constructor and before start(). Register values altered here
        // survive, because start() does not write DsmCtrl, FioCtrl or BitmuxMode24.
        c.change(rig, s);
        const RunResult r = rig.start(s);
        EXPECT_EQ(r.exit, Exit::ModelError) << describe(r);
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    }
}

TEST(FlashRegisters, AccessesTheModelsDoNotServeAreModelErrors) {
    struct Case {
        const char* name;
        std::function<RunResult(CpuBus&)> access;
        const char* detail;
    };
    // Single accesses on a freshly set up board. The last one asks for an erase at address
    // 0x00040000, which is row 128 or block 2, page 0, while no address has been written to
    // DmaAddr by the Rig.
    const Case cases[] = {
        {"CPU read of the FIFO port", [](CpuBus& c) { return c.tryRead(KESI_FDMA_FIFO_ADDR); }, "FIFO port"},
        {"unmodelled NAND register", [](CpuBus& c) { return c.tryWrite(NAND_REG(Length), 1); }, "does not model"},
        {"reserved FIO word", [](CpuBus& c) { return c.tryRead(KESI_FIO_BASE_ADDR + 0x10); }, "does not model"},
        {"write to a read-only latch", [](CpuBus& c) { return c.tryWrite(NAND_REG(Status), 0); }, "read-only"},
        {"unknown command code", [](CpuBus& c) { return c.tryWrite(NAND_REG(Command), 0x5); }, "not modelled"},
        {"erase address against DmaAddr", [](CpuBus& c) { return c.tryWrite(NAND_REG(Command), 0x00040009); },
         "DmaAddr holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.b->expectGuestErrors({GuestErrorKind::Model});
        const RunResult r = c.access(*rig.cpu);
        EXPECT_EQ(r.exit, Exit::ModelError) << describe(r);
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    }

    Rig rig;
    // The transfer is started and deliberately not finished, so it is still running when the next
    // command arrives.
    rig.start(rig.setup(false, 60, 0, 1, rig.b->alloc(kMainBytes), rig.b->alloc(kSpareBytes)));
    rig.b->expectGuestErrors({GuestErrorKind::Model});
    // The erase uses the address that DmaAddr already holds, block 60, page 0. That rules out the
    // address check and leaves the running transfer as the reason for the error.
    const RunResult r = rig.cpu->tryWrite(NAND_REG(Command), flashAddress(60, 0) | KESI_NAND_CMD_ERASE);
    EXPECT_EQ(r.exit, Exit::ModelError) << "an erase while a transfer is in flight";
    EXPECT_NE(r.detail.find("still in flight"), std::string::npos) << r.detail;
}

// ---- reset state ---------------------------------------------------------------------------

TEST(FlashReset, SoftResetReturnsTheNamedBlocksToTheirResetState) {
    struct Case {
        uint32_t bits;
        bool nandReset, fioReset;
    };
    // Bit 0 resets the NAND controller together with the flash DMA engine, bit 3 resets the FIO,
    // and bit 1 must leave all of these registers alone. The first value, 0xB, has all three bits
    // set.
    const Case cases[] = {{0xB, true, true}, {0x1, true, false}, {0x8, false, true}, {0x2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("SoftResetRegister bits " + std::to_string(c.bits));
        Rig rig;
        // Registers need values that differ from their reset state, or a reset could not be told
        // from no reset. Timing0, FioCtrl and the DSM words already have such values from the
        // constructor.
        rig.cpu->write(NAND_REG(Ctrl), kReadCtrl);
        rig.cpu->write(NAND_REG(ExtCtrl), 1);
        rig.cpu->write(FDMA_REG(MainDesc), 0x1000);
        // The hooks are called with the bits set and then with 0, as a driver asserts a soft reset
        // and releases it again. State is checked after the release.
        for (auto& reset : rig.b->wires().flashSoftReset) reset(c.bits);
        for (auto& reset : rig.b->wires().flashSoftReset) reset(0);
        EXPECT_EQ(rig.cpu->read(NAND_REG(Ctrl)), c.nandReset ? 0u : kReadCtrl);
        EXPECT_EQ(rig.cpu->read(NAND_REG(Timing0)), c.nandReset ? 0u : kTiming[0]);
        EXPECT_EQ(rig.cpu->read(NAND_REG(ExtCtrl)), c.nandReset ? 0u : 1u);
        EXPECT_EQ(rig.cpu->read(FDMA_REG(MainDesc)), c.nandReset ? 0u : 0x1000u);
        EXPECT_EQ(rig.cpu->read(FDMA_REG(DsmCtrl)), c.nandReset ? 0u : kDsm6);
        EXPECT_EQ(rig.cpu->read(FIO_REG(FioCtrl)), c.fioReset ? Fio::kResetCtrl : kFioBch6)
            << "random-read mode after reset";
        EXPECT_EQ(rig.cpu->read(FIO_REG(DsmCtrl)), c.fioReset ? 0u : kDsm6);
        EXPECT_EQ(rig.cpu->read(kBitmuxMode24), 0u) << "the I2S block is not a flash block";
    }
}

TEST(FlashI2s, BitmuxMode24KeepsItsFourBitsFromTheBootRomsValue) {
    // A plain board is used in place of a Rig, because the Rig's constructor would already have
    // overwritten the start-up value checked first.
    auto b = startedBoard();
    CpuBus cpu(*b);
    EXPECT_EQ(cpu.read(kBitmuxMode24), I2s::kResetBitmuxMode24);
    cpu.write(kBitmuxMode24, 0xFFFFFFFF);
    EXPECT_EQ(cpu.read(kBitmuxMode24), 0xFu) << "reserved bits read 0";
    // Bits 1 and 3 are cleared in two read-modify-write steps, as separate driver calls would do
    // it: 0xF becomes 0xD and then 0x5. The other two bits must survive both steps.
    cpu.write(kBitmuxMode24, cpu.read(kBitmuxMode24) & ~2u);
    cpu.write(kBitmuxMode24, cpu.read(kBitmuxMode24) & ~8u);
    EXPECT_EQ(cpu.read(kBitmuxMode24), 0x5u);
    EXPECT_FALSE(b->flash().i2s().holdsFlashDma());
}

// ---- the command line ----------------------------------------------------------------------

TEST(FlashCommandLine, DumpsInAndOutFaultOptionsAndNandCounts) {
    const TempDir dir;  // removed with the two whole-chip dumps however the test ends
    const std::string first = dir.file("first.bin"), second = dir.file("second.bin");
    const std::string elf = fwElf("fwprog-small");
    // A dump stores pages with their spare bytes, so a block takes 64 * 2112 = 135168 bytes, and
    // the spare area of a block's first page begins 2048 bytes into it.
    constexpr uint64_t kBlockBytes = 64ull * 2112;
    // get() returns an int and gives EOF when nothing can be read. A missing or short file
    // therefore cannot pass for a stored 0xFF, which comes back as 255.
    auto byteAt = [](const std::string& path, uint64_t offset) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        return in.get();
    };
    std::string out;
    // The remaining checks read this run's dump, so a failure here ends the test at once.
    ASSERT_EQ(runCommand(boardExe() + " run " + elf + " --json --factory-bad 5,700 --nand-out " + first, &out), 0);
    EXPECT_EQ(out.find("\"nand\":{\"erases\":0,"), std::string::npos) << "the run erases and programs";
    EXPECT_NE(out.find("\"bits_corrected\":0,\"sectors_failed\":"), std::string::npos) << out;
    for (const char* line : {"Initial bad block found at 5.", "Initial bad block found at 700."})
        EXPECT_NE(out.find(line), std::string::npos) << "the chip carried the factory marks: " << line;
    // The whole chip of 2048 blocks comes to 276,824,064 bytes.
    ASSERT_EQ(std::filesystem::file_size(first), 2048ull * kBlockBytes);
    // The dump holds what the run left: the erase pass wiped the factory marks, block 0 holds
    // the bootstrap body.
    for (const uint64_t block : {5ull, 700ull, 6ull})
        EXPECT_EQ(byteAt(first, block * kBlockBytes + 2048), 0xFF) << "marker of block " << block;
    auto bst = kesi::hostio::readFile(testSetDir("small") + "/bst.fw");
    // The image file has 256 bytes ahead of the body, so byte 0 of the flash corresponds to byte
    // 256 of the file.
    for (uint64_t i = 0; i < 16; i++) EXPECT_EQ(byteAt(first, i), bst[256 + i]) << "bootstrap byte " << i;

    // A run stopped before it changes anything saves the loaded dump unchanged.
    EXPECT_EQ(
        runCommand(boardExe() + " run " + elf + " --max-instructions 1 --nand-in " + first + " --nand-out " + second,
                   &out),
        1);
    // cmp exits with 0 only when both files are identical. The second dump comes from a run
    // stopped after one instruction, which ends with status 1, so a nonzero run status does not
    // prevent the dump from being saved.
    EXPECT_EQ(runCommand("cmp -s " + first + " " + second), 0) << "a loaded dump is saved unchanged";

    // Arguments that must be turned down before a run begins. The tool answers them with exit
    // status 2, which keeps them apart from status 1 for a run that went wrong.
    struct Bad {
        const char* why;
        std::string args;
    } bad[] = {{"dump of the wrong size", "--nand-in " + fwElf()},
               {"missing dump", "--nand-in " + dir.file("none.bin")},
               {"fault past the chip", "--fail-erase 2048"},
               {"malformed flip", "--flip 1:2:3:4:5"},
               {"unknown DMA error", "--dma-error fio"},
               {"unknown descriptor error", "--dma-error main-desc"},
               {"malformed program ECC fault", "--program-ecc-fail 3:x"},
               {"program ECC fault past the chip", "--program-ecc-fail 2048"},
               {"option without value", "--stuck-busy"}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.why);
        // Standard error is merged into the captured text because the message is checked next. The
        // shell removes the redirection from the arguments, so an option placed last really has no
        // value after it.
        EXPECT_EQ(runCommand(boardExe() + " run " + elf + " " + c.args + " 2>&1", &out), 2);
        EXPECT_NE(out.find("kesi-board"), std::string::npos) << out;
    }
    // One message is checked in full, to make sure it names the option, the offending item and the
    // accepted forms.
    EXPECT_EQ(runCommand(boardExe() + " run " + elf + " --program-ecc-fail 3:x 2>&1", &out), 2);
    EXPECT_NE(out.find("--program-ecc-fail: bad item \"3:x\" (expected B or B:P)"), std::string::npos) << out;
    // Accepted faults reach the run: the stuck read of block 7 hangs the initial table scan.
    EXPECT_EQ(
        runCommand(boardExe() + " run " + elf +
                       " --fail-program 3:1 --flip 1:2:3:4 --stuck-busy read:7 --dma-error main-mem:4 --write-protect",
                   &out),
        1);
    EXPECT_NE(out.find("hang"), std::string::npos) << out;
    // Transfers that end in DMA errors or uncorrectable ECC reports fail; the run still hands back,
    // with the images it could not program reported failed (status 1).
    EXPECT_EQ(
        runCommand(boardExe() + " run " + elf + " --dma-error main-addr:4,spare-desc-mem --program-ecc-fail 3:1,9",
                   &out),
        1);
    EXPECT_NE(out.find("=== run ended: handback"), std::string::npos) << out;
    // Reaching the handback is not enough: the failed transfers must also show up in the result
    // record, otherwise a partition that was not written could be taken for a good one.
    EXPECT_NE(out.find("    partition 4 (System Software) failed: the result record reports 1"), std::string::npos)
        << out;
}
