// Device configuration from the description row (geometry, control word, ECC rule, BCH,
// interface timing), the host record, the firmware partition block layout and the
// reserve-block rule.
#include <algorithm>
#include <array>

#include "FlashDriverTest.h"
#include "FwOffsets.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::flash;

namespace {

// The offsets are relative to the register block named beside them in the checks: kFioCtrl and
// kFioDsm belong to FIO, kNandExt to NAND and kDmaDsm to FDMA.
constexpr uint32_t kFioCtrl = 0x00, kFioDsm = 0xA0, kNandExt = 0x5C, kDmaDsm = 0x3A0;
constexpr uint32_t kTiming[6] = {0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C};
// Four byte fields to a word, the earlier field in the higher byte. At 216 MHz the first four
// times, 12, 12, 20 and 12 ns, are 2.6, 2.6, 4.3 and 2.6 cycles, taken up to 3, 3, 5 and 3:
// 0x03030503.
constexpr uint32_t kTiming216[6] = {0x03030503, 0x020D0202, 0x03031605, 0x04031610, 0x07030D00, 0x00161503};

// The device record is still unconfigured on return, so a test can patch the description row or
// the clock before it calls configure, which reads both.
std::unique_ptr<Board> configBoard() {
    auto b = startedBoard();
    scriptedFlashBlocks(*b);
    return b;
}

// Hands back the raw RunResult instead of asserting a return, so that the same helper serves rows
// that halt. The trace is stopped in either case, and a caller can check which registers were
// touched before a halt.
RunResult configure(Board& b, std::vector<BusAccess>* trace = nullptr) {
    b.startTrace();
    uint32_t dev = devRecord(b);
    RunResult r = b.call("KesiRTSL_NandSetDevInfo", {dev, b.symbol("KesiNAND_DevInfo")});
    auto t = b.stopTrace();
    if (trace) *trace = std::move(t);
    return r;
}

// Reads the copy kept in the device record, not the registers. Tests compare it with the traced
// NAND writes separately, so the two cannot drift apart unnoticed.
std::vector<uint32_t> timingRecord(Board& b) {
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i < 6; i++) w.push_back(b.read32(devRecord(b) + devOffset("Timing") + 4 * i));
    return w;
}

}  // namespace

TEST(DeviceConfig, BuiltInRowGivesTheGeometryControlWordBchAndTimingAt216MHz) {
    auto b = configBoard();
    setCorePllHz(*b, 432000000);
    std::vector<BusAccess> t;
    RunResult r = configure(*b, &t);
    ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
    EXPECT_EQ(b->returnValue(), 0u);

    uint32_t dev = devRecord(*b);
    EXPECT_EQ(b->read32(dev + devOffset("pNandInfo")), b->symbol("KesiNAND_DevInfo"));
    EXPECT_EQ(b->readString(dev + devOffset("Name")), "ATO_AFND1G08U3_256MB_PG2K");
    EXPECT_EQ(b->readBytes(dev + devOffset("Present"), 1)[0], 1u);
    EXPECT_EQ(b->read32(dev + devOffset("Ctrl")), 0x03E00350u);
    // Several values are derived from others: 2112 - 64 = 2048 main bytes, 2048 / 512 = 4 sectors
    // per page, 4 x 64 = 256 sectors per block, and 2 planes of 1024 blocks = 2048 blocks.
    const std::pair<const char*, uint16_t> geometry[] = {
        {"Cap", 0xFFFC},          {"PlaneMap", 1},          {"Intlve", 1},
        {"MainSize", 2048},       {"SpareSize", 64},        {"PageSize", 2112},
        {"SectorSize", 512},      {"PagesPerBlock", 64},    {"SectorsPerPage", 4},
        {"SectorsPerBlock", 256}, {"BlocksPerPlane", 1024}, {"TotalBlocks", 2048},
        {"TotalPlanes", 2},       {"TotalZones", 2}};
    for (auto [field, value] : geometry) EXPECT_EQ(logic(*b, field), value) << "DevLogicInfo field " << field;

    // 6-bit BCH with both DSM words 0x80000094, then the six timing words in order.
    std::vector<Access> expected = {R("FIO", kFioCtrl), W("FIO", kFioDsm, 0x80000094), W("FIO", kFioCtrl, 0x54),
                                    W("FDMA", kDmaDsm, 0x80000094)};
    for (int i = 0; i < 6; i++) expected.push_back(W("NAND", kTiming[i], kTiming216[i]));
    // Compares the whole ordered list over the three blocks, so an extra, missing or reordered
    // access fails, not just a wrong value. The read of kFioCtrl has to come before the BCH set-up
    // writes.
    EXPECT_EQ(accesses(t, {"FIO", "NAND", "FDMA"}), expected);
    EXPECT_EQ(timingRecord(*b), std::vector<uint32_t>(kTiming216, kTiming216 + 6));
}

// Host and device records are two views of one address, which is why the checks below apply device
// offsets and host offsets to the same pointer. The getters must give that address both before and
// after configuration.
TEST(DeviceConfig, RecordsShareOneAddressAndHostSetUpFillsTheDummyBuffers) {
    auto b = configBoard();
    uint32_t host = callOk(*b, "KesiRTSL_NandGetHost");
    EXPECT_EQ(host, devRecord(*b));
    EXPECT_EQ(callOk(*b, "KesiRTSL_NandGetDev"), host);
    EXPECT_EQ(b->read32(host + devOffset("pNandInfo")), 0u) << "no row before configuration";
    configureDevice(*b);
    EXPECT_EQ(callOk(*b, "KesiRTSL_NandGetHost"), host);
    EXPECT_EQ(callOk(*b, "KesiRTSL_NandGetDev"), host);

    EXPECT_EQ(b->read32(host + devOffset("Format")), 0xFFFFFFFFu);
    EXPECT_EQ(b->read32(host + devOffset("Format") + 4), 0xFFFFFFFFu);
    // The 64-bit address is stored low word first. With 131072 main bytes per block, 2046 x 131072
    // = 0x0FFC0000, and 16 pages of 2048 bytes add 0x8000.
    uint64_t dw = b->read32(host + devOffset("DsmDWAddr64")) | uint64_t{b->read32(host + devOffset("DsmDWAddr64") + 4)}
                                                                   << 32;
    EXPECT_EQ(dw, 0x0FFC8000u) << "page 16 of block 2046";
    uint32_t main = b->read32(host + hostOffset("pDWriteMain")), spare = b->read32(host + hostOffset("pDWriteSpare"));
    EXPECT_EQ(main, b->symbol("DummyWriteMainBuffer"));
    EXPECT_EQ(spare, b->symbol("DummyWriteSpareBuffer"));
    // The spare buffer is checked over 128 bytes although the built-in row has a 64-byte spare, so
    // the larger spare that the 8-bit set-up needs is covered too.
    auto m = b->readBytes(main, 2048), s = b->readBytes(spare, 128);
    EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](uint8_t v) { return v == 0xFF; }));
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t v) { return v == 0xFF; }));
}

TEST(DeviceConfig, EccRuleRaisesOneToFiveAndSelectsTheBchSetUp) {
    struct Case {
        const char* what;
        uint8_t ecc;
        uint16_t pageSize, spareSize;
        uint8_t eccAfter;
        bool bch;
        uint32_t dsm, fioCtrl;
        bool spareDouble;
    } cases[] = {
        {"0: no BCH at configuration", 0, 2112, 64, 0, false, 0, 0, false},
        {"3 runs as 6", 3, 2112, 64, 6, true, 0x80000094, 0x54, false},
        {"1 runs as 6", 1, 2112, 64, 6, true, 0x80000094, 0x54, false},
        {"5, the highest value raised, runs as 6", 5, 2112, 64, 6, true, 0x80000094, 0x54, false},
        {"7: 8-bit set-up without the spare test", 7, 2112, 64, 7, true, 0x80000095, 0x74, false},
        {"8 with a 128-byte spare", 8, 2176, 128, 8, true, 0x80000095, 0x74, true},
        {"9: 8-bit set-up", 9, 2112, 64, 9, true, 0x80000095, 0x74, false},
    };
    // A new board for each case, because configuration writes the raised EccBits back into the row
    // and would otherwise carry it over to the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = configBoard();
        setCorePllHz(*b, 432000000);
        uint32_t rowAddr = b->symbol("KesiNAND_DevInfo");
        write8(*b, rowAddr + rowOffset("EccBits"), c.ecc);
        // Page and spare size change together to keep the main area at 2048 bytes: 2112 - 64 and
        // 2176 - 128. A different main size would halt the configuration before the BCH set-up.
        write16(*b, rowAddr + rowOffset("PageSize"), c.pageSize);
        write16(*b, rowAddr + rowOffset("SpareSize"), c.spareSize);
        std::vector<BusAccess> t;
        RunResult r = configure(*b, &t);
        ASSERT_EQ(r.exit, Exit::Returned) << describe(r);
        EXPECT_EQ(b->readBytes(rowAddr + rowOffset("EccBits"), 1)[0], c.eccAfter) << "EccBits in the row itself";
        if (c.bch) {
            EXPECT_EQ(writesTo(t, "FIO", kFioDsm), std::vector<uint32_t>{c.dsm});
            EXPECT_EQ(writesTo(t, "FDMA", kDmaDsm), std::vector<uint32_t>{c.dsm});
            EXPECT_EQ(writesTo(t, "FIO", kFioCtrl), std::vector<uint32_t>{c.fioCtrl});
        } else {
            EXPECT_TRUE(writesTo(t, "FIO", kFioDsm).empty());
            EXPECT_TRUE(writesTo(t, "FIO", kFioCtrl).empty());
        }
        // The extra NAND register is written, with 1, in the one case that has 8 bits and a
        // 128-byte spare. Values 7 and 9 share the 8-bit BCH words but must leave it alone.
        EXPECT_EQ(writesTo(t, "NAND", kNandExt), c.spareDouble ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(writesTo(t, "NAND", kTiming[0]).size(), 1u) << "the timing is written whatever the ECC";
    }
}

TEST(DeviceConfig, RowsTheDriversCannotServeHalt) {
    // An 8-bit row without a 128-byte spare.
    auto b = configBoard();
    uint32_t rowAddr = b->symbol("KesiNAND_DevInfo");
    // Changing EccBits alone is enough, since the built-in spare is 64 bytes. The neighbouring
    // values 7 and 9 are accepted with that same spare, so the halt belongs to the value 8.
    write8(*b, rowAddr + rowOffset("EccBits"), 8);
    RunResult r = configure(*b);
    EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
    EXPECT_EQ(r.function, "NandEcc8SpareHalt");

    // A 4096-byte main area: name, control word, sector values and the ECC rule are applied first.
    b = configBoard();
    rowAddr = b->symbol("KesiNAND_DevInfo");
    // The value 3 makes the ECC rule visible: finding 6 in the row after the halt proves that the
    // rule ran before the main size was tested.
    write8(*b, rowAddr + rowOffset("EccBits"), 3);
    write16(*b, rowAddr + rowOffset("PageSize"), 4096 + 128);
    write16(*b, rowAddr + rowOffset("SpareSize"), 128);
    std::vector<BusAccess> t;
    r = configure(*b, &t);
    EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
    EXPECT_EQ(r.function, "NandMainSizeHalt");
    EXPECT_EQ(b->readBytes(rowAddr + rowOffset("EccBits"), 1)[0], 6u);
    EXPECT_EQ(b->readString(devRecord(*b) + devOffset("Name")), "ATO_AFND1G08U3_256MB_PG2K");
    EXPECT_EQ(b->read32(devRecord(*b) + devOffset("Ctrl")), 0x03E00350u);
    // The sector values already follow the refused size: 4096 / 512 = 8 sectors per page, and 8 x
    // 64 pages = 512 per block.
    EXPECT_EQ(logic(*b, "SectorsPerPage"), 8u);
    EXPECT_EQ(logic(*b, "SectorsPerBlock"), 512u);
    EXPECT_EQ(logic(*b, "Cap"), 0xFFFCu);
    EXPECT_TRUE(accesses(t, {"FIO", "NAND", "FDMA"}).empty()) << "no BCH set-up, no timing";

    // A record that was not marked present.
    b = configBoard();
    // Calls the later configuration step directly on a fresh record. KesiRTSL_NandSetDevInfo,
    // which leaves Present at 1, has not run here, so the step must halt rather than configure.
    r = b->call("KesiRTSL_NandDBDevConfig", {devRecord(*b), b->symbol("KesiNAND_DevInfo")});
    EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
    EXPECT_EQ(r.function, "NandNotPresentHalt");
}

// Code 13 is binary 1101, whose low three bits are 5, so it gives the same word as code 5,
// 0x03E00350. The higher bit must not spill into bit 7 of the control word.
TEST(DeviceConfig, ControlWordCarriesTheChipSizeCodeInThreeBits) {
    for (uint8_t code : {0, 5, 7, 13}) {
        SCOPED_TRACE("ChipSize " + std::to_string(code));
        auto b = configBoard();
        write8(*b, b->symbol("KesiNAND_DevInfo") + rowOffset("ChipSize"), code);
        ASSERT_EQ(configure(*b).exit, Exit::Returned);
        EXPECT_EQ(b->read32(devRecord(*b) + devOffset("Ctrl")), 0x03E00300u | (code & 7u) << 4);
    }
}

TEST(DeviceConfig, TotalBlocksWrapsInSixteenBitsAndThePlanesFollowTheWrappedValue) {
    auto b = configBoard();
    uint32_t rowAddr = b->symbol("KesiNAND_DevInfo");
    write8(*b, rowAddr + rowOffset("TotalPlanes"), 65);  // 65 x 1024 = 66560, kept as 1024
    ASSERT_EQ(configure(*b).exit, Exit::Returned);
    EXPECT_EQ(logic(*b, "TotalBlocks"), 1024u);
    // The plane count is worked out again from the wrapped total, 1024 blocks / 1024 per plane =
    // 1, and does not keep the 65 written to the row.
    EXPECT_EQ(logic(*b, "TotalPlanes"), 1u);
    EXPECT_EQ(logic(*b, "TotalZones"), 1u);
}

// tRHZ is the field that rounds down: 100 ns at 216 MHz is 21.6 cycles, which gives 0x15 for it in
// the last word but 0x16 for the 100 ns field beside it.
TEST(InterfaceTiming, CyclesRoundUpExceptTRhzAndWrapInTheirFields) {
    using Ns = std::array<uint8_t, 23>;  // tCLS to tAR
    const Ns builtIn = {12, 12, 20, 12, 5, 58, 5, 5, 12, 10, 100, 20, 15, 10, 100, 70, 20, 10, 60, 0, 100, 100, 10};
    Ns ones;
    ones.fill(1);
    // A time of 0 must stay 0 cycles and not be raised to 1. It shows as the lowest byte of the
    // fifth word, which is 00 in each expected set.
    ones[19] = 0;  // tIR
    Ns slowRead = builtIn;
    // These two overflow their fields at 1500 MHz: 255 ns is 382.5 cycles, taken up to 383 =
    // 0x17F, of which the low seven bits, 0x7F, remain. TRDelay, the top byte of the fifth word,
    // becomes 766 - 512 = 254 = 0xFE.
    slowRead[12] = slowRead[13] = 255;  // tRP, tREH
    struct Case {
        const char* what;
        // This is the PLL rate, twice the core clock that the cycles are counted in: 432000000
        // stands for 216 MHz. The 3 GHz case needs the unsigned type.
        uint32_t corePllHz;
        Ns ns;
        uint32_t words[6];
    } cases[] = {
        {"built-in row at 216 MHz",
         432000000,
         builtIn,
         {0x03030503, 0x020D0202, 0x03031605, 0x04031610, 0x07030D00, 0x00161503}},
        {"clocks not set: every field 0", 0, builtIn, {0, 0, 0, 0, 0, 0}},
        // 1 ns is one cycle at 1 MHz and at 1000 MHz (tRHZ, rounded down, only at 1000); 0 ns none.
        {"1 ns at 1 MHz", 2000000, ones, {0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x02010100, 0x00010001}},
        {"1 ns at 1000 MHz",
         2000000000,
         ones,
         {0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x02010100, 0x00010101}},
        // 255 ns at 1500 MHz: 383 cycles, 127 in the field; TRDelay is the sum modulo 256.
        {"counts beyond 255",
         3000000000u,
         slowRead,
         {0x12121E12, 0x08570808, 0x120F961E, 0x7F7F9669, 0xFE0F5A00, 0x0096960F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = configBoard();
        setCorePllHz(*b, c.corePllHz);
        // One write replaces all 23 times, which relies on them being consecutive single bytes in
        // the row, starting at tCLS and in the order of Ns.
        b->writeMem(b->symbol("KesiNAND_DevInfo") + rowOffset("tCLS"), c.ns.data(), c.ns.size());
        std::vector<BusAccess> t;
        ASSERT_EQ(configure(*b, &t).exit, Exit::Returned);
        EXPECT_EQ(timingRecord(*b), std::vector<uint32_t>(c.words, c.words + 6));
        for (int i = 0; i < 6; i++) EXPECT_EQ(writesTo(t, "NAND", kTiming[i]), std::vector<uint32_t>{c.words[i]});
    }
}

TEST(InterfaceTiming, FollowsTheCoreClockThatMainSets) {
    auto b = configBoard();
    // Sets the clock through the target's own PLL routines instead of setCorePllHz. They must run
    // before configure, which computes the timing words from the PLL rate stored at that moment; a
    // later clock change is not covered here.
    callOk(*b, "KesiRTSL_PllInit", {24000000, 0});
    ASSERT_EQ(callOk(*b, "KesiRTSL_PllSetCoreClk", {216000000}), 0u);
    EXPECT_EQ(b->read32(corePllAddress(*b)), 432000000u) << "core PLL at twice the core clock";
    std::vector<BusAccess> t;
    ASSERT_EQ(configure(*b, &t).exit, Exit::Returned);
    EXPECT_EQ(timingRecord(*b), std::vector<uint32_t>(kTiming216, kTiming216 + 6));
}

// ---- firmware partition layout ------------------------------------------------------------

namespace {

// A vector index is the partition number for start and count, while index 0 of mStart and mCount
// is partition 10. Both pairs are in blocks.
struct Layout {
    std::vector<uint32_t> start, count;    // partitions 0-9
    std::vector<uint32_t> mStart, mCount;  // media partitions 10-14 (provisional)
};

Layout layout(Board& b) {
    Layout l;
    uint32_t fw = b.symbol("KesiNAND_FwPartInfo"), media = b.symbol("KesiNAND_NftlPartInfo");
    const uint32_t fwStart = fw + fwOffset("KESI_NAND_FW_PART_s.StartBlk");
    const uint32_t fwCount = fw + fwOffset("KESI_NAND_FW_PART_s.NumBlks");
    const uint32_t mediaStart = media + fwOffset("KESI_NAND_NFTL_PART_s.StartBlk");
    const uint32_t mediaCount = media + fwOffset("KESI_NAND_NFTL_PART_s.NumBlks");
    for (uint32_t i = 0; i < 10; i++) {
        l.start.push_back(b.read32(fwStart + 4 * i));
        l.count.push_back(b.read32(fwCount + 4 * i));
    }
    for (uint32_t i = 0; i < 5; i++) {
        l.mStart.push_back(b.read32(mediaStart + 4 * i));
        l.mCount.push_back(b.read32(mediaCount + 4 * i));
    }
    return l;
}

}  // namespace

TEST(FirmwareLayout, PartitionsFollowOneAnotherInWholeBlocksFromBlockZero) {
    auto b = configBoard();
    configureDevice(*b);
    // RsvBlk, NumZones and NumTrlBlks: the words from RsvBlk to the end of the record.
    const uint32_t media = b->symbol("KesiNAND_NftlPartInfo");
    const uint32_t others = media + fwOffset("KESI_NAND_NFTL_PART_s.RsvBlk");
    const uint32_t end = media + fwSize("KESI_NAND_NFTL_PART_s");
    // The pattern goes in after configureDevice, so the check at the end speaks for the layout
    // call alone: it may write the media starts and counts but no word from RsvBlk onwards.
    for (uint32_t a = others; a < end; a += 4) b->write32(a, 0xA5A5A5A5);
    callOk(*b, "KesiRTSL_NandCalFWPartInfo", {devRecord(*b)});
    Layout l = layout(*b);
    EXPECT_EQ(l.count, (std::vector<uint32_t>{1, 2, 2, 16, 256, 56, 208, 80, 472, 240}));
    // Each start is the sum of the counts before it, for example 5 + 16 = 21 and 21 + 256 = 277.
    EXPECT_EQ(l.start, (std::vector<uint32_t>{0, 1, 3, 5, 21, 277, 333, 541, 621, 1093}));
    EXPECT_EQ(l.mCount, (std::vector<uint32_t>{0, 0, 96, 8, 8}));
    // The media partitions continue where partition 9 ends: 1093 + 240 = 1333, then 1333 + 96 =
    // 1429 and 1429 + 8 = 1437. Partitions 10 and 11 have no blocks, so their start is 0 and they
    // do not move the next one.
    EXPECT_EQ(l.mStart, (std::vector<uint32_t>{0, 0, 1333, 1429, 1437}));
    for (uint32_t a = others; a < end; a += 4) EXPECT_EQ(b->read32(a), 0xA5A5A5A5u) << "other media fields alone";
}

TEST(FirmwareLayout, SizesAreTakenUpToWholeBlocks) {
    // 64 pages of 2048 main bytes; the spare area does not count towards a partition's size.
    constexpr int32_t kBlock = 131072;
    struct Case {
        const char* what;
        int32_t size;
        uint32_t blocks;
    } cases[] = {
        {"0 bytes", 0, 0}, {"1 byte", 1, 1}, {"one block", kBlock, 1}, {"one block and a byte", kBlock + 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = configBoard();
        configureDevice(*b);
        uint32_t sizes = b->symbol("KesiFW_PartitionSize");
        // The size table holds 32-bit words indexed by partition. It is patched before the layout
        // call, which turns the new size into blocks: 131073 bytes need 2, so partition 3 then
        // starts at 5.
        b->write32(sizes + 4 * 2, static_cast<uint32_t>(c.size));  // the bootloader
        callOk(*b, "KesiRTSL_NandCalFWPartInfo", {devRecord(*b)});
        Layout l = layout(*b);
        EXPECT_EQ(l.count[2], c.blocks);
        EXPECT_EQ(l.start[2], c.blocks ? 3u : 0u) << "a partition without blocks starts at 0";
        EXPECT_EQ(l.start[3], 3u + c.blocks) << "the next one starts where this one ends";
    }
}

// Zones are the blocks over zoneT, rounded up: 1001 / 1000 gives 2. The reserve scales with a
// zone's share: 2500 blocks make 3 zones of 833, and 833 x 24 / 1000 = 19.99 is taken up to 20.
// The minimum then applies, so 8 blocks with a minimum of 5 reserve 5. Without blocks there are 0
// zones, and a negative minimum gives 0.
TEST(ReserveBlocks, ZonesOfAtMostZoneTBlocksAndReservePerZoneRoundedUp) {
    struct Case {
        int32_t numBlk, zoneT, rsvPerZone, minRsv, zones, rsv;
    } cases[] = {
        {8, 1000, 24, 5, 1, 5},     {96, 1000, 24, 24, 1, 24},  {567, 1000, 24, 24, 1, 24}, {1000, 1000, 24, 0, 1, 24},
        {1001, 1000, 24, 0, 2, 12}, {2500, 1000, 24, 0, 3, 20}, {1, 1000, 24, 0, 1, 1},     {0, 1000, 24, 5, 0, 5},
        {0, 1000, 24, -3, 0, 0},    {-7, 1000, 24, 5, 0, 5},
    };
    auto b = startedBoard();
    uint32_t out = b->alloc(8);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.numBlk) + " blocks, min " + std::to_string(c.minRsv));
        // Fills both outputs with a value that no case expects, so a call that leaves one
        // unwritten fails, also where the answer is 0 and where the previous case gave the same
        // result.
        b->write32(out, 0xDEAD);
        b->write32(out + 4, 0xDEAD);
        callOk(*b, "KesiRTSL_NandGetRsvBlks",
               {static_cast<uint32_t>(c.numBlk), static_cast<uint32_t>(c.zoneT), static_cast<uint32_t>(c.rsvPerZone),
                static_cast<uint32_t>(c.minRsv), out, out + 4});
        EXPECT_EQ(static_cast<int32_t>(b->read32(out)), c.zones);
        EXPECT_EQ(static_cast<int32_t>(b->read32(out + 4)), c.rsv);
    }
    // A zone size that can never hold the blocks is a precondition violation.
    RunResult r = b->call("KesiRTSL_NandGetRsvBlks", {10, 0, 24, 5, out, out + 4});
    // The call passes a zone size of 0 for 10 blocks, and must stop in the named halt instead of
    // returning a zone count.
    EXPECT_EQ(r.exit, Exit::Halt) << describe(r);
    EXPECT_EQ(r.function, "NandZoneSizeHalt");
}
