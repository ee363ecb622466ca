// The partition erase called on its own, after the NAND manager's initialisation: the blocks
// it walks and skips, the result of its last block, the entry reset and the table writes that
// follow it, the whole device and the partition table's own partition, and where a single
// partition's block range comes from.
#include <unicorn/unicorn.h>

#include <climits>

#include "ProgRunTest.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::prog;

namespace {

constexpr const char* kHibernationErase = "\r\nerase Linux Hibernation Image ...";
constexpr prog::BlockRange kHib = kFwPart[9];  // blocks 1093 to 1332
constexpr uint32_t kPinNandWpAsGpio = 0x0036;  // pin 54 as plain GPIO: WP# no longer follows the controller

std::vector<uint32_t> blockRange(uint32_t first, uint32_t end, const std::vector<uint32_t>& without = {}) {
    std::vector<uint32_t> v;
    for (uint32_t blk = first; blk < end; blk++)
        if (std::find(without.begin(), without.end(), blk) == without.end()) v.push_back(blk);
    return v;
}
std::string failedLine(uint32_t blk) { return " failed! <block " + std::to_string(blk) + ">"; }
std::string factoryBadLine(uint32_t blk) { return "\r\ninitial bad block found. <block " + std::to_string(blk) + ">"; }

class PartitionErase : public ProgRunTest {
protected:
    void SetUp() override {}

    // An initialised board with `config`; from here on every block the partition erase hands
    // to the block erase is recorded in `erased`.
    void begin(BoardConfig config = {}) {
        start(std::move(config));
        erased.clear();
        // Hooked before the manager's first erase: a hook added later misses translated code.
        b->hookCode(b->symbol("KesiNonOS_NandErase"), [this] {
            if (b->elf().functionAt(b->reg(UC_ARM_REG_LR)) == "KesiFWPROG_EraseNandPart")
                erased.push_back(b->reg(UC_ARM_REG_R0));
        });
        ASSERT_EQ(nandInit(), 0);
        mark();
    }
    // A table with every entry and the parameter block filled and valid, written by the table
    // writer, which adds the meta record of the built-in layout behind it.
    void writeTable() {
        written = pattern(4096, 41);
        for (uint32_t id = 0; id < 15; id++) putLe32(written, 28 * id + 24, kPtbMagic);
        putLe32(written, 1524, kPtbMagic);
        ASSERT_EQ(call("KesiNonOS_NandSetPartTable", {store(written)}), 0);
        ASSERT_EQ(table(), written);
        ASSERT_TRUE(metaCrcChecks(meta()));
        mark();
    }
    // The first block of partition 1 with `ptb` and, behind it, a meta record of the test's own
    // (none when empty), as the table writer places them.
    void writeTableBlock(const std::vector<uint8_t>& ptb, const std::vector<uint8_t>& metaRecord) {
        auto bytes = ptb;
        bytes.insert(bytes.end(), metaRecord.begin(), metaRecord.end());
        ASSERT_EQ(
            call("KesiNonOS_NandProgBlock", {store(bytes), static_cast<uint32_t>(bytes.size()), kTableBlock, 2, 0, 0}),
            0);
    }
    int32_t erase(int32_t id) { return call("KesiFWPROG_EraseNandPart", {static_cast<uint32_t>(id)}); }
    uint64_t programs() { return b->flash().counters().programs; }
    size_t failedLines() const {
        size_t n = 0;
        for (const std::string& l : lines()) n += l.rfind(" failed! <block ", 0) == 0;
        return n;
    }

    std::vector<uint32_t> erased;
    std::vector<uint8_t> written;  // the table writeTable() stored
};

}  // namespace

// Id 9 over a range with faulty blocks: factory-bad blocks are reported and left alone, late-bad
// ones erased like good ones (and good again), a failed erase gets one message and the walk goes
// on; only the last block's outcome is the result, and only a success there resets entry 9 (24
// zero bytes and the magic, stored with a new meta record) and says "Done".
TEST_F(PartitionErase, LastBlockOfTheRangeDecidesResultAndEntryReset) {
    const uint32_t last = kHib.start + kHib.blocks - 1;
    struct {
        const char* what;
        std::vector<uint32_t> factoryBad, failErase, lateBad;
        bool writeProtected;  // the WP# line taken from the controller before the call
        int32_t result;
        std::vector<uint32_t> failed;  // blocks named in a failure message
    } cases[] = {
        {"factory-bad blocks inside the range and at its end", {1100, last}, {}, {}, false, 0, {}},
        {"a late-bad block inside the range", {}, {}, {1200}, false, 0, {}},
        {"an erase failure inside the range", {}, {1200}, {}, false, 0, {1200}},
        {"a factory-bad last block after a failed one", {last}, {last - 1}, {}, false, 0, {last - 1}},
        {"an erase failure of the last block", {}, {1200, last}, {}, false, -3, {1200, last}},
        {"a write-protected chip", {}, {}, {}, true, -6, blockRange(kHib.start, last + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        begin(badBlocks(c.factoryBad, c.failErase));
        writeTable();
        const std::vector<uint32_t> watched = {kHib.start - 1, kHib.start, 1100, 1200, last - 1, last, last + 1};
        for (uint32_t blk : watched) scribble(blk);
        for (uint32_t blk : c.lateBad) {
            setCode(blk, 1);
            ASSERT_EQ(status(blk), nand::LateBad);
        }
        if (c.writeProtected) call("KesiRTSL_GpioConfigAltFunc", {kPinNandWpAsGpio});
        const auto block1 = flashBytes(kTableBlock, 0, kPagesPerBlock);
        const uint64_t programsBefore = programs();
        mark();

        EXPECT_EQ(erase(9), c.result);

        EXPECT_EQ(erased, blockRange(kHib.start, last + 1, c.factoryBad)) << "every block but the factory-bad ones";
        for (uint32_t blk : c.factoryBad) {
            EXPECT_EQ(count(factoryBadLine(blk)), 1u) << blk;
            EXPECT_EQ(marker(blk, 0), 0x00) << "factory mark of " << blk << " kept";
        }
        EXPECT_EQ(failedLines(), c.failed.size());
        for (uint32_t blk : c.failed) EXPECT_EQ(count(failedLine(blk)), 1u) << blk;
        for (uint32_t blk : watched) {
            bool left = blk < kHib.start || blk > last ||
                        std::find(c.factoryBad.begin(), c.factoryBad.end(), blk) != c.factoryBad.end() ||
                        std::find(c.failed.begin(), c.failed.end(), blk) != c.failed.end();
            EXPECT_TRUE(left ? scribbled(blk) : blockErased(blk)) << (left ? "left alone: " : "erased: ") << blk;
        }
        for (uint32_t blk : c.lateBad) EXPECT_EQ(status(blk), nand::Good) << "block " << blk << " good again";
        EXPECT_EQ(lines().front(), kHibernationErase);
        if (c.result == 0) {
            auto want = written;
            std::fill(want.begin() + 28 * 9, want.begin() + 28 * 9 + 24, 0);
            EXPECT_EQ(table(), want) << "entry 9 reset, every other byte kept";
            auto m = meta();
            EXPECT_EQ(le32(m, 600), kMetaMagic);
            EXPECT_TRUE(metaCrcChecks(m));
            EXPECT_EQ(lines().back(), "Done");
        } else {
            EXPECT_EQ(flashBytes(kTableBlock, 0, kPagesPerBlock), block1) << "table and meta record untouched";
            EXPECT_EQ(programs(), programsBefore) << "nothing programmed";
            EXPECT_FALSE(has("Done"));
        }
    }
}

// A meta record that cannot be read: -5 before anything else, nothing erased or programmed, for
// one partition and for the whole device alike.
TEST_F(PartitionErase, UnreadableMetaRecordErasesNothing) {
    struct {
        const char* what;
        std::vector<uint32_t> factoryBad;
        bool flipMeta;  // a table written, then its meta page reads uncorrectable
    } cases[] = {{"a meta page that reads uncorrectable", {}, true},
                 {"partition 1 without a good block", {1, 2}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        begin(badBlocks(c.factoryBad));
        if (c.flipMeta) {
            writeTable();
            b->flash().chip().flip(kTableBlock, 2, 0, 8);
        }
        for (uint32_t blk : {kHib.start, 1500u}) scribble(blk);
        for (auto [id, name] : {std::pair{9, "Linux Hibernation Image"}, std::pair{15, "ALL"}}) {
            SCOPED_TRACE(name);
            const NandCounters before = b->flash().counters();
            mark();
            EXPECT_EQ(erase(id), -5);
            EXPECT_EQ(lines().front(), std::string("\r\nerase ") + name + " ...");
            EXPECT_EQ(lines().back(), "\r\nGet meta failed") << "the meta reader's message ends the call";
            EXPECT_TRUE(erased.empty());
            EXPECT_EQ(b->flash().counters().erases, before.erases);
            EXPECT_EQ(b->flash().counters().programs, before.programs);
            for (uint32_t blk : {kHib.start, 1500u}) EXPECT_TRUE(scribbled(blk)) << blk;
        }
    }
}

// The table or meta write after the entry reset fails: its message, "Unable to update PTB!"
// and its result, no "Done"; the blocks are erased all the same.
TEST_F(PartitionErase, FailedTableUpdateIsReported) {
    struct {
        const char* what;
        std::vector<uint32_t> failErase;
        std::vector<NandBlockPage> failProgram;
        int32_t result;
        const char* message;
    } cases[] = {{"no block of partition 1 takes the table", {1, 2}, {}, -3, "\r\nSet ptb failed"},
                 {"the meta record does not take", {}, {{1, 2}}, -4, "set meta failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        config.nandFaults.failErase = c.failErase;
        config.nandFaults.failProgram = c.failProgram;
        begin(config);  // partition 1 erased: the range comes from the layout
        EXPECT_EQ(erase(9), c.result);
        EXPECT_EQ(erased, blockRange(kHib.start, kHib.start + kHib.blocks));
        long at = indexOf(c.message);
        ASSERT_GT(at, 0);
        EXPECT_EQ(lines()[static_cast<size_t>(at) + 1], "Unable to update PTB!");
        EXPECT_EQ(lines().back(), "Unable to update PTB!");
        EXPECT_FALSE(has("Done"));
    }
}

// A table that does not read: the entry reset starts from the reader's 0xFF copy, which the
// table writer stores with entries 0 to 9 and the parameter block zeroed with their magics and
// entries 10 to 14 and the reserved bytes as 0xFF; the unreadable block is left for the next.
TEST_F(PartitionErase, UnreadableTableIsRebuiltFromAnErasedCopy) {
    begin();
    writeTable();
    b->flash().chip().flip(kTableBlock, 0, 0, 8);
    mark();
    EXPECT_EQ(erase(9), 0);
    EXPECT_EQ(indexOf("Can't get ptb, erase it"), indexOf("\r\nGet ptb failed") + 1);
    EXPECT_EQ(status(kTableBlock), nand::LateBad);
    std::vector<uint8_t> want(4096, 0xFF);
    std::fill(want.begin(), want.begin() + 28 * 10, 0);
    for (uint32_t id = 0; id < 10; id++) putLe32(want, 28 * id + 24, kPtbMagic);
    std::fill(want.begin() + 420, want.begin() + 1528, 0);
    putLe32(want, 1524, kPtbMagic);
    EXPECT_EQ(flashBytes(kTableBlock + 1, 0, 2), want);
    auto m = flashBytes(kTableBlock + 1, 2, 1);
    EXPECT_EQ(le32(m, 600), kMetaMagic);
    EXPECT_TRUE(metaCrcChecks(m));
    EXPECT_EQ(lines().back(), "Done");
}

// The whole device (id 15) and the partition table's own partition (id 1): every block of the
// range in ascending order, factory-bad ones (the last one too) reported and skipped, result 0,
// and no table update after it, so partition 1 stays erased.
TEST_F(PartitionErase, WholeDeviceAndPartitionTableGetNoTableUpdate) {
    struct {
        const char* what;
        int32_t id;
        const char* name;
        std::vector<uint32_t> factoryBad;
        uint32_t first, end;
        std::vector<uint32_t> scribbles;  // blocks given data before the call
    } cases[] = {{"the whole device", 15, "ALL", {700, 2047}, 0, 2048, {0, 1500, 2046}},
                 {"the partition table", 1, "Partition Table", {}, 1, 3, {2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        begin(badBlocks(c.factoryBad));
        writeTable();
        for (uint32_t blk : c.scribbles) scribble(blk);
        const uint64_t programsBefore = programs();
        mark();
        EXPECT_EQ(erase(c.id), 0);
        EXPECT_EQ(erased, blockRange(c.first, c.end, c.factoryBad));
        for (uint32_t blk : c.factoryBad) {
            EXPECT_EQ(count(factoryBadLine(blk)), 1u) << blk;
            EXPECT_EQ(marker(blk, 0), 0x00) << "factory mark of " << blk << " kept";
        }
        for (uint32_t blk : c.scribbles) EXPECT_TRUE(blockErased(blk)) << blk;
        EXPECT_TRUE(blockErased(kTableBlock)) << "table and meta record gone";
        EXPECT_EQ(programs(), programsBefore) << "no table update";
        EXPECT_EQ(lines().front(), std::string("\r\nerase ") + c.name + " ...");
        EXPECT_EQ(lines().back(), "Done");
        EXPECT_EQ(failedLines(), 0u);
    }
}

// Ids outside 0 to 15 name no partition: -1 at once, without a message or a flash access.
TEST_F(PartitionErase, IdOutsideThePartitionsIsRefused) {
    begin();
    writeTable();
    for (int32_t id : {16, 17, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(id);
        const NandCounters before = b->flash().counters();
        mark();
        EXPECT_EQ(erase(id), -1);
        EXPECT_TRUE(lines().empty());
        EXPECT_TRUE(erased.empty());
        const NandCounters after = b->flash().counters();
        EXPECT_EQ(after.erases, before.erases);
        EXPECT_EQ(after.programs, before.programs);
        EXPECT_EQ(after.reads, before.reads);
    }
}

// A media partition's range comes from the media layout in memory when the meta record does not
// check (here a wrong CRC naming the system software's blocks); its entry is stored as 28 bytes
// of 0xFF, as the table writer repairs entries 0 to 9 only.
TEST_F(PartitionErase, MediaPartitionWithADamagedMetaRecordUsesTheLayout) {
    begin();
    writeTable();
    const nand::MediaPart index = media()[12 - 10];
    ASSERT_GT(index.numBlks, 1u);
    auto damaged = meta();
    putLe32(damaged, 40 * 12, kFwPart[4].start);
    putLe32(damaged, 40 * 12 + 4, 2);
    writeTableBlock(written, damaged);
    const uint32_t first = index.startBlk, last = index.startBlk + index.numBlks - 1;
    const std::vector<uint32_t> kept = {kFwPart[4].start, kFwPart[4].start + 1, first - 1, last + 1};
    for (uint32_t blk : kept) scribble(blk);
    for (uint32_t blk : {first, last}) scribble(blk);
    mark();

    EXPECT_EQ(erase(12), 0);

    EXPECT_EQ(erased, blockRange(first, last + 1));
    for (uint32_t blk : {first, last}) EXPECT_TRUE(blockErased(blk)) << blk;
    for (uint32_t blk : kept) EXPECT_TRUE(scribbled(blk)) << blk;
    auto want = written;
    std::fill(want.begin() + 28 * 12, want.begin() + 28 * 13, 0xFF);
    EXPECT_EQ(table(), want);
    EXPECT_TRUE(metaCrcChecks(meta())) << "a new record behind the table";
    EXPECT_EQ(lines().front(), "\r\nerase Index for Video Recording ...");
    EXPECT_EQ(lines().back(), "Done");
}

// The hibernation erase takes its range from the meta record only when the record's magic and
// CRC check out, else from the layout in memory, and never past the device's last block.
TEST_F(PartitionErase, RangeComesFromACheckedMetaRecordOnly) {
    begin();
    std::vector<uint8_t> erasedTable(4096, 0xFF);
    ASSERT_EQ(call("KesiNonOS_NandSetPartTable", {store(erasedTable)}), 0);
    auto valid = meta();
    ASSERT_EQ(le32(valid, 600), kMetaMagic);
    ASSERT_TRUE(metaCrcChecks(valid));
    auto ptb = table();

    auto naming = [&](uint32_t start, uint32_t count, bool fixCrc) {
        auto m = valid;
        putLe32(m, 40 * 9, start);
        putLe32(m, 40 * 9 + 4, count);
        if (fixCrc) {
            putLe32(m, 904, 0);
            putLe32(m, 904, kesi::tools::crc32(m.data(), 948));
        }
        return m;
    };
    auto wrongMagic = naming(541, 80, true);
    putLe32(wrongMagic, 600, 0x33219FBC);
    struct {
        const char* what;
        std::vector<uint8_t> meta;  // empty: erased
        std::vector<uint32_t> erased, kept;
        uint32_t first, end;  // the blocks walked
    } cases[] = {
        {"the record this run wrote", valid, {1093, 1200, 1332}, {1092, 1333}, 1093, 1333},
        {"an erased record", {}, {1093, 1200, 1332}, {1092, 1333}, 1093, 1333},
        {"a wrong CRC naming the kernel's blocks", naming(541, 80, false), {1093, 1332}, {541, 620}, 1093, 1333},
        {"a wrong magic naming the kernel's blocks", wrongMagic, {1093, 1332}, {541, 620}, 1093, 1333},
        {"a checked record reaching past the device",
         naming(2040, 0x10000, true),
         {2040, 2045},
         {1093, 2039},
         2040,
         2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeTableBlock(ptb, c.meta);
        for (uint32_t blk : c.erased) scribble(blk);
        for (uint32_t blk : c.kept) scribble(blk);
        mark();
        erased.clear();
        RunResult r = b->call("KesiFWPROG_EraseNandPart", {9});
        ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
        EXPECT_EQ(static_cast<int32_t>(b->returnValue()), 0);
        EXPECT_EQ(erased, blockRange(c.first, c.end));
        for (uint32_t blk : c.erased) EXPECT_TRUE(blockErased(blk)) << "block " << blk;
        for (uint32_t blk : c.kept) EXPECT_TRUE(scribbled(blk)) << "block " << blk;
        EXPECT_EQ(lines(), (std::vector<std::string>{kHibernationErase, "Done"}))
            << "no block past the device reported";
        auto after = table();
        for (uint32_t w = 0; w < 6; w++) EXPECT_EQ(le32(after, 28 * 9 + 4 * w), 0u);
        EXPECT_EQ(le32(after, 28 * 9 + 24), kPtbMagic) << "entry 9 reset";
        auto m = meta();
        EXPECT_EQ(le32(m, 600), kMetaMagic) << "a new record behind the table";
        EXPECT_TRUE(metaCrcChecks(m));
    }
}
