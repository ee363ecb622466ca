// The flash controller drivers at register level, on plain register blocks: NAND commands,
// BCH set-up, FIO and flash-DMA arming, the set-up of a page transfer (registers, descriptors,
// transfer record, bounce buffer), the status latches and parsers, the flash I/O start-up and
// the bounce-buffer copies.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "FlashDriverTest.h"
#include "models/Cache.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::flash;

namespace {

constexpr uint32_t kFioCtrl = 0x00, kFioDmaCtrl = 0x80, kFioDmaAddr = 0x84, kFioDmaStatus = 0x8C, kFioDsm = 0xA0,
                   kFioEccRpt = 0xA4;
constexpr uint32_t kNandCtrl = 0x20, kNandCmd = 0x24, kNandStatus = 0x40, kNandId = 0x44, kNandInt = 0x50,
                   kNandExt = 0x5C;
constexpr uint32_t kDmaSpareStatus = 0x20C, kDmaSpareDesc = 0x280, kDmaMainCtrl = 0x300, kDmaMainStatus = 0x30C,
                   kDmaMainDesc = 0x380, kDmaDsm = 0x3A0, kDmaIrq = 0x3F0;
constexpr uint32_t kBuiltInCtrl = 0x03E00350;

// A board at main with the flash blocks as scripted register files.
std::unique_ptr<Board> driverBoard(BoardConfig config = {}) {
    // Needs the board at main first; the scripted blocks then record accesses and replay chosen
    // values, with no NAND chip behaviour behind them.
    auto b = startedBoard(config);
    scriptedFlashBlocks(*b);
    return b;
}

// Drops the accesses to other blocks, such as the L2 cache controller, so that expected lists can
// name the three flash blocks alone.
std::vector<Access> flashAccesses(const std::vector<BusAccess>& trace) {
    return accesses(trace, {"FIO", "NAND", "FDMA"});
}

// Leaves the verdict to the caller: the result comes back unchecked, and the trace is filled in
// even when the run halts.
RunResult traced(Board& b, const std::string& fn, const std::vector<uint32_t>& args, std::vector<BusAccess>* trace) {
    b.startTrace();
    RunResult r = b.call(fn, args);
    *trace = b.stopTrace();
    return r;
}

struct Desc {
    uint32_t src, dest, next, status, size, ctrl;
};
// Finds the fields by name through fwOffset, so the test holds no second copy of the firmware's
// descriptor layout.
Desc readDesc(Board& b, const char* name) {
    uint32_t a = b.symbol(name);
    auto field = [&](const char* f) { return b.read32(a + fwOffset(std::string("KESI_DMA_DESC_s.") + f)); };
    return {field("pSrcAddr"), field("pDestAddr"), field("pNextDesc"),
            field("pStatus"),  field("DataSize"),  field("Ctrl")};
}

}  // namespace

// ---- NAND commands --------------------------------------------------------------------------

TEST(NandCommands, EraseLoadsAddressControlAndCommandUntilEachHolds) {
    auto b = driverBoard();
    uint32_t dev = callOk(*b, "KesiRTSL_NandGetDev");
    // The device is not configured in this test, so the control word that the erase starts from is
    // put into the record by hand.
    b->write32(dev + devOffset("Ctrl"), kBuiltInCtrl);
    // DmaAddr reads a stale value once, the done flag survives one clear, Ctrl drops one write.
    regs(*b, "FIO").script(kFioDmaAddr, {0x12345678});
    // Scripted values answer the next reads in turn; after them the stored value counts. The first
    // 1 goes to the read that belongs to the clear, the second to the check after it, which forces
    // another round.
    regs(*b, "NAND").script(kNandInt, {1, 1});
    regs(*b, "NAND").script(kNandCtrl, {0});
    std::vector<BusAccess> t;
    // AddrHi 5 keeps its two low bits; the address's low four bits give way to the erase code.
    ASSERT_EQ(traced(*b, "KesiRTSL_NandErase", {dev, 5, 0x00020007}, &t).exit, Exit::Returned);
    std::vector<Access> expected = {W("FIO", kFioDmaAddr, 0x00020007),
                                    R("FIO", kFioDmaAddr),
                                    W("FIO", kFioDmaAddr, 0x00020007),
                                    R("FIO", kFioDmaAddr),
                                    R("NAND", kNandInt),
                                    W("NAND", kNandInt, 0),
                                    R("NAND", kNandInt),
                                    R("NAND", kNandInt),
                                    W("NAND", kNandInt, 0),
                                    R("NAND", kNandInt),
                                    W("NAND", kNandCtrl, 0x13E00550),
                                    R("NAND", kNandCtrl),
                                    W("NAND", kNandCtrl, 0x13E00550),
                                    R("NAND", kNandCtrl),
                                    W("NAND", kNandCmd, 0x00020009)};
    // 0x13E00550 is the record's 0x03E00350 with the erase code in place of the read one and
    // AddrHi 5 & 3 = 1 at bit 28. In 0x00020009 the address's low 7 has become 9. The command goes
    // out last, after address, flag and control word have read back as wanted.
    EXPECT_EQ(flashAccesses(t), expected);

    // The same call on registers that hold at once: the control word and the command are then
    // written a single time.
    auto b2 = driverBoard();
    dev = callOk(*b2, "KesiRTSL_NandGetDev");
    b2->write32(dev + devOffset("Ctrl"), kBuiltInCtrl);
    ASSERT_EQ(traced(*b2, "KesiRTSL_NandErase", {dev, 0, 0x00A00000}, &t).exit, Exit::Returned);
    EXPECT_EQ(writesTo(t, "NAND", kNandCtrl), std::vector<uint32_t>{0x03E00550}) << "built-in erase control word";
    EXPECT_EQ(writesTo(t, "NAND", kNandCmd), std::vector<uint32_t>{0x00A00009});
}

TEST(NandCommands, ResetAndReadIdAreReadModifyWritesOfTheirRegisters) {
    auto b = driverBoard();
    // The start values carry extra bits on purpose, so that a plain overwrite in place of a
    // read-modify-write would be noticed.
    regs(*b, "NAND").set(kNandInt, 1);
    regs(*b, "NAND").set(kNandCmd, 0x00012340);
    regs(*b, "NAND").set(kNandCtrl, 0x03600350);
    regs(*b, "NAND").set(kNandExt, 0x00000001);
    std::vector<BusAccess> t;
    ASSERT_EQ(traced(*b, "KesiRTSL_NandReset", {}, &t).exit, Exit::Returned);
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("NAND", kNandInt), W("NAND", kNandInt, 0), R("NAND", kNandCmd),
                                                     W("NAND", kNandCmd, 0x00012342)}))
        << "the done flag is cleared, Ctrl is not written, the address bits stay";

    // Bit 23 selects the four-byte form: 0x03600350 becomes 0x03E00350. The command register still
    // holds 0x00012342 from the reset, and its low four bits turn from 2 to A.
    ASSERT_EQ(traced(*b, "KesiCSL_NandReadID4Cmd", {}, &t).exit, Exit::Returned);
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("NAND", kNandCtrl), W("NAND", kNandCtrl, 0x03E00350),
                                                     R("NAND", kNandCmd), W("NAND", kNandCmd, 0x0001234A)}));

    // The five-byte form works the other way round: bit 23 is set in the extension register, whose
    // bit 0 stays, and cleared in the control word.
    ASSERT_EQ(traced(*b, "KesiCSL_NandReadID5Cmd", {}, &t).exit, Exit::Returned);
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("NAND", kNandExt), W("NAND", kNandExt, 0x00800001),
                                                     R("NAND", kNandCtrl), W("NAND", kNandCtrl, 0x03600350),
                                                     R("NAND", kNandCmd), W("NAND", kNandCmd, 0x0001234A)}));
}

TEST(NandCommands, ReadIdTakesTheFiveByteFormOnlyForAConfiguredRowWithFiveIdCycles) {
    struct Case {
        const char* what;
        bool configured;
        uint8_t idCycles;
        bool fiveByte;
    } cases[] = {{"no row yet", false, 0, false}, {"built-in row", true, 5, true}, {"four ID cycles", true, 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = driverBoard();
        if (c.configured) {
            // Changed before configureDevice, which ties the row to the device record. In the
            // first case the record has no row at all, and the command has to take the four-byte
            // form without reading one.
            write8(*b, b->symbol("KesiNAND_DevInfo") + rowOffset("IdCycles"), c.idCycles);
            configureDevice(*b);
        }
        uint32_t dev = callOk(*b, "KesiRTSL_NandGetDev");
        std::vector<BusAccess> t;
        ASSERT_EQ(traced(*b, "KesiRTSL_NandReadIDCmd", {dev}, &t).exit, Exit::Returned);
        EXPECT_EQ(writesTo(t, "NAND", kNandExt).size(), c.fiveByte ? 1u : 0u);
        // back() on an empty list is undefined, so the test has to stop here if the control word
        // was not written.
        ASSERT_FALSE(writesTo(t, "NAND", kNandCtrl).empty());
        EXPECT_EQ((writesTo(t, "NAND", kNandCtrl).back() >> 23) & 1u, c.fiveByte ? 0u : 1u) << "ReadIDFour";
        EXPECT_EQ(writesTo(t, "NAND", kNandCmd).back() & 0xFu, 0xAu);

        regs(*b, "NAND").set(kNandId, 0x9BF10095);
        // The result call is separate from the command and is not told which form was used; it
        // stores the whole 32-bit register.
        callOk(*b, "KesiRTSL_NandReadIDResult", {dev});
        EXPECT_EQ(b->read32(dev + devOffset("ID")), 0x9BF10095u) << "the whole ID register, stored";
    }
}

TEST(NandCommands, WaitPollsTheDoneFlagAndClearsIt) {
    auto b = driverBoard();
    regs(*b, "NAND").set(kNandInt, 1);
    regs(*b, "NAND").script(kNandInt, {0, 0});
    std::vector<BusAccess> t;
    ASSERT_EQ(traced(*b, "KesiRTSL_NandWaitInt", {}, &t).exit, Exit::Returned);
    // Two scripted zeros and the stored 1 take three polls. The fourth read belongs to the clear,
    // which is a read-modify-write.
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("NAND", kNandInt), R("NAND", kNandInt), R("NAND", kNandInt),
                                                     R("NAND", kNandInt), W("NAND", kNandInt, 0)}));

    // Already set on entry: one look, then the clear.
    regs(*b, "NAND").set(kNandInt, 1);
    ASSERT_EQ(traced(*b, "KesiRTSL_NandWaitInt", {}, &t).exit, Exit::Returned);
    EXPECT_EQ(flashAccesses(t),
              (std::vector<Access>{R("NAND", kNandInt), R("NAND", kNandInt), W("NAND", kNandInt, 0)}));
}

TEST(NandCommands, StatusIsReadOnceTheCommandFieldIsIdle) {
    auto b = driverBoard();
    regs(*b, "NAND").set(kNandStatus, 0x000000E0);
    // A non-zero command field, 9 here, means that the command is still running. After two such
    // reads the stored 0 answers, and the status may be read.
    regs(*b, "NAND").script(kNandCmd, {0x00020009, 0x00020009});
    std::vector<BusAccess> t;
    ASSERT_EQ(traced(*b, "KesiRTSL_NandReadStatusResult", {}, &t).exit, Exit::Returned);
    EXPECT_EQ(b->returnValue(), 0xE0u);
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("NAND", kNandCmd), R("NAND", kNandCmd), R("NAND", kNandCmd),
                                                     R("NAND", kNandStatus)}));
}

TEST(NandCommands, NullDeviceRecordHalts) {
    for (const char* fn : {"KesiRTSL_NandErase", "KesiRTSL_NandSetTiming"}) {
        SCOPED_TRACE(fn);
        auto b = driverBoard();
        // Three zeros serve both calls; the first is the null device record that has to be caught
        // before any use.
        RunResult r = b->call(fn, {0, 0, 0});
        EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
        EXPECT_EQ(r.function, "NandNullDevHalt");
    }
}

// ---- BCH and DSM set-up ---------------------------------------------------------------------

TEST(BchSetup, EnableWritesBothDsmWordsAndTheFioEccBitsByStrengthAndSpare) {
    // Bit 3 is preset because the enable routine must merge its bits into the register and not
    // replace the word.
    constexpr uint32_t kStart = 0x00000008;  // StopOnError set: left as it was
    struct Case {
        uint32_t eccBits, spare, dsm, fioCtrl;
        bool spareDouble;
    } cases[] = {
        {6, 64, 0x80000094, kStart | 0x54, false}, {6, 128, 0x80000095, kStart | 0x54, true},
        {8, 128, 0x80000095, kStart | 0x74, true}, {7, 64, 0x80000095, kStart | 0x74, false},
        {0, 64, 0x00000000, kStart, false},        {1, 128, 0x00000005, kStart, true},
    };
    // Spare and strength act separately. 6 bits with a 128-byte spare changes the DSM word's
    // lowest bit and adds the extension write, but the FIO bits stay 0x54. 7 bits with 64 gives
    // the same DSM word through the strength, sets bit 5 for 0x74 and leaves the extension
    // register alone.
    for (const auto& c : cases) {
        SCOPED_TRACE("EccBits " + std::to_string(c.eccBits) + " spare " + std::to_string(c.spare));
        auto b = driverBoard();
        regs(*b, "FIO").set(kFioCtrl, kStart);
        std::vector<BusAccess> t;
        ASSERT_EQ(traced(*b, "KesiCSL_NandEnableBch", {c.eccBits, c.spare}, &t).exit, Exit::Returned);
        std::vector<Access> expected = {R("FIO", kFioCtrl)};
        // The extension register is updated between the read of the FIO control and its write, so
        // these two entries belong in the middle of the list.
        if (c.spareDouble) {
            expected.push_back(R("NAND", kNandExt));
            expected.push_back(W("NAND", kNandExt, 1));
        }
        expected.push_back(W("FIO", kFioDsm, c.dsm));
        expected.push_back(W("FIO", kFioCtrl, c.fioCtrl));
        expected.push_back(W("FDMA", kDmaDsm, c.dsm));
        EXPECT_EQ(flashAccesses(t), expected);
    }
}

TEST(BchSetup, DisableClearsTheEccBitsAndKeepsTheDsmWords) {
    auto b = driverBoard();
    // Gives both DSM registers a value first; otherwise the check that disabling keeps them would
    // have nothing to show.
    callOk(*b, "KesiCSL_NandEnableBch", {6, 64});
    regs(*b, "FIO").set(kFioCtrl, 0x0000006E);  // random read, ECC, stop on error, 8-bit, BCH
    std::vector<BusAccess> t;
    ASSERT_EQ(traced(*b, "KesiCSL_NandDisableBch", {}, &t).exit, Exit::Returned);
    // 0x6E becomes 0x12: bits 2, 3, 5 and 6 go, random read in bit 1 stays and bit 4 is set. Stop
    // on error is thus lost as well, not just the ECC selection.
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("FIO", kFioCtrl), W("FIO", kFioCtrl, 0x00000012)}));
    // Raw page transfers still run in DSM mode, so these words have to outlive the disabling of
    // BCH.
    EXPECT_EQ(regs(*b, "FIO").get(kFioDsm), 0x80000094u);
    EXPECT_EQ(regs(*b, "FDMA").get(kDmaDsm), 0x80000094u);
}

// ---- FIO and flash-DMA arming ---------------------------------------------------------------

TEST(FioDma, ControlWordsOfDescriptorAndNormalTransfers) {
    struct Case {
        const char* fn;
        std::vector<uint32_t> args;  // ReadMem, Addr, lengths
        uint32_t ctrl;
    } cases[] = {
        {"KesiCSL_FioDmaDsmSetup", {0, 0x800, 2048, 64}, 0x86800840},
        {"KesiCSL_FioDmaDsmSetup", {1, 0x800, 2048, 64}, 0xC6C00840},
        {"KesiCSL_FioDmaDsmSetup", {0, 0x800, 4096, 128}, 0x86801080},
        {"KesiCSL_FioDmaDsmSetup", {1, 0x800, 4096, 128}, 0xC6C01080},
        {"KesiCSL_FioDmaDsmSetup", {0, 0x800, 16, 0}, 0x81800010},
        {"KesiCSL_FioDmaDsmSetup", {0, 0x800, 0, 17}, 0x86800011},
        {"KesiCSL_FioDmaDsmSetup", {7, 0x800, 2048, 64}, 0xC6C00840},  // any non-zero ReadMem programs
        {"KesiCSL_FioDmaSetup", {0, 0x800, 2048}, 0x86800800},
        {"KesiCSL_FioDmaSetup", {1, 0x800, 2048}, 0xC6800800},
        {"KesiCSL_FioDmaSetup", {1, 0x800, 16}, 0xC1800010},
    };
    // One board is enough, because each call writes both registers whole and nothing carries over
    // to the next case.
    auto b = driverBoard();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " ReadMem " + std::to_string(c.args[0]) + " length " +
                     std::to_string(c.args[2]));
        std::vector<BusAccess> t;
        ASSERT_EQ(traced(*b, c.fn, c.args, &t).exit, Exit::Returned);
        // The low half is the byte count: 2048 + 64 = 0x840. A total of 16 gives 1 in bits 24 to
        // 27, while 17 and the larger ones give 6. Programming sets bit 30, and the DSM form sets
        // bit 22 too.
        EXPECT_EQ(flashAccesses(t), (std::vector<Access>{W("FIO", kFioDmaAddr, 0x800), W("FIO", kFioDmaCtrl, c.ctrl)}))
            << "the address first, the control word (which starts the transfer) last, whole";
    }
}

TEST(FioDma, FlashDmaIsArmedWithClearedStatusThenDescriptorsThenTheChannel) {
    auto b = driverBoard();
    EXPECT_EQ(callOk(*b, "KesiCSL_FDmaGetFiFoBase"), kFifo);
    // Both channels start with old status bits, so the clearing writes have something to remove.
    regs(*b, "FDMA").set(kDmaMainStatus, 0x02400000);
    regs(*b, "FDMA").set(kDmaSpareStatus, 0x00400000);
    std::vector<BusAccess> t;
    ASSERT_EQ(traced(*b, "KesiCSL_FDmaDescReqDsm", {0x04287000, 0x04287020}, &t).exit, Exit::Returned);
    // The status has to be cleared before the channel starts, or old bits could be taken for the
    // new transfer's result. The spare channel gets its descriptor but no control write; the one
    // to the main channel closes the sequence.
    EXPECT_EQ(flashAccesses(t),
              (std::vector<Access>{W("FDMA", kDmaMainStatus, 0), W("FDMA", kDmaSpareStatus, 0),
                                   W("FDMA", kDmaMainDesc, 0x04287000), W("FDMA", kDmaSpareDesc, 0x04287020),
                                   W("FDMA", kDmaMainCtrl, 0xC0000000)}));
}

// ---- page transfer set-up -------------------------------------------------------------------

class PageTransfer : public ::testing::Test {
protected:
    // Configuration comes first, because the transfers take page size, spare size, ECC bits and
    // control word from the configured records. PreconditionsHaltByName calls this again for a
    // fresh board.
    void SetUp() override {
        b = driverBoard();
        configureDevice(*b);
        host = callOk(*b, "KesiRTSL_NandGetHost");
        fioBuf = callOk(*b, "KesiRTSL_FioGetBuf");
    }
    // Passes 0 as the high address word; a test that needs another one calls the board itself.
    // Register trace and cache log are left in the fixture, and the next call replaces them.
    RunResult transfer(const char* fn, uint32_t addr, uint32_t main, uint32_t spare, uint32_t mainLen,
                       uint32_t spareLen, uint32_t area) {
        b->startTrace();
        b->caches().startLog();
        RunResult r = b->call(fn, {host, 0, addr, main, spare, mainLen, spareLen, area});
        ops = b->caches().stopLog();
        trace = b->stopTrace();
        return r;
    }
    std::unique_ptr<Board> b;
    uint32_t host = 0, fioBuf = 0;
    std::vector<BusAccess> trace;
    std::vector<CacheOp> ops;
};

TEST_F(PageTransfer, ReadOfOnePageDerivesTheSpareIntoTheBounceBufferAndArmsInOrder) {
    uint32_t buf = b->alloc(2048, 32);
    // Block 5, page 3: (5 x 64 + 3) x 2048 = 661504 or 0xA1800.
    uint32_t addr = (5 * 64 + 3) * 2048;
    // Neither spare buffer nor spare length is given, so the driver has to derive both: 2048 /
    // 2048 = 1 page, hence 64 spare bytes.
    ASSERT_EQ(transfer("KesiRTSL_NandRead", addr, buf, 0, 2048, 0, 2).exit, Exit::Returned);

    uint32_t mainDesc = b->symbol("g_MainDmaReq"), spareDesc = b->symbol("g_SpareDmaReq");
    // The cache log below shows a single line operation per descriptor, which works only if the
    // descriptor starts on a 32-byte boundary.
    EXPECT_EQ(mainDesc % 32, 0u);
    EXPECT_EQ(spareDesc % 32, 0u);
    std::vector<Access> expected = {
        // BCH on for area 2 with the row's 6 bits and 64-byte spare
        R("FIO", kFioCtrl), W("FIO", kFioDsm, 0x80000094), W("FIO", kFioCtrl, 0x54), W("FDMA", kDmaDsm, 0x80000094),
        // the NAND control word of a DSM read
        R("NAND", kNandInt), W("NAND", kNandInt, 0), W("NAND", kNandCtrl, 0x07E00350),
        // cache maintenance: main and spare destinations, then both descriptors
        R("L2CC", 0x100), R("L2CC", 0x100), R("L2CC", 0x100), R("L2CC", 0x100), W("FDMA", kDmaMainStatus, 0),
        W("FDMA", kDmaSpareStatus, 0), W("FDMA", kDmaMainDesc, mainDesc), W("FDMA", kDmaSpareDesc, spareDesc),
        W("FDMA", kDmaMainCtrl, 0xC0000000), W("FIO", kFioDmaAddr, addr), W("FIO", kFioDmaCtrl, 0x86800840)};
    // The order matters: descriptors are cleaned to memory before the engine learns their
    // addresses, and the flash DMA is armed before the FIO control word starts the data. The NAND
    // word is the built-in 0x03E00350 with bit 26 added for DSM mode.
    EXPECT_EQ(accesses(trace, {"FIO", "NAND", "FDMA", "L2CC"}), expected);

    // A read takes both parts from the controller's FIFO, so the two sources are the same address
    // and only the destinations differ.
    Desc m = readDesc(*b, "g_MainDmaReq"), s = readDesc(*b, "g_SpareDmaReq");
    EXPECT_EQ(m.src, kFifo);
    EXPECT_EQ(m.dest, buf);
    EXPECT_EQ(m.next, 0u);
    EXPECT_EQ(m.status, b->symbol("g_MainDmaRpt"));
    EXPECT_EQ(m.size, 2048u);
    EXPECT_EQ(m.ctrl, 0x01B60007u);
    EXPECT_EQ(s.src, kFifo);
    // The spare part starts 0x20000 bytes into the bounce buffer, which is the size of one block's
    // main bytes.
    EXPECT_EQ(s.dest, fioBuf + 0x20000) << "derived spare bytes go to the bounce buffer's spare part";
    EXPECT_EQ(s.next, 0u);
    EXPECT_EQ(s.status, b->symbol("g_SpareDmaRpt"));
    EXPECT_EQ(s.size, 64u);
    EXPECT_EQ(s.ctrl, 0u);

    // The engine writes both destinations: flushed line by line, then both descriptors cleaned.
    std::vector<CacheOp> expectedOps;
    // 2048 bytes in 32-byte lines are 64 flushes, followed by one barrier. The 64 spare bytes then
    // take two lines.
    for (uint32_t a = buf; a < buf + 2048; a += 32) expectedOps.push_back({CacheOp::Kind::L1Flush, a});
    expectedOps.push_back({CacheOp::Kind::Dsb, 0});
    expectedOps.push_back({CacheOp::Kind::L1Flush, fioBuf + 0x20000});
    expectedOps.push_back({CacheOp::Kind::L1Flush, fioBuf + 0x20020});
    expectedOps.push_back({CacheOp::Kind::Dsb, 0});
    // The engine reads the descriptors, so they are cleaned out to memory. Without this it could
    // fetch old contents.
    expectedOps.push_back({CacheOp::Kind::L1Clean, mainDesc});
    expectedOps.push_back({CacheOp::Kind::Dsb, 0});
    expectedOps.push_back({CacheOp::Kind::L1Clean, spareDesc});
    expectedOps.push_back({CacheOp::Kind::Dsb, 0});
    EXPECT_EQ(ops, expectedOps);

    // The record keeps the call as the caller made it, for the steps after the transfer: command
    // 14 for a read, the buffers as passed and the null spare pointer.
    uint32_t tx = flashTx(*b);
    EXPECT_EQ(b->read32(tx + txOffset("FlashType")), 0u);
    EXPECT_EQ(b->read32(tx + txOffset("Cmd")), 14u);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.pNandHost")), host);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.pNandDev")), host) << "the host's device record shares its address";
    EXPECT_EQ(b->read32(tx + txOffset("Arg.Addr")), addr);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.pMain")), buf);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.pSpare")), 0u);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.MainLen")), 2048u);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.SpareLen")), 0u) << "a derived length is not written back";
    EXPECT_EQ(b->read32(tx + txOffset("Arg.Area")), 2u);
}

TEST_F(PageTransfer, SpareOnlyProgramSendsErasedMainBytesFromTheBounceBuffer) {
    std::vector<uint8_t> zeros(4096 + 64, 0);
    // Zeros make the driver's 0xFF fill visible, and the 64 bytes past two pages show where it
    // ends.
    b->writeMem(fioBuf, zeros.data(), zeros.size());
    uint32_t spare = b->alloc(128, 32);
    // With 128 spare bytes and no main length the driver counts 128 / 64 = 2 pages and supplies 2
    // x 2048 main bytes itself. The value 0xFF leaves erased flash cells as they are.
    ASSERT_EQ(transfer("KesiRTSL_NandProgram", 0x1000, 0, spare, 0, 128, 1).exit, Exit::Returned);

    EXPECT_EQ(writesTo(trace, "FIO", kFioCtrl), std::vector<uint32_t>{0x10}) << "BCH off for area 1";
    EXPECT_TRUE(writesTo(trace, "FIO", kFioDsm).empty());
    EXPECT_EQ(writesTo(trace, "NAND", kNandCtrl), std::vector<uint32_t>{0x07E00550}) << "DSM program control word";
    // The byte count is 4096 + 128 = 4224 or 0x1080, so the supplied main bytes are really sent.
    EXPECT_EQ(writesTo(trace, "FIO", kFioDmaCtrl), std::vector<uint32_t>{0xC6C01080});
    auto main = b->readBytes(fioBuf, 4096 + 64);
    EXPECT_TRUE(std::all_of(main.begin(), main.begin() + 4096, [](uint8_t v) { return v == 0xFF; }))
        << "two pages of main bytes set to 0xFF";
    EXPECT_TRUE(std::all_of(main.begin() + 4096, main.end(), [](uint8_t v) { return v == 0; })) << "and no more";

    Desc m = readDesc(*b, "g_MainDmaReq"), s = readDesc(*b, "g_SpareDmaReq");
    // A program turns the direction round: memory is the source and the FIFO the destination for
    // both parts.
    EXPECT_EQ(m.src, fioBuf);
    EXPECT_EQ(m.dest, kFifo);
    EXPECT_EQ(m.size, 4096u);
    EXPECT_EQ(m.ctrl, 0x017E0007u);
    EXPECT_EQ(s.src, spare);
    EXPECT_EQ(s.dest, kFifo);
    EXPECT_EQ(s.size, 128u);
    EXPECT_EQ(s.ctrl, 0u);
    // The engine reads the sources: cleaned, not flushed.
    size_t cleans =
        std::count_if(ops.begin(), ops.end(), [](const CacheOp& o) { return o.kind == CacheOp::Kind::L1Clean; });
    // 128 lines of main bytes, 4 of spare and one for each of the two descriptors make 134.
    EXPECT_EQ(cleans, 4096u / 32 + 128 / 32 + 2);
    EXPECT_TRUE(
        std::none_of(ops.begin(), ops.end(), [](const CacheOp& o) { return o.kind == CacheOp::Kind::L1Flush; }));
    EXPECT_EQ(b->read32(flashTx(*b) + txOffset("Cmd")), 15u);
    // Stays 0 as passed, although 4096 main bytes were sent.
    EXPECT_EQ(b->read32(flashTx(*b) + txOffset("Arg.MainLen")), 0u);
}

TEST_F(PageTransfer, DerivedLengthsCountWholePagesOnly) {
    struct Case {
        const char* fn;
        uint32_t mainLen, spareLen, area;
        uint32_t descMain, descSpare, fioCtrl;
    } cases[] = {
        {"KesiRTSL_NandRead", 3000, 0, 2, 3000, 64, 0x86800BF8},   // one whole page in 3000 bytes
        {"KesiRTSL_NandRead", 0, 100, 3, 2048, 100, 0x86800864},   // one whole page in 100 spare bytes
        {"KesiRTSL_NandRead", 2048, 64, 4, 2048, 64, 0x86800840},  // both given
        {"KesiRTSL_NandProgram", 4096, 0, 2, 4096, 128, 0xC6C01080},
        {"KesiRTSL_NandRead", 0, 30, 1, 0, 30, 0x8680001E},  // no whole page: no main bytes
    };
    // A missing length is filled from the whole pages in the other one: 3000 / 2048 = 1 page gives
    // 64 spare bytes, a total of 3064 or 0xBF8. 100 / 64 = 1 gives 2048 main bytes, a total of
    // 0x864. 30 / 64 = 0 adds nothing. Lengths that were given are used as they are, even when
    // they are no whole pages.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.mainLen) + "+" + std::to_string(c.spareLen));
        uint32_t main = b->alloc(8192, 32), spare = b->alloc(256, 32);
        ASSERT_EQ(transfer(c.fn, 0, main, spare, c.mainLen, c.spareLen, c.area).exit, Exit::Returned);
        EXPECT_EQ(readDesc(*b, "g_MainDmaReq").size, c.descMain);
        EXPECT_EQ(readDesc(*b, "g_SpareDmaReq").size, c.descSpare);
        EXPECT_EQ(writesTo(trace, "FIO", kFioDmaCtrl), std::vector<uint32_t>{c.fioCtrl});
    }
}

TEST_F(PageTransfer, AreaCodeSwitchesBchOnlyForTheEccAreas) {
    for (uint32_t area = 0; area <= 4; area++) {
        SCOPED_TRACE("area " + std::to_string(area));
        uint32_t main = b->alloc(2048, 32);
        ASSERT_EQ(transfer("KesiRTSL_NandRead", 0, main, 0, 2048, 0, area).exit, Exit::Returned);
        // Areas 0 and 1 are raw and get 0x10, which is the configured 0x54 with ECC and BCH
        // cleared.
        bool bch = area >= 2;
        EXPECT_EQ(writesTo(trace, "FIO", kFioCtrl), std::vector<uint32_t>{bch ? 0x54u : 0x10u});
        EXPECT_EQ(writesTo(trace, "FIO", kFioDsm), bch ? std::vector<uint32_t>{0x80000094} : std::vector<uint32_t>{});
        EXPECT_EQ(writesTo(trace, "FDMA", kDmaDsm), bch ? std::vector<uint32_t>{0x80000094} : std::vector<uint32_t>{});
        // Raw transfers still run in DSM mode and move the spare bytes.
        EXPECT_EQ(regs(*b, "FIO").get(kFioDsm), 0x80000094u);
        EXPECT_EQ(readDesc(*b, "g_SpareDmaReq").dest, fioBuf + 0x20000);
        EXPECT_EQ(readDesc(*b, "g_SpareDmaReq").size, 64u);
    }
}

TEST_F(PageTransfer, HighAddressWordReachesOnlyTheControlWordsAddressHiInItsTwoLowBits) {
    struct Case {
        const char* fn;
        uint32_t ctrl;
    } cases[] = {{"KesiRTSL_NandRead", 0x17E00350}, {"KesiRTSL_NandProgram", 0x17E00550}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn);
        uint32_t main = b->alloc(2048, 32);
        b->startTrace();
        // Calls the driver directly, since the transfer helper passes 0 for the high address word.
        RunResult r = b->call(c.fn, {host, 5, 0x00801000, main, 0, 2048, 0, 2});
        trace = b->stopTrace();
        ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
        // 5 & 3 = 1 lands at bit 28: 0x07E00350 becomes 0x17E00350 for the read and 0x07E00550
        // becomes 0x17E00550 for the program.
        EXPECT_EQ(writesTo(trace, "NAND", kNandCtrl), std::vector<uint32_t>{c.ctrl}) << "AddressHi 1 from AddrHi 5";
        EXPECT_EQ(writesTo(trace, "FIO", kFioDmaAddr), std::vector<uint32_t>{0x00801000}) << "the low word alone";
        EXPECT_EQ(b->read32(flashTx(*b) + txOffset("Arg.AddrHi")), 5u) << "recorded as passed";
        EXPECT_EQ(b->read32(flashTx(*b) + txOffset("Arg.Addr")), 0x00801000u);
    }
}

TEST_F(PageTransfer, PreconditionsHaltByName) {
    uint32_t main = b->alloc(2048, 32);
    // A good read first leaves known contents in the transfer record, command 14 and area 2,
    // against which the refused call can be judged.
    ASSERT_EQ(transfer("KesiRTSL_NandRead", 0x800, main, 0, 2048, 0, 2).exit, Exit::Returned);

    // Area 5: the new arguments are recorded, the area keeps its value, nothing reaches the controller.
    RunResult r = transfer("KesiRTSL_NandProgram", 0x5000, main + 64, main, 1024, 32, 5);
    EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
    EXPECT_EQ(r.function, "FioBadAreaHalt");
    uint32_t tx = flashTx(*b);
    EXPECT_EQ(b->read32(tx + txOffset("Cmd")), 15u);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.Addr")), 0x5000u);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.pMain")), main + 64);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.pSpare")), main);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.MainLen")), 1024u);
    EXPECT_EQ(b->read32(tx + txOffset("Arg.SpareLen")), 32u);
    // Still the first call's area: the code is tested before it is stored, but after the other
    // arguments have been recorded.
    EXPECT_EQ(b->read32(tx + txOffset("Arg.Area")), 2u);
    EXPECT_TRUE(flashAccesses(trace).empty());

    // Each entry breaks one rule and keeps the others, so the name of the halt shows which check
    // caught it. Null host has good lengths; no length has a valid host and area.
    struct Case {
        const char* fn;
        std::vector<uint32_t> args;
        const char* halt;
    } cases[] = {
        {"KesiRTSL_NandRead", {0, 0, 0, main, 0, 2048, 0, 2}, "FioNullHostHalt"},
        {"KesiRTSL_NandProgram", {0, 0, 0, main, 0, 2048, 0, 2}, "FioNullHostHalt"},
        {"KesiRTSL_NandRead", {host, 0, 0, main, main, 0, 0, 4}, "FioNoLengthHalt"},
        {"KesiRTSL_NandProgram", {host, 0, 0, main, main, 0, 0, 0}, "FioNoLengthHalt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + c.halt);
        // The previous run ended in a halt, so each case starts on a newly configured board.
        SetUp();
        r = b->call(c.fn, c.args);
        EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
        EXPECT_EQ(r.function, c.halt);
    }
}

TEST_F(PageTransfer, EccBitsOfOneTakesTheNormalPathWithoutDescriptors) {
    // Configuration raises 1 to 6; a row changed afterwards is the only way onto this path.
    write8(*b, b->symbol("KesiNAND_DevInfo") + rowOffset("EccBits"), 1);
    // Needs no second configuration: the device record points at the row, so the transfer sees the
    // 1 at once.
    uint32_t main = b->alloc(2048, 32), spare = b->alloc(64, 32);
    // Cleared, so that the bits written later are those this path sets itself and not leftovers of
    // the configuration's 0x54.
    regs(*b, "FIO").set(kFioCtrl, 0);
    ASSERT_EQ(transfer("KesiRTSL_NandRead", 0x800, main, 0, 2048, 0, 2).exit, Exit::Returned);
    // No descriptor, no flash-DMA access and no derived spare: the count in 0x86800800 is the 2048
    // main bytes alone. FIO is pointed at one buffer.
    EXPECT_EQ(flashAccesses(trace),
              (std::vector<Access>{R("FIO", kFioCtrl), R("NAND", kNandInt), W("NAND", kNandInt, 0),
                                   W("FIO", kFioCtrl, 0x14), W("NAND", kNandCtrl, 0x07E80350),
                                   W("FIO", kFioDmaAddr, 0x800), W("FIO", kFioDmaCtrl, 0x86800800)}));
    // The engine writes the buffer on a read, hence a flush; the program below reads it, hence a
    // clean.
    EXPECT_EQ(ops.front(), (CacheOp{CacheOp::Kind::L1Flush, main}));

    regs(*b, "FIO").set(kFioCtrl, 0);
    // The main pointer is null and its length 0, so the single buffer that this path can send is
    // the spare one.
    ASSERT_EQ(transfer("KesiRTSL_NandProgram", 0x800, 0, spare, 0, 64, 3).exit, Exit::Returned);
    EXPECT_EQ(writesTo(trace, "NAND", kNandCtrl), std::vector<uint32_t>{0x0FE10550});
    EXPECT_EQ(writesTo(trace, "FIO", kFioDmaCtrl), std::vector<uint32_t>{0xC6800040}) << "the spare buffer alone";
    EXPECT_EQ(ops.front(), (CacheOp{CacheOp::Kind::L1Clean, spare}));
    EXPECT_TRUE(accesses(trace, {"FDMA"}).empty());

    // The length rule holds on this path as well, even though both buffer pointers are given.
    RunResult r = transfer("KesiRTSL_NandRead", 0x800, main, spare, 0, 0, 0);
    EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
    EXPECT_EQ(r.function, "FioNoLengthHalt");
}

TEST(NormalMode, ControlWordsAndFioBitsByArea) {
    struct Case {
        uint32_t area, readCtrl, readFio, progCtrl, progFio;
    } cases[] = {
        {0, 0x03E00350, 0x00, 0x03E00150, 0x00}, {1, 0x0FE00350, 0x10, 0x0FE00550, 0x10},
        {2, 0x07E80350, 0x14, 0x07E20550, 0x10}, {3, 0x0FE40350, 0x14, 0x0FE10550, 0x10},
        {4, 0x03E00350, 0x00, 0x03E00150, 0x00}, {9, 0x03E00350, 0x00, 0x03E00150, 0x00},
    };
    auto b = driverBoard();
    // Areas 4 and 9 behave like area 0: any code outside 1 to 3 takes the default control words
    // and sets no FIO bits. Programming uses 0x10 for areas 1 to 3, where reads of 2 and 3 add the
    // ECC bit for 0x14.
    for (const auto& c : cases) {
        SCOPED_TRACE("area " + std::to_string(c.area));
        std::vector<BusAccess> t;
        regs(*b, "FIO").set(kFioCtrl, 0x100);  // SDPresent: kept
        ASSERT_EQ(traced(*b, "KesiCSL_NandReadNormal", {kBuiltInCtrl, 5, 0x800, c.area}, &t).exit, Exit::Returned);
        // AddrHi 5 again leaves 1 at bit 28. The address 0x800 appears in no access: this routine
        // prepares the two control registers, and arming FIO is a separate step.
        EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("FIO", kFioCtrl), R("NAND", kNandInt),
                                                         W("NAND", kNandInt, 0), W("FIO", kFioCtrl, 0x100 | c.readFio),
                                                         W("NAND", kNandCtrl, c.readCtrl | 0x10000000)}));
        // Set again, because the read just before has changed the register and its bits would be
        // merged into the program's.
        regs(*b, "FIO").set(kFioCtrl, 0x100);
        ASSERT_EQ(traced(*b, "KesiCSL_NandProgramNormal", {kBuiltInCtrl, 0, 0x800, c.area}, &t).exit, Exit::Returned);
        EXPECT_EQ(writesTo(t, "FIO", kFioCtrl), std::vector<uint32_t>{0x100 | c.progFio});
        // The high address word was 0 here, so the plain control word is expected.
        EXPECT_EQ(writesTo(t, "NAND", kNandCtrl), std::vector<uint32_t>{c.progCtrl});
    }
}

// ---- status latches and parsers -------------------------------------------------------------

TEST(StatusDecoding, RegisterWordParsers) {
    struct Case {
        const char* fn;
        uint32_t word;
        int32_t result;
    } cases[] = {
        {"KesiCSL_FioDmaParseStatus", 0x00000000, 0},  {"KesiCSL_FioDmaParseStatus", 0x01000000, 0},
        {"KesiCSL_FioDmaParseStatus", 0x0100FFFF, 0},  {"KesiCSL_FioDmaParseStatus", 0x02000000, -2},
        {"KesiCSL_FioDmaParseStatus", 0x04000000, -1}, {"KesiCSL_FioDmaParseStatus", 0x06000000, -1},
        {"KesiCSL_FioParseEccRpt", 0x00000000, 0},     {"KesiCSL_FioParseEccRpt", 0x00007FFF, 0},
        {"KesiCSL_FioParseEccRpt", 0x80000000, -1},    {"KesiCSL_FioParseEccRpt", 0x40000000, -2},
        {"KesiCSL_FioParseEccRpt", 0xC0000000, -2},
    };
    auto b = driverBoard();
    uint32_t word = b->alloc(4);
    // When both error bits are set, one of them wins: 0x06000000 gives -1 for the FIO DMA, and
    // 0xC0000000 gives -2, uncorrectable, for the ECC report. Count bits and the done bit do not
    // change the result.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.word));
        // The parsers take the address of a word, not its value, so the word has to be in target
        // memory.
        b->write32(word, c.word);
        EXPECT_EQ(static_cast<int32_t>(callOk(*b, c.fn, {word})), c.result);
    }
}

TEST(StatusDecoding, FlashDmaWaitLatchesBothChannelsInOrderAndParsesTheirErrorBits) {
    auto b = driverBoard();
    regs(*b, "FDMA").set(kDmaIrq, 1);
    regs(*b, "FDMA").script(kDmaIrq, {0, 0});
    // Scripted rather than set: the driver writes 0 to this register before reading it, which
    // would wipe a stored value. The spare status is read first and can simply be set.
    regs(*b, "FDMA").script(kDmaMainStatus, {0x02400000});
    regs(*b, "FDMA").set(kDmaSpareStatus, 0x00400040);
    std::vector<BusAccess> t;
    ASSERT_EQ(traced(*b, "KesiRTSL_FDmaWaitInt", {}, &t).exit, Exit::Returned);
    // The third poll sees the interrupt bit. Each status is copied before it is cleared, main
    // channel before spare.
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("FDMA", kDmaIrq), R("FDMA", kDmaIrq), R("FDMA", kDmaIrq),
                                                     W("FDMA", kDmaMainStatus, 0), R("FDMA", kDmaMainStatus),
                                                     W("FDMA", kDmaMainStatus, 0), R("FDMA", kDmaSpareStatus),
                                                     W("FDMA", kDmaSpareStatus, 0)}));
    const uint32_t latched = b->symbol("KesiRTSL_DmaCtrl");
    const uint32_t mainWord = latched + fwOffset("KESI_RTSL_DMA_CTRL_s.DmaChan[KESI_DMA_CHANNEL_FDMA].Status");
    const uint32_t spareWord = latched + fwOffset("KESI_RTSL_DMA_CTRL_s.DmaChan[KESI_DMA_CHANNEL_FDMA].SpareStatus");
    EXPECT_EQ(b->read32(mainWord), 0x02400000u);
    EXPECT_EQ(b->read32(spareWord), 0x00400040u);
    // 0x02400000 holds the done bit 0x00400000 and the error bit 0x02000000; the error decides,
    // although the transfer is also marked as done.
    EXPECT_EQ(static_cast<int32_t>(callOk(*b, "KesiRTSL_FDmaParseStatus")), -1);

    struct Case {
        uint32_t main, spare;
        int32_t result;
    } cases[] = {
        {0x00000000, 0x00000000, 0},  {0x00400000, 0x00400000, 0},  // done only
        {0x01000000, 0x00000000, 0},                                // BusReadWriteError is not looked at
        {0x18000000, 0x18000000, 0},                                // nor the descriptor done bits
        {0x20000000, 0x00000000, -1}, {0x40000000, 0x00000000, -1}, {0x80000000, 0x00000000, -1},  // descriptor errors
        {0x00000000, 0x20000000, -1}, {0x00000000, 0x40000000, -1}, {0x00000000, 0x80000000, -1},
        {0x00800000, 0x00000000, -1}, {0x02000000, 0x00000000, -1}, {0x04000000, 0x00000000, -1},
        {0x00000000, 0x04000000, -1}, {0x00000000, 0x00800000, -1}, {0x00000000, 0x01000000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.main) + " / " + std::to_string(c.spare));
        // From here on the latched words are written directly, as the parser works on memory and
        // needs no new wait.
        b->write32(mainWord, c.main);
        b->write32(spareWord, c.spare);
        EXPECT_EQ(static_cast<int32_t>(callOk(*b, "KesiRTSL_FDmaParseStatus")), c.result);
    }
}

TEST(StatusDecoding, FioLatchesCopyTheRegisterAndClearIt) {
    auto b = driverBoard();
    regs(*b, "FIO").set(kFioEccRpt, 0x80000003);
    regs(*b, "FIO").set(kFioDmaStatus, 0x05000800);
    std::vector<BusAccess> t;
    // Copies and clears at once, with no polling read before: the register is looked at a single
    // time.
    ASSERT_EQ(traced(*b, "KesiRTSL_FioWaitCmdInt", {}, &t).exit, Exit::Returned);
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("FIO", kFioEccRpt), W("FIO", kFioEccRpt, 0)}));
    ASSERT_EQ(traced(*b, "KesiRTSL_FioWaitDmaInt", {}, &t).exit, Exit::Returned);
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("FIO", kFioDmaStatus), W("FIO", kFioDmaStatus, 0)}));
    uint32_t tx = flashTx(*b);
    EXPECT_EQ(b->read32(tx + txOffset("EccRpt")), 0x80000003u);
    EXPECT_EQ(b->read32(tx + txOffset("FioDmaStatus")), 0x05000800u);
    EXPECT_EQ(regs(*b, "FIO").get(kFioEccRpt), 0u);
    // The parsers read the latched words only, as often as asked.
    b->startTrace();
    // 0x05000800 has bit 26 set, which gives -1. The second pass shows that parsing does not use
    // up the latched word.
    for (int i = 0; i < 2; i++) EXPECT_EQ(static_cast<int32_t>(callOk(*b, "KesiRTSL_FioDmaParseStatus")), -1);
    b->write32(tx + txOffset("FioDmaStatus"), 0x02000000);
    EXPECT_EQ(static_cast<int32_t>(callOk(*b, "KesiRTSL_FioDmaParseStatus")), -2);
    b->write32(tx + txOffset("FioDmaStatus"), 0x01000000);
    EXPECT_EQ(static_cast<int32_t>(callOk(*b, "KesiRTSL_FioDmaParseStatus")), 0);
    EXPECT_TRUE(flashAccesses(b->stopTrace()).empty());
}

TEST(StatusDecoding, UncorrectableReportIsForgivenWhenASectorLooksErased) {
    struct Case {
        const char* what;
        uint32_t report, pages;
        std::vector<uint8_t> byte6;  // byte 6 of each 16-byte slice, in order
        int32_t result;
    } cases[] = {
        {"no event", 0x00000000, 1, {0x00, 0x00, 0x00, 0x00}, 0},
        {"corrected", 0x80000000, 1, {0x00, 0x00, 0x00, 0x00}, 0},
        {"uncorrectable, slice 1 erased", 0x40000000, 1, {0x12, 0xFF, 0x34, 0x56}, 0},
        {"uncorrectable, none erased", 0x40000000, 1, {0x12, 0xFE, 0x34, 0x56}, -2},
        {"both bits: uncorrectable", 0xC0000000, 1, {0x12, 0x13, 0x34, 0x56}, -2},
        {"second page's last slice erased", 0x40000000, 2, {1, 2, 3, 4, 5, 6, 7, 0xFF}, 0},
        {"erased slice beyond the pages", 0x40000000, 1, {1, 2, 3, 4, 0xFF}, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = driverBoard();
        configureDevice(*b);
        uint32_t dev = callOk(*b, "KesiRTSL_NandGetDev");
        uint32_t spare = b->alloc(256, 8);
        // Byte 6 of each 16-byte slice is the one the parser tests. The rest stays 0xFF, so a look
        // at a wrong offset would find an erased sector and fail the cases that expect -2.
        std::vector<uint8_t> bytes(256, 0xFF);
        for (size_t i = 0; i < bytes.size(); i++)
            if (i % 16 == 6) bytes[i] = 0x00;  // only byte 6 counts: every other byte reads 0xFF
        // Slice i has its byte at 16 x i + 6. One page has 64 / 16 = 4 slices, so the fifth entry,
        // at offset 70, lies past a single page and must not count.
        for (size_t i = 0; i < c.byte6.size(); i++) bytes[16 * i + 6] = c.byte6[i];
        b->writeMem(spare, bytes.data(), bytes.size());
        b->write32(flashTx(*b) + txOffset("EccRpt"), c.report);
        // A corrected report gives 0 here, although the register-level parser returns -1 for the
        // same word. An uncorrectable one is forgiven if one slice in the given pages reads 0xFF.
        EXPECT_EQ(static_cast<int32_t>(callOk(*b, "KesiRTSL_FioParseEccRpt", {dev, spare, c.pages})), c.result);
    }
    // No pages: success without a look at the spare bytes (an unmapped address would fault).
    auto b = driverBoard();
    configureDevice(*b);
    b->write32(flashTx(*b) + txOffset("EccRpt"), 0x40000000);
    // The latched report says uncorrectable, and still the result is 0, because with no pages the
    // count is tested before the address is used.
    EXPECT_EQ(callOk(*b, "KesiRTSL_FioParseEccRpt", {callOk(*b, "KesiRTSL_NandGetDev"), 0xC0000000, 0}), 0u);
}

// ---- flash I/O start-up ---------------------------------------------------------------------

TEST(FlashIoStartup, ClearsTheI2sFlashDmaBitsPulsesTheSoftResetAndLeavesRandomMode) {
    auto b = startedBoard();
    b->addDevice(std::make_unique<ScriptedRegs>(*b, "I2S", kI2sBase, 0x1000));
    b->addDevice(std::make_unique<ScriptedRegs>(*b, "RCT", kRctBase, 0x1000));
    scriptedFlashBlocks(*b);
    regs(*b, "I2S").set(0x50, 0xF);
    regs(*b, "FIO").set(kFioCtrl, 0x16);

    std::vector<BusAccess> t;
    ASSERT_EQ(traced(*b, "KesiRTSL_I2sEnableFdma", {}, &t).exit, Exit::Returned);
    // Two separate updates: 0xF loses bit 1 and becomes 0xD, then bit 3 and becomes 0x5. The other
    // bits stay.
    EXPECT_EQ(accesses(t, {"I2S"}),
              (std::vector<Access>{R("I2S", 0x50), W("I2S", 0x50, 0xD), R("I2S", 0x50), W("I2S", 0x50, 0x5)}));

    // Counts instructions around the whole call, because the delay after the second write ends
    // without a register access that the trace could time.
    uint64_t before = b->clock().instructions();
    ASSERT_EQ(traced(*b, "KesiRTSL_FioResetAll", {}, &t).exit, Exit::Returned);
    uint64_t ran = b->clock().instructions() - before;
    EXPECT_EQ(accesses(t, {"RCT"}), (std::vector<Access>{W("RCT", 0x74, 0xB), W("RCT", 0x74, 0)}));
    // The full trace, not just the RCT part, must hold two entries. This also guards the use of
    // t[0] and t[1] below.
    ASSERT_EQ(t.size(), 2u);
    // Each write is followed by 131072 steps of a volatile counter (a load, a store and a test
    // at least): the time between the writes and after the second one shows both delays.
    uint64_t stepNs = 3 * 131072ull * 1000000000ull / b->clock().cpuHz();
    EXPECT_GE(t[1].timeNs - t[0].timeNs, stepNs);
    // Both delays together need at least 786432 instructions; with the gap between the writes
    // known, this covers the one at the end.
    EXPECT_GE(ran, 2 * 3 * 131072ull);

    ASSERT_EQ(traced(*b, "KesiRTSL_FioExitRandomMode", {}, &t).exit, Exit::Returned);
    // Bit 1 is the random mode: 0x16 becomes 0x14 and the other bits stay.
    EXPECT_EQ(flashAccesses(t), (std::vector<Access>{R("FIO", kFioCtrl), W("FIO", kFioCtrl, 0x14)}));
}

// ---- bounce-buffer copies -------------------------------------------------------------------

TEST(AlignedCopies, CopierIsChosenByLengthThenByTheCallersAddress) {
    struct Case {
        uint32_t len, misalign;
        const char* to;    // KesiRTSL_FioMemcpyToAlign: the caller's buffer is the source
        const char* from;  // KesiRTSL_FioMemcpyFromAlign: the caller's buffer is the destination
    } cases[] = {
        {64, 4, "KesiMemcpy_32to32", "KesiMemcpy_32to32"},
        {64, 2, "KesiMemcpy_16to32", "KesiMemcpy_32to16"},
        {64, 6, "KesiMemcpy_16to32", "KesiMemcpy_32to16"},
        {64, 1, "KesiMemcpy_8to32", "KesiMemcpy_32to8"},
        {64, 3, "KesiMemcpy_8to32", "KesiMemcpy_32to8"},
        {64, 0, "KesiMemcpy_8to32", "KesiMemcpy_32to8"},
        {100, 4, "memcpy", "memcpy"},
        {100, 1, "memcpy", "memcpy"},
        {0, 1, "", ""},
    };
    const char* routines[] = {"KesiMemcpy_32to32", "KesiMemcpy_16to32", "KesiMemcpy_8to32",
                              "KesiMemcpy_32to16", "KesiMemcpy_32to8",  "memcpy"};
    for (const auto& c : cases) {
        for (bool toAlign : {true, false}) {
            SCOPED_TRACE(std::string(toAlign ? "to" : "from") + " aligned, " + std::to_string(c.len) + " bytes at +" +
                         std::to_string(c.misalign));
            auto b = startedBoard();
            struct Call {
                std::string name;
                uint32_t r0, r1, r2;
            };
            std::vector<Call> calls;
            for (const char* fn : routines) {
                // The name is captured by value because the loop variable changes, the list by
                // reference so that the hooks fill this one. The hooks go away with the board at
                // the end of the pass.
                b->hookCode(b->symbol(fn), [&, fn] {
                    // The ARM calling convention passes the first three arguments in r0 to r2, and
                    // at the routine's first instruction they are still unchanged.
                    calls.push_back({fn, b->reg(UC_ARM_REG_R0), b->reg(UC_ARM_REG_R1), b->reg(UC_ARM_REG_R2)});
                });
            }
            uint32_t bounce = callOk(*b, "KesiRTSL_FioGetBuf");
            // Offset by misalign from an 8-byte boundary. The bounce buffer is the fixed aligned
            // side, so the caller's address alone decides between the copiers.
            uint32_t caller = b->alloc(128, 8, c.misalign);
            std::vector<uint8_t> data(128);
            // 7 has no factor in common with 256, so the 128 bytes all differ and a copy that is
            // shifted or out of order shows.
            for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 1);
            std::vector<uint8_t> guard(128, 0xEE);
            // The same two buffers swap roles, so one pass of the loop body tests both directions.
            uint32_t src = toAlign ? caller : bounce, dst = toAlign ? bounce : caller;
            b->writeMem(src, data.data(), data.size());
            b->writeMem(dst, guard.data(), guard.size());
            callOk(*b, toAlign ? "KesiRTSL_FioMemcpyToAlign" : "KesiRTSL_FioMemcpyFromAlign", {dst, src, c.len});

            std::string expected = toAlign ? c.to : c.from;
            // An empty name stands for no copier at all: with length 0 not one of the hooked
            // routines may be entered.
            if (expected.empty()) {
                EXPECT_TRUE(calls.empty());
            } else {
                ASSERT_FALSE(calls.empty());
                // Only the first call counts, since a copier may itself go on to call another
                // hooked routine.
                EXPECT_EQ(calls[0].name, expected);
                // KesiMemcpy_32to16 and KesiMemcpy_32to8 take the source first and the destination
                // second, the reverse of memcpy and the other copiers. Swapped arguments would
                // overwrite the source.
                bool alignedFirst = expected == "KesiMemcpy_32to16" || expected == "KesiMemcpy_32to8";
                EXPECT_EQ(calls[0].r0, alignedFirst ? src : dst) << "the word-aligned buffer is passed first";
                EXPECT_EQ(calls[0].r1, alignedFirst ? dst : src);
                EXPECT_EQ(calls[0].r2, c.len);
            }
            auto out = b->readBytes(dst, 128);
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.len, out.begin()));
            // The destination held 0xEE before, so a copier that rounds the length up would be
            // caught in the bytes after len.
            EXPECT_TRUE(std::all_of(out.begin() + c.len, out.end(), [](uint8_t v) { return v == 0xEE; }));
        }
    }
}
