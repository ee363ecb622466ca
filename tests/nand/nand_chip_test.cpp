/*
 * Exercises the NAND chip model through its public calls: geometry, program, erase and read rules,
 * the status byte, write protection, injected faults, dumps and power cuts. Most tests build a
 * small chip with a fault set, release its write-protect pin, run operations and then compare
 * three views of the result: the status byte, the stored bytes and what a read returns. Stored
 * bytes and read bytes are kept apart because bit flips show in reads only. An operation returns
 * its busy time, or an empty value when the chip never finishes; a failed operation still returns
 * a time, so failure has to be looked up in the status. Random-looking effects come from a seed,
 * which lets tests demand identical results from two chips.
 */
#include "NandChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "File.h"

namespace kesi::board {
namespace {

// Built from 0x80 (not write-protected) and 0x60 (the two ready bits). Bit 0 is the fail bit,
// which makes the failed value 0xE1; a protected idle chip shows 0x60.
constexpr uint8_t kOk = 0xE0;      // ready, not write-protected, passed
constexpr uint8_t kFailed = 0xE1;  // ready, not write-protected, failed

// Only the block and page counts shrink; the page keeps the default 2048 + 64 bytes. That gives 32
// pages or 67584 bytes, with valid blocks 0 to 7, pages 0 to 3 and sectors 0 to 3. The
// out-of-range tests below depend on these limits.
NandConfig smallConfig() {
    NandConfig c;
    c.geometry.blocks = 8;
    c.geometry.pagesPerBlock = 4;
    return c;
}

// A chip whose WP# pin is routed to the controller and released, as during an erase or a
// program of the firmware.
NandChip writableChip(NandConfig config = smallConfig(), NandFaults faults = {}) {
    NandChip chip(std::move(config), std::move(faults));
    // Both this hook and the release on the next line are needed. With either one left out the
    // chip stays protected, and programs and erases change nothing.
    chip.connectWriteProtectPin([] { return true; });
    chip.setWriteProtectReleased(true);
    return chip;
}

// A length of 0 means the rest of the page from the given column. The helper expects the read to
// finish, so it suits neither a stuck chip nor one that has lost power.
std::vector<uint8_t> readPage(NandChip& chip, uint32_t row, uint32_t column = 0, std::size_t length = 0) {
    std::vector<uint8_t> out(length ? length : chip.geometry().pageBytes() - column);
    EXPECT_TRUE(chip.read(row, column, out).has_value());
    return out;
}

// Counts the bytes that differ from a value, so a result of 0 states that the whole range holds
// it. countNot(page, 0xFF) == 0 is how these tests say "erased".
std::size_t countNot(std::span<const uint8_t> bytes, uint8_t value) {
    return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [&](uint8_t b) { return b != value; }));
}

TEST(NandChipFresh, BuiltInChipHasItsGeometryIdAndFactoryMarkers) {
    NandFaults faults;
    faults.factoryBad = {5, 700};
    // An empty configuration selects the built-in chip, with the model's default geometry, ID and
    // marker pages.
    NandChip chip({}, faults);
    const NandGeometry& g = chip.geometry();
    EXPECT_EQ(g.blocks, 2048u);
    EXPECT_EQ(g.pagesPerBlock, 64u);
    EXPECT_EQ(g.mainBytes, 2048u);
    EXPECT_EQ(g.spareBytes, 64u);
    EXPECT_EQ(g.planes, 2u);
    EXPECT_EQ(chip.storage().size(), 2048u * 64u * 2112u);
    EXPECT_EQ(chip.readId(), (NandId{0x5A, 0xDA, 0x00, 0x15, 0x44}));

    for (const uint32_t block : {5u, 700u}) {
        for (const uint32_t page : {0u, 1u}) {
            EXPECT_EQ(chip.page(g.row(block, page))[2048], 0x00) << "block " << block << " page " << page;
        }
    }
    // Two bad blocks with two marked pages each make four bytes. Counting over the whole storage
    // also proves that nothing else on the fresh chip differs from 0xFF.
    EXPECT_EQ(countNot(chip.storage(), 0xFF), 4u);
    EXPECT_EQ(chip.page(g.totalPages() - 1).size(), 2112u);
}

TEST(NandChipFresh, FactoryMarkerPagesFollowTheOption) {
    struct Case {
        const char* name;
        FactoryMarkPages pages;
        uint32_t mainBytes;
        uint32_t spareBytes;
        uint32_t markerColumn;
        std::vector<uint32_t> markedPages;
    };
    // The marker column depends on the page size: the first spare byte (2048) on large pages, and
    // byte 5 of the spare on 512-byte pages, 512 + 5 = 517.
    const std::vector<Case> cases = {
        {"page 0", FactoryMarkPages::Page0, 2048, 64, 2048, {0}},
        {"page 1", FactoryMarkPages::Page1, 2048, 64, 2048, {1}},
        {"both", FactoryMarkPages::Both, 2048, 64, 2048, {0, 1}},
        {"small page, byte 5 of the spare", FactoryMarkPages::Both, 512, 16, 517, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NandConfig config = smallConfig();
        config.factoryMarkPages = c.pages;
        config.geometry.mainBytes = c.mainBytes;
        config.geometry.spareBytes = c.spareBytes;
        NandFaults faults;
        faults.factoryBad = {2, 7};
        const NandChip chip(config, faults);
        for (const uint32_t block : faults.factoryBad) {
            for (const uint32_t page : c.markedPages) {
                EXPECT_EQ(chip.page(config.geometry.row(block, page))[c.markerColumn], 0x00);
            }
        }
        EXPECT_EQ(countNot(chip.storage(), 0xFF), 2 * c.markedPages.size());
    }
}

// A program ANDs the new data into the cells: 0xF0 & 0x3C = 0x30, 0x0F & 0xFF = 0x0F and 0xAA &
// 0x55 = 0x00. Writing 0xFF thus leaves a byte alone, and only an erase can bring a 1 back.
TEST(NandChipProgram, ProgramOnlyClearsBits) {
    NandChip chip = writableChip();
    const uint32_t row = chip.geometry().row(3, 2);
    const std::vector<uint8_t> first = {0xF0, 0x0F, 0xAA};
    const std::vector<uint8_t> second = {0x3C, 0xFF, 0x55};
    chip.program(row, 100, first);
    chip.program(row, 100, second);
    EXPECT_EQ(chip.status(), kOk);

    const auto page = readPage(chip, row);
    EXPECT_EQ(page[100], 0x30);
    EXPECT_EQ(page[101], 0x0F);
    EXPECT_EQ(page[102], 0x00);
    EXPECT_EQ(countNot(page, 0xFF), 3u) << "bytes outside the programmed range stay erased";
}

TEST(NandChipProgram, OneOperationProgramsMainAndSpareOrTheSpareAlone) {
    NandChip chip = writableChip();
    const NandGeometry& g = chip.geometry();
    std::vector<uint8_t> whole(g.pageBytes());
    for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 7);
    // Tests only that the operation ended, because a program that fails also returns its busy
    // time. The comparison after it shows that the data arrived.
    ASSERT_TRUE(chip.program(g.row(1, 0), 0, whole));
    EXPECT_EQ(readPage(chip, g.row(1, 0)), whole);
    EXPECT_EQ(chip.programCount(g.row(1, 0)), 1u);

    const std::vector<uint8_t> spare(g.spareBytes, 0x5A);
    // Starting at column mainBytes reaches the spare alone, and the main bytes of that page must
    // stay erased.
    ASSERT_TRUE(chip.program(g.row(1, 1), g.mainBytes, spare));
    const auto page = readPage(chip, g.row(1, 1));
    EXPECT_EQ(countNot(std::span(page).first(g.mainBytes), 0xFF), 0u);
    EXPECT_EQ(countNot(std::span(page).subspan(g.mainBytes), 0x5A), 0u);
    EXPECT_EQ(readPage(chip, g.row(1, 1), g.mainBytes), spare);
}

TEST(NandChipRead, UnprogrammedBytesReadAsFF) {
    NandChip chip = writableChip();
    const std::vector<uint8_t> some = {0x12, 0x34};
    // Writes columns 2050 and 2051 only, so the page next to it and the bytes from column 2052 on
    // must still read as erased.
    chip.program(chip.geometry().row(0, 0), 2050, some);
    const auto page = readPage(chip, chip.geometry().row(0, 1));
    EXPECT_EQ(countNot(page, 0xFF), 0u);
    const auto tail = readPage(chip, chip.geometry().row(0, 0), 2052, 8);
    EXPECT_EQ(countNot(tail, 0xFF), 0u);
}

TEST(NandChipErase, EraseRestoresTheBlockAndItsProgramCounts) {
    NandFaults faults;
    faults.factoryBad = {4};
    NandChip chip = writableChip(smallConfig(), faults);
    const NandGeometry& g = chip.geometry();
    const std::vector<uint8_t> zeros(g.pageBytes(), 0x00);
    for (uint32_t p = 0; p < g.pagesPerBlock; ++p) chip.program(g.row(3, p), 0, zeros);
    chip.program(g.row(2, 0), 0, zeros);

    ASSERT_TRUE(chip.erase(3));
    EXPECT_EQ(chip.status(), kOk);
    for (uint32_t p = 0; p < g.pagesPerBlock; ++p) {
        EXPECT_EQ(countNot(chip.page(g.row(3, p)), 0xFF), 0u);
        EXPECT_EQ(chip.programCount(g.row(3, p)), 0u);
    }
    EXPECT_EQ(countNot(chip.page(g.row(2, 0)), 0x00), 0u) << "the neighbouring block keeps its data";

    // Erasing a factory-bad block passes and wipes its marker. Whoever needs the marker has to
    // read it before the first erase.
    ASSERT_TRUE(chip.erase(4));
    EXPECT_EQ(chip.status(), kOk);
    EXPECT_EQ(chip.page(g.row(4, 0))[g.mainBytes], 0xFF) << "a factory-bad block erases like any other";
}

TEST(NandChipProgram, PartialProgramLimitRefusesTheNextProgram) {
    for (const unsigned limit : {1u, kTypicalPartialPrograms}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        NandConfig config = smallConfig();
        config.maxPartialPrograms = limit;
        NandChip chip = writableChip(config);
        const uint32_t row = config.geometry.row(5, 3);
        for (unsigned k = 0; k < limit; ++k) {
            // Each allowed program clears one bit in a column of its own: 0xFE at column 0, then
            // 0xFD at column 10. All of them hit the same page, so it is the page's program count
            // that reaches the limit.
            const std::vector<uint8_t> one = {static_cast<uint8_t>(~(1u << k))};
            chip.program(row, 10 * k, one);
            ASSERT_EQ(chip.status(), kOk) << "program " << k + 1;
        }
        // A copy taken before the program over the limit, so that the later comparison is against
        // the earlier contents and not against whatever the page holds by then.
        const std::vector<uint8_t> before(chip.page(row).begin(), chip.page(row).end());
        const std::vector<uint8_t> extra(64, 0x00);
        chip.program(row, 1000, extra);
        EXPECT_EQ(chip.status(), kFailed);
        EXPECT_TRUE(std::ranges::equal(chip.page(row), before)) << "the refused program changes nothing";

        chip.erase(5);
        chip.program(row, 1000, extra);
        EXPECT_EQ(chip.status(), kOk) << "an erase restores the count";
    }
}

TEST(NandChipStatus, FailuresAndWriteProtectShowInTheStatusByte) {
    struct Case {
        const char* name;
        NandFaults faults;
        bool erase;  // else program page 1 of block 6
        uint8_t status;
        // Whether the stored page differs afterwards. It is separate from the status because the
        // two can disagree: a lost program reports 0xE0 and stores nothing, and a protected chip
        // shows no fail bit although nothing ran.
        bool changed;
    };
    NandFaults failErase;
    failErase.failErase = {6};
    NandFaults failProgramBlock;
    failProgramBlock.failProgram = {{6, std::nullopt}};
    NandFaults failProgramPage;
    failProgramPage.failProgram = {{6, 1}};
    NandFaults failProgramOtherPage;
    failProgramOtherPage.failProgram = {{6, 2}};
    NandFaults lostProgramPage;
    lostProgramPage.lostProgram = {{6, 1}};
    NandFaults protectedChip;
    protectedChip.writeProtected = true;
    const std::vector<Case> cases = {
        {"erase passes", {}, true, 0xE0, true},
        {"erase of a fail-erase block", failErase, true, 0xE1, false},
        {"erase of a protected chip", protectedChip, true, 0x60, false},
        {"program passes", {}, false, 0xE0, true},
        {"program of a fail-program block", failProgramBlock, false, 0xE1, false},
        {"program of a fail-program page", failProgramPage, false, 0xE1, false},
        {"program beside a fail-program page", failProgramOtherPage, false, 0xE0, true},
        {"program of a lost-program page passes and changes nothing", lostProgramPage, false, 0xE0, false},
        {"program of a protected chip", protectedChip, false, 0x60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Block 6 carries factory markers, so an erase that runs has something to remove.
        NandFaults faults = c.faults;
        // By default the markers sit on pages 0 and 1, so the page examined here, page 1 of block
        // 6, holds a 0x00 at column 2048. Without it an erase that ran would leave the page as it
        // was, and "changed" could not tell it from one that didn't.
        faults.factoryBad = {6};
        NandChip chip = writableChip(smallConfig(), faults);
        const uint32_t row = chip.geometry().row(6, 1);
        const std::vector<uint8_t> before(chip.page(row).begin(), chip.page(row).end());
        const std::vector<uint8_t> data = {0x00, 0x11};
        if (c.erase) {
            chip.erase(6);
        } else {
            chip.program(row, 0, data);
        }
        EXPECT_EQ(chip.status(), c.status);
        EXPECT_EQ(!std::ranges::equal(chip.page(row), before), c.changed);
    }
}

TEST(NandChipWriteProtect, ChipIsWritableOnlyWhenThePinIsRoutedAndReleased) {
    struct Case {
        const char* name;
        int routing;  // -1 no hook, 0 hook says not routed, 1 routed
        bool released;
        bool fault;
        bool writable;
    };
    const std::vector<Case> cases = {
        {"no pin-multiplexer hook", -1, true, false, false},
        {"pin not routed to the controller", 0, true, false, false},
        {"routed, controller holds WP#", 1, false, false, false},
        {"routed and released", 1, true, false, true},
        {"routed and released, WP# held low by a fault", 1, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NandFaults faults;
        faults.writeProtected = c.fault;
        NandChip chip(smallConfig(), faults);
        // The hook reports whether the pin is routed; leaving it unconnected is a case of its own
        // and must protect the chip as well.
        if (c.routing >= 0) chip.connectWriteProtectPin([routed = c.routing == 1] { return routed; });
        chip.setWriteProtectReleased(c.released);
        EXPECT_EQ(chip.writeProtected(), !c.writable);
        EXPECT_EQ(chip.status() & NandChip::kStatusNotProtected, c.writable ? 0x80 : 0x00);

        const std::vector<uint8_t> data = {0x00};
        const auto busy = chip.program(0, 0, data);
        EXPECT_EQ(chip.page(0)[0], c.writable ? 0x00 : 0xFF);
        // A protected chip answers at once with a busy time of 0. That is not the empty value,
        // which means that the operation never ends.
        EXPECT_EQ(busy, c.writable ? NandBusy(chip.config().timing.programNs) : NandBusy(0));
        chip.erase(0);
        // Holds in every case: a writable chip has just erased the byte, and on a protected one
        // the program never changed it.
        EXPECT_EQ(chip.page(0)[0], 0xFF);
    }
}

TEST(NandChipWriteProtect, StatusFollowsThePinLevelLive) {
    bool routed = false;
    NandChip chip(smallConfig());
    // The lambda captures the flag by reference, so setting it later changes the pin without any
    // call to the chip. The status must follow, which shows that the hook is asked again and its
    // first answer isn't kept.
    chip.connectWriteProtectPin([&routed] { return routed; });
    chip.setWriteProtectReleased(true);
    EXPECT_EQ(chip.status(), 0x60);
    routed = true;
    EXPECT_EQ(chip.status(), 0xE0);
    chip.setWriteProtectReleased(false);
    EXPECT_EQ(chip.status(), 0x60);
}

TEST(NandChipReset, ResetClearsTheFailBit) {
    NandFaults faults;
    faults.failErase = {1};
    NandChip chip = writableChip(smallConfig(), faults);
    chip.erase(1);
    ASSERT_EQ(chip.status(), kFailed);
    // A passing erase of another block replaces the earlier failure. Code that needs the result of
    // an operation has to read the status before it starts the next program or erase.
    chip.erase(2);
    EXPECT_EQ(chip.status(), kOk) << "the fail bit reports the last operation only";
    chip.erase(1);
    ASSERT_EQ(chip.status(), kFailed);
    std::vector<uint8_t> buffer(16);
    chip.read(0, 0, buffer);
    EXPECT_EQ(chip.status(), kFailed) << "a read leaves the fail bit alone";
    EXPECT_EQ(chip.reset(), NandBusy(chip.config().timing.resetNs));
    EXPECT_EQ(chip.status(), kOk);
}

TEST(NandChipTiming, OperationsReturnTheirBusyTimeAndAddItUp) {
    NandFaults faults;
    faults.failErase = {7};
    faults.failProgram = {{7, std::nullopt}};
    NandChip chip = writableChip(smallConfig(), faults);
    std::vector<uint8_t> buffer(2112, 0x00);
    struct Step {
        const char* name;
        NandBusy busy;
        uint64_t expected;
    };
    // The operations run here, while the list is being built, because braced initialisers are
    // evaluated from left to right. The loop below only looks at the stored times. The read fills
    // the buffer with 0xFF, so the programs clear no bits and still take their full time.
    const std::vector<Step> steps = {
        {"reset", chip.reset(), 5'000},
        {"read", chip.read(0, 0, buffer), 25'000},
        {"program", chip.program(0, 0, buffer), 200'000},
        {"failing program", chip.program(chip.geometry().row(7, 0), 0, buffer), 200'000},
        {"erase", chip.erase(0), 2'000'000},
        {"failing erase", chip.erase(7), 2'000'000},
    };
    uint64_t total = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.busy.has_value());
        EXPECT_EQ(*s.busy, s.expected);
        total += s.expected;
    }
    // The sum is 5000 + 25000 + 2 * 200000 + 2 * 2000000 = 4430000 ns; failing operations take as
    // long as passing ones.
    EXPECT_EQ(chip.counters().busyNs, total);
    EXPECT_EQ(chip.counters().resets, 1u);
    EXPECT_EQ(chip.counters().reads, 1u);
    // A failing operation counts twice, once as a program or erase and once as a failure, so the
    // number that passed is the difference of the two.
    EXPECT_EQ(chip.counters().programs, 2u);
    EXPECT_EQ(chip.counters().programFailures, 1u);
    EXPECT_EQ(chip.counters().erases, 2u);
    EXPECT_EQ(chip.counters().eraseFailures, 1u);
}

TEST(NandChipStuckBusy, MatchingOperationNeverEndsUntilReset) {
    struct Case {
        const char* name;
        NandStuckBusy stuck;
        NandOp op;
        bool hangs;
        // Has a meaning only where the operation hangs. A fault with no operation named matches
        // resets too, so there even a reset never ends; a fault tied to erase, program or read
        // lets the reset through.
        bool resetRecovers;
    };
    const std::vector<Case> cases = {
        {"all operations, erase", {}, NandOp::Erase, true, false},
        {"all operations, read", {}, NandOp::Read, true, false},
        {"erase of block 2", {NandOp::Erase, 2, std::nullopt}, NandOp::Erase, true, true},
        {"erase of block 3 spares block 2", {NandOp::Erase, 3, std::nullopt}, NandOp::Erase, false, true},
        {"program of page 2:1", {NandOp::Program, 2, 1}, NandOp::Program, true, true},
        {"program of page 2:0 spares 2:1", {NandOp::Program, 2, 0}, NandOp::Program, false, true},
        {"any read", {NandOp::Read, std::nullopt, std::nullopt}, NandOp::Read, true, true},
        {"read fault spares a program", {NandOp::Read, std::nullopt, std::nullopt}, NandOp::Program, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NandFaults faults;
        faults.stuckBusy = {c.stuck};
        NandChip chip = writableChip(smallConfig(), faults);
        const uint32_t row = chip.geometry().row(2, 1);
        std::vector<uint8_t> buffer(4, 0x00);
        const auto run = [&]() -> NandBusy {
            switch (c.op) {
                case NandOp::Erase: return chip.erase(2);
                case NandOp::Program: return chip.program(row, 0, buffer);
                case NandOp::Read: return chip.read(row, 0, buffer);
                case NandOp::Reset: return chip.reset();
            }
            return std::nullopt;
        };
        const std::vector<uint8_t> before(chip.page(row).begin(), chip.page(row).end());
        const NandBusy busy = run();
        EXPECT_EQ(busy.has_value(), !c.hangs);
        // The checks that follow describe a chip that is stuck, so cases in which the operation
        // ended stop here.
        if (!c.hangs) continue;
        EXPECT_EQ(chip.status() & NandChip::kStatusReady, 0) << "busy: both ready bits clear";
        // Block 5 is not named by any of the faults. In the cases limited to one operation or
        // block, this erase is ignored only because the chip is still busy.
        EXPECT_FALSE(chip.erase(5).has_value()) << "a busy chip ignores commands";
        EXPECT_TRUE(std::ranges::equal(chip.page(row), before));
        EXPECT_EQ(chip.reset().has_value(), c.resetRecovers);
        if (c.resetRecovers) {
            EXPECT_EQ(chip.status(), kOk);
            EXPECT_TRUE(chip.erase(5).has_value());
        }
    }
}

// The bits of one sector (its 512 main bytes and its spare slice) that differ between a read
// and the stored page, as (column, bit) pairs.
std::vector<std::pair<uint32_t, unsigned>> differingBits(const NandChip& chip, uint32_t row,
                                                         std::span<const uint8_t> read) {
    // The pairs come out sorted by column and then by bit, and the chosen-bits test relies on that
    // order. The read must cover the whole page from column 0, since it is indexed with the
    // columns of the stored page.
    std::vector<std::pair<uint32_t, unsigned>> bits;
    const auto stored = chip.page(row);
    for (uint32_t col = 0; col < stored.size(); ++col) {
        const uint8_t diff = stored[col] ^ read[col];
        for (unsigned b = 0; b < 8; ++b) {
            if (diff & (1u << b)) bits.emplace_back(col, b);
        }
    }
    return bits;
}

TEST(NandChipFlip, SectorFlipsToggleNBitsSpreadOverMainAndSpare) {
    struct Case {
        uint32_t sector;
        uint32_t bits;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 6}, Case{3, 7}, Case{0, 9}, Case{3, 17}}) {
        SCOPED_TRACE("sector " + std::to_string(c.sector) + ", " + std::to_string(c.bits) + " bits");
        NandChip chip = writableChip();
        const NandGeometry& g = chip.geometry();
        const uint32_t row = g.row(4, 2);
        std::vector<uint8_t> pattern(g.pageBytes());
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i ^ 0xA5);
        chip.program(row, 0, pattern);
        chip.flip(4, 2, c.sector, c.bits);

        const auto first = readPage(chip, row);
        EXPECT_EQ(readPage(chip, row), first) << "every read shows the same flips";
        // The stored page still equals the programmed pattern, so flips are laid over the data as
        // it is read out. That is also why an erase cannot remove them.
        EXPECT_TRUE(std::ranges::equal(chip.page(row), pattern)) << "flips are not stored";
        const auto bits = differingBits(chip, row, first);
        ASSERT_EQ(bits.size(), c.bits);
        std::size_t inMain = 0;
        std::size_t inSpare = 0;
        for (const auto& [col, b] : bits) {
            const bool main = col >= c.sector * 512 && col < (c.sector + 1) * 512;
            // Each sector owns 512 main bytes and an equal slice of the spare, 16 bytes with this
            // geometry. For sector 3 these are columns 1536 to 2047 and 2096 to 2111.
            const uint32_t sliceStart = g.mainBytes + c.sector * g.spareSliceBytes();
            const bool spare = col >= sliceStart && col < sliceStart + g.spareSliceBytes();
            EXPECT_TRUE(main || spare) << "column " << col << " is outside sector " << c.sector;
            // The first byte of the slice is left out for each sector, not just for sector 0,
            // where it is the bad-block byte at column 2048.
            EXPECT_NE(col, sliceStart) << "the bad-block byte is left alone";
            inMain += main;
            inSpare += spare;
        }
        // The flips are shared evenly, and an odd one goes to the main bytes: 9 bits give 5 in
        // main and 4 in the spare, 17 give 9 and 8.
        EXPECT_EQ(inMain, (c.bits + 1) / 2);
        EXPECT_EQ(inSpare, c.bits / 2);

        const auto spareOnly = readPage(chip, row, g.mainBytes);
        EXPECT_EQ(static_cast<std::size_t>(
                      std::count_if(bits.begin(), bits.end(), [&](const auto& p) { return p.first >= g.mainBytes; })),
                  inSpare);
        for (uint32_t i = 0; i < g.spareBytes; ++i) {
            EXPECT_EQ(spareOnly[i], first[g.mainBytes + i]) << "a spare-only read shows the same flips";
        }
    }
}

TEST(NandChipFlip, FlipFaultsActLikeFlipCallsAndSurviveErase) {
    NandFaults faults;
    // The fields are block, page, sector and number of bits, the same order as the arguments of
    // flip().
    faults.flips = {{1, 3, 2, 5}};
    NandChip fromFaults = writableChip(smallConfig(), faults);
    NandChip byCall = writableChip();
    byCall.flip(1, 3, 2, 5);
    const uint32_t row = smallConfig().geometry.row(1, 3);
    const auto read = readPage(fromFaults, row);
    EXPECT_EQ(read, readPage(byCall, row));
    EXPECT_EQ(differingBits(fromFaults, row, read).size(), 5u);
    fromFaults.erase(1);
    EXPECT_EQ(differingBits(fromFaults, row, readPage(fromFaults, row)).size(), 5u)
        << "an erased weak page still reads with flipped bits";
}

TEST(NandChipFlip, ChosenBitsToggleOnReadAndCancelInPairs) {
    NandChip chip = writableChip();
    const uint32_t row = 9;
    struct Bit {
        uint32_t column;
        unsigned bit;
    };
    // Listed by rising column and bit, the order in which differingBits returns its pairs, so the
    // two lists can be compared entry by entry. The columns include both ends of the main area and
    // of the spare.
    const std::vector<Bit> chosen = {{0, 0}, {0, 7}, {511, 3}, {2047, 7}, {2048, 0}, {2111, 7}};
    for (const Bit& b : chosen) chip.flipBit(row, b.column, b.bit);
    const auto read = readPage(chip, row);
    const auto bits = differingBits(chip, row, read);
    ASSERT_EQ(bits.size(), chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        EXPECT_EQ(bits[i], std::make_pair(chosen[i].column, chosen[i].bit));
    }
    // Flipping a chosen bit a second time cancels the first flip, so one fewer of the six bits
    // differs.
    chip.flipBit(row, 511, 3);
    EXPECT_EQ(differingBits(chip, row, readPage(chip, row)).size(), chosen.size() - 1);
    chip.clearFlips();
    EXPECT_EQ(countNot(readPage(chip, row), 0xFF), 0u);
}

// Gives each test a directory of its own, named after the random seed and the test. Set-up deletes
// what an earlier run may have left, because the tests count the files in it; tear-down also runs
// after a failed assertion.
class NandChipDump : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("nand_dump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(NandChipDump, DumpRoundTripKeepsEveryByteAndMarksWrittenPages) {
    NandFaults faults;
    faults.factoryBad = {6};
    NandChip original = writableChip(smallConfig(), faults);
    std::vector<uint8_t> data(original.geometry().pageBytes());
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 1);
    original.program(original.geometry().row(2, 3), 0, data);
    const auto path = dir_ / "chip.bin";
    original.saveDump(path);
    EXPECT_EQ(std::filesystem::file_size(path), original.geometry().totalBytes());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "the dump alone, no temporary file";

    NandChip copy(smallConfig());
    // Loading works on a chip whose write-protect pin was never connected or released: it replaces
    // the contents without running a program operation.
    copy.loadDump(path);
    EXPECT_TRUE(std::ranges::equal(copy.storage(), original.storage()));
    // A dump holds bytes and no program counts, so loading derives them: a page with any byte
    // other than 0xFF counts as programmed once, a blank page as never programmed. Page 1 of block
    // 6 counts because of its marker byte alone.
    EXPECT_EQ(copy.programCount(original.geometry().row(2, 3)), 1u);
    EXPECT_EQ(copy.programCount(original.geometry().row(6, 1)), 1u);
    EXPECT_EQ(copy.programCount(original.geometry().row(2, 2)), 0u);
}

TEST_F(NandChipDump, DumpOfTheWrongSizeOrMissingIsRejected) {
    NandChip chip = writableChip();
    const std::vector<uint8_t> data = {0x00};
    chip.program(0, 0, data);
    const uint64_t size = chip.geometry().totalBytes();
    // The right size is 67584 bytes. The list tries an empty file, one byte too few, one too many,
    // and exactly one page too few, so being a multiple of the page size isn't enough.
    for (const uint64_t wrong : {uint64_t{0}, size - 1, size + 1, size - 2112}) {
        SCOPED_TRACE("dump of " + std::to_string(wrong) + " bytes");
        const auto path = dir_ / "wrong.bin";
        {
            // The inner scope closes the stream, so that the bytes have reached the file before
            // loadDump opens it.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            const std::vector<char> bytes(static_cast<std::size_t>(wrong), '\x00');
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        try {
            chip.loadDump(path);
            ADD_FAILURE() << "accepted";
        } catch (const ModelError& e) {
            // The message has to name both the size found and the size expected, so that a user
            // can see which geometry a dump belongs to.
            EXPECT_NE(std::string(e.what()).find(std::to_string(wrong) + " bytes"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(size)), std::string::npos) << e.what();
        }
        EXPECT_EQ(chip.page(0)[0], 0x00) << "a rejected dump leaves the chip as it was";
    }
    EXPECT_THROW(chip.loadDump(dir_ / "absent.bin"), ModelError);
}

TEST_F(NandChipDump, FailedSaveLeavesNoFileBehind) {
    const NandChip chip(smallConfig());
    const auto path = dir_ / "no_such_dir" / "chip.bin";
    // Saving reports a file error, unlike loading, which reports a model error even for an absent
    // file. The parent directory is not created on the way, as the empty listing below confirms.
    EXPECT_THROW(chip.saveDump(path), kesi::hostio::FileError);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 0);
}

TEST(NandChipBounds, AddressesPastTheChipAreModelErrors) {
    NandChip chip = writableChip();
    const NandGeometry& g = chip.geometry();
    std::vector<uint8_t> page(g.pageBytes());
    std::vector<uint8_t> one(1);
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // The limits are tested at the first value outside. Column 1 plus a full page runs one byte
    // over, and a column past the page is refused even with no data to write.
    const std::vector<Case> cases = {
        {"erase past the last block", [&] { chip.erase(g.blocks); }},
        {"program past the last page", [&] { chip.program(g.totalPages(), 0, one); }},
        {"program running past the page", [&] { chip.program(0, 1, page); }},
        {"program at a column past the page", [&] { chip.program(0, g.pageBytes() + 1, {}); }},
        {"read past the last page", [&] { chip.read(g.totalPages(), 0, one); }},
        {"read running past the page", [&] { chip.read(0, g.pageBytes(), one); }},
        {"flip of a bit past the page", [&] { chip.flipBit(0, g.pageBytes(), 0); }},
        {"flip of a sector past the page", [&] { chip.flip(0, 0, g.sectorsPerPage(), 1); }},
        {"flip of more bits than a sector has apart", [&] { chip.flip(0, 0, 0, 258); }},
        {"factory mark past the last block", [&] { chip.markFactoryBad(g.blocks); }},
        {"view of a page past the chip", [&] { (void)chip.page(g.totalPages()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), ModelError);
    }
    // Addresses are checked before anything is counted, so a refused call leaves the operation
    // counters at 0.
    EXPECT_EQ(chip.counters().erases + chip.counters().programs + chip.counters().reads, 0u)
        << "a refused address is no operation";
}

TEST(NandChipBounds, FaultsOutsideTheChipAreModelErrors) {
    struct Case {
        const char* name;
        NandFaults faults;
    };
    // The size must match the number of entries filled in below. An entry left empty would carry
    // no fault, and the chip would then be built without the expected error.
    std::vector<Case> cases(17);
    cases[0] = {"factory-bad block", {}};
    cases[0].faults.factoryBad = {8};
    cases[1] = {"fail-erase block", {}};
    cases[1].faults.failErase = {100};
    cases[2] = {"fail-program page", {}};
    cases[2].faults.failProgram = {{1, 4}};
    cases[3] = {"flip sector", {}};
    cases[3].faults.flips = {{1, 1, 4, 1}};
    cases[4] = {"stuck-busy block", {}};
    cases[4].faults.stuckBusy = {{NandOp::Erase, 8, std::nullopt}};
    cases[5] = {"stuck-busy page", {}};
    cases[5].faults.stuckBusy = {{NandOp::Read, 1, 4}};
    cases[6] = {"DMA error block", {}};
    cases[6].faults.dmaErrors = {{DmaErrorKind::MainMem, 8, std::nullopt}};
    cases[7] = {"program ECC failure block", {}};
    cases[7].faults.programEccFail = {{8, std::nullopt}};
    cases[8] = {"program ECC failure page", {}};
    cases[8].faults.programEccFail = {{1, 4}};
    cases[9] = {"lost-program page", {}};
    cases[9].faults.lostProgram = {{1, 4}};
    cases[10] = {"erase residue block", {}};
    cases[10].faults.failEraseResidue = {{8, 1}};
    cases[11] = {"erase residue of more cells than a page has", {}};
    // A page has 2112 * 8 = 16896 cells, so one more than that cannot stay programmed.
    cases[11].faults.failEraseResidue = {{1, 2112 * 8 + 1}};
    cases[12] = {"weak page of a block past the chip", {}};
    cases[12].faults.weakPages = {{8, std::nullopt, std::nullopt, 1}};
    cases[13] = {"flips of a page past the block", {}};
    cases[13].faults.flips = {{1, 4, std::nullopt, 1}};
    cases[14] = {"weak sector past the page", {}};
    cases[14].faults.weakPages = {{1, 0, 4, 1, FlipPositions::Seeded}};
    cases[15] = {"power cut before the run", {}};
    cases[15].faults.powerCut.atSeconds = -1.0;
    cases[16] = {"power cut during operation 0", {}};
    // Operations are numbered from 1, so 0 can never come up and is refused when the chip is
    // built.
    cases[16].faults.powerCut.duringOperation = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(NandChip(smallConfig(), c.faults), ModelError);
    }
}

// A page of data with about half its bits 0, different on every page.
std::vector<uint8_t> dataPage(const NandGeometry& g, uint32_t row) {
    std::vector<uint8_t> d(g.pageBytes());
    // Depends on nothing but column and row, so a test can compute the expected page again at any
    // time without storing it. The factor 151 is odd, so the 32 rows of the small chip all start
    // from different values modulo 256.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>((i * 73 + row * 151 + 0x35) ^ (i >> 3));
    return d;
}

// Counts programmed cells, since a cleared bit is a programmed one: 0xF0 gives 4 and an erased
// byte gives 0.
std::size_t zeroBits(std::span<const uint8_t> bytes) {
    std::size_t n = 0;
    for (const uint8_t b : bytes) n += static_cast<std::size_t>(8 - __builtin_popcount(b));
    return n;
}

// Whether every 0 bit of `bits` is a 0 bit of `within` too.
bool zerosWithin(std::span<const uint8_t> bits, std::span<const uint8_t> within) {
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // Nonzero when a bit is 0 in `bits` but 1 in `within`. With 0x30 against 0xF0 the result
        // is 0xC0, so two zeros lie outside and the answer is false. `within` must be at least as
        // long as `bits`.
        if (~bits[i] & within[i]) return false;
    }
    return true;
}

// Flipped bits of each sector of a read: main bytes and spare slice together.
std::vector<std::size_t> flipsPerSector(const NandChip& chip, uint32_t row, std::span<const uint8_t> read) {
    const NandGeometry& g = chip.geometry();
    std::vector<std::size_t> n(g.sectorsPerPage());
    for (const auto& [col, bit] : differingBits(chip, row, read))
        n[col < g.mainBytes ? col / kNandSectorBytes : (col - g.mainBytes) / g.spareSliceBytes()]++;
    return n;
}

// Block 6 is a factory-bad block that really is defective in one way or another: erasing it
// wipes its markers unless its erase fails without erasing, and its defect shows again
// after every erase, so only its failures can tell it apart.
TEST(NandChipDefectiveBlock, ItsDefectOutlivesTheMarkerThatAnEraseWipes) {
    struct Case {
        const char* name;
        // Adds its defect to a fault set that already marks block 6 as factory-bad, so every case
        // starts with the same markers and differs only in how the block misbehaves.
        std::function<void(NandFaults&)> defect;
        uint8_t eraseStatus;
        bool markerAfterErase;  // page 0's bad-block byte still 0x00
        bool dataAfterErase;    // page 2's data still in place
        uint8_t programStatus;
        std::size_t flipsPerSector;  // read back after a program
    };
    const std::vector<Case> cases = {
        {"only marked", [](NandFaults&) {}, kOk, false, false, kOk, 0},
        {"erase fails and erases nothing", [](NandFaults& f) { f.failErase = {6}; }, kFailed, true, true, kOk, 0},
        {"erase fails and erases all but no cells",
         [](NandFaults& f) {
             f.failEraseResidue = {{6, 0}};
         },
         kFailed, false, false, kOk, 0},
        {"every program fails",
         [](NandFaults& f) {
             f.failProgram = {{6, std::nullopt}};
         },
         kOk, false, false, kFailed, 0},
        {"every sector reads back with 7 flipped bits",
         [](NandFaults& f) {
             f.flips = {{6, std::nullopt, std::nullopt, 7}};
         },
         kOk, false, false, kOk, 7},
        {"7 flipped bits at seeded places",
         [](NandFaults& f) {
             f.flips = {{6, std::nullopt, std::nullopt, 7, FlipPositions::Seeded}};
         },
         kOk, false, false, kOk, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NandFaults faults;
        faults.factoryBad = {6};
        c.defect(faults);
        NandChip chip = writableChip(smallConfig(), faults);
        const NandGeometry& g = chip.geometry();
        const uint32_t row = g.row(6, 2);
        const auto data = dataPage(g, row);
        chip.program(row, 0, data);
        // Records whether the first program really stored the data. Where every program fails it
        // did not, and the page cannot count as "still in place" later. Page 2 carries no marker,
        // so an exact match is possible.
        const bool held = std::ranges::equal(chip.page(row), data);

        // The second erase shows that the behaviour repeats: the block has been programmed again
        // in between, and neither its status nor its surviving bytes may change from one erase to
        // the next.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("erase " + std::to_string(round + 1));
            chip.erase(6);
            EXPECT_EQ(chip.status(), c.eraseStatus);
            EXPECT_EQ(chip.page(g.row(6, 0))[g.mainBytes] == 0x00, c.markerAfterErase);
            EXPECT_EQ(held && std::ranges::equal(chip.page(row), data), c.dataAfterErase);
            // Programs again only after an erase that passed. When the erase failed and erased
            // nothing, the page still holds its data for the second round.
            if (round == 0 && c.eraseStatus == kOk) {
                chip.program(row, 0, data);
                EXPECT_EQ(chip.status(), c.programStatus);
                const std::vector<std::size_t> expected(g.sectorsPerPage(), c.flipsPerSector);
                EXPECT_EQ(flipsPerSector(chip, row, readPage(chip, row)), expected);
                // Page 3 was never programmed in this test. Its flips show that these faults
                // belong to the block and don't wait for a program, unlike the weak pages further
                // down.
                EXPECT_EQ(flipsPerSector(chip, g.row(6, 3), readPage(chip, g.row(6, 3))), expected)
                    << "an erased page of the block shows the defect too";
            }
        }
    }
}

TEST(NandChipDefectiveBlock, AFailingEraseWithAResidueKeepsTheSameFewCellsProgrammed) {
    NandFaults faults;
    // Block 6 and three cells per page: each erase reports a failure and still erases everything
    // except those cells.
    faults.failEraseResidue = {{6, 3}};
    faults.seed = 11;
    NandChip chip = writableChip(smallConfig(), faults);
    const NandGeometry& g = chip.geometry();
    std::vector<std::vector<uint8_t>> left(2);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        // All zeros program every cell, so whichever cells the seed picks have something to keep.
        // With mixed data a picked cell might already be 1, and the count of three would not hold.
        std::vector<uint8_t> zeros(g.pageBytes(), 0x00);
        for (uint32_t p = 0; p < g.pagesPerBlock; ++p) chip.program(g.row(6, p), 0, zeros);
        chip.erase(6);
        EXPECT_EQ(chip.status(), kFailed);
        // The erase of block 5 at the end of each round passes and adds no failure, so the count
        // matches the number of rounds.
        EXPECT_EQ(chip.counters().eraseFailures, static_cast<uint64_t>(round + 1));
        for (uint32_t p = 0; p < g.pagesPerBlock; ++p) {
            EXPECT_EQ(zeroBits(chip.page(g.row(6, p))), 3u) << "page " << p << ": three cells stay programmed";
        }
        left[round].assign(chip.page(g.row(6, 1)).begin(), chip.page(g.row(6, 1)).end());
        // The next erase starts from pages whose cells may take programs again.
        chip.erase(5);
    }
    EXPECT_EQ(left[0], left[1]) << "the cells that will not erase are the same at every erase";
    EXPECT_FALSE(std::ranges::equal(chip.page(g.row(6, 1)), chip.page(g.row(6, 2)))) << "each page has its own";

    // A page that was erased keeps nothing: only a programmed cell can stay programmed.
    chip.erase(6);
    chip.erase(6);
    // On a new chip the block has no programmed cell that could be kept. The erase still reports a
    // failure, so the status alone does not tell whether any cell was left behind.
    NandChip fresh = writableChip(smallConfig(), faults);
    fresh.erase(6);
    EXPECT_EQ(countNot(fresh.storage(), 0xFF), 0u);
    EXPECT_EQ(fresh.status(), kFailed);
}

// Weak pages: flips that appear only once the page is programmed, and go with the next
// erase that passes.
TEST(NandChipWeakPage, FlipsShowWhileTheWeakPageIsProgrammedAndAnEraseHealsIt) {
    struct Case {
        const char* name;
        NandFlip weak;
        std::vector<uint32_t> weakPages;  // pages of block 3 that are weak
        std::size_t bits;                 // per sector
        std::optional<uint32_t> sector;   // empty: every sector
    };
    const std::vector<Case> cases = {
        {"one page, 3 bits per sector", {3, 1, std::nullopt, 3}, {1}, 3, std::nullopt},
        {"one sector, 9 bits (past the correction)", {3, 1, 2, 9}, {1}, 9, 2},
        {"a block, 7 bits per sector", {3, std::nullopt, std::nullopt, 7}, {0, 1, 2, 3}, 7, std::nullopt},
        {"a block, 2 bits per sector at seeded places",
         {3, std::nullopt, std::nullopt, 2, FlipPositions::Seeded},
         {0, 1, 2, 3},
         2,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NandFaults faults;
        faults.weakPages = {c.weak};
        NandChip chip = writableChip(smallConfig(), faults);
        const NandGeometry& g = chip.geometry();
        std::vector<std::size_t> weakSectors(g.sectorsPerPage(), 0);
        // Without a sector the condition is true for each s and all sectors get the bits. With
        // sector 2 and 9 bits the expected counts are 0, 0, 9, 0.
        for (uint32_t s = 0; s < g.sectorsPerPage(); ++s) weakSectors[s] = !c.sector || *c.sector == s ? c.bits : 0;
        const std::vector<std::size_t> clean(g.sectorsPerPage(), 0);
        for (uint32_t p = 0; p < g.pagesPerBlock; ++p) {
            EXPECT_EQ(countNot(readPage(chip, g.row(3, p)), 0xFF), 0u) << "erased page " << p << " reads clean";
        }
        for (uint32_t p = 0; p < g.pagesPerBlock; ++p) chip.program(g.row(3, p), 0, dataPage(g, g.row(3, p)));
        // A page outside the weak block, programmed in the same way, shows that the flips come
        // from the fault and not from programming as such.
        chip.program(g.row(4, 1), 0, dataPage(g, g.row(4, 1)));
        for (uint32_t p = 0; p < g.pagesPerBlock; ++p) {
            const bool weak = std::ranges::count(c.weakPages, p) > 0;
            const auto read = readPage(chip, g.row(3, p));
            EXPECT_EQ(flipsPerSector(chip, g.row(3, p), read), weak ? weakSectors : clean) << "page " << p;
            EXPECT_EQ(readPage(chip, g.row(3, p)), read) << "the same flips on every read";
        }
        EXPECT_EQ(flipsPerSector(chip, g.row(4, 1), readPage(chip, g.row(4, 1))), clean) << "another block";

        // One passing erase after the pages were programmed is enough: they read as erased, and
        // programming them again brings no flips back.
        chip.erase(3);
        for (uint32_t p = 0; p < g.pagesPerBlock; ++p) {
            EXPECT_EQ(countNot(readPage(chip, g.row(3, p)), 0xFF), 0u) << "erased again, page " << p;
            chip.program(g.row(3, p), 0, dataPage(g, g.row(3, p)));
            EXPECT_EQ(flipsPerSector(chip, g.row(3, p), readPage(chip, g.row(3, p))), clean)
                << "programmed again after the erase, page " << p;
        }
    }
}

TEST(NandChipWeakPage, AnEraseThatFailsOrMeetsTheWeakPageErasedDoesNotHealIt) {
    NandFaults faults;
    faults.weakPages = {{2, 0, std::nullopt, 4}, {3, 0, std::nullopt, 4}};
    // A residue of 0 cells makes the erase of block 2 fail although it erases everything. Healing
    // therefore depends on the erase passing, not on the cells being empty afterwards.
    faults.failEraseResidue = {{2, 0}};
    NandChip chip = writableChip(smallConfig(), faults);
    const NandGeometry& g = chip.geometry();
    chip.erase(3);  // page 3:0 never programmed yet
    for (const uint32_t block : {2u, 3u}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const uint32_t row = g.row(block, 0);
        chip.program(row, 0, dataPage(g, row));
        if (block == 2) {
            chip.erase(2);
            ASSERT_EQ(chip.status(), kFailed);
            // Weak flips show only on a programmed page, so the page needs data again before the
            // check can see whether the weakness is still there.
            chip.program(row, 0, dataPage(g, row));
        }
        const std::vector<std::size_t> weak(g.sectorsPerPage(), 4);
        EXPECT_EQ(flipsPerSector(chip, row, readPage(chip, row)), weak);
    }
}

TEST(NandChipFlip, SeededPositionsFollowTheSeedAndSpreadOnesDoNot) {
    // Reads a page that was never programmed, so its stored bytes are all 0xFF and two results can
    // differ only in where the 17 flips per sector fall.
    const auto readWith = [](uint64_t seed, FlipPositions positions) {
        NandFaults faults;
        faults.seed = seed;
        faults.flips = {{1, 2, std::nullopt, 17, positions}};
        NandChip chip = writableChip(smallConfig(), faults);
        return readPage(chip, chip.geometry().row(1, 2));
    };
    EXPECT_EQ(readWith(5, FlipPositions::Seeded), readWith(5, FlipPositions::Seeded));
    EXPECT_NE(readWith(5, FlipPositions::Seeded), readWith(6, FlipPositions::Seeded));
    EXPECT_EQ(readWith(5, FlipPositions::Spread), readWith(6, FlipPositions::Spread));
    EXPECT_NE(readWith(5, FlipPositions::Seeded), readWith(5, FlipPositions::Spread));

    // The most a sector takes at seeded places leaves the bad-block byte alone.
    NandFaults faults;
    // Half of the flips, rounded down, go to the spare slice. It has 16 bytes, 15 without the
    // bad-block byte, or 120 bits; 241 flips split into 121 and 120 and fill it completely.
    faults.flips = {{1, 0, 0, 2 * 15 * 8 + 1, FlipPositions::Seeded}};
    NandChip chip = writableChip(smallConfig(), faults);
    const auto read = readPage(chip, chip.geometry().row(1, 0));
    EXPECT_EQ(read[chip.geometry().mainBytes], 0xFF);
    EXPECT_EQ(flipsPerSector(chip, chip.geometry().row(1, 0), read)[0], 241u);
    // 243 flips would put 121 into the spare slice, one more than the 120 bits there, so the chip
    // refuses the fault when it is built.
    faults.flips[0].bits += 2;
    EXPECT_THROW(NandChip(smallConfig(), faults), ModelError);
}

// Power cuts on the chip alone: its own timeline starts at 0 and runs operation after
// operation (erase 2 ms, program 200 us, read 25 us, reset 5 us).
class NandChipPowerCut : public ::testing::Test {
protected:
    // A cut is given either as a time in seconds or as the number of the operation it strikes;
    // each test sets one and leaves the other empty.
    NandChip chip(NandPowerCut cut, uint64_t seed = 1) {
        NandFaults faults;
        faults.powerCut = cut;
        faults.seed = seed;
        NandChip c = writableChip(smallConfig(), faults);
        // The hook captures the fixture and not the chip, so it stays valid when the chip is
        // returned from this function.
        c.connectPowerCut([this](const NandPowerCutEvent& e) { told.push_back(e); });
        return c;
    }
    // Block 2 with data in every page: operations 1 to 4.
    void fill(NandChip& c) {
        // Four programs of 200 us each, so whatever comes next is operation 5 and starts at 0.8
        // ms.
        for (uint32_t p = 0; p < c.geometry().pagesPerBlock; ++p)
            c.program(c.geometry().row(2, p), 0, dataPage(c.geometry(), c.geometry().row(2, p)));
    }
    // Shared by all chips of one test, so events add up: a test that builds another chip has to
    // check the list first or clear it.
    std::vector<NandPowerCutEvent> told;
};

TEST_F(NandChipPowerCut, AnEraseInFlightLeavesItsBlockPartlyErased) {
    NandChip c = chip({std::nullopt, 5});
    fill(c);
    const NandGeometry& g = c.geometry();
    EXPECT_EQ(c.erase(2), NandBusy{}) << "the chip never reports the erase done";
    ASSERT_EQ(told.size(), 1u);
    const NandPowerCutEvent& e = told[0];
    EXPECT_EQ(e.op, NandOp::Erase);
    EXPECT_EQ(e.block, 2u);
    EXPECT_EQ(e.page, std::nullopt);
    EXPECT_EQ(e.operation, 5u);
    EXPECT_GT(e.done, 0.0);
    EXPECT_LT(e.done, 1.0);
    // The cut lies inside the erase, which starts after the four programs. With a fraction of 0.25
    // done the event would be at 800000 + 500000 = 1300000 ns.
    EXPECT_EQ(e.atNs, 4 * 200'000u + static_cast<uint64_t>(std::llround(e.done * 2'000'000)));
    EXPECT_EQ(
        describe(e), "power cut at " +
                         [&] {
                             char t[32];
                             // Nine decimals show the time down to the nanosecond, the unit in
                             // which the event stores it.
                             std::snprintf(t, sizeof t, "%.9f", static_cast<double>(e.atNs) * 1e-9);
                             return std::string(t);
                         }() +
                         " s during the erase of block 2 (chip operation 5, " +
                         std::to_string(static_cast<int>(std::lround(e.done * 100))) + " % of its busy time done)");
    std::size_t zerosBefore = 0, zerosAfter = 0;
    for (uint32_t p = 0; p < g.pagesPerBlock; ++p) {
        const uint32_t row = g.row(2, p);
        const auto data = dataPage(g, row);
        // The three page checks belong together: no new zeros appear, some zeros are gone, and
        // some are left. The block is neither intact nor erased.
        EXPECT_TRUE(zerosWithin(c.page(row), data)) << "page " << p << ": an erase only sets bits";
        EXPECT_FALSE(std::ranges::equal(c.page(row), data)) << "page " << p;
        EXPECT_GT(countNot(c.page(row), 0xFF), 0u) << "page " << p;
        zerosBefore += zeroBits(data);
        zerosAfter += zeroBits(c.page(row));
    }
    // Each programmed bit is erased with the chance of the fraction done.
    EXPECT_NEAR(static_cast<double>(zerosAfter) / static_cast<double>(zerosBefore), 1 - e.done, 0.03);

    NandChip again = chip({std::nullopt, 5});
    fill(again);
    again.erase(2);
    EXPECT_TRUE(std::ranges::equal(again.storage(), c.storage())) << "the seed fixes what the cut leaves";
    NandChip other = chip({std::nullopt, 5}, 2);
    fill(other);
    other.erase(2);
    EXPECT_FALSE(std::ranges::equal(other.storage(), c.storage()));
}

TEST_F(NandChipPowerCut, AProgramInFlightClearsPartOfItsBitsAndTheChipStaysOff) {
    // The erase ends at 2 ms; the program runs 2.0 to 2.2 ms; the cut comes half way.
    NandChip c = chip({0.0021, std::nullopt});
    const NandGeometry& g = c.geometry();
    ASSERT_TRUE(c.erase(1));
    const uint32_t row = g.row(1, 3);
    const auto data = dataPage(g, row);
    // The cut at 2.1 ms falls 0.1 ms into a program of 0.2 ms, which gives the fraction 0.5
    // checked below.
    EXPECT_EQ(c.program(row, 0, data), NandBusy{});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].op, NandOp::Program);
    EXPECT_EQ(told[0].block, 1u);
    EXPECT_EQ(told[0].page, 3u);
    EXPECT_EQ(told[0].operation, 2u);
    EXPECT_DOUBLE_EQ(told[0].done, 0.5);
    EXPECT_EQ(told[0].atNs, 2'100'000u);
    EXPECT_TRUE(zerosWithin(c.page(row), data)) << "only bits the program was clearing";
    EXPECT_NEAR(static_cast<double>(zeroBits(c.page(row))) / static_cast<double>(zeroBits(data)), 0.5, 0.03);
    // A program that was cut short still uses up one of the page's partial programs, since some of
    // its bits have reached the cells.
    EXPECT_EQ(c.programCount(row), 1u) << "the program reached the cells";

    // Off: nothing runs, nothing changes, nothing counts, and the hook is told once.
    const std::vector<uint8_t> before(c.storage().begin(), c.storage().end());
    const NandCounters counted = c.counters();
    // The fill value 0x5A shows whether a read touched the buffer; a chip without power must leave
    // it as it was.
    std::vector<uint8_t> out(16, 0x5A);
    EXPECT_EQ(c.reset(), NandBusy{});
    EXPECT_EQ(c.erase(1), NandBusy{});
    EXPECT_EQ(c.program(g.row(1, 0), 0, data), NandBusy{});
    EXPECT_EQ(c.read(row, 0, out), NandBusy{});
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(c.status() & NandChip::kStatusReady, 0);
    EXPECT_TRUE(std::ranges::equal(c.storage(), before));
    EXPECT_EQ(c.counters().erases + c.counters().programs + c.counters().reads + c.counters().resets,
              counted.erases + counted.programs + counted.reads + counted.resets);
    // The four calls made after the cut must not report it again.
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(c.powerCutEvent().has_value());
}

TEST_F(NandChipPowerCut, AReadOrResetInFlightLeavesTheCellsAlone) {
    struct Case {
        const char* name;
        NandOp op;
        std::optional<uint32_t> block, page;
    };
    for (const Case& k : {Case{"read", NandOp::Read, 2, 1}, Case{"reset", NandOp::Reset, std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(k.name);
        // Both cases share the fixture's event list, so the event of the read has to go before the
        // reset is checked.
        told.clear();
        NandChip c = chip({std::nullopt, 5});
        fill(c);
        const std::vector<uint8_t> before(c.storage().begin(), c.storage().end());
        std::vector<uint8_t> out(8, 0x5A);
        // Only the chosen branch is evaluated, so exactly one operation follows the four programs
        // and is the fifth, the one the cut strikes.
        EXPECT_EQ(k.op == NandOp::Read ? c.read(c.geometry().row(2, 1), 0, out) : c.reset(), NandBusy{});
        EXPECT_EQ(out, std::vector<uint8_t>(8, 0x5A)) << "the data never leaves the chip";
        EXPECT_TRUE(std::ranges::equal(c.storage(), before));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].op, k.op);
        EXPECT_EQ(told[0].block, k.block);
        EXPECT_EQ(told[0].page, k.page);
    }
}

TEST_F(NandChipPowerCut, ACutTimeBetweenOperationsStopsTheNextOneBeforeItStarts) {
    NandChip c = chip({0.004, std::nullopt});
    uint64_t nowNs = 0;
    // From here the chip takes its time from this variable, so the test can let it sit idle by
    // moving the clock on.
    c.connectClock([&nowNs] { return nowNs; });
    ASSERT_TRUE(c.erase(1));  // 0 to 2 ms
    nowNs = 5'000'000;
    std::vector<uint8_t> out(8, 0x5A);
    EXPECT_EQ(c.read(0, 0, out), NandBusy{});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].op, std::nullopt);
    // The event carries the time of the cut and not the 5 ms at which the read arrived and the
    // chip noticed it. The erase had ended at 2 ms, so no operation is named.
    EXPECT_EQ(told[0].atNs, 4'000'000u);
    EXPECT_EQ(describe(told[0]), "power cut at 0.004000000 s with no chip operation in flight");
    EXPECT_EQ(c.counters().reads, 0u) << "the read never started";
}

TEST(NandChipCounters, ControllerKeepsEccCountersBesideTheChipCounters) {
    NandChip chip = writableChip();
    // counters() gives access to the chip's own counters, so a controller can add its correction
    // results there. The read that follows raises its own count and must leave these two alone.
    chip.counters().bitsCorrected += 3;
    chip.counters().sectorsFailed += 1;
    std::vector<uint8_t> buffer(8);
    chip.read(0, 0, buffer);
    EXPECT_EQ(chip.counters().bitsCorrected, 3u);
    EXPECT_EQ(chip.counters().sectorsFailed, 1u);
    EXPECT_EQ(chip.counters().reads, 1u);
}

}  // namespace
}  // namespace kesi::board
