// Checks of the NAND manager's page layer and bad-block table on the real ARM build:
// the live table's rewrite when a copy's own program fails, the marking whose marker write
// fails, status queries past the device's end, a table of a block count that is not a
// multiple of four, the page operations' failure paths, the copies an initialisation finds,
// the markers of both large-page spare layouts, and the cache lines a page read discards.
#include "NandManagerTest.h"
#include "models/Cache.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::nand;

namespace {

class NandManager : public NandManagerTest {
protected:
    void SetUp() override {}

    // The table live with its copies in blocks 2047 (main) and 2046 (mirror), without the
    // placement of initialisation (which would meet the faults the test sets up).
    void liveTable() {
        setCopyBlock(mainDesc(), 2047);
        setCopyBlock(mirrDesc(), 2046);
        setBbtExist(1);
    }
    // A board whose chip has a large-page spare of this many bytes (64 or 128).
    void bootWithSpare(uint32_t spare) {
        BoardConfig config;
        config.nand.geometry.spareBytes = spare;
        boot(config);
    }
    uint64_t flashOps() {
        NandCounters c = b->flash().counters();
        return c.erases + c.programs + c.reads;
    }
};

// A program of the main copy that fails inside the rewrite marks the copy's block in memory
// only (no second rewrite); the mirror is written all the same, so a copy stays on flash, and
// the marking that started the rewrite reports the main copy's failure.
TEST_F(NandManager, FailedProgramOfTheMainCopyInsideARewriteMarksInMemoryOnly) {
    BoardConfig config;
    config.nandFaults.failProgram = {{2047, 0}};
    boot(config);
    liveTable();
    mark();

    EXPECT_EQ(call("NandMarkBlock", {100}), -3);

    EXPECT_EQ(lines(), (std::vector<std::string>{"\r\nKesiNonOS_NandProgram failed (block 2047)!",
                                                 "Program failed. <block 2047, page 0>.", "Update BBT failed!"}));
    EXPECT_EQ(code(100), 1u);
    EXPECT_EQ(code(2047), 1u) << "the copy's block marked late in memory";
    EXPECT_EQ(marker(2047, 2), 0x00);
    EXPECT_EQ(marker(2047, 3), 0x00);
    EXPECT_EQ(copyBlock(mainDesc()), 2047u) << "a placed copy stays in its block";
    EXPECT_EQ(copyPattern(2046), "3tbB") << "the mirror is written";
    EXPECT_EQ(codeOnFlash(2046, 100), 2u) << "and holds the block just marked";
    EXPECT_EQ(codeOnFlash(2046, 2047), 2u) << "and the main copy's block marked inside the rewrite";
    EXPECT_EQ(b->flash().chip().programCount(2047 * 64 + 2), 1u)
        << "one marking of the copy's block, no nested rewrite";
}

// The marker write fails: the block is recorded late-bad all the same, the table copies are
// rewritten with it, and the marker write's code comes back.
TEST_F(NandManager, FailedMarkerWriteStillRecordsTheBlock) {
    BoardConfig config;
    config.nandFaults.failProgram = {{100, 2}};
    boot(config);
    liveTable();
    mark();

    EXPECT_EQ(call("NandMarkBlock", {100}), -3);

    EXPECT_EQ(lines(), (std::vector<std::string>{"\r\nKesiNonOS_NandProgram failed (block 100)!",
                                                 "Program failed. <block 100, page 2, pages 2>."}));
    EXPECT_EQ(status(100), LateBad);
    EXPECT_EQ(codeOnFlash(2047, 100), 2u) << "main copy: 10 for late bad";
    EXPECT_EQ(codeOnFlash(2046, 100), 2u) << "mirror copy";
    EXPECT_EQ(copyPattern(2047), "Bbt2");
    EXPECT_EQ(copyPattern(2046), "3tbB");
}

TEST_F(NandManager, BlocksPastTheDeviceAreFactoryBadWithoutAFlashRead) {
    boot({});
    for (int live = 0; live < 2; live++) {
        SCOPED_TRACE(live ? "live table" : "markers");
        if (live) {
            ASSERT_EQ(bbtExistCall(), 0);
        }
        const uint64_t before = flashOps();
        EXPECT_EQ(status(2048), FactoryBad);
        EXPECT_EQ(status(8191), FactoryBad);
        EXPECT_EQ(status(0xFFFFFFFF), FactoryBad);
        EXPECT_EQ(flashOps(), before);
    }
}

// 2046 blocks: the copy holds 512 bytes of table, the last one with the entries of blocks
// 2044 and 2045, and loading takes all 512 back.
TEST_F(NandManager, LoadTakesBackThePartlyFilledLastByte) {
    BoardConfig config;
    config.nand.geometry.blocks = 2046;
    boot(config);
    setCode(2045, 1);
    setCode(2044, 3);
    setCode(2043, 1);
    ASSERT_EQ(call("NandBbtWrite", {mainDesc(), mirrDesc()}), 0);
    const uint32_t copy = copyBlock(mainDesc());
    EXPECT_EQ(copy, 2045u);
    std::vector<uint8_t> zero(kBbtBytes, 0);
    b->writeMem(b->symbol("g_Bbt"), zero.data(), zero.size());

    ASSERT_EQ(call("NandBbtRead", {mainDesc(), b->symbol("g_Bbt")}), 0);

    EXPECT_EQ(code(2043), 1u);
    EXPECT_EQ(code(2044), 3u);
    EXPECT_EQ(code(2045), 1u);
}

TEST_F(NandManager, FailedPageOperationsReportMarkAndReturnAsTheyShould) {
    struct Case {
        const char* name;
        NandFaults faults;
        const char* op;  // routine called on block 200, page 0, one page, area 4
        int32_t result;
        std::vector<std::string> lines;
        bool marked;  // markers 0x00 in pages 2 and 3 afterwards
    };
    NandFaults eccFail;
    eccFail.programEccFail = {{200, 0}};
    NandFaults dmaProg;
    dmaProg.dmaErrors = {{DmaErrorKind::MainBus, 200, 0}};
    NandFaults dmaRead;
    dmaRead.dmaErrors = {{DmaErrorKind::FioRead, 200, 0}};
    const std::vector<Case> cases = {
        {"program: uncorrectable ECC report",
         eccFail,
         "KesiNonOS_NandProgram",
         -1,
         {"\r\nKesiNonOS_NandProgram ECC error"},
         true},
        {"program: DMA error, not marked",
         dmaProg,
         "KesiNonOS_NandProgram",
         -1,
         {"\r\nKesiNonOS_NandProgram DMA error"},
         false},
        {"read: ECC then DMA",
         dmaRead,
         "KesiNonOS_NandRead",
         -1,
         {"\r\nKesiNonOS_NandRead ECC error", "\r\nKesiNonOS_NandRead DMA error"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults = c.faults;
        boot(config);
        if (std::string(c.op) == "KesiNonOS_NandRead") {
            // A page whose parity does not fit its data, and no 0xFF at byte 6 of any slice.
            std::vector<uint8_t> page(2048 + 64, 0x00);
            std::fill_n(page.begin(), 2048, 0x11);
            b->flash().chip().program(200 * 64, 0, page);
        }
        uint32_t buf = put(std::vector<uint8_t>(2048, 0x22));
        std::vector<uint8_t> spare(64, 0xFF);
        for (int s = 0; s < 4; s++) spare[16 * s + 6] = 0x00;  // no slice looks erased
        EXPECT_EQ(call(c.op, {200, 0, 1, buf, put(spare), 4}), c.result);
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(marker(200, 2) == 0x00 && marker(200, 3) == 0x00, c.marked);
    }
}

TEST_F(NandManager, EraseFailureResetsPrintsNothingAndKeepsTheMark) {
    BoardConfig config;
    config.nandFaults.factoryBad = {300};
    config.nandFaults.failErase = {300};
    boot(config);
    ASSERT_EQ(bbtExistCall(), 0);
    mark();
    const uint64_t resets = b->flash().counters().resets;

    EXPECT_EQ(call("KesiNonOS_NandErase", {300}), -3);

    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(b->flash().counters().resets, resets + 1);
    EXPECT_EQ(status(300), FactoryBad);
}

// A successful erase of a block the live table marks factory bad clears it and rewrites both
// copies; the erase's result stays 0 when that rewrite fails.
TEST_F(NandManager, EraseOfAMarkedBlockClearsItAndRewritesTheCopies) {
    BoardConfig config;
    config.nandFaults.factoryBad = {300};
    config.nandFaults.failErase = {2046};
    boot(config);
    liveTable();
    setCode(300, 3);
    mark();

    EXPECT_EQ(call("KesiNonOS_NandErase", {300}), 0);

    EXPECT_EQ(status(300), Good);
    EXPECT_EQ(copyPattern(2047), "Bbt2");
    EXPECT_EQ(codeOnFlash(2047, 300), 3u);
    EXPECT_EQ(lines(), std::vector<std::string>{"Erase failed. <block 2046>."});
}

// Initialisation meeting copies left by an earlier run: both, the mirror alone, or a main
// copy whose page reads back uncorrectable.
TEST_F(NandManager, InitialisationLoadsOrRebuildsFromTheCopiesItFinds) {
    struct Case {
        const char* name;
        bool eraseMain, unreadableMain;
        uint32_t lateCode;  // code of block 500 afterwards: from a copy 1, from a scan 0
        std::vector<std::string> lines;
        bool writes;  // anything erased or programmed
    };
    const std::vector<Case> cases = {
        {"both copies: the main one is read, nothing written", false, false, 1, {}, false},
        {"the mirror alone: read, and the main copy placed again", true, false, 1, {}, true},
        {"the main copy unreadable: scanned, both placed afresh",
         false,
         true,
         0,
         {"\r\nKesiNonOS_NandRead ECC error", "Read failed. <block 2047, page 0>.",
          "\r\nScanning device to create bad blocks table.", "\r\nNo bad block found."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot({});
        bool clearOnScan = false;
        b->hookCode(b->symbol("NandBbtCreate"), [this, &clearOnScan] {
            if (clearOnScan) b->flash().chip().clearFlips();  // the weak cells of the old copy
        });
        ASSERT_EQ(bbtExistCall(), 0);
        ASSERT_EQ(call("KesiNonOS_NandBbtUpdate", {500, 0, 2}), 0);  // both copies now hold block 500 late
        if (c.eraseMain) {
            ASSERT_EQ(call("KesiNonOS_NandErase", {2047}), 0);
        }
        if (c.unreadableMain) {
            b->flash().chip().flip(2047, 0, 1, 14);
            clearOnScan = true;
        }
        newRun();
        const NandCounters before = b->flash().counters();

        EXPECT_EQ(bbtExistCall(), 0);

        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(bbtExist(), 1);
        EXPECT_EQ(copyBlock(mainDesc()), 2047u);
        EXPECT_EQ(copyBlock(mirrDesc()), 2046u);
        EXPECT_EQ(code(500), c.lateCode);
        const NandCounters after = b->flash().counters();
        EXPECT_EQ(after.erases + after.programs != before.erases + before.programs, c.writes);
        EXPECT_EQ(copyPattern(2047), "Bbt2");
        EXPECT_EQ(copyPattern(2046), "3tbB");
    }
}

// The marking writes 0x00 into the bad-block byte of pages 2 and 3 of a large-page spare of 64
// or 128 bytes, and the marker reading of the table finds it there. (A 16-byte spare has no
// place beside the 2048-byte main area that the drivers require.)
TEST_F(NandManager, MarkingAndMarkerReadingFollowTheSpareLayout) {
    for (uint32_t spare : {64u, 128u}) {
        SCOPED_TRACE("spare " + std::to_string(spare));
        bootWithSpare(spare);
        EXPECT_EQ(call("NandMarkBlock", {100}), 0);
        for (uint32_t p = 0; p < 4; p++) {
            std::vector<uint8_t> s = chipSpare(100, p);
            for (uint32_t i = 0; i < spare; i++) {
                const bool isMarker = (p == 2 || p == 3) && i == 0;
                EXPECT_EQ(s[i], isMarker ? 0x00 : 0xFF) << "page " << p << " byte " << i;
            }
        }
        EXPECT_EQ(call("NandBbtCheckBlock", {100}), LateBad);
        EXPECT_EQ(call("NandBbtCheckBlock", {101}), Good);
        EXPECT_TRUE(lines().empty());
    }
}

// The flash DMA wait stores the latched channel status after the read's set-up has flushed
// the destination, and the read's invalidate afterwards discards whole 32-byte lines: a line
// it discards must hold nothing but the destination, or on a write-back cache the latched
// status (or whatever else shares the line) is lost before it is parsed. The search reads a
// page's spare into the table module's spare buffer; with a 128-byte spare that buffer fills
// up to its last byte.
TEST_F(NandManager, PageReadInvalidateSparesTheLatchedDmaStatus) {
    for (uint32_t spare : {64u, 128u}) {
        SCOPED_TRACE("spare " + std::to_string(spare));
        bootWithSpare(spare);
        const uint32_t status = b->symbol("KesiRTSL_DmaCtrl");
        const uint32_t first = status & ~31u, last = (status + 64 - 1) & ~31u;  // DmaChan[0..7]

        b->caches().startLog();
        (void)call("NandBbtSearch", {mainDesc()});
        const std::vector<CacheOp> ops = b->caches().stopLog();

        size_t discarded = 0;
        std::string where;
        for (const CacheOp& op : ops) {
            if (op.kind != CacheOp::Kind::L1Invalidate || op.value < first || op.value > last) continue;
            if (discarded++ == 0) where = describe(op);
        }
        EXPECT_EQ(discarded, 0u) << "invalidates of a line of KesiRTSL_DmaCtrl, the first: " << where;
    }
}

}  // namespace
