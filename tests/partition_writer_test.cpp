// The partition writer called on its own, after the NAND manager's initialisation: image
// validation and its order, the size limits, the device-tree block of the kernel partition,
// the partition-table update rules, and the hibernation erase that follows the system
// software and the kernel.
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
    // The same, its stretch ending at the last byte of DRAM: a read past it stops the run.
    void carryDtbAtDramEnd(const std::vector<uint8_t>& stretch) {
        uint32_t a = config_.dramSize - static_cast<uint32_t>(stretch.size());
        b->writeMem(a, stretch.data(), stretch.size());
        b->write32(b->symbol("DtbImageBegin"), a);
        b->write32(b->symbol("DtbImageEnd"), a + static_cast<uint32_t>(stretch.size()));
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
    std::string message;      // "" for none at all
    bool crcChecked;          // the CRC ran (and passed) before the refusal
    bool withoutDtb = false;  // no device tree carried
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
        {"one byte over the kernel's reservation, no device tree carried", 7, kKernelReserveLimit + 1, noPatch, -2,
         "Please reserve 1 block for Linux DTB! Linux Kernel", true, true},
        {"ImgLen past the stretch", 2, 4096,
         [](std::vector<uint8_t>& s) { putLe32(s, 12, static_cast<uint32_t>(s.size()) - 256 + 1); }, -2,
         "\r\nimage length is bigger than the carried image!", false},
        {"partition table id", 1, 4096, noPatch, -1, "", false},
        {"media partition id", 10, 4096, noPatch, -1, "", false},
        {"negative id", -1, 4096, noPatch, -1, "", false},
    };
    const auto dtb = carriedDtb();
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        carryDtb(c.withoutDtb ? std::vector<uint8_t>{} : dtb);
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
        EXPECT_FALSE(has("\r\nDTB is not found in firmware!"));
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
// partition, a kernel of 79 blocks beside its device tree, and a stretch of header and body
// with nothing after them (as images packed without padding come).
TEST_F(PartitionWriter, ImagesAtTheirLimitsAreWritten) {
    carryDtb(carriedDtb());
    struct {
        const char* what;
        int32_t id;
        uint32_t len;
        bool unpadded = false;  // the stretch ends at the body's last byte
    } cases[] = {{"bootstrap of 2048 bytes", 0, 2048},
                 {"bootloader of its partition's size", 2, 0x40000},
                 {"kernel at its reservation", 7, kKernelReserveLimit},
                 {"bootloader whose ImgLen is its stretch less the header", 2, 6001, true},
                 {"bootstrap of 2048 bytes in a stretch of header and body", 0, 2048, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto body = pattern(c.len, c.len);
        auto s = packed(body);
        if (c.unpadded) s.resize(256 + body.size());
        mark();
        EXPECT_EQ(nandPart(c.id, s), 0);
        EXPECT_TRUE(holds(kFwPart[c.id].start, body));
        EXPECT_EQ(le32(table(), 28 * c.id + 12), c.len) << "entered in the table";
    }
    EXPECT_TRUE(holds(kFwPart[7].start + 79, stretch("dtb").body())) << "the device tree beside the kernel";
}

// Whether the device tree is found (its magic, a version above 16 compared unsigned, a carried
// stretch at all, long enough to hold the words looked at) decides whether the kernel's last
// block holds it or the kernel write walks all 80 blocks; the device tree's own image header is
// not checked, but one whose length reaches past its stretch is not written, and fails the
// kernel. Stretches that end at the end of DRAM show that nothing past them is read.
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
    auto v80000000 = carriedDtb();
    for (int i = 0; i < 4; i++) v80000000[256 + 20 + i] = i == 0 ? 0x80 : 0x00;
    auto badHeader = carriedDtb();  // CRC, version, date and magic of its image header all wrong
    putLe32(badHeader, 0, ~le32(badHeader, 0));
    putLe32(badHeader, 4, 0);
    putLe32(badHeader, 8, 0);
    putLe32(badHeader, 24, 0xA324EB91);
    auto exactFit = carriedDtb();  // header and body, nothing after them
    exactFit.resize(256 + le32(exactFit, 12));
    auto wordsOnly = carriedDtb();  // the body's first 24 bytes: magic to version
    wordsOnly.resize(256 + 24);
    putLe32(wordsOnly, 12, 24);
    auto shortOfVersion = wordsOnly;
    shortOfVersion.pop_back();
    struct {
        const char* what;
        std::vector<uint8_t> dtb;
        bool found;
        int32_t result;
        bool atDramEnd = false;
    } cases[] = {{"version 16", v16, false, 0},
                 {"without the magic", noMagic, false, 0},
                 {"no device tree carried", {}, false, 0},
                 {"ImgLen past its stretch", tooLong, true, -1},
                 {"version 17", carriedDtb(), true, 0},
                 {"version 0x80000000", v80000000, true, 0},
                 {"an image header failing every check", badHeader, true, 0},
                 {"a stretch of header and body only", exactFit, true, 0, true},
                 {"a body of the magic to the version word", wordsOnly, true, 0, true},
                 {"a stretch one byte short of the version word", shortOfVersion, false, 0, true},
                 {"a stretch shorter than its image header", std::vector<uint8_t>(wordsOnly.begin(),
                                                                                   wordsOnly.begin() + 200),
                  false, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.atDramEnd)
            carryDtbAtDramEnd(c.dtb);
        else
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
            EXPECT_TRUE(holds(kLast, Stretch{0, 0, c.dtb}.body()));
        }
    }
}

// A device tree that does not reach the flash fails a kernel that was written and entered
// (-1); a kernel whose own table or meta write failed keeps that code, so the host still learns
// that the table or the meta record is missing.
TEST_F(PartitionWriter, KernelsTableOrMetaFailureOutranksItsDeviceTreesFailure) {
    constexpr uint32_t kDtbBlock = 541 + 79;
    struct {
        const char* what;
        std::vector<NandBlockPage> failProgram;
        std::vector<uint32_t> failErase;
        int32_t result;
        std::string tableMessage;  // "" for none
    } cases[] = {{"table and meta written", {{kDtbBlock, 0}}, {}, -1, ""},
                 {"the meta record does not read back", {{kDtbBlock, 0}, {kTableBlock, 2}}, {}, -4, "set meta failed"},
                 {"no block of partition 1 takes the table", {{kDtbBlock, 0}}, {1, 2}, -3, "\r\nSet ptb failed"}};
    auto body = pattern(2 * kBlockBytes + 300, 12);
    auto kernel = packed(body);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoardConfig config;
        config.nandFaults.failProgram = c.failProgram;
        config.nandFaults.failErase = c.failErase;
        startInitialised(config);
        carryDtb(carriedDtb());
        mark();
        EXPECT_EQ(nandPart(7, kernel), c.result);
        EXPECT_TRUE(has("\r\nProgram DTB failed! Linux can't be booted!\r\n"));
        if (!c.tableMessage.empty()) {
            EXPECT_TRUE(has(c.tableMessage));
        }
        EXPECT_TRUE(holds(541, body)) << "the kernel itself is written";
        EXPECT_TRUE(has(kHibernationErase));
    }
}

// The table on flash is updated as the outdated-table rule says: in place when its ten entry
// magics are right; entries cleared but the parameter block kept when only that block's magic
// is right; from zero when neither is (an erased table). The rule's message comes once, however
// many entry magics are wrong.
TEST_F(PartitionWriter, TableOnFlashIsUpdatedInPlaceSanitizedOrStartedAfresh) {
    std::vector<uint8_t> good(4096);
    for (size_t i = 0; i < good.size(); i++) good[i] = static_cast<uint8_t>(i * 7 + 3);
    for (uint32_t id = 0; id < 10; id++) putLe32(good, 28 * id + 24, kPtbMagic);
    putLe32(good, 1524, kPtbMagic);
    auto oneWrong = good;
    putLe32(oneWrong, 28 * 5 + 24, 0x8732DFE7);
    auto badParam = oneWrong;
    putLe32(badParam, 1524, 0);
    auto threeWrong = good;
    for (uint32_t id : {0u, 5u, 9u}) putLe32(threeWrong, 28 * id + 24, 0);

    auto bodyBytes = pattern(6000, 11);
    auto bld = packed(bodyBytes);
    struct {
        const char* what;
        std::vector<uint8_t> onFlash;  // empty: erased
        bool outdated, keepParam;
    } cases[] = {{"right entry magics", good, false, true},
                 {"a wrong entry magic, a right parameter magic", oneWrong, true, true},
                 {"three wrong entry magics, a right parameter magic", threeWrong, true, true},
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
        EXPECT_EQ(count("\r\nPTB on flash is outdated, sanitizing ..."), c.outdated ? 1u : 0u);
        EXPECT_EQ(count("\r\nKeep net device info ..."), c.outdated && c.keepParam ? 1u : 0u);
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

// The hibernation erase follows the system software's and the kernel's write whatever came of
// it: a write that found no usable block (-1, no entry for the image) and a table write that
// failed (-3, the image on flash without its entry; the erase then finds no meta record either).
TEST_F(PartitionWriter, HibernationEraseFollowsAFailedWriteAndAFailedTableWrite) {
    auto blocksOf = [](int32_t id) {
        std::vector<uint32_t> v;
        for (uint32_t blk = kFwPart[id].start; blk < kFwPart[id].start + kFwPart[id].blocks; blk++) v.push_back(blk);
        return v;
    };
    struct {
        const char* what;
        int32_t id;
        std::vector<uint32_t> factoryBad, failErase;
        int32_t result;
        std::string writerEnd;                // the writer's last message before the erase
        std::vector<std::string> eraseLines;  // from the erase's first line to the end
    } cases[] = {
        {"every block of the system software partition factory bad",
         4,
         blocksOf(4),
         {},
         -1,
         "\r\ninitial bad block found. <block 276>",
         {kHibernationErase, "Done"}},
        {"every block of the kernel partition factory bad, no device tree carried",
         7,
         blocksOf(7),
         {},
         -1,
         "\r\ninitial bad block found. <block 620>",
         {kHibernationErase, "Done"}},
        {"no block of partition 1 takes the table",
         4,
         {},
         {1, 2},
         -3,
         "\r\nSet ptb failed",
         {kHibernationErase, "\r\nGet meta failed"}},
    };
    auto body = pattern(3000, 9);
    auto image = packed(body);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startInitialised(badBlocks(c.factoryBad, c.failErase));
        for (uint32_t blk : {1093u, 1332u}) scribble(blk);
        mark();
        EXPECT_EQ(nandPart(c.id, image), c.result);
        long at = indexOf(kHibernationErase);
        ASSERT_GT(at, 0);
        auto l = lines();
        EXPECT_EQ(l[static_cast<size_t>(at) - 1], c.writerEnd);
        EXPECT_EQ(std::vector<std::string>(l.begin() + at, l.end()), c.eraseLines);
        bool erased = c.eraseLines.back() == "Done";
        for (uint32_t blk : {1093u, 1332u}) EXPECT_TRUE(erased ? blockErased(blk) : scribbled(blk)) << blk;
        if (c.result == -1) {
            auto ptb = table();
            for (uint32_t id : {static_cast<uint32_t>(c.id), 9u}) {
                for (uint32_t w = 0; w < 6; w++) EXPECT_EQ(le32(ptb, 28 * id + 4 * w), 0u) << "entry " << id;
                EXPECT_EQ(le32(ptb, 28 * id + 24), kPtbMagic) << "entry " << id;
            }
        } else {
            EXPECT_TRUE(holds(kFwPart[c.id].start, body)) << "the image stays written";
        }
    }
}

// A table that does not read: the writer goes on with the reader's 0xFF copy, which the
// outdated-table rule clears whole (its parameter-block magic is wrong too), so the entries of
// earlier images are lost; the table writer leaves the unreadable block for the next one.
TEST_F(PartitionWriter, UnreadableTableIsStartedAfresh) {
    ASSERT_EQ(nandPart(2, packed(pattern(5000, 3))), 0);
    ASSERT_EQ(le32(table(), 28 * 2 + 24), kPtbMagic);
    b->flash().chip().flip(kTableBlock, 0, 0, 8);
    auto dsp = packed(pattern(7000, 4));
    mark();
    EXPECT_EQ(nandPart(5, dsp), 0);
    long at = indexOf("\r\nGet ptb failed");
    ASSERT_GE(at, 0);
    EXPECT_EQ(indexOf("\r\nCan't get ptb, erase it"), at + 1);
    EXPECT_EQ(indexOf("\r\nPTB on flash is outdated, sanitizing ..."), at + 2);
    EXPECT_FALSE(has("\r\nKeep net device info ..."));
    std::vector<uint8_t> want(4096, 0);
    for (uint32_t id = 0; id < 10; id++) putLe32(want, 28 * id + 24, kPtbMagic);
    putLe32(want, 1524, kPtbMagic);
    for (uint32_t w = 0; w < 6; w++) putLe32(want, 28 * 5 + 4 * w, le32(dsp, 4 * w));
    EXPECT_EQ(status(kTableBlock), nand::LateBad);
    EXPECT_EQ(flashBytes(kTableBlock + 1, 0, 2), want) << "only the new entry, in the next block";
    EXPECT_TRUE(metaCrcChecks(flashBytes(kTableBlock + 1, 2, 1)));
}
