#include "NandBusTiming.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kesi::board {
namespace {

// The timing words the firmware derives from the built-in device row at a 216 MHz NAND clock.
constexpr uint32_t kBuiltInTiming[6] = {0x03030503, 0x020D0202, 0x03031605, 0x04031610, 0x07030D00, 0x00161503};
constexpr uint64_t kNandHz = 216'000'000;

TEST(NandBusTiming, RegisterFieldsBecomeCycleCounts) {
    const NandBusCycles c = NandBusCycles::fromRegisters(kBuiltInTiming);
    EXPECT_EQ(c.tCLS, 3u);
    EXPECT_EQ(c.tALS, 3u);
    EXPECT_EQ(c.tCS, 5u);
    EXPECT_EQ(c.tDS, 3u);
    EXPECT_EQ(c.tALH, 13u);
    EXPECT_EQ(c.tWP, 3u);
    EXPECT_EQ(c.tWH, 3u);
    EXPECT_EQ(c.tWB, 22u);
    EXPECT_EQ(c.tRR, 5u);
    EXPECT_EQ(c.tRP, 4u);
    EXPECT_EQ(c.tREH, 3u);
    EXPECT_EQ(c.tRB, 22u);
    EXPECT_EQ(c.tCEH, 16u);
    EXPECT_EQ(c.tRDelay, 7u);
    EXPECT_EQ(c.tWHR, 13u);
    EXPECT_EQ(c.tIR, 0u);
    EXPECT_EQ(c.tWW, 22u);
    EXPECT_EQ(c.tRHZ, 21u);
    EXPECT_EQ(c.tAR, 3u);
    EXPECT_EQ(c.writeCycle(), 6u) << "tWP + tWH";
    EXPECT_EQ(c.readCycle(), 7u) << "tRP + tREH";
}

TEST(NandBusTiming, OperationTimesAddBusCyclesToTheChipsBusyTime) {
    const NandBusTiming t(NandBusCycles::fromRegisters(kBuiltInTiming), kNandHz);
    struct Case {
        const char* name;
        uint64_t ps;
        uint64_t cycles;  // bus cycles of the operation at 216 MHz
        uint64_t chipNs;
    };
    const Case cases[] = {
        // command + tWB, then tRST
        {"reset", t.resetPs(5'000), 6 + 22, 5'000},
        // command + one address cycle, tWHR, five read cycles
        {"read ID", t.readIdPs(5), 12 + 13 + 35, 0},
        // 2 commands + 3 row cycles, tWB, then the status read: command, tWHR, one byte
        {"erase with status", t.erasePs(3, 2'000'000, true), 30 + 22 + 6 + 13 + 7, 2'000'000},
        {"erase without status", t.erasePs(3, 2'000'000, false), 30 + 22, 2'000'000},
        // 2 commands + 5 address cycles, tWB, tRR, 2112 read cycles
        {"page read", t.readPagePs(5, 25'000, 2112), 42 + 22 + 5 + 2112 * 7, 25'000},
        // command + 5 address cycles + 2112 data cycles
        {"program data", t.programDataPs(5, 2112), (1 + 5 + 2112) * 6, 0},
        // confirm, tWB, status read
        {"program finish", t.programFinishPs(200'000, true), 6 + 22 + 26, 200'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ps, c.cycles * 1'000'000'000'000ull / kNandHz + c.chipNs * 1000);
    }
    // A page read of the built-in chip: 25 us in the array and 68.76 us on the bus.
    EXPECT_EQ(t.readPagePs(5, 25'000, 2112), 93'763'888u);
    EXPECT_EQ(t.programFinishPs(200'000, true), 200'250'000u);
}

TEST(NandBusTiming, UnsetRegistersStillTakeOneCyclePerPhase) {
    const uint32_t zero[6] = {};
    const NandBusCycles c = NandBusCycles::fromRegisters(zero);
    EXPECT_EQ(c.writeCycle(), 2u);
    EXPECT_EQ(c.readCycle(), 2u);
    const NandBusTiming t(c, kNandHz);
    EXPECT_EQ(t.readPagePs(5, 0, 2112), (7 * 2 + 1 + 1 + 2112 * 2) * 1'000'000'000'000ull / kNandHz);
    EXPECT_EQ(NandBusTiming(c, 0).readPagePs(5, 25'000, 2112), 25'000'000u) << "no clock: only the chip's time";
}

TEST(NandBusTiming, SlowerClockStretchesOnlyTheBusPart) {
    const NandBusCycles c = NandBusCycles::fromRegisters(kBuiltInTiming);
    const uint64_t fast = NandBusTiming(c, kNandHz).readPagePs(5, 25'000, 2112) - 25'000'000;
    const uint64_t slow = NandBusTiming(c, kNandHz / 2).readPagePs(5, 25'000, 2112) - 25'000'000;
    EXPECT_NEAR(static_cast<double>(slow), 2.0 * static_cast<double>(fast), 2.0);
}

}  // namespace
}  // namespace kesi::board
