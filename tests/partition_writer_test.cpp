// The partition writer and the partition erase called on their own, after the NAND manager's
// initialisation: image validation and its order, the size limits, the device-tree block of
// the kernel partition, the partition-table update rules, and where the hibernation erase
// takes its block range from.
#include "ProgRunTest.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::prog;

namespace {

constexpr const char* kHibernationErase = "\r\nerase Linux Hibernation Image ...";
constexpr uint32_t kKernelReserveLimit = 79 * kBlockBytes;  // the kernel's 80 blocks less the device tree's

class PartitionWriter : public ProgRunTest {
protected:
    void SetUp() override { startInitialised(); }

    uint32_t store(const std::vector<uint8_t>& bytes) { return put(bytes, 2048); }
    int32_t nandPart(int32_t id, uint32_t image, uint32_t len) {
        return call("KesiFWPROG_NandPart", {static_cast<uint32_t>(id), image, len});
    }
    int32_t nandPart(int32_t id, const std::vector<uint8_t>& stretch) {
        return nandPart(id, store(stretch), static_cast<uint32_t>(stretch.size()));
    }
    // The device tree the partition writer looks for, as main's run-time copies name it.
    void carryDtb(const std::vector<uint8_t>& stretch) {
        uint32_t a = stretch.empty() ? 0 : store(stretch);
        b->write32(b->symbol("DtbImageBegin"), a);
        b->write32(b->symbol("DtbImageEnd"), a ? a + static_cast<uint32_t>(stretch.size()) : 0);
    }
    // The default set's device tree (a version-17 flattened tree), from the loaded image.
    std::vector<uint8_t> carriedDtb() { return stretch("dtb").bytes; }

    uint64_t flashWrites() {
        auto n = b->flash().counters();
        return n.erases + n.programs;
    }
};

struct Refusal {
    const char* what;
    int32_t id;
    uint32_t bodyLen;
    void (*patch)(std::vector<uint8_t>& stretch);
    int32_t result;
    std::string message;  // "" for none at all
    bool crcChecked;      // the CRC ran (and passed) before the refusal
};

void noPatch(std::vector<uint8_t>&) {}

}  // namespace

// Every refusal: its code, its message, the checks' order, and nothing written on flash; a
// refused system software image is not followed by the hibernation erase.
TEST_F(PartitionWriter, RefusedImagesLeaveTheFlashAlone) {
    const Refusal cases[] = {
        {"wrong magic", 4, 4096, [](std::vector<uint8_t>& s) { putLe32(s, 24, 0xA324EB91); }, -1, "\r\nwrong magic!",
         false},
        {"version 0", 4, 4096, [](std::vector<uint8_t>& s) { putLe32(s, 4, 0); }, -4, "\r\ninvalid version!", false},
        {"date 0", 4, 4096, [](std::vector<uint8_t>& s) { putLe32(s, 8, 0); }, -5, "\r\ninvalid date!", false},
        {"bootstrap of 2049 bytes", 0, 2049, noPatch, -2, "BST length is bigger than 2KB", true},
        {"one byte over the bootloader partition", 2, 0x40001, noPatch, -2,
         "Bootloader length is bigger than partition size", true},
        {"one byte over the kernel's reservation", 7, kKernelReserveLimit + 1, noPatch, -2,
         "Please reserve 1 block for Linux DTB! Linux Kernel", true},
        {"ImgLen past the stretch", 2, 4096,
         [](std::vector<uint8_t>& s) { putLe32(s, 12, static_cast<uint32_t>(s.size()) - 256 + 1); }, -2,
         "\r\nimage length is bigger than the carried image!", false},
        {"partition table id", 1, 4096, noPatch, -1, "", false},
        {"media partition id", 10, 4096, noPatch, -1, "", false},
        {"negative id", -1, 4096, noPatch, -1, "", false},
    };
    carryDtb(carriedDtb());
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = packed(pattern(c.bodyLen, c.bodyLen));
        c.patch(s);
        uint64_t writes = flashWrites();
        mark();
        EXPECT_EQ(nandPart(c.id, s), c.result);
        EXPECT_EQ(flashWrites(), writes) << "no erase or program";
        if (c.message.empty()) {
            EXPECT_TRUE(lines().empty());
            continue;
        }
        EXPECT_EQ(lines().back(), c.message);
        EXPECT_EQ(has(" Done\n"), c.crcChecked);
        EXPECT_EQ(has("\r\nverifying image crc ..."), c.crcChecked);
        EXPECT_FALSE(has(kHibernationErase));
        EXPECT_FALSE(has("\r\nDTB found in firmware!")) << "the device tree comes after the size checks";
    }
}

// A body that does not match its CRC: the computed value first, the stored one second.
TEST_F(PartitionWriter, CrcMismatchShowsTheComputedValueFirst) {
    auto body = pattern(5000, 7);
    auto s = packed(body);
    uint32_t stored = le32(s, 0) ^ 0x00010000;
    putLe32(s, 0, stored);
    uint64_t writes = flashWrites();
    EXPECT_EQ(nandPart(4, s), -3);
    char want[64];
    snprintf(want, sizeof want, "0x%08x != 0x%08x failed!", kesi::tools::crc32(body.data(), body.size()), stored);
    EXPECT_EQ(lines().back(), want);
    EXPECT_EQ(flashWrites(), writes);
    EXPECT_FALSE(has(kHibernationErase));
}

// The limits themselves are accepted: a 2048-byte bootstrap, a bootloader the size of its
// partition, a kernel of 79 blocks beside its device tree.
TEST_F(PartitionWriter, ImagesAtTheirLimitsAreWritten) {
    carryDtb(carriedDtb());
    struct {
        const char* what;
        int32_t id;
        uint32_t len;
    } cases[] = {{"bootstrap of 2048 bytes", 0, 2048},
                 {"bootloader of its partition's size", 2, 0x40000},
                 {"kernel at its reservation", 7, kKernelReserveLimit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto body = pattern(c.len, c.len);
        auto s = packed(body);
        mark();
        EXPECT_EQ(nandPart(c.id, s), 0);
        EXPECT_TRUE(holds(kFwPart[c.id].start, body));
        EXPECT_EQ(le32(table(), 28 * c.id + 12), c.len) << "entered in the table";
    }
    EXPECT_TRUE(holds(kFwPart[7].start + 79, stretch("dtb").body())) << "the device tree beside the kernel";
}

// Whether the device tree is found (its magic, a version above 16, a carried stretch at all)
// decides whether the kernel's last block holds it or the kernel write walks all 80 blocks; a
// device tree whose length reaches past its stretch is not written, and fails the kernel.
TEST_F(PartitionWriter, DeviceTreeRuleDecidesTheKernelsLastBlock) {
    constexpr uint32_t kLast = 541 + 79;
    auto body = pattern(3 * kBlockBytes + 100, 3);
    auto kernel = packed(body);
    auto v16 = carriedDtb();
    v16[256 + 23] = 16;  // fdt_header version, big-endian
    auto noMagic = carriedDtb();
    noMagic[256] = 0xD1;
    auto tooLong = carriedDtb();
    putLe32(tooLong, 12, static_cast<uint32_t>(tooLong.size()) - 256 + 1);
    struct {
        const char* what;
        std::vector<uint8_t> dtb;
        bool found;
        int32_t result;
    } cases[] = {{"version 16", v16, false, 0},
                 {"without the magic", noMagic, false, 0},
                 {"no device tree carried", {}, false, 0},
                 {"ImgLen past its stretch", tooLong, true, -1},
                 {"version 17", carriedDtb(), true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        carryDtb(c.dtb);
        scribble(kLast);
        mark();
        EXPECT_EQ(nandPart(7, kernel), c.result);
        EXPECT_TRUE(holds(541, body));
        EXPECT_EQ(has("\r\nDTB found in firmware!"), c.found);
        EXPECT_EQ(has("\r\nProgram DTB to the last block of Linux partition!\r\n"), c.found);
        EXPECT_EQ(has("\r\nDTB is not found in firmware!"), !c.found);
        EXPECT_EQ(has("\r\nLinux can't be booted!\r\n"), !c.found);
        EXPECT_EQ(le32(table(), 28 * 7 + 12), body.size()) << "the kernel is entered in the table";
        EXPECT_TRUE(has(kHibernationErase));
        if (!c.found) {
            EXPECT_TRUE(blockErased(kLast)) << "the kernel write walks all 80 blocks";
        } else if (c.result < 0) {
            EXPECT_TRUE(has("\r\nDTB length is bigger than the carried DTB image!"));
            EXPECT_TRUE(has("\r\nProgram DTB failed! Linux can't be booted!\r\n"));
            EXPECT_TRUE(scribbled(kLast)) << "neither written nor erased";
        } else {
            EXPECT_TRUE(holds(kLast, stretch("dtb").body()));
        }
    }
}

// The table on flash is updated as the outdated-table rule says: in place when its ten entry
// magics are right; entries cleared but the parameter block kept when only that block's magic
// is right; from zero when neither is (an erased table).
TEST_F(PartitionWriter, TableOnFlashIsUpdatedInPlaceSanitizedOrStartedAfresh) {
    std::vector<uint8_t> good(4096);
    for (size_t i = 0; i < good.size(); i++) good[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint32_t id = 0; id < 10; id++) putLe32(good, 28 * id + 24, kPtbMagic);
    putLe32(good, 1524, kPtbMagic);
    auto oneWrong = good;
    putLe32(oneWrong, 28 * 5 + 24, 0x8732DFE7);
    auto badParam = oneWrong;
    putLe32(badParam, 1524, 0);

    auto bodyBytes = pattern(6000, 11);
    auto bld = packed(bodyBytes);
    struct {
        const char* what;
        std::vector<uint8_t> onFlash;  // empty: erased
        bool outdated, keepParam;
    } cases[] = {{"right entry magics", good, false, true},
                 {"a wrong entry magic, a right parameter magic", oneWrong, true, true},
                 {"wrong entry and parameter magics", badParam, true, false},
                 {"erased", {}, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        call("KesiNonOS_NandErase", {kTableBlock});
        if (!c.onFlash.empty()) {
            ASSERT_EQ(call("KesiNonOS_NandProgBlock", {store(c.onFlash), 4096, kTableBlock, 1, 0, 0}), 0);
        }
        mark();
        ASSERT_EQ(nandPart(2, bld), 0);
        EXPECT_EQ(has("\r\nPTB on flash is outdated, sanitizing ..."), c.outdated);
        EXPECT_EQ(has("\r\nKeep net device info ..."), c.outdated && c.keepParam);
        std::vector<uint8_t> want;
        if (!c.outdated) {
            want = c.onFlash;
        } else {
            want.assign(4096, 0);
            if (c.keepParam) std::copy(c.onFlash.begin() + 420, c.onFlash.end(), want.begin() + 420);
            for (uint32_t id = 0; id < 10; id++) putLe32(want, 28 * id + 24, kPtbMagic);
            putLe32(want, 1524, kPtbMagic);
        }
        for (uint32_t w = 0; w < 6; w++) putLe32(want, 28 * 2 + 4 * w, le32(bld, 4 * w));
        putLe32(want, 28 * 2 + 24, kPtbMagic);
        auto got = table();
        for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(got[i], want[i]) << "table byte " << i;
    }
}

// A meta record that does not read back makes the writer return -4 after the table write;
// the hibernation erase that follows the system software then reads an erased record and
// takes the partition's blocks from the layout.
TEST_F(PartitionWriter, MetaRecordThatDoesNotReadBackGivesMinusFour) {
    BoardConfig c;
    c.nandFaults.failProgram = {{kTableBlock, 2}};
    startInitialised(c);
    auto bld = packed(pattern(6000, 5));
    EXPECT_EQ(nandPart(2, bld), -4);
    EXPECT_TRUE(has("set meta failed"));
    EXPECT_EQ(le32(table(), 28 * 2 + 24), kPtbMagic) << "the table reached the flash";

    for (uint32_t blk : {1092u, 1093u, 1200u, 1332u, 1333u}) scribble(blk);
    mark();
    auto sys = packed(pattern(3000, 9));
    EXPECT_EQ(nandPart(4, sys), -4);
    EXPECT_TRUE(has(kHibernationErase));
    for (uint32_t blk : {1093u, 1200u, 1332u}) EXPECT_TRUE(blockErased(blk)) << blk;
    for (uint32_t blk : {1092u, 1333u}) EXPECT_TRUE(scribbled(blk)) << "outside the partition: " << blk;
}

// The hibernation erase takes its range from the meta record only when the record's magic and
// CRC check out, else from the layout in memory, and never past the device's last block.
TEST_F(PartitionWriter, PartitionEraseTrustsOnlyACheckedMetaRecord) {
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
    } cases[] = {
        {"the record this run wrote", valid, {1093, 1200, 1332}, {1092, 1333}},
        {"an erased record", {}, {1093, 1200, 1332}, {1092, 1333}},
        {"a wrong CRC naming the kernel's blocks", naming(541, 80, false), {1093, 1332}, {541, 620}},
        {"a wrong magic naming the kernel's blocks", wrongMagic, {1093, 1332}, {541, 620}},
        {"a checked record reaching past the device", naming(2040, 0x10000, true), {2040, 2045}, {1093, 2039}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block1 = ptb;
        block1.insert(block1.end(), c.meta.begin(), c.meta.end());
        ASSERT_EQ(call("KesiNonOS_NandProgBlock", {store(block1), static_cast<uint32_t>(block1.size()), kTableBlock,
                                                   2, 0, 0}),
                  0);
        for (uint32_t blk : c.erased) scribble(blk);
        for (uint32_t blk : c.kept) scribble(blk);
        mark();
        RunResult r = b->call("KesiFWPROG_EraseNandPart", {9});
        ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
        EXPECT_EQ(static_cast<int32_t>(b->returnValue()), 0);
        for (uint32_t blk : c.erased) EXPECT_TRUE(blockErased(blk)) << "block " << blk;
        for (uint32_t blk : c.kept) EXPECT_TRUE(scribbled(blk)) << "block " << blk;
        EXPECT_EQ(lines().front(), kHibernationErase);
        EXPECT_EQ(lines().back(), "Done");
        auto after = table();
        for (uint32_t w = 0; w < 6; w++) EXPECT_EQ(le32(after, 28 * 9 + 4 * w), 0u);
        EXPECT_EQ(le32(after, 28 * 9 + 24), kPtbMagic) << "entry 9 reset";
        auto m = meta();
        EXPECT_EQ(le32(m, 600), kMetaMagic) << "a new record behind the table";
        EXPECT_TRUE(metaCrcChecks(m));
    }
}
