// The NAND manager's initialisation on the real ARM build: the order of its steps (the ID
// read in four- and then five-byte form, the write-protect pin switched before the host
// set-up), the live bad-block table, the firmware layout, and the media partitions laid out
// from the top of the device.
#include "NandInitialised.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::nand;

namespace {

// 64 pages of 2048 bytes; the cases below use it to write partition sizes as whole blocks.
constexpr uint32_t kBlockBytes = 131072;

class Init : public InitialisedNand {};

// Each case hooks the entry of the listed functions, runs the initialisation once and compares the
// recorded call order, so a missing, extra or moved step fails the test.
TEST_F(Init, StepsRunInOrderAndTheIdIsReadAgainInFiveByteForm) {
    struct Case {
        const char* name;
        uint8_t idCycles;
        NandId chipId;
        // The first four ID bytes with the first one topmost: 2C DA 90 95 gives 0x2CDA9095. The
        // fifth byte, 0x44, does not appear in it even after the five-byte read.
        uint32_t idWord;
    };
    const std::vector<Case> cases = {
        {"five ID bytes described", 5, kDefaultNandId, 0x5ADA0015},
        {"four ID bytes described: one read", 4, kDefaultNandId, 0x5ADA0015},
        {"a chip of another ID is configured as described", 5, {0x2C, 0xDA, 0x90, 0x95, 0x44}, 0x2CDA9095},
    };
    // The order here doesn't matter, since each name just gets a hook; the order under test is the
    // one in `expected`.
    const char* steps[] = {"KesiRTSL_NandReset",      "KesiCSL_NandReadID4Cmd",     "KesiCSL_NandReadID5Cmd",
                           "KesiRTSL_NandSetDevInfo", "KesiRTSL_GpioConfigAltFunc", "KesiRTSL_NandInit",
                           "KesiNonOS_NandBbtExist",  "KesiRTSL_NandCalFWPartInfo", "KesiRTSL_NandGetRsvBlks"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nand.id = c.chipId;
        start(config);
        // Patched in the guest's own device table, so it has to come after start() and before
        // nandInit(), which picks the ID form from it.
        flash::write8(*b, b->symbol("KesiNAND_DevInfo") + flash::rowOffset("IdCycles"), c.idCycles);
        std::vector<std::string> seen;
        for (const char* fn : steps) {
            std::string name = fn;
            // The name is captured by value because the loop's string is gone when the hook fires.
            // `seen` is captured by reference, so these hooks must not fire once this case has
            // ended.
            b->hookCode(b->symbol(name), [this, &seen, name] {
                if (name == "KesiRTSL_GpioConfigAltFunc") {
                    char buf[64];
                    // On entry R0 holds the first argument, so the expected list pins down the
                    // setting passed as well as the call's place in the order.
                    snprintf(buf, sizeof buf, "%s 0x%04X", name.c_str(), b->reg(UC_ARM_REG_R0));
                    seen.push_back(buf);
                } else {
                    seen.push_back(name);
                }
                // What the first reading left is overwritten: the field must end with the second.
                if (name == "KesiCSL_NandReadID5Cmd") b->write32(dev() + flash::devOffset("ID"), 0);
            });
        }

        EXPECT_EQ(nandInit(), 0);

        std::vector<std::string> expected = {"KesiRTSL_NandReset", "KesiCSL_NandReadID4Cmd", "KesiRTSL_NandSetDevInfo",
                                             "KesiRTSL_GpioConfigAltFunc 0x2036", "KesiRTSL_NandInit"};
        // The second read comes after the host set-up and before the bad-block table is looked
        // for. With four cycles its hook never fires, so the ID word checked below is the one from
        // the first read.
        if (c.idCycles == 5) expected.push_back("KesiCSL_NandReadID5Cmd");
        for (const char* s : {"KesiNonOS_NandBbtExist", "KesiRTSL_NandCalFWPartInfo", "KesiRTSL_NandGetRsvBlks",
                              "KesiRTSL_NandGetRsvBlks", "KesiRTSL_NandGetRsvBlks", "KesiRTSL_NandGetRsvBlks"})
            expected.push_back(s);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(b->read32(dev() + flash::devOffset("ID")), c.idWord);
        EXPECT_TRUE(b->wires().nandWriteProtectPin()) << "pin 54 carries the NAND write protect";
        // Holds for the chip with the other ID too: the geometry comes from the description, not
        // from what the chip answers.
        EXPECT_EQ(flash::logic(*b, "TotalBlocks"), 2048u);
    }
}

TEST_F(Init, LeavesTheTableLiveAndTheFirmwarePartitionsLaidOut) {
    start();
    EXPECT_EQ(nandInit(), 0);

    EXPECT_EQ(bbtExist(), 1);
    EXPECT_EQ(copyBlock(mainDesc()), 2047u);
    EXPECT_EQ(copyBlock(mirrDesc()), 2046u);
    EXPECT_EQ(copyPattern(2047), "Bbt2");
    EXPECT_EQ(copyPattern(2046), "3tbB");
    // The partitions lie end to end, each start plus its count giving the next start (5 + 16 =
    // 21). The last ends at 1093 + 240 = 1333, where the media storage begins. This array hides
    // the fixture's start() from here on.
    const uint32_t start[10] = {0, 1, 3, 5, 21, 277, 333, 541, 621, 1093};
    const uint32_t count[10] = {1, 2, 2, 16, 256, 56, 208, 80, 472, 240};
    for (uint32_t id = 0; id < 10; id++) {
        EXPECT_EQ(fwStart(id), start[id]) << "partition " << id;
        EXPECT_EQ(fwBlocks(id), count[id]) << "partition " << id;
    }
}

// The media layout as initialisation leaves it, and as it comes out again once blocks have
// become late-developed bad. Rows: partitions 10 to 14 {start, blocks, reserve, zones,
// translation blocks}.
TEST_F(Init, MediaPartitionsAreLaidOutFromTheTop) {
    struct Case {
        const char* name;
        // Put in the chip before it starts, so initialisation itself meets these blocks, unlike
        // the late-bad ones.
        std::vector<uint32_t> factoryBad;
        std::vector<std::pair<uint32_t, int32_t>> sizes;  // partition size table entries changed
        std::vector<uint32_t> lateBad;                    // late-developed bad in the table after initialisation
        MediaLayout expected;
        std::vector<std::string> lines;
    };
    // 240 blocks, the size of partition 9, which starts at 1093. With 567 blocks more the firmware
    // ends at 1900, where partition 12 starts, so storage gets nothing. With 713 more it ends at
    // 2046, the first block of the table reserve, which is refused although the excess is 0.
    const int32_t hibernation = 0x1E00000;
    // With no bad block the top two blocks are the table reserve, and the partitions stack down
    // from 2046: 2033 + 13, 2020 + 13, 1900 + 120, and storage fills 1333 to 1900. A factory-bad
    // 2040 makes partition 14 one block longer, 14 from 2032, and shifts those below it. A
    // late-bad 2047 makes the reserve three blocks, so partition 14 keeps 13 but ends at 2045.
    const std::vector<Case> cases = {
        {"no bad block",
         {},
         {},
         {},
         {{{1333, 567, 24, 1, 16},
           {1900, 0, 0, 0, 0},
           {1900, 120, 24, 1, 16},
           {2020, 13, 5, 1, 0},
           {2033, 13, 5, 1, 0}}},
         {}},
        {"block 2040 factory bad",
         {2040},
         {},
         {},
         {{{1333, 566, 24, 1, 16},
           {1899, 0, 0, 0, 0},
           {1899, 120, 24, 1, 16},
           {2019, 13, 5, 1, 0},
           {2032, 14, 5, 1, 0}}},
         {}},
        {"two factory-bad blocks in a row add two",
         {2040, 2039},
         {},
         {},
         {{{1333, 565, 24, 1, 16},
           {1898, 0, 0, 0, 0},
           {1898, 120, 24, 1, 16},
           {2018, 13, 5, 1, 0},
           {2031, 15, 5, 1, 0}}},
         {}},
        {"a late-bad block in the top two widens the table reserve",
         {},
         {},
         {2047},
         {{{1333, 566, 24, 1, 16},
           {1899, 0, 0, 0, 0},
           {1899, 120, 24, 1, 16},
           {2019, 13, 5, 1, 0},
           {2032, 13, 5, 1, 0}}},
         {}},
        {"a late-bad block inside a media partition adds nothing",
         {},
         {},
         {2040},
         {{{1333, 567, 24, 1, 16},
           {1900, 0, 0, 0, 0},
           {1900, 120, 24, 1, 16},
           {2020, 13, 5, 1, 0},
           {2033, 13, 5, 1, 0}}},
         {}},
        {"storage over 1000 blocks: two zones, its top cut to an even block",
         {2040},
         {{8, 0}},
         {},
         {{{861, 1037, 24, 2, 16},
           {1899, 0, 0, 0, 0},
           {1899, 120, 24, 1, 16},
           {2019, 13, 5, 1, 0},
           {2032, 14, 5, 1, 0}}},
         {}},
        {"the lowest media partition starts at the firmware end: no storage",
         {},
         {{9, hibernation + 567 * static_cast<int32_t>(kBlockBytes)}},
         {},
         {{{0, 0, 0, 0, 0}, {1900, 0, 0, 0, 0}, {1900, 120, 24, 1, 16}, {2020, 13, 5, 1, 0}, {2033, 13, 5, 1, 0}}},
         {}},
        {"a partition too large for what is left",
         {},
         {{12, 0x10000000}},
         {},
         {{{0, 0, 0, 0, 0},
           {0, 0, 0, 0, 0},
           {static_cast<uint32_t>(-100), 2120, 24, 3, 16},
           {2020, 13, 5, 1, 0},
           {2033, 13, 5, 1, 0}}},
         {"Need 1433 blocks (187826176 bytes) for IDX partition.",
          "Warning: This partition overlaps the next partition."}},
        {"the table reserve reaches the firmware end",
         {},
         {{9, hibernation + 713 * static_cast<int32_t>(kBlockBytes)}},
         {},
         {},
         {"Exceed 0 blocks. No space for media partition!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults.factoryBad = c.factoryBad;
        start(config);
        // Setting entry 8 to 0 removes its 472 blocks, so the firmware ends at 861; storage up to
        // 1899 would be 1038 blocks and is cut at 1898 to 1037. Entry 12 at 0x10000000 is 2048
        // blocks plus 24 for each of three zones, 2120, so it starts at 2020 - 2120 = -100, held
        // as a wrapped unsigned value; the 1433 in the message is 1333 + 100.
        for (auto [id, size] : c.sizes)
            b->write32(b->symbol("KesiFW_PartitionSize") + 4 * id, static_cast<uint32_t>(size));

        EXPECT_EQ(nandInit(), 0) << "whatever the layout";
        // Late-bad blocks are not in the table yet at this point, so for those cases only the
        // second layout can match.
        if (c.lateBad.empty()) {
            EXPECT_EQ(media(), c.expected) << "as initialisation leaves it";
        }

        // Straight into the table: the top two blocks hold the copies, whose rewrite would erase
        // a marking away again.
        for (uint32_t blk : c.lateBad) setCode(blk, 1);
        mark();
        // Run by itself on the table as it now stands. Where nothing was marked it must reproduce
        // the first layout, so the calculation can't depend on what an earlier pass left.
        callOk(*b, "NandCalNftlPart", {dev()});
        EXPECT_EQ(media(), c.expected);
        EXPECT_EQ(lines(), c.lines);
    }
}

}  // namespace
