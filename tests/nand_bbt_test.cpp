// The bad-block table on the board: the block status from markers and from the table, the
// scan, placing and finding the main and mirror copies, loading a copy, the live table's
// updates and rewrites (one at a time), and the table's two fixes: a block beyond the device
// never reads as usable, and a copy loads back every byte it holds.
#include <tuple>

#include "NandManagerTest.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::nand;

namespace {

const std::string kScanning = "\r\nScanning device to create bad blocks table.";
const std::string kNoBad = "\r\nNo bad block found.";
const std::string kNoSpace = "No space left to write bad block table.";
const std::string kEccRead = "\r\nKesiNonOS_NandRead ECC error", kDmaRead = "\r\nKesiNonOS_NandRead DMA error";
std::string initial(uint32_t b) { return "\r\nInitial bad block found at " + std::to_string(b) + "."; }
std::string late(uint32_t b) { return "\r\nLate developed bad block found at " + std::to_string(b) + "."; }
std::string readFailed(uint32_t b) { return "Read failed. <block " + std::to_string(b) + ", page 0>."; }
std::string failedLine(uint32_t b) { return "\r\nKesiNonOS_NandProgram failed (block " + std::to_string(b) + ")!"; }

using Lines = std::vector<std::string>;

class Bbt : public NandManagerTest {
protected:
    int32_t write(uint32_t desc, uint32_t other) { return call("NandBbtWrite", {desc, other}); }
    int32_t update(uint32_t bad, uint32_t good, uint32_t type) {
        return call("KesiNonOS_NandBbtUpdate", {bad, good, type});
    }

    // Blocks erased by the trace's erase commands, in order.
    std::vector<uint32_t> erasedBlocks(const std::vector<BusAccess>& trace) {
        std::vector<uint32_t> v;
        for (uint32_t w : flash::writesTo(trace, "NAND", 0x24))
            if ((w & 0xF) == 9) v.push_back((w & ~0xFu) / (pagesPerBlock() * mainBytes()));
        return v;
    }

    // The main area of a copy as the table `codes` (block -> two-bit code) gives it: byte i the
    // complement of table byte i for the ceil(blocks/4) table bytes, 0xFF after them.
    std::vector<uint8_t> copyImage(const std::map<uint32_t, uint32_t>& codes) {
        std::vector<uint8_t> table((blocks() + 3) / 4, 0);
        for (auto [block, code] : codes) table[block / 4] |= static_cast<uint8_t>(code << (2 * (block % 4)));
        std::vector<uint8_t> page(mainBytes(), 0xFF);
        for (size_t i = 0; i < table.size(); i++) page[i] = static_cast<uint8_t>(~table[i]);
        return page;
    }
    // The spare of a copy as written: 0xFF but the pattern in bytes 1-4 (BCH parity aside).
    void expectCopySpare(uint32_t block, const std::string& pattern) {
        auto s = chipSpare(block, 0);
        EXPECT_EQ(std::string(s.begin() + 1, s.begin() + 5), pattern) << block;
        EXPECT_EQ(s[0], 0xFF) << "the bad-block byte: a table block reads good";
        EXPECT_EQ(s[5], 0xFF);
        for (uint32_t slice = 1; slice < 4; slice++)
            for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(s[16 * slice + i], 0xFF) << slice << ":" << i;
    }
};

}  // namespace

TEST_F(Bbt, CleanDeviceGetsMainCopyInTheTopBlockAndMirrorBelowIt) {
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(bbtExist(), 1);
    EXPECT_EQ(lines(), (Lines{kScanning, kNoBad}));
    EXPECT_EQ(copyBlock(mainDesc()), 2047u);
    EXPECT_EQ(copyBlock(mirrDesc()), 2046u);
    EXPECT_EQ(chipMain(2047, 0), copyImage({}));
    EXPECT_EQ(chipMain(2046, 0), copyImage({}));
    expectCopySpare(2047, "Bbt2");
    expectCopySpare(2046, "3tbB");
    for (uint32_t p = 1; p < pagesPerBlock(); p++) {
        EXPECT_EQ(b->flash().chip().programCount(2047 * 64 + p), 0u) << "the rest of the block stays erased";
    }
    EXPECT_EQ(status(2047), Good);
    EXPECT_EQ(status(2046), Good);
}

TEST_F(Bbt, ScanRecordsFactoryAndLateBadBlocksAndBothCopiesCarryThem) {
    BoardConfig config;
    config.nandFaults.factoryBad = {0, 5, 700};
    boot(config);
    putMarker(9, 2);  // late markers
    putMarker(13, 3);
    putMarker(21, 1);  // a maker's marker in page 1
    mark();
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(lines(), (Lines{kScanning, initial(0), initial(5), late(9), late(13), initial(21), initial(700)}));
    std::map<uint32_t, uint32_t> codes = {{0, 3}, {5, 3}, {9, 1}, {13, 1}, {21, 3}, {700, 3}};
    for (auto [block, c] : codes) EXPECT_EQ(code(block), c) << block;
    EXPECT_EQ(chipMain(2047, 0), copyImage(codes)) << "factory bad 00, late bad 10, good 11";
    EXPECT_EQ(chipMain(2046, 0), copyImage(codes));
    EXPECT_EQ(status(0), FactoryBad);
    EXPECT_EQ(status(9), LateBad);
    EXPECT_EQ(status(10), Good);
}

// Before the table is loaded a block's status comes from the bad-block bytes of its pages 0-3.
TEST_F(Bbt, StatusBeforeLoadingComesFromTheMarkers) {
    struct Case {
        const char* what;
        std::vector<uint32_t> markedPages;
        int32_t status;
    } cases[] = {{"no marker", {}, Good},
                 {"page 0", {0}, FactoryBad},
                 {"page 1", {1}, FactoryBad},
                 {"page 2", {2}, LateBad},
                 {"page 3", {3}, LateBad},
                 {"pages 0 and 2", {0, 2}, FactoryBad},
                 {"pages 1 and 3", {1, 3}, FactoryBad},
                 {"pages 2 and 3", {2, 3}, LateBad}};
    for (uint16_t spare : {64, 128}) {
        BoardConfig config;
        config.nand.geometry.spareBytes = spare;  // 128: 8-bit BCH, the layout's marker at byte 128 of four spares
        boot(config);
        uint32_t block = 100;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", spare " + std::to_string(spare));
            for (uint32_t p : c.markedPages) putMarker(block, p);
            EXPECT_EQ(status(block), c.status);
            EXPECT_EQ(call("NandBbtCheckBlock", {block}), c.status);
            block++;
        }
        EXPECT_TRUE(lines().empty());
    }
}

TEST_F(Bbt, MarkersThatCannotBeReadOrPlacedCountAsFactoryBad) {
    BoardConfig config;
    config.nandFaults.dmaErrors = {{DmaErrorKind::FioRead, 30, std::nullopt}};
    boot(config);
    EXPECT_EQ(status(30), FactoryBad);
    EXPECT_EQ(lines(), (Lines{kDmaRead, "KesiNand_Read failed, treat this block as bad block!"}));

    // A spare size without a known layout: the four spares are read (here from register-file
    // stand-ins, as the drivers serve no such spare), then the block counts as factory bad.
    BoardConfig stand;
    stand.maxInstructions = 200000000;
    boot(stand);
    flash::write16(*b, flash::devRecord(*b) + flash::devOffset("DevLogicInfo.SpareSize"), 32);
    flash::scriptedFlashBlocks(*b);
    flash::regs(*b, "NAND").script(0x50, {0, 1});
    flash::regs(*b, "FDMA").script(0x3F0, {1});
    EXPECT_EQ(status(31), FactoryBad);
    EXPECT_EQ(lines(), (Lines{"Unknown spare size, treat this block as bad block"}));
}

// Which copies the search finds: with both, the table comes from the main copy and nothing is
// written; with one, the table comes from it and the missing copy is placed from the top,
// skipping the found copy's block, with the loaded table and its own pattern.
TEST_F(Bbt, TableComesFromTheCopyFoundAndTheMissingCopyIsPlaced) {
    enum Found { Both, MainOnly, MirrorOnly };
    struct Case {
        const char* what;
        Found found;
        std::map<uint32_t, uint32_t> codes;  // the table of the copy the run loads
        uint32_t mainBlock, mirrorBlock;     // the copies' blocks after the run
        std::vector<uint32_t> erased;        // blocks the run erases
    } cases[] = {
        {"both copies found", Both, {{33, 1}}, 2047, 2046, {}},
        {"main copy only", MainOnly, {{36, 1}, {37, 3}}, 2047, 2046, {2046}},
        {"mirror copy only", MirrorOnly, {{40, 3}}, 2046, 2047, {2046}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot({});
        ASSERT_EQ(bbtExistCall(), 0);
        for (auto [block, code] : c.codes) setCode(block, code);
        if (c.found == MirrorOnly) {
            setCopyBlock(mirrDesc(), 2047);  // the mirror in the top block, over the main copy
            ASSERT_EQ(write(mirrDesc(), 0), 0);
        } else {
            ASSERT_EQ(write(mainDesc(), mirrDesc()), 0);  // the mirror keeps the all-good table
        }
        if (c.found != Both) {
            ASSERT_EQ(call("KesiNonOS_NandErase", {2046}), 0);
        }
        newRun();
        const int programs = this->programs(), erases = this->erases();
        b->startTrace();
        EXPECT_EQ(bbtExistCall(), 0);
        auto t = b->stopTrace();
        EXPECT_TRUE(lines().empty()) << "loaded, not scanned";
        EXPECT_EQ(copyBlock(mainDesc()), c.mainBlock);
        EXPECT_EQ(copyBlock(mirrDesc()), c.mirrorBlock);
        EXPECT_EQ(erasedBlocks(t), c.erased);
        EXPECT_EQ(this->erases() - erases, static_cast<int>(c.erased.size()));
        EXPECT_EQ(this->programs() - programs, static_cast<int>(c.erased.size())) << "one page per copy written";
        for (auto [block, code] : c.codes)
            EXPECT_EQ(status(block), code == 3 ? FactoryBad : LateBad) << "from the copy found, block " << block;
        if (c.found == Both) continue;
        expectCopySpare(c.mainBlock, "Bbt2");
        expectCopySpare(c.mirrorBlock, "3tbB");
        EXPECT_EQ(chipMain(c.mainBlock, 0), copyImage(c.codes));
        EXPECT_EQ(chipMain(c.mirrorBlock, 0), copyImage(c.codes));
    }
}

// A main copy that is found but cannot be read: the device is scanned and both copies are
// placed afresh, main first; the mirror is not tried instead.
TEST_F(Bbt, UnreadableMainCopyMakesAFreshScanAndBothCopiesPlacedAgain) {
    ASSERT_EQ(bbtExistCall(), 0);
    setCode(44, 1);  // in both copies, but a scan does not see it
    ASSERT_EQ(update(0, 45, 0), 0);
    ASSERT_EQ(code(44), 1u);
    // Eight more bits cleared in sector 1 of the main copy's page: beyond 6-bit BCH.
    std::vector<uint8_t> raw(mainBytes() + spareBytes(), 0xFF);
    for (uint32_t i = 0; i < 8; i++) raw[512 + 50 * i] = 0x7F;
    chipProgram(2047, 0, raw);
    newRun();
    b->startTrace();
    EXPECT_EQ(bbtExistCall(), 0);
    auto t = b->stopTrace();
    EXPECT_EQ(lines(), (Lines{kEccRead, readFailed(2047), kScanning, kNoBad}));
    EXPECT_EQ(erasedBlocks(t), (std::vector<uint32_t>{2047, 2046})) << "main first";
    EXPECT_EQ(copyBlock(mainDesc()), 2047u);
    EXPECT_EQ(copyBlock(mirrDesc()), 2046u);
    EXPECT_EQ(status(44), Good) << "the scan's table, not the mirror's";
    EXPECT_EQ(chipMain(2047, 0), copyImage({}));
    EXPECT_EQ(chipMain(2046, 0), copyImage({}));
}

TEST_F(Bbt, FactoryBadTopBlockMovesBothCopiesDownAndTheNextSearchStartsBelowIt) {
    BoardConfig config;
    config.nandFaults.factoryBad = {2047};
    boot(config);
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(lines(), (Lines{kScanning, initial(2047)}));
    EXPECT_EQ(copyBlock(mainDesc()), 2046u);
    EXPECT_EQ(copyBlock(mirrDesc()), 2045u);
    EXPECT_TRUE(blockErased(2044));
    newRun();
    int reads = this->reads();
    EXPECT_EQ(call("NandBbtSearch", {mainDesc()}), 0);
    EXPECT_EQ(copyBlock(mainDesc()), 2046u);
    EXPECT_EQ(this->reads() - reads, 3) << "markers of 2047 and 2046, then the spare of 2046";
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(status(2047), FactoryBad);
    EXPECT_TRUE(lines().empty());
}

// A late-bad block among the top blocks may hold a copy, a factory-bad one never.
TEST_F(Bbt, CopiesSkipFactoryBadBlocksButAcceptLateBadOnes) {
    BoardConfig config;
    config.nandFaults.factoryBad = {2046};
    boot(config);
    putMarker(2047, 3);
    mark();
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(lines(), (Lines{kScanning, initial(2046), late(2047)}));
    EXPECT_EQ(copyBlock(mainDesc()), 2047u);
    EXPECT_EQ(copyBlock(mirrDesc()), 2045u);
    // The copy's erase wiped the markers before the table was live, so the scan's entry stays.
    EXPECT_EQ(status(2047), LateBad);
    EXPECT_EQ(codeOnFlash(2047, 2047), 2u);
}

TEST_F(Bbt, NoCandidateBlockLeavesTheTableInMemoryOnly) {
    BoardConfig config;
    for (uint32_t b = 1984; b < 2048; b++) config.nandFaults.factoryBad.push_back(b);
    boot(config);
    EXPECT_EQ(bbtExistCall(), -1);
    auto l = lines();
    EXPECT_EQ(std::count(l.begin(), l.end(), kNoSpace), 2) << "once per attempt, main copy only";
    EXPECT_EQ(std::count(l.begin(), l.end(), kScanning), 2);
    EXPECT_EQ(l.back(), kNoSpace);
    EXPECT_EQ(bbtExist(), 1) << "live all the same";
    EXPECT_EQ(copyBlock(mainDesc()), kNoBlock);
    EXPECT_EQ(copyBlock(mirrDesc()), kNoBlock);
    EXPECT_EQ(status(2000), FactoryBad);

    // Each later update tries the placement again.
    mark();
    int erases = this->erases();
    EXPECT_EQ(update(100, 0, 2), -1);
    EXPECT_EQ(lines(), (Lines{kNoSpace, kNoSpace})) << "main, then the mirror";
    EXPECT_EQ(this->erases(), erases);
    EXPECT_EQ(status(100), LateBad);
}

// A failing program inside a rewrite marks its block; that marking and the erase's clear are
// nested updates that change memory only: no second rewrite starts, and the copy being
// written finishes or fails on its own.
TEST_F(Bbt, UpdatesFromInsideARewriteChangeMemoryOnly) {
    BoardConfig config;
    config.nandFaults.failProgram = {{2046, 0}};  // the mirror's page
    boot(config);
    EXPECT_EQ(bbtExistCall(), -3) << "the mirror cannot be placed, twice";
    EXPECT_EQ(copyBlock(mainDesc()), 2047u);
    EXPECT_EQ(copyBlock(mirrDesc()), kNoBlock);
    EXPECT_EQ(code(2046), 1u) << "the second scan saw the markers the failed program left";

    mark();
    int programs = this->programs(), erases = this->erases();
    b->startTrace();
    EXPECT_EQ(call("NandMarkBlock", {100}), -3);
    auto t = b->stopTrace();
    EXPECT_EQ(lines(), (Lines{failedLine(2046), "Program failed. <block 2046, page 0>.", "Update BBT failed!"}));
    EXPECT_EQ(erasedBlocks(t), (std::vector<uint32_t>{2047, 2046})) << "one rewrite: main, then the mirror's placement";
    EXPECT_EQ(this->erases() - erases, 2);
    EXPECT_EQ(this->programs() - programs, 4) << "markers of 100, main copy, mirror, markers of 2046";
    EXPECT_EQ(code(100), 1u);
    EXPECT_EQ(code(2046), 1u) << "cleared by its erase, marked again by its failed program";
    EXPECT_EQ(codeOnFlash(2047, 100), 2u);
    EXPECT_EQ(copyBlock(mirrDesc()), kNoBlock);
}

// A live update rewrites the main copy, then the mirror, in their blocks.
TEST_F(Bbt, LiveUpdateRewritesMainThenMirror) {
    ASSERT_EQ(bbtExistCall(), 0);
    setCode(77, 3);
    b->startTrace();
    EXPECT_EQ(update(0, 77, 0), 0);
    auto t = b->stopTrace();
    EXPECT_EQ(erasedBlocks(t), (std::vector<uint32_t>{2047, 2046}));
    EXPECT_EQ(code(77), 0u);
    EXPECT_EQ(chipMain(2047, 0), copyImage({}));
    EXPECT_EQ(chipMain(2046, 0), copyImage({}));

    // A failure on the main copy is the result, and the mirror is still written, so that a
    // copy stays on flash.
    BoardConfig config;
    config.nandFaults.failErase = {2047};
    boot(config);
    EXPECT_EQ(bbtExistCall(), -3) << "the main copy could not be placed";
    setCopyBlock(mainDesc(), 2047);  // as if placed there before its block went bad
    mark();
    b->startTrace();
    EXPECT_EQ(update(0, 5, 0), -3);
    t = b->stopTrace();
    EXPECT_EQ(erasedBlocks(t), (std::vector<uint32_t>{2047, 2046}));
    EXPECT_EQ(lines(), (Lines{"Erase failed. <block 2047>."}));
    EXPECT_EQ(copyPattern(2046), "3tbB");
}

// What a later reader of the flash can tell of a block: its markers, when they can be read, or
// else the first table copy a loader recognises: the main copy whenever it is on flash, the
// mirror only without one. A mirror that holds the block bad does not stand in for a main copy
// that holds it good, since the next run loads the main copy.
TEST_F(Bbt, RecordedOnFlashIsWhatTheMarkersOrTheLoadedCopyTell) {
    enum Copy { Absent, HoldsGood, HoldsBad };
    struct Case {
        const char* what;
        bool markers;     // late markers 0x00 in pages 2 and 3 of block 31
        bool unreadable;  // reads of block 31 from page 0 end with a DMA error
        Copy main, mirror;
        int32_t recorded;
    } cases[] = {
        {"markers, both copies hold it good", true, false, HoldsGood, HoldsGood, 1},
        {"markers that cannot be read, both copies hold it good", true, true, HoldsGood, HoldsGood, 0},
        {"markers that cannot be read, the main copy holds it bad", true, true, HoldsBad, HoldsGood, 1},
        {"no markers, the main copy holds it good, the mirror bad", false, false, HoldsGood, HoldsBad, 0},
        {"no markers, the main copy holds it bad, the mirror good", false, false, HoldsBad, HoldsGood, 1},
        {"no markers, no main copy, the mirror holds it bad", false, false, Absent, HoldsBad, 1},
        {"no markers, no main copy, the mirror holds it good", false, false, Absent, HoldsGood, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        if (c.unreadable) config.nandFaults.dmaErrors = {{DmaErrorKind::SpareBus, 31, 0}};
        boot(config);
        ASSERT_EQ(bbtExistCall(), 0);
        ASSERT_EQ(copyBlock(mainDesc()), 2047u);
        ASSERT_EQ(copyBlock(mirrDesc()), 2046u);
        for (auto [desc, other, copy] : {std::tuple{mainDesc(), mirrDesc(), c.main},
                                         std::tuple{mirrDesc(), mainDesc(), c.mirror}}) {
            setCode(31, copy == HoldsBad ? 1 : 0);
            ASSERT_EQ(write(desc, other), 0);
        }
        if (c.main == Absent) {
            auto& chip = b->flash().chip();
            chip.setWriteProtectReleased(true);
            chip.erase(2047);
            b->flash().applyWriteProtect();
        }
        if (c.markers) {
            putMarker(31, 2);
            putMarker(31, 3);
        }
        EXPECT_EQ(call("KesiNonOS_NandBbtRecorded", {31}), c.recorded);
    }
}

// The update's form: marks OR their code in, so a late mark leaves a factory-bad block
// factory bad; BadBlock 0 always clears GoodBlock, so block 0 is never marked.
TEST_F(Bbt, UpdateOrsMarksInAndClearsOnlyThroughBlockZero) {
    setBbtExist(0);  // in memory only
    struct Case {
        const char* what;
        uint32_t before;
        uint32_t bad, good, type;
        uint32_t block, after;
    } cases[] = {
        {"late mark of a good block", 0, 10, 0, 2, 10, 1},
        {"late mark (type 3 has bit 1) of a good block", 0, 10, 0, 3, 10, 1},
        {"factory mark (type 0)", 0, 10, 0, 0, 10, 3},
        {"factory mark (type 1: bit 1 clear)", 0, 10, 0, 1, 10, 3},
        {"late mark of a factory-bad block", 3, 10, 0, 2, 10, 3},
        {"factory mark of a late-bad block", 1, 10, 0, 0, 10, 3},
        {"clear of a factory-bad block", 3, 0, 10, 2, 10, 0},
        {"clear of a late-bad block", 1, 0, 10, 0, 10, 0},
        {"mark request for block 0 clears it", 3, 0, 0, 2, 0, 0},
        {"GoodBlock plays no part in a mark", 3, 11, 10, 2, 10, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setCode(c.block, c.before);
        setCode(11, 0);
        EXPECT_EQ(update(c.bad, c.good, c.type), 0);
        EXPECT_EQ(code(c.block), c.after);
    }
    // Codes to status: 0 good, 3 factory bad, 1 and the unwritten 2 late bad.
    const int32_t statusOf[4] = {Good, LateBad, LateBad, FactoryBad};
    for (uint32_t code = 0; code < 4; code++) {
        setCode(12, code);
        EXPECT_EQ(status(12), statusOf[code]) << code;
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(Bbt, BlockZeroCanBeFoundBadByTheScanAndErasedGood) {
    BoardConfig config;
    config.nandFaults.factoryBad = {0};
    boot(config);
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(status(0), FactoryBad);
    EXPECT_EQ(call("KesiNonOS_NandErase", {0}), 0);
    EXPECT_EQ(status(0), Good);
    EXPECT_EQ(codeOnFlash(2047, 0), 3u);
}

// A block at or above the device's block count answers factory bad, from markers or table
// alike, without a flash access.
TEST_F(Bbt, BlockBeyondTheDeviceIsNeverUsable) {
    const uint32_t beyond[] = {2048, 2049, 5000, 8191, 8192, 0xFFFFFFFF};
    int reads = this->reads();
    for (uint32_t block : beyond) EXPECT_EQ(status(block), FactoryBad) << block;
    EXPECT_EQ(this->reads(), reads);
    EXPECT_EQ(status(2047), Good) << "the last block is on the device";
    ASSERT_EQ(bbtExistCall(), 0);
    std::vector<uint8_t> fill(kBbtBytes, 0x00);
    b->writeMem(b->symbol("g_Bbt"), fill.data(), fill.size());
    for (uint32_t block : beyond) EXPECT_EQ(status(block), FactoryBad) << block;
    EXPECT_EQ(status(2047), Good);
}

// A copy's page that reads back erased (0xFF, forgiven by the ECC check) loads as a table of
// good blocks.
TEST_F(Bbt, ErasedCopyPageLoadsAsAllGood) {
    setBbtExist(0);
    setCode(50, 3);
    setCode(2047, 1);
    setCopyBlock(mainDesc(), 1000);
    EXPECT_EQ(call("NandBbtRead", {mainDesc(), b->symbol("g_Bbt")}), 0);
    EXPECT_EQ(bbt(), std::vector<uint8_t>(kBbtBytes, 0));
    EXPECT_TRUE(lines().empty());
}

// Updates of blocks beyond the 8192 the table holds change no memory outside it.
TEST_F(Bbt, UpdatesBeyondTheTableStayInsideIt) {
    setBbtExist(0);
    const uint32_t after = b->symbol("g_Bbt") + kBbtBytes;
    auto before = get(after, 1024);
    auto table = bbt();
    EXPECT_EQ(update(9000, 0, 2), 0);
    EXPECT_EQ(update(0xFFFFFFFF, 0, 0), 0);
    EXPECT_EQ(update(0, 8192, 0), 0);
    EXPECT_EQ(get(after, 1024), before);
    EXPECT_EQ(bbt(), table);
}

// The largest device the table serves: 8192 blocks fill a whole 2048-byte page of table.
TEST_F(Bbt, LargestDeviceFillsTheWholeCopyPage) {
    BoardConfig config;
    config.nand.geometry.blocks = 8192;
    config.nandFaults.factoryBad = {8189};
    boot(config);
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(copyBlock(mainDesc()), 8191u);
    EXPECT_EQ(copyBlock(mirrDesc()), 8190u);
    auto page = chipMain(8191, 0);
    EXPECT_EQ(page, copyImage({{8189, 3}}));
    EXPECT_EQ(page[2047], 0xF3) << "block 8189 in the page's last byte";
    newRun();
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(status(8189), FactoryBad);
}

// A device beyond the table, the page buffer or the spare buffer is refused before its table
// is searched for.
TEST_F(Bbt, DeviceBeyondTheTableHalts) {
    struct Case {
        const char* field;
        uint16_t value;
    } cases[] = {{"DevLogicInfo.TotalBlocks", 8193}, {"DevLogicInfo.SpareSize", 256}, {"DevLogicInfo.MainSize", 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        BoardConfig config;
        config.maxInstructions = 200000000;
        boot(config);
        flash::write16(*b, flash::devRecord(*b) + flash::devOffset(c.field), c.value);
        int reads = this->reads();
        RunResult r = b->call("KesiNonOS_NandBbtExist");
        EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
        EXPECT_EQ(r.function, "NandBbtDeviceTooLargeHalt");
        EXPECT_EQ(this->reads(), reads);
    }
}

// A device whose block count is not a multiple of 4: the copy holds ceil(blocks / 4) table
// bytes and all of them are loaded back, so the last blocks keep their entries.
TEST_F(Bbt, CopyOfAnOddSizedDeviceLoadsBackItsLastBlocks) {
    BoardConfig config;
    config.nand.geometry.blocks = 131;  // 32 whole table bytes and a 33rd for blocks 128-130
    config.nand.geometry.planes = 1;
    config.nandFaults.factoryBad = {128, 130};
    boot(config);
    ASSERT_EQ(flash::logic(*b, "TotalBlocks"), 131);
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(copyBlock(mainDesc()), 129u);
    EXPECT_EQ(copyBlock(mirrDesc()), 127u);
    EXPECT_EQ(chipMain(129, 0), copyImage({{128, 3}, {130, 3}}));
    EXPECT_EQ(chipMain(129, 0)[32], 0xCC) << "blocks 128 and 130 factory bad (00), 129 good, the unused pair 11";

    newRun();
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_TRUE(lines().empty()) << "loaded, not scanned";
    EXPECT_EQ(status(128), FactoryBad);
    EXPECT_EQ(status(129), Good);
    EXPECT_EQ(status(130), FactoryBad);
    EXPECT_EQ(status(131), FactoryBad) << "beyond the device";
    EXPECT_EQ(bbt()[32], 0x33);
}

// A spare that cannot be read during a search is passed over; the scan then finds the block
// bad and the placement avoids it.
TEST_F(Bbt, UnreadableSpareDuringTheSearchIsPassedOver) {
    BoardConfig config;
    config.nandFaults.dmaErrors = {{DmaErrorKind::FioRead, 2046, 0}};
    boot(config);
    EXPECT_EQ(bbtExistCall(), 0);
    const std::string passed = "Read spare failed <block 2046, page 0>, try next block.";
    const std::string unreadable = "KesiNand_Read failed, treat this block as bad block!";
    EXPECT_EQ(lines(), (Lines{kDmaRead, passed, kDmaRead, passed,              // both searches
                              kScanning, kDmaRead, unreadable, initial(2046),  // the scan
                              kDmaRead, unreadable}))                          // the mirror's placement
        << "until the table is live every status comes from the markers";
    EXPECT_EQ(copyBlock(mainDesc()), 2047u);
    EXPECT_EQ(copyBlock(mirrDesc()), 2045u);
}

TEST_F(Bbt, SearchWindowAndPatternLength) {
    ASSERT_EQ(bbtExistCall(), 0);
    newRun();
    // A pattern of length 0 matches any spare: the window's first block.
    const uint32_t lenAt = mainDesc() + fwOffset("KESI_NAND_BBT_DESC_s.PatternLen");
    const uint32_t maxAt = mainDesc() + fwOffset("KESI_NAND_BBT_DESC_s.MaxSearchBlks");
    flash::write8(*b, lenAt, 0);
    EXPECT_EQ(call("NandBbtSearch", {mainDesc()}), 0);
    EXPECT_EQ(copyBlock(mainDesc()), 2047u);
    EXPECT_EQ(call("NandBbtCheckPattern", {b->alloc(16), mainDesc()}), 1);
    flash::write8(*b, lenAt, 4);
    // The mirror's pattern is not the main's.
    uint32_t spare = put(chipSpare(2046, 0));
    EXPECT_EQ(call("NandBbtCheckPattern", {spare, mainDesc()}), 0);
    EXPECT_EQ(call("NandBbtCheckPattern", {spare, mirrDesc()}), 1);
    // No search blocks: nothing is read and the copy stays unset.
    flash::write8(*b, maxAt, 0);
    int reads = this->reads();
    EXPECT_EQ(call("NandBbtSearch", {mainDesc()}), -1);
    EXPECT_EQ(copyBlock(mainDesc()), kNoBlock);
    EXPECT_EQ(this->reads() - reads, 1) << "only the status of the start block";
    EXPECT_EQ(write(mainDesc(), mirrDesc()), -1);
    EXPECT_EQ(lines(), (Lines{kNoSpace}));
}

// Writing one copy: each failure returns at once with its message, and the descriptor keeps
// the block it had.
TEST_F(Bbt, CopyWriteFailuresReportTheirStep) {
    const uint32_t B = 1000;
    auto faults = [](auto fill) {
        NandFaults f;
        fill(f);
        return f;
    };
    struct Case {
        const char* what;
        NandFaults faults;
        bool badInTable;  // a table with a bad block: its page is not all 0xFF
        uint32_t descBlock;
        int32_t result;
        Lines lines;
    } cases[] = {
        {"erase fails",
         faults([](NandFaults& f) { f.failErase = {B}; }),
         false,
         B,
         -3,
         {"Erase failed. <block 1000>."}},
        {"write-protected",
         faults([](NandFaults& f) { f.writeProtected = true; }),
         false,
         B,
         -6,
         {"Erase failed. <block 1000>."}},
        {"program fails",
         faults([](NandFaults& f) {
             f.failProgram = {{B, 0}};
         }),
         false,
         B,
         -3,
         {failedLine(B), "Program failed. <block 1000, page 0>."}},
        {"read-back uncorrectable",
         faults([](NandFaults& f) {
             f.flips = {{B, 0, 2, 7}};
         }),
         false,
         B,
         -1,
         {kEccRead, readFailed(B)}},
        {"page lost, table with a bad block: main differs",
         faults([](NandFaults& f) {
             f.lostProgram = {{B, 0}};
         }),
         true,
         B,
         -1,
         {"Check failed. <block 1000, page 0>."}},
        {"page lost, all-good table: the pattern differs",
         faults([](NandFaults& f) {
             f.lostProgram = {{B, 0}};
         }),
         false,
         B,
         -1,
         {"Check spare failed. <block 1000, page 0>."}},
        {"placement fails: the descriptor stays unset",
         faults([](NandFaults& f) { f.failErase = {2047}; }),
         false,
         kNoBlock,
         -3,
         {"Erase failed. <block 2047>."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        config.nandFaults = c.faults;
        boot(config);
        setBbtExist(0);  // status from memory: the table is all good but for the case's block
        if (c.badInTable) setCode(7, 3);
        setCopyBlock(mainDesc(), c.descBlock);
        EXPECT_EQ(write(mainDesc(), mirrDesc()), c.result);
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(copyBlock(mainDesc()), c.descBlock);
    }
}
