// The partition table and the meta record on the real ARM build: reads of an erased or
// unusable partition 1, the table writer's repair rule, the place of both records when a
// block of partition 1 is bad, and the meta record of the built-in layout, byte for byte.
#include <zlib.h>

#include <array>
#include <cstring>
#include <random>

#include "NandInitialised.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::nand;

namespace {

constexpr uint32_t kMain = 2048;
constexpr uint32_t kTableBytes = 4096, kMetaBytes = 2048;
constexpr uint8_t kPtbMagic[4] = {0xE6, 0xDF, 0x32, 0x87};

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The twelve load-region values in the record's order: RegionRoStart[0], RegionRoSize[0],
// RegionRwStart[0], RegionRwSize[0], the same four of region 5, LinkerStubStart,
// LinkerStubSize, DspBufStart, DspBufSize.
using LoadRegions = std::array<uint32_t, 12>;
// This build's system software image (the default set).
constexpr LoadRegions kBuiltInRegions = {0xA0001000, 0x00470638, 0xA0497000, 0x00070B34, 0xA0471640, 0,
                                         0xA0507B40, 0,          0xA038CCB0, 0x48,       0xA0472000, 0x00024A78};
// The hand-written set "regions" (tests/sets/regioninfo-own.txt): twelve distinct values.
constexpr LoadRegions kOwnRegions = {0xA0001000, 0x00470638, 0xA0497000, 461620, 100,        0x2D10,
                                     0,          5000,       0xA038CCB0, 72,     0xA0472000, 0x00024A78};

// The meta record of the built-in layout without bad blocks: the firmware partitions from
// block 0, the media partitions of the worked example, the load regions of the carried system
// software image, the CRC-32 over bytes 0 to 947.
std::vector<uint8_t> builtInMeta(const LoadRegions& regions = kBuiltInRegions) {
    struct Part {
        uint32_t start, count;
        const char* name;
    };
    const Part parts[15] = {
        {0, 1, "Bootstrap"},
        {1, 2, "Partition Table"},
        {3, 2, "Bootloader"},
        {5, 16, "SD Firmware Update Code"},
        {21, 256, "System Software"},
        {277, 56, "DSP uCode"},
        {333, 208, "System ROM Data"},
        {541, 80, "Linux Kernel"},
        {621, 472, "Linux Root FS"},
        {1093, 240, "Linux Hibernation Image"},
        {1333, 567, "Storage1"},
        {1900, 0, "Storage2"},
        {1900, 120, "Index for Video Recording"},
        {2020, 13, "User Settings"},
        {2033, 13, "Calibration Data"},
    };
    std::vector<uint8_t> m(kMetaBytes, 0);
    for (int i = 0; i < 15; i++) {
        put32(m, 40 * i, parts[i].start);
        put32(m, 40 * i + 4, parts[i].count);
        std::memcpy(&m[40 * i + 8], parts[i].name, std::strlen(parts[i].name));
    }
    put32(m, 600, 0x33219FBD);
    // Byte offsets in the record of the fields the twelve values fill, in the same order.
    const size_t at[12] = {792 + 0,  792 + 48, 792 + 24, 792 + 72,  792 + 20,  792 + 68,
                           792 + 44, 792 + 92, 792 + 96, 792 + 100, 792 + 104, 792 + 108};
    for (int i = 0; i < 12; i++) put32(m, at[i], regions[i]);
    put32(m, 904, static_cast<uint32_t>(crc32(0, m.data(), 948)));
    return m;
}

// A table as a caller may hand it in: random bytes, with or without the magics.
std::vector<uint8_t> randomTable(uint32_t seed, bool magics) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> t(kTableBytes);
    for (auto& x : t) x = static_cast<uint8_t>(gen());
    if (magics) {
        for (int i = 0; i < 15; i++) std::memcpy(&t[28 * i + 24], kPtbMagic, 4);
        std::memcpy(&t[1524], kPtbMagic, 4);
    }
    return t;
}

class Table : public InitialisedNand {
protected:
    int32_t setTable(uint32_t table) { return call("KesiNonOS_NandSetPartTable", {table}); }
    std::vector<uint8_t> tableOnFlash(uint32_t block) { return concat(chipMain(block, 0), chipMain(block, 1)); }
    uint64_t flashOps() {
        NandCounters c = b->flash().counters();
        return c.erases + c.programs + c.reads;
    }
};

TEST_F(Table, ErasedPartitionReadsAsErasedBytes) {
    startInitialised();
    uint32_t table = put(std::vector<uint8_t>(kTableBytes, 0x00));
    uint32_t meta = put(std::vector<uint8_t>(kMetaBytes, 0x00));

    EXPECT_EQ(call("KesiNonOS_NandGetPartTable", {table}), 0);
    EXPECT_EQ(call("KesiNonOS_NandGetMeta", {meta}), 0);

    EXPECT_EQ(get(table, kTableBytes), std::vector<uint8_t>(kTableBytes, 0xFF));
    EXPECT_EQ(get(meta, kMetaBytes), std::vector<uint8_t>(kMetaBytes, 0xFF));
    EXPECT_TRUE(lines().empty());
}

// What the readers get back of an unreadable table is all 0xFF; written back, it becomes a
// zeroed parameter block and zeroed entries 0 to 9, each with its magic.
TEST_F(Table, AllErasedTableIsStoredByTheRepairRule) {
    startInitialised();
    uint32_t table = put(std::vector<uint8_t>(kTableBytes, 0xFF));

    EXPECT_EQ(setTable(table), 0);

    std::vector<uint8_t> expected(kTableBytes, 0xFF);
    for (int i = 0; i < 10; i++) {
        std::fill_n(&expected[28 * i], 24, 0x00);
        std::memcpy(&expected[28 * i + 24], kPtbMagic, 4);
    }
    std::fill_n(&expected[420], 1104, 0x00);
    std::memcpy(&expected[1524], kPtbMagic, 4);
    EXPECT_EQ(get(table, kTableBytes), expected) << "the caller's copy is repaired in place";
    EXPECT_EQ(tableOnFlash(1), expected);
    for (uint32_t p = 3; p < 64; p++) EXPECT_EQ(chipMain(1, p), std::vector<uint8_t>(kMain, 0xFF)) << "page " << p;
    EXPECT_TRUE(blockErased(2)) << "the partition's later block";
    EXPECT_TRUE(lines().empty());
}

TEST_F(Table, RightMagicsKeepEveryByte) {
    startInitialised();
    const std::vector<uint8_t> given = randomTable(7, true);
    uint32_t table = put(given);

    EXPECT_EQ(setTable(table), 0);

    EXPECT_EQ(get(table, kTableBytes), given);
    EXPECT_EQ(tableOnFlash(1), given) << "SN, CmdLine, Wifi and the rest byte for byte";
    uint32_t back = put(std::vector<uint8_t>(kTableBytes, 0));
    EXPECT_EQ(call("KesiNonOS_NandGetPartTable", {back}), 0);
    EXPECT_EQ(get(back, kTableBytes), given);
}

// The record of the built-in layout, with the load regions of the programmer image's own
// carried set: each of the twelve fields from its own value.
TEST_F(Table, MetaRecordOfTheBuiltInLayout) {
    struct Case {
        const char* set;
        std::string elf;
        LoadRegions regions;
    } cases[] = {
        {"the default set", fwElf(), kBuiltInRegions},
        {"a set with regions of its own", fwElf("fwprog-regions"), kOwnRegions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        startInitialised({}, c.elf);
        EXPECT_EQ(setTable(put(randomTable(3, true))), 0);

        const std::vector<uint8_t> meta = chipMain(1, 2);
        EXPECT_EQ(meta, builtInMeta(c.regions));
        // The figures the layout is known by, read straight from the stored bytes.
        EXPECT_EQ(get32(meta, 40), 1u);
        EXPECT_EQ(get32(meta, 44), 2u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&meta[48])), "Partition Table");
        EXPECT_EQ(get32(meta, 160), 21u);
        EXPECT_EQ(get32(meta, 164), 256u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&meta[168])), "System Software");
        EXPECT_EQ(std::vector<uint8_t>(meta.begin() + 600, meta.begin() + 604),
                  (std::vector<uint8_t>{0xBD, 0x9F, 0x21, 0x33}));
        std::vector<uint8_t> sealed(meta.begin(), meta.begin() + 948);
        std::fill_n(&sealed[904], 4, 0);
        EXPECT_EQ(get32(meta, 904), static_cast<uint32_t>(crc32(0, sealed.data(), 948)));

        uint32_t back = put(std::vector<uint8_t>(kMetaBytes, 0));
        EXPECT_EQ(call("KesiNonOS_NandGetMeta", {back}), 0);
        EXPECT_EQ(get(back, kMetaBytes), meta);
    }
}

// Partition 1 is blocks 1 and 2: a factory-bad first block moves both records to the second;
// with both bad nothing is written and every access reports its own failure.
TEST_F(Table, FactoryBadBlocksOfPartitionOne) {
    struct Case {
        const char* name;
        std::vector<uint32_t> bad;
        int32_t get, getMeta, set;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"first block bad", {1}, 0, 0, 0, {"\r\ninitial bad block found. <block 1>"}},
        {"both blocks bad",
         {1, 2},
         -2,
         -5,
         -3,
         {"\r\nGet ptb failed", "\r\nGet meta failed", "\r\ninitial bad block found. <block 1>",
          "\r\ninitial bad block found. <block 2>", "\r\nSet ptb failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults.factoryBad = c.bad;
        startInitialised(config);
        const std::vector<uint8_t> given = randomTable(11, true);
        uint32_t table = put(std::vector<uint8_t>(kTableBytes, 0x00));
        uint32_t meta = put(std::vector<uint8_t>(kMetaBytes, 0x00));

        EXPECT_EQ(call("KesiNonOS_NandGetPartTable", {table}), c.get);
        EXPECT_EQ(call("KesiNonOS_NandGetMeta", {meta}), c.getMeta);
        EXPECT_EQ(get(table, kTableBytes), std::vector<uint8_t>(kTableBytes, 0xFF));
        EXPECT_EQ(get(meta, kMetaBytes), std::vector<uint8_t>(kMetaBytes, 0xFF));
        const uint64_t opsBefore = flashOps();
        EXPECT_EQ(setTable(put(given)), c.set);
        EXPECT_EQ(lines(), c.lines);

        EXPECT_EQ(marker(1, 0), 0x00) << "block 1 untouched";
        if (c.set == 0) {
            EXPECT_EQ(tableOnFlash(2), given);
            EXPECT_EQ(chipMain(2, 2), builtInMeta());
            EXPECT_EQ(call("KesiNonOS_NandGetPartTable", {table}), 0);
            EXPECT_EQ(get(table, kTableBytes), given);
            EXPECT_EQ(call("KesiNonOS_NandGetMeta", {meta}), 0);
            EXPECT_EQ(get(meta, kMetaBytes), builtInMeta());
        } else {
            EXPECT_EQ(flashOps(), opsBefore) << "nothing erased, programmed or read";
            mark();
            EXPECT_EQ(call("KesiNonOS_NandSetMeta"), -4);
            EXPECT_EQ(flashOps(), opsBefore) << "the meta writer alone touches no flash either";
            EXPECT_EQ(lines(), std::vector<std::string>{"set meta failed"});
        }
    }
}

// The meta record is compared after it is read back: a page that did not take, or a single
// byte that reads back lower or higher, gives -4 with the table already on flash.
TEST_F(Table, MetaReadBackThatDiffersFails) {
    struct Case {
        const char* name;
        bool lost;  // the meta page's program does not take
        int delta;  // else: this added to one byte of the read-back
    };
    const std::vector<Case> cases = {
        {"the meta page did not take", true, 0},
        {"one byte reads back higher", false, +1},
        {"one byte reads back lower", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        if (c.lost) config.nandFaults.lostProgram = {{1, 2}};
        start(config);
        if (!c.lost) {
            // The read-back reaches the meta writer's compare with byte 601 changed. (Hooked
            // before anything runs memcmp: a hook added later misses code already translated.)
            int delta = c.delta;
            b->hookCode(b->symbol("memcmp"), [this, delta] {
                if (b->elf().functionAt(b->reg(UC_ARM_REG_LR)) != "KesiNonOS_NandSetMeta") return;
                uint32_t at = b->reg(UC_ARM_REG_R0) + 601;
                uint8_t v = static_cast<uint8_t>(b->readBytes(at, 1)[0] + delta);
                b->writeMem(at, &v, 1);
            });
        }
        ASSERT_EQ(nandInit(), 0);
        mark();
        const std::vector<uint8_t> given = randomTable(5, true);

        EXPECT_EQ(setTable(put(given)), -4);

        EXPECT_EQ(tableOnFlash(1), given) << "the table stays on flash";
        EXPECT_EQ(lines(), std::vector<std::string>{"set meta failed"});
    }
}

}  // namespace
