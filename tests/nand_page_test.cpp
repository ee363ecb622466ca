// The NAND manager's page layer on the board: block erase, page read and program through the
// drivers and the flash models, the bounce rule for misaligned buffers, the wait orders, the
// chip status decoding, the outcomes of ECC, DMA and chip failures, and bad-block marking.
#include <random>

#include "NandManagerTest.h"
#include "models/Cache.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::flash;
using namespace kesi::test::nand;

namespace {

constexpr uint32_t kMain = 2048, kSpare = 64, kSlice = 16;
const std::string kEccRead = "\r\nKesiNonOS_NandRead ECC error", kDmaRead = "\r\nKesiNonOS_NandRead DMA error";
const std::string kEccProg = "\r\nKesiNonOS_NandProgram ECC error", kDmaProg = "\r\nKesiNonOS_NandProgram DMA error";
std::string failedLine(uint32_t block) {
    return "\r\nKesiNonOS_NandProgram failed (block " + std::to_string(block) + ")!";
}
std::string markerWriteLine(uint32_t block) {
    return "Program failed. <block " + std::to_string(block) + ", page 2, pages 2>.";
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(gen());
    return v;
}

// Slice bytes 0-5 of each sector, the ones BCH leaves to the user.
std::vector<uint8_t> userSpare(const std::vector<uint8_t>& spare) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < spare.size(); i++)
        if (i % kSlice < 6) v.push_back(spare[i]);
    return v;
}

// Every line address of [a, a + len), ascending.
std::vector<uint32_t> linesOf(uint32_t a, uint32_t len) {
    std::vector<uint32_t> v;
    if (len == 0) return v;
    for (uint32_t l = a & ~31u; l < a + len; l += 32) v.push_back(l);
    return v;
}

class NandPage : public NandManagerTest {
protected:
    int32_t erase(uint32_t block) { return call("KesiNonOS_NandErase", {block}); }
    int32_t program(uint32_t block, uint32_t page, uint32_t pages, uint32_t main, uint32_t spare, uint32_t area) {
        return call("KesiNonOS_NandProgram", {block, page, pages, main, spare, area});
    }
    int32_t read(uint32_t block, uint32_t page, uint32_t pages, uint32_t main, uint32_t spare, uint32_t area) {
        return call("KesiNonOS_NandRead", {block, page, pages, main, spare, area});
    }
    uint32_t tx(const std::string& field) { return b->read32(flashTx(*b) + txOffset(field)); }
    void setSpareSize(uint16_t bytes) { write16(*b, devRecord(*b) + devOffset("DevLogicInfo.SpareSize"), bytes); }
};

}  // namespace

TEST_F(NandPage, ChipStatusDecodesByTheFirstTestThatHolds) {
    struct Case {
        uint32_t status;
        int32_t result;
        const char* why;
    } cases[] = {
        {0xE0, 0, "ready, not write-protected, no failure"},
        {0xE1, -3, "bit 0: failed"},
        {0xE2, -3, "bit 1: failed"},
        {0x61, -3, "the fail test comes before the ready and protect tests"},
        {0x01, -3, "failed and busy"},
        {0x60, -6, "write-protected"},
        {0x80, -6, "busy"},
        {0xA0, 0, "bit 5 alone counts as ready"},
        {0xC0, 0, "bit 6 alone counts as ready"},
        {0x123456E0, 0, "bits 8-31 are ignored"},
        {0xFFFFFF60, -6, "bits 8-31 are ignored"},
        {0x00000100, -6, "bits 8-31 are ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(call("NandStatusParse", {c.status}), c.result) << std::hex << c.status;
    }
}

// Which buffer reaches the transfer service, and what is copied through the bounce buffer.
TEST_F(NandPage, MisalignedCallerBuffersGoThroughTheBounceBuffer) {
    enum Tmp { Caller, FioMain, FioSpare, None };
    struct Case {
        const char* what;
        bool program;
        uint32_t area, pages;
        int mainMisalign, spareMisalign;  // byte offset from an 8-byte boundary; -1: no buffer (null)
        Tmp mainTmp, spareTmp;
        uint32_t mainLen, spareLen;
    } cases[] = {
        {"read, area 4, both aligned", false, 4, 1, 0, 0, Caller, Caller, kMain, kSpare},
        {"read, area 4, both misaligned", false, 4, 1, 1, 2, FioMain, FioSpare, kMain, kSpare},
        {"read, area 2, main 4 mod 8, no spare buffer", false, 2, 1, 4, -1, FioMain, FioSpare, kMain, 0},
        {"read, area 1, four spares into a misaligned buffer", false, 1, 4, -1, 3, None, FioSpare, 0, 4 * kSpare},
        {"read, area 3, a misaligned main buffer is not used", false, 3, 1, 5, 0, Caller, Caller, 0, kSpare},
        {"read, area 0, two pages, aligned main, no spare buffer", false, 0, 2, 0, -1, Caller, FioSpare, 2 * kMain, 0},
        {"program, area 4, both misaligned", true, 4, 1, 1, 6, FioMain, FioSpare, kMain, kSpare},
        {"program, area 2, main 2 mod 8, no spare buffer", true, 2, 1, 2, -1, FioMain, FioSpare, kMain, 0},
        {"program, area 1, two spares misaligned, a misaligned main is not used", true, 1, 2, 3, 5, Caller, FioSpare, 0,
         2 * kSpare},
        {"program, area 4, three pages, both aligned", true, 4, 3, 0, 0, Caller, Caller, 3 * kMain, 3 * kSpare},
    };
    uint32_t block = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        block++;
        const uint32_t page = 3;
        const uint32_t mainSize = c.pages * kMain, spareSize = c.pages * kSpare;
        auto main = pattern(mainSize, block), spare = pattern(spareSize, 100 + block);
        ASSERT_EQ(erase(block), 0);
        if (!c.program) {  // the pages to read, written from aligned buffers
            ASSERT_EQ(program(block, page, c.pages, put(main), put(spare), 4), 0);
        }
        // Caller buffers: the data to program, or a sentinel that a read must replace.
        const uint8_t sentinel = 0x5C;
        uint32_t mainBuf = c.mainMisalign < 0 ? 0
                                              : put(c.program ? main : std::vector<uint8_t>(mainSize, sentinel), 32,
                                                    static_cast<uint32_t>(c.mainMisalign));
        uint32_t spareBuf = c.spareMisalign < 0 ? 0
                                                : put(c.program ? spare : std::vector<uint8_t>(spareSize, sentinel), 32,
                                                      static_cast<uint32_t>(c.spareMisalign));
        b->caches().startLog();
        int32_t r = c.program ? program(block, page, c.pages, mainBuf, spareBuf, c.area)
                              : read(block, page, c.pages, mainBuf, spareBuf, c.area);
        auto ops = b->caches().stopLog();
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(lines().empty());

        auto where = [&](Tmp t, uint32_t caller) -> uint32_t {
            switch (t) {
                case Caller: return caller;
                case FioMain: return fioBuf;
                case FioSpare: return fioBuf + 0x20000;
                case None: return 0;
            }
            return 0;
        };
        const uint32_t mainTmp = where(c.mainTmp, mainBuf), spareTmp = where(c.spareTmp, spareBuf);
        EXPECT_EQ(tx("Arg.pMain"), mainTmp) << "main buffer handed to the transfer";
        EXPECT_EQ(tx("Arg.pSpare"), spareTmp) << "spare buffer handed to the transfer";
        EXPECT_EQ(tx("Arg.MainLen"), c.mainLen);
        EXPECT_EQ(tx("Arg.SpareLen"), c.spareLen);
        EXPECT_EQ(tx("Arg.Area"), c.area);

        std::vector<uint8_t> chipMainBytes, chipSpareBytes;
        for (uint32_t p = 0; p < c.pages; p++) {
            auto m = chipMain(block, page + p), s = chipSpare(block, page + p);
            chipMainBytes.insert(chipMainBytes.end(), m.begin(), m.end());
            chipSpareBytes.insert(chipSpareBytes.end(), s.begin(), s.end());
        }
        if (c.program) {
            EXPECT_EQ(chipMainBytes, c.mainLen ? main : std::vector<uint8_t>(mainSize, 0xFF)) << "main on the chip";
            if (c.spareLen == 0) {
                EXPECT_EQ(userSpare(chipSpareBytes), std::vector<uint8_t>(c.pages * 24, 0xFF)) << "0xFF spare";
            } else if (c.area == 1) {
                EXPECT_EQ(chipSpareBytes, spare) << "raw spare on the chip";
            } else {
                EXPECT_EQ(userSpare(chipSpareBytes), userSpare(spare)) << "spare on the chip";
            }
            // Nothing maintained after the transfer: the service cleaned the sources before it.
            auto spareDescLine = b->symbol("g_SpareDmaReq") & ~31u;
            size_t after = 0;
            for (size_t i = 0; i < ops.size(); i++)
                if (ops[i].kind == CacheOp::Kind::L1Clean && ops[i].value == spareDescLine) after = i + 1;
            for (size_t i = after; i < ops.size(); i++) EXPECT_EQ(ops[i].kind, CacheOp::Kind::Dsb) << describe(ops[i]);
        } else {
            if (mainBuf != 0) {
                EXPECT_EQ(get(mainBuf, mainSize), c.mainLen ? chipMainBytes : std::vector<uint8_t>(mainSize, sentinel))
                    << "caller's main buffer";
            }
            if (spareBuf != 0) {
                EXPECT_EQ(get(spareBuf, spareSize),
                          c.spareLen ? chipSpareBytes : std::vector<uint8_t>(spareSize, sentinel))
                    << "caller's spare buffer";
            }
            // After the transfer: invalidate what the engine wrote, and clean the caller's
            // buffer behind each copy out of the bounce buffer, main area first.
            std::vector<CacheOp> expected;
            auto add = [&](CacheOp::Kind k, uint32_t a, uint32_t len) {
                for (uint32_t l : linesOf(a, len)) expected.push_back({k, l});
            };
            add(CacheOp::Kind::L1Invalidate, mainTmp, c.mainLen);
            if (c.mainTmp == FioMain) add(CacheOp::Kind::L1Clean, mainBuf, c.mainLen);
            add(CacheOp::Kind::L1Invalidate, spareTmp, c.spareLen);
            if (c.spareTmp == FioSpare && c.spareLen) add(CacheOp::Kind::L1Clean, spareBuf, c.spareLen);
            auto spareDescLine = b->symbol("g_SpareDmaReq") & ~31u;
            std::vector<CacheOp> got;
            bool started = false;
            for (const auto& op : ops) {
                if (op.kind == CacheOp::Kind::L1Clean && op.value == spareDescLine) {
                    started = true;
                    got.clear();
                    continue;
                }
                if (started && op.kind != CacheOp::Kind::Dsb) got.push_back(op);
            }
            EXPECT_EQ(got, expected);
        }
        mark();
    }
}

// The accesses of a trace to the flash blocks after `start`, consecutive identical reads (the
// polls of a wait) taken once.
static std::vector<Access> afterStart(const std::vector<BusAccess>& trace, const Access& start) {
    auto all = accesses(trace, {"FIO", "NAND", "FDMA"});
    std::vector<Access> out;
    size_t i = 0;
    while (i < all.size() && !(all[i] == start)) i++;
    for (i++; i < all.size(); i++)
        if (out.empty() || all[i].write || !(out.back() == all[i])) out.push_back(all[i]);
    return out;
}

TEST_F(NandPage, WaitsAfterAReadAProgramAndAnEraseRunInTheirFixedOrders) {
    constexpr uint32_t kFioDmaCtrl = 0x80, kFioDmaStatus = 0x8C, kFioEccRpt = 0xA4;
    constexpr uint32_t kNandCmd = 0x24, kNandStatus = 0x40, kNandInt = 0x50;
    constexpr uint32_t kFdmaIrq = 0x3F0, kFdmaMainStatus = 0x30C, kFdmaSpareStatus = 0x20C;
    const std::vector<Access> fdmaWait = {R("FDMA", kFdmaIrq),         W("FDMA", kFdmaMainStatus, 0),
                                          R("FDMA", kFdmaMainStatus),  W("FDMA", kFdmaMainStatus, 0),
                                          R("FDMA", kFdmaSpareStatus), W("FDMA", kFdmaSpareStatus, 0)};
    const std::vector<Access> fioCmd = {R("FIO", kFioEccRpt), W("FIO", kFioEccRpt, 0)};
    const std::vector<Access> fioDma = {R("FIO", kFioDmaStatus), W("FIO", kFioDmaStatus, 0)};
    const std::vector<Access> nandWait = {R("NAND", kNandInt), W("NAND", kNandInt, 0)};
    const std::vector<Access> chipStatus = {R("NAND", kNandCmd), R("NAND", kNandStatus)};
    auto cat = [](std::initializer_list<std::vector<Access>> parts) {
        std::vector<Access> v;
        for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };

    ASSERT_EQ(bbtExistCall(), 0);  // block status from memory: the erase reads nothing back
    ASSERT_EQ(erase(50), 0);
    uint32_t main = put(pattern(kMain, 1));
    struct Case {
        const char* what;
        std::string fn;
        std::vector<uint32_t> args;
        Access start;
        std::vector<Access> expected;
    } cases[] = {
        {"program: NAND, FIO command, FIO DMA, flash DMA, then the chip status",
         "KesiNonOS_NandProgram",
         {50, 0, 1, main, 0, 2},
         W("FIO", kFioDmaCtrl, 0xC6C00840),
         cat({nandWait, fioCmd, fioDma, fdmaWait, chipStatus})},
        {"read: flash DMA, FIO command, FIO DMA, NAND",
         "KesiNonOS_NandRead",
         {50, 0, 1, main, 0, 2},
         W("FIO", kFioDmaCtrl, 0x86800840),
         cat({fdmaWait, fioCmd, fioDma, nandWait})},
        {"erase: NAND, FIO command, then the chip status",
         "KesiNonOS_NandErase",
         {51},
         W("NAND", kNandCmd, (51u * 64 * kMain) | 9),
         cat({nandWait, fioCmd, chipStatus})},
        // The command register keeps the address bits of the erase before.
        {"reset: NAND, then FIO command",
         "KesiNonOS_NandReset",
         {},
         W("NAND", kNandCmd, (51u * 64 * kMain) | 2),
         cat({nandWait, fioCmd})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        b->startTrace();
        EXPECT_EQ(call(c.fn, c.args), 0);
        auto t = b->stopTrace();
        EXPECT_EQ(afterStart(t, c.start), c.expected);
    }
}

// Read outcomes of one programmed page under ECC and DMA-path faults: the ECC report counts
// for areas 2 to 4 only, and both messages come when both fail.
TEST_F(NandPage, ReadReportsEccAndDmaFailuresInThatOrder) {
    const uint32_t block = 60, page = 4;
    const NandFlip uncorrectable = {block, page, 1, 7};  // 7 bits in sector 1: beyond 6-bit BCH
    struct Case {
        const char* what;
        bool flips;
        std::optional<DmaErrorKind> dma;
        uint32_t area;
        int32_t result;
        std::vector<std::string> lines;
    } cases[] = {
        {"clean page, area 2", false, {}, 2, 0, {}},
        {"uncorrectable, area 2", true, {}, 2, -1, {kEccRead}},
        {"uncorrectable, area 3", true, {}, 3, -1, {kEccRead}},
        {"uncorrectable, area 4", true, {}, 4, -1, {kEccRead}},
        {"uncorrectable, area 0: no ECC check", true, {}, 0, 0, {}},
        {"uncorrectable, area 1: no ECC check", true, {}, 1, 0, {}},
        {"FIO read error", false, DmaErrorKind::FioRead, 2, -1, {kDmaRead}},
        {"FIO address error", false, DmaErrorKind::FioAddr, 0, -1, {kDmaRead}},
        {"flash DMA main bus error", false, DmaErrorKind::MainBus, 4, -1, {kDmaRead}},
        {"flash DMA spare memory error", false, DmaErrorKind::SpareMem, 1, -1, {kDmaRead}},
        {"uncorrectable and a DMA error", true, DmaErrorKind::MainMem, 2, -1, {kEccRead, kDmaRead}},
    };
    auto main = pattern(kMain, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        if (c.flips) config.nandFaults.flips = {uncorrectable};
        if (c.dma) config.nandFaults.dmaErrors = {{*c.dma, block, page}};
        boot(config);
        // Programmed with user spare bytes 0x00, so that no sector looks erased.
        writeEccPage(block, page, main, std::vector<uint8_t>(kSpare, 0x00));
        mark();
        uint32_t mainBuf = b->alloc(kMain, 32), spareBuf = b->alloc(kSpare, 32);
        EXPECT_EQ(read(block, page, 1, mainBuf, spareBuf, c.area), c.result);
        EXPECT_EQ(lines(), c.lines);
        if (!c.dma && c.area != 1 && c.area != 3) {
            // After a failed read the caller's buffer still holds what the transfer delivered:
            // the uncorrected bytes.
            EXPECT_EQ(get(mainBuf, kMain) == main, !c.flips);
        }
    }
}

// Program outcomes: a chip or ECC failure marks the block (markers in pages 2 and 3), a
// DMA-path error does not.
TEST_F(NandPage, ChipOrEccFailureOnProgramMarksTheBlockADmaErrorDoesNot) {
    static constexpr uint32_t block = 70, page = 9;
    auto failing = [] {
        NandFaults f;
        f.failProgram = {{block, page}};
        return f;
    };
    auto eccFail = [] {
        NandFaults f;
        f.programEccFail = {{block, page}};
        return f;
    };
    auto dma = [](DmaErrorKind kind) {
        NandFaults f;
        f.dmaErrors = {{kind, block, page}};
        return f;
    };
    struct Case {
        const char* what;
        NandFaults faults;
        uint32_t area;  // 2: main only (the spare goes out as the bounce buffer's 0xFF fill); 4: with 0x00 spare bytes
        int32_t result;
        std::vector<std::string> lines;
        bool marked;
    } cases[] = {
        {"chip reports the program failed", failing(), 2, -3, {failedLine(block)}, true},
        {"ECC report uncorrectable", eccFail(), 4, -1, {kEccProg}, true},
        {"ECC report uncorrectable, main only: its 0xFF spare looks erased", eccFail(), 2, 0, {}, false},
        {"flash DMA main bus error", dma(DmaErrorKind::MainBus), 2, -1, {kDmaProg}, false},
        {"flash DMA spare memory error", dma(DmaErrorKind::SpareMem), 4, -1, {kDmaProg}, false},
        {"FIO read error", dma(DmaErrorKind::FioRead), 2, -1, {kDmaProg}, false},
        {"FIO address error", dma(DmaErrorKind::FioAddr), 2, -1, {kDmaProg}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        config.nandFaults = c.faults;
        boot(config);
        ASSERT_EQ(erase(block), 0);
        int programs = this->programs();
        uint32_t spare = c.area == 4 ? put(std::vector<uint8_t>(kSpare, 0x00)) : 0;
        EXPECT_EQ(program(block, page, 1, put(pattern(kMain, 3)), spare, c.area), c.result);
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(this->programs() - programs, c.marked ? 2 : 1) << "the page, and the marker write";
        uint8_t m = c.marked ? 0x00 : 0xFF;
        EXPECT_EQ(marker(block, 2), m);
        EXPECT_EQ(marker(block, 3), m);
        EXPECT_EQ(marker(block, 0), 0xFF);
        EXPECT_EQ(status(block), c.marked ? LateBad : Good);
    }
}

// A block that refuses programs refuses the marker write too: that write starts no marking of
// its own, but the block still enters the table, and the table copies carry it.
TEST_F(NandPage, FailingMarkerWriteStartsNoMarkingButTheTableStillRecordsTheBlock) {
    const uint32_t block = 300;
    BoardConfig config;
    config.nandFaults.failProgram = {{block, std::nullopt}};
    boot(config);
    ASSERT_EQ(bbtExistCall(), 0);
    ASSERT_EQ(erase(block), 0);
    mark();
    int programs = this->programs(), erases = this->erases();

    EXPECT_EQ(program(block, 0, 1, put(pattern(kMain, 4)), 0, 2), -3);
    EXPECT_EQ(lines(), (std::vector<std::string>{failedLine(block), failedLine(block), markerWriteLine(block)}));
    EXPECT_EQ(this->programs() - programs, 4) << "the page, one marker write, the two table copies";
    EXPECT_EQ(this->erases() - erases, 2) << "the two table copies";
    EXPECT_EQ(marker(block, 2), 0xFF) << "the chip refused the markers";
    EXPECT_EQ(status(block), LateBad) << "the table knows the block";
    EXPECT_EQ(codeOnFlash(2047, block), 2u) << "main copy: late bad (10)";
    EXPECT_EQ(codeOnFlash(2046, block), 2u) << "mirror copy: late bad (10)";

    // Marking it directly reports the failed marker write.
    mark();
    EXPECT_EQ(call("NandMarkBlock", {block}), -3);
    EXPECT_EQ(lines(), (std::vector<std::string>{failedLine(block), markerWriteLine(block)}));
    EXPECT_EQ(status(block), LateBad);
}

TEST_F(NandPage, WriteProtectedChipFailsEraseAndProgramWithNotReady) {
    BoardConfig config;
    config.nandFaults.writeProtected = true;
    boot(config);
    auto resets = b->flash().counters().resets;
    EXPECT_EQ(erase(80), -6);
    EXPECT_TRUE(lines().empty()) << "an erase prints nothing";
    EXPECT_EQ(b->flash().counters().resets - resets, 1u) << "a failed erase resets the controller and the chip";

    resets = b->flash().counters().resets;
    mark();
    EXPECT_EQ(program(80, 0, 1, put(pattern(kMain, 5)), 0, 2), -6);
    EXPECT_EQ(lines(), (std::vector<std::string>{failedLine(80), failedLine(80), markerWriteLine(80)}));
    EXPECT_EQ(b->flash().counters().resets, resets) << "a failed program does not reset";
    EXPECT_EQ(code(80), 1u) << "late bad in memory (the table is not live yet)";
}

TEST_F(NandPage, FailedEraseReturnsTheChipStatusAndLeavesAMarkedBlockMarked) {
    const uint32_t block = 90;
    BoardConfig config;
    config.nandFaults.failErase = {block};
    boot(config);
    ASSERT_EQ(bbtExistCall(), 0);
    ASSERT_EQ(call("NandMarkBlock", {block}), 0);
    mark();
    auto resets = b->flash().counters().resets, erases = b->flash().counters().erases;
    EXPECT_EQ(erase(block), -3);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(b->flash().counters().resets - resets, 1u);
    EXPECT_EQ(b->flash().counters().erases - erases, 1u) << "no table rewrite";
    EXPECT_EQ(status(block), LateBad);
    EXPECT_EQ(marker(block, 2), 0x00);
}

// A successful erase makes a marked block good again, in the table and in both copies on
// flash; a good block's erase leaves the table alone.
TEST_F(NandPage, EraseOfAMarkedBlockClearsItAndRewritesBothCopies) {
    BoardConfig config;
    config.nandFaults.factoryBad = {400};
    boot(config);
    ASSERT_EQ(bbtExistCall(), 0);
    ASSERT_EQ(call("NandMarkBlock", {500}), 0);
    struct Case {
        uint32_t block;
        int32_t before;
        uint32_t erases;  // the block's, and the two copies' when it was marked
    } cases[] = {{400, FactoryBad, 3}, {500, LateBad, 3}, {600, Good, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        ASSERT_EQ(status(c.block), c.before);
        mark();
        auto erases = b->flash().counters().erases;
        EXPECT_EQ(erase(c.block), 0);
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(b->flash().counters().erases - erases, c.erases);
        EXPECT_EQ(status(c.block), Good);
        EXPECT_EQ(codeOnFlash(2047, c.block), 3u) << "main copy: good (11)";
        EXPECT_EQ(codeOnFlash(2046, c.block), 3u) << "mirror copy: good (11)";
        EXPECT_TRUE(blockErased(c.block));
    }
    EXPECT_EQ(copyPattern(2047), "Bbt2");
    EXPECT_EQ(copyPattern(2046), "3tbB");
}

TEST_F(NandPage, EraseSucceedsEvenWhenTheTableRewriteFails) {
    BoardConfig config;
    config.nandFaults.failErase = {2047};  // the main copy's block
    boot(config);
    bbtExistCall();
    ASSERT_EQ(bbtExist(), 1);
    setCode(700, 1);
    mark();
    EXPECT_EQ(erase(700), 0);
    EXPECT_EQ(status(700), Good);
    // Main and mirror both unplaced: each tries the top block, whose erase fails.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Erase failed. <block 2047>.", "Erase failed. <block 2047>."}));
}

// NandMarkBlock's spare data by spare size: 0x00 in the bad-block byte of pages 2 and 3, 0xFF
// elsewhere, as the spare of a raw two-page program. The flash blocks are register files here,
// so that any spare size can be shown (the drivers serve 64- and 128-byte spares only); the
// transfer's spare descriptor names the bytes.
TEST_F(NandPage, MarkerBytesFollowTheSpareSize) {
    struct Case {
        uint16_t spareSize;
        std::vector<uint32_t> zeros;
        uint32_t bytes;
    } cases[] = {{64, {0, 64}, 128}, {128, {0, 128}, 256}, {16, {5, 21}, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spareSize);
        BoardConfig config;
        config.maxInstructions = 200000000;  // a wait the stand-ins never end fails fast
        boot(config);
        setSpareSize(c.spareSize);
        scriptedFlashBlocks(*b);
        regs(*b, "NAND").script(0x50, {0, 1});  // cleared at the start, then command done
        regs(*b, "FDMA").script(0x3F0, {1});    // channel 0 done
        regs(*b, "NAND").script(0x40, {0xE0});  // status: success
        setBbtExist(0);  // table in memory only: the marking makes no transfer but the marker write
        EXPECT_EQ(call("NandMarkBlock", {33}), 0);
        EXPECT_EQ(code(33), 1u) << "late bad";
        uint32_t desc = b->symbol("g_SpareDmaReq");
        uint32_t size = b->read32(desc + fwOffset("KESI_DMA_DESC_s.DataSize"));
        EXPECT_EQ(size, c.bytes);
        EXPECT_EQ(tx("Arg.SpareLen"), c.bytes);
        EXPECT_EQ(tx("Arg.Area"), 1u) << "spare area without ECC";
        EXPECT_EQ(tx("Arg.Addr"), (33u * 64 + 2) * kMain) << "page 2";
        std::vector<uint8_t> expected(c.bytes, 0xFF);
        for (uint32_t z : c.zeros) expected[z] = 0x00;
        EXPECT_EQ(get(b->read32(desc + fwOffset("KESI_DMA_DESC_s.pSrcAddr")), size), expected);
    }
}

TEST_F(NandPage, MarkerWriteOnTheChipAndUnknownSpareSize) {
    ASSERT_EQ(erase(40), 0);
    auto data = pattern(kMain, 9);
    ASSERT_EQ(program(40, 2, 1, put(data), 0, 2), 0);
    auto page2 = chipSpare(40, 2);
    EXPECT_EQ(call("NandMarkBlock", {40}), 0) << "the markers read late bad";
    page2[0] = 0x00;
    std::vector<uint8_t> page3(kSpare, 0xFF);
    page3[0] = 0x00;
    EXPECT_EQ(chipSpare(40, 2), page2) << "only the bad-block byte changed";
    EXPECT_EQ(chipSpare(40, 3), page3);
    EXPECT_EQ(chipMain(40, 2), data) << "the 0xFF main fill leaves page 2's data as it was";
    EXPECT_EQ(chipMain(40, 3), std::vector<uint8_t>(kMain, 0xFF));
    EXPECT_EQ(status(40), LateBad);

    setSpareSize(32);
    mark();
    int programs = this->programs();
    EXPECT_EQ(call("NandMarkBlock", {41}), -1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Unknown spare size, treat this block as bad block"}));
    EXPECT_EQ(this->programs(), programs) << "nothing written";
}

// Block 0 takes its markers but the table keeps it good: a mark request for block 0 is a clear.
TEST_F(NandPage, MarkingBlockZeroWritesMarkersButTheTableKeepsItGood) {
    ASSERT_EQ(bbtExistCall(), 0);
    mark();
    EXPECT_EQ(call("NandMarkBlock", {0}), -1);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(marker(0, 2), 0x00);
    EXPECT_EQ(marker(0, 3), 0x00);
    EXPECT_EQ(status(0), Good);
    EXPECT_EQ(codeOnFlash(2047, 0), 3u);
}

TEST_F(NandPage, BadBlockReportNamesTheTypeByItsBits) {
    struct Case {
        int type;
        std::string line;
    } cases[] = {{0, "\r\nother bad block found. <block 17>"},
                 {1, "\r\ninitial bad block found. <block 17>"},
                 {2, "\r\nlate developed bad block found. <block 17>"},
                 {3, "\r\ninitial bad block found. <block 17>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        mark();
        callOk(*b, "KesiNonOS_NandOutputBadBlock", {17, static_cast<uint32_t>(c.type)});
        EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    }
}

// Precondition violations halt in a named endless loop: an area code above 4 before anything
// reaches the controller, a transfer of no pages in the transfer service.
TEST_F(NandPage, BadAreaAndEmptyTransfersHalt) {
    struct Case {
        const char* fn;
        uint32_t area, pages;
        const char* halt;
        bool touchesController;
    } cases[] = {{"KesiNonOS_NandRead", 5, 1, "NandBadAreaHalt", false},
                 {"KesiNonOS_NandProgram", 0xFFFFFFFF, 1, "NandBadAreaHalt", false},
                 {"KesiNonOS_NandRead", 2, 0, "FioNoLengthHalt", true},
                 {"KesiNonOS_NandProgram", 4, 0, "FioNoLengthHalt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + c.halt);
        BoardConfig config;
        config.maxInstructions = 200000000;
        boot(config);
        uint32_t main = b->alloc(kMain, 32), spare = b->alloc(kSpare, 32);
        b->startTrace();
        RunResult r = b->call(c.fn, {10, 0, c.pages, main, spare, c.area});
        auto t = b->stopTrace();
        EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
        EXPECT_EQ(r.function, c.halt);
        EXPECT_EQ(accesses(t, {"FIO", "NAND", "FDMA"}).empty(), !c.touchesController);
    }
}
