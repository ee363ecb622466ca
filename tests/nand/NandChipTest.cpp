/*
 * Drives a simulated NAND chip through its calls and compares the outcome with the stored bytes,
 * the status byte, the busy time and the counters. page() and storage() show what the array holds,
 * while read() returns it with flips applied, so the flip tests compare the two. Programs and
 * erases need WP# routed and released, which writableChip arranges; faults are given at
 * construction. An operation that ends returns its busy time, zero if write protect refused it,
 * and one that hangs returns no value.
 */
#include "NandChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kesi::board {
namespace {

// Bit 0x80 means not protected, 0x60 are the two ready bits and 0x01 is the fail bit, so an idle
// chip under write protect reads 0x60.
constexpr std::uint8_t kOk = 0xE0;       // ready, not write-protected, passed
constexpr std::uint8_t kFailed = 0xE1;   // ready, not write-protected, failed

// Page sizes stay at their defaults of 2048 + 64 bytes, so the chip has 8 * 4 = 32 pages and 67584
// bytes. Valid blocks are 0 to 7 and pages 0 to 3, and the bounds tests rely on these limits.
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
    // Both calls are needed: without the hook, or with the pin still held, the chip counts as
    // protected and a program or erase changes nothing.
    chip.connectWriteProtectPin([] { return true; });
    chip.setWriteProtectReleased(true);
    return chip;
}

// A length of zero reads from column to the end of the page. The result carries the flips, unlike
// chip.page(), and a read that hangs fails the EXPECT without stopping the test.
std::vector<std::uint8_t> readPage(NandChip& chip, std::uint32_t row, std::uint32_t column = 0,
                                   std::size_t length = 0) {
    std::vector<std::uint8_t> out(length ? length : chip.geometry().pageBytes() - column);
    EXPECT_TRUE(chip.read(row, column, out).has_value());
    return out;
}

std::size_t countNot(std::span<const std::uint8_t> bytes, std::uint8_t value) {
    return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b != value; }));
}

TEST(NandChipFresh, BuiltInChipHasItsGeometryIdAndFactoryMarkers) {
    NandFaults faults;
    faults.factoryBad = {5, 700};
    NandChip chip({}, faults);
    const NandGeometry& g = chip.geometry();
    EXPECT_EQ(g.blocks, 2048u);
    EXPECT_EQ(g.pagesPerBlock, 64u);
    EXPECT_EQ(g.mainBytes, 2048u);
    EXPECT_EQ(g.spareBytes, 64u);
    EXPECT_EQ(g.planes, 2u);
    EXPECT_EQ(chip.storage().size(), 2048u * 64u * 2112u);
    EXPECT_EQ(chip.readId(), (NandId{0x5A, 0xDA, 0x00, 0x15, 0x44}));

    for (const std::uint32_t block : {5u, 700u}) {
        for (const std::uint32_t page : {0u, 1u}) {
            EXPECT_EQ(chip.page(g.row(block, page))[2048], 0x00) << "block " << block << " page " << page;
        }
    }
    // Two blocks with two marked pages each give four bytes that are not 0xFF. As the loop has
    // found these four, the count proves that nothing else is marked.
    EXPECT_EQ(countNot(chip.storage(), 0xFF), 4u);
    EXPECT_EQ(chip.page(g.totalPages() - 1).size(), 2112u);
}

TEST(NandChipFresh, FactoryMarkerPagesFollowTheOption) {
    struct Case {
        const char* name;
        FactoryMarkPages pages;
        std::uint32_t mainBytes;
        std::uint32_t spareBytes;
        // Column within the whole page, so byte 5 of the spare in a 512-byte page is 512 + 5 =
        // 517.
        std::uint32_t markerColumn;
        std::vector<std::uint32_t> markedPages;
    };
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
        for (const std::uint32_t block : faults.factoryBad) {
            for (const std::uint32_t page : c.markedPages) {
                EXPECT_EQ(chip.page(config.geometry.row(block, page))[c.markerColumn], 0x00);
            }
        }
        // Counting over the whole array catches a marker on a page the option leaves out: two bad
        // blocks give 2 bytes for a single-page option and 4 for both.
        EXPECT_EQ(countNot(chip.storage(), 0xFF), 2 * c.markedPages.size());
    }
}

TEST(NandChipProgram, ProgramOnlyClearsBits) {
    NandChip chip = writableChip();
    const std::uint32_t row = chip.geometry().row(3, 2);
    // Programming ANDs into the stored bytes: 0xF0 & 0x3C = 0x30, 0x0F & 0xFF = 0x0F and 0xAA &
    // 0x55 = 0x00. Asking for a 1 where a 0 is stored is no failure, hence kOk after the second
    // program.
    const std::vector<std::uint8_t> first = {0xF0, 0x0F, 0xAA};
    const std::vector<std::uint8_t> second = {0x3C, 0xFF, 0x55};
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
    std::vector<std::uint8_t> whole(g.pageBytes());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // The cast wraps at 256, and as 7 is odd the pattern takes each byte value once in 256
        // bytes, so data shifted by a few bytes would show.
        whole[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_TRUE(chip.program(g.row(1, 0), 0, whole));
    EXPECT_EQ(readPage(chip, g.row(1, 0)), whole);
    EXPECT_EQ(chip.programCount(g.row(1, 0)), 1u);

    const std::vector<std::uint8_t> spare(g.spareBytes, 0x5A);
    ASSERT_TRUE(chip.program(g.row(1, 1), g.mainBytes, spare));
    const auto page = readPage(chip, g.row(1, 1));
    EXPECT_EQ(countNot(std::span(page).first(g.mainBytes), 0xFF), 0u);
    EXPECT_EQ(countNot(std::span(page).subspan(g.mainBytes), 0x5A), 0u);
    EXPECT_EQ(readPage(chip, g.row(1, 1), g.mainBytes), spare);
}

TEST(NandChipRead, UnprogrammedBytesReadAsFF) {
    NandChip chip = writableChip();
    const std::vector<std::uint8_t> some = {0x12, 0x34};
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
    const std::vector<std::uint8_t> zeros(g.pageBytes(), 0x00);
    for (std::uint32_t p = 0; p < g.pagesPerBlock; ++p) {
        chip.program(g.row(3, p), 0, zeros);
    }
    // Block 2 is filled with zeros so that an erase reaching past block 3 on this side would show.
    chip.program(g.row(2, 0), 0, zeros);

    ASSERT_TRUE(chip.erase(3));
    EXPECT_EQ(chip.status(), kOk);
    for (std::uint32_t p = 0; p < g.pagesPerBlock; ++p) {
        EXPECT_EQ(countNot(chip.page(g.row(3, p)), 0xFF), 0u);
        // The count must return to zero, or the partial-program limit would carry over from before
        // the erase.
        EXPECT_EQ(chip.programCount(g.row(3, p)), 0u);
    }
    EXPECT_EQ(countNot(chip.page(g.row(2, 0)), 0x00), 0u) << "the neighbouring block keeps its data";

    // Erasing takes the factory marker with it, so software that relies on the marker must read it
    // before the erase.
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
        const std::uint32_t row = config.geometry.row(5, 3);
        for (unsigned k = 0; k < limit; ++k) {
            // Clears bit k alone: k = 0 gives 0xFE and k = 1 gives 0xFD. Bytes ten columns apart
            // show that the limit counts programs of the page, not of a byte.
            const std::vector<std::uint8_t> one = {static_cast<std::uint8_t>(~(1u << k))};
            chip.program(row, 10 * k, one);
            ASSERT_EQ(chip.status(), kOk) << "program " << k + 1;
        }
        // A copy, because page() shows the live array and the comparison comes after the refused
        // program.
        const std::vector<std::uint8_t> before(chip.page(row).begin(), chip.page(row).end());
        const std::vector<std::uint8_t> extra(64, 0x00);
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
        std::uint8_t status;
        bool changed;
    };
    NandFaults failErase;
    failErase.failErase = {6};
    NandFaults failProgramBlock;
    // A pair is block and page; without a page the fault covers the whole block, which is why a
    // program of page 1 fails here and passes with the fault on page 2.
    failProgramBlock.failProgram = {{6, std::nullopt}};
    NandFaults failProgramPage;
    failProgramPage.failProgram = {{6, 1}};
    NandFaults failProgramOtherPage;
    failProgramOtherPage.failProgram = {{6, 2}};
    NandFaults lostProgramPage;
    // A lost program reports success and leaves the page as it was, so the status alone does not
    // reveal it; comparing the data does.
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
        faults.factoryBad = {6};
        // writableChip releases the pin, yet the writeProtected fault overrides it and gives 0x60:
        // a refusal for protection does not set the fail bit.
        NandChip chip = writableChip(smallConfig(), faults);
        const std::uint32_t row = chip.geometry().row(6, 1);
        const std::vector<std::uint8_t> before(chip.page(row).begin(), chip.page(row).end());
        const std::vector<std::uint8_t> data = {0x00, 0x11};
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
        if (c.routing >= 0) {
            chip.connectWriteProtectPin([routed = c.routing == 1] { return routed; });
        }
        chip.setWriteProtectReleased(c.released);
        EXPECT_EQ(chip.writeProtected(), !c.writable);
        EXPECT_EQ(chip.status() & NandChip::kStatusNotProtected, c.writable ? 0x80 : 0x00);

        const std::vector<std::uint8_t> data = {0x00};
        const auto busy = chip.program(0, 0, data);
        EXPECT_EQ(chip.page(0)[0], c.writable ? 0x00 : 0xFF);
        // A protected chip refuses at once with a busy time of zero; an empty NandBusy would mean
        // that the operation never ends.
        EXPECT_EQ(busy, c.writable ? NandBusy(chip.config().timing.programNs) : NandBusy(0));
        // On a writable chip this brings the programmed 0x00 back to 0xFF; on a protected one the
        // byte never left 0xFF, so both cases end alike.
        chip.erase(0);
        EXPECT_EQ(chip.page(0)[0], 0xFF);
    }
}

TEST(NandChipWriteProtect, StatusFollowsThePinLevelLive) {
    bool routed = false;
    NandChip chip(smallConfig());
    // Captured by reference, so that changing the variable moves the pin without another call to
    // the chip; the chip must ask the hook at each status read for the checks to hold.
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
    chip.erase(2);
    EXPECT_EQ(chip.status(), kOk) << "the fail bit reports the last operation only";
    chip.erase(1);
    ASSERT_EQ(chip.status(), kFailed);
    std::vector<std::uint8_t> buffer(16);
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
    std::vector<std::uint8_t> buffer(2112, 0x00);
    struct Step {
        const char* name;
        NandBusy busy;
        std::uint64_t expected;
    };
    // Building the table runs the operations: braced initialisers are evaluated from left to
    // right, so the calls take place in the order listed and the counters are final before the
    // loop starts.
    const std::vector<Step> steps = {
        {"reset", chip.reset(), 5'000},
        {"read", chip.read(0, 0, buffer), 25'000},
        {"program", chip.program(0, 0, buffer), 200'000},
        {"failing program", chip.program(chip.geometry().row(7, 0), 0, buffer), 200'000},
        {"erase", chip.erase(0), 2'000'000},
        {"failing erase", chip.erase(7), 2'000'000},
    };
    // The sum is 5000 + 25000 + 2 * 200000 + 2 * 2000000 = 4430000 ns; failing operations take as
    // long as passing ones.
    std::uint64_t total = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.busy.has_value());
        EXPECT_EQ(*s.busy, s.expected);
        total += s.expected;
    }
    EXPECT_EQ(chip.counters().busyNs, total);
    EXPECT_EQ(chip.counters().resets, 1u);
    EXPECT_EQ(chip.counters().reads, 1u);
    EXPECT_EQ(chip.counters().programs, 2u);
    EXPECT_EQ(chip.counters().programFailures, 1u);
    EXPECT_EQ(chip.counters().erases, 2u);
    EXPECT_EQ(chip.counters().eraseFailures, 1u);
}

TEST(NandChipStuckBusy, MatchingOperationNeverEndsUntilReset) {
    struct Case {
        const char* name;
        // Left empty, the fault matches whichever operation comes, and a reset does not recover
        // the chip; with an operation named, a reset ends the hang.
        NandStuckBusy stuck;
        NandOp op;
        bool hangs;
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
        const std::uint32_t row = chip.geometry().row(2, 1);
        std::vector<std::uint8_t> buffer(4, 0x00);
        // The erase, program and read act on block 2, page 1, so a fault on block 3 or on page 0
        // has to leave them alone.
        const auto run = [&]() -> NandBusy {
            switch (c.op) {
            case NandOp::Erase: return chip.erase(2);
            case NandOp::Program: return chip.program(row, 0, buffer);
            case NandOp::Read: return chip.read(row, 0, buffer);
            case NandOp::Reset: return chip.reset();
            }
            return std::nullopt;
        };
        const std::vector<std::uint8_t> before(chip.page(row).begin(), chip.page(row).end());
        const NandBusy busy = run();
        EXPECT_EQ(busy.has_value(), !c.hangs);
        if (!c.hangs) {
            continue;
        }
        EXPECT_EQ(chip.status() & NandChip::kStatusReady, 0) << "busy: both ready bits clear";
        // Block 5 matches none of the faults that name an operation, so in those cases the refusal
        // comes from the busy state itself, and the same erase passes after the reset.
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
std::vector<std::pair<std::uint32_t, unsigned>> differingBits(const NandChip& chip, std::uint32_t row,
                                                              std::span<const std::uint8_t> read) {
    std::vector<std::pair<std::uint32_t, unsigned>> bits;
    const auto stored = chip.page(row);
    // Walks the whole page in rising column and bit order, so flips outside the expected sector
    // are found too and callers can compare the list by index. read must start at column 0 and
    // cover the page.
    for (std::uint32_t col = 0; col < stored.size(); ++col) {
        const std::uint8_t diff = stored[col] ^ read[col];
        for (unsigned b = 0; b < 8; ++b) {
            if (diff & (1u << b)) {
                bits.emplace_back(col, b);
            }
        }
    }
    return bits;
}

TEST(NandChipFlip, SectorFlipsToggleNBitsSpreadOverMainAndSpare) {
    struct Case {
        std::uint32_t sector;
        std::uint32_t bits;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 6}, Case{3, 7}, Case{0, 9}, Case{3, 17}}) {
        SCOPED_TRACE("sector " + std::to_string(c.sector) + ", " + std::to_string(c.bits) + " bits");
        NandChip chip = writableChip();
        const NandGeometry& g = chip.geometry();
        const std::uint32_t row = g.row(4, 2);
        std::vector<std::uint8_t> pattern(g.pageBytes());
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // A mix of ones and zeros, so flips are tried on written data and not just on erased
            // bytes.
            pattern[i] = static_cast<std::uint8_t>(i ^ 0xA5);
        }
        chip.program(row, 0, pattern);
        chip.flip(4, 2, c.sector, c.bits);

        const auto first = readPage(chip, row);
        EXPECT_EQ(readPage(chip, row), first) << "every read shows the same flips";
        EXPECT_TRUE(std::ranges::equal(chip.page(row), pattern)) << "flips are not stored";
        const auto bits = differingBits(chip, row, first);
        ASSERT_EQ(bits.size(), c.bits);
        std::size_t inMain = 0;
        std::size_t inSpare = 0;
        for (const auto& [col, b] : bits) {
            const bool main = col >= c.sector * 512 && col < (c.sector + 1) * 512;
            const std::uint32_t sliceStart = g.mainBytes + c.sector * g.spareSliceBytes();
            const bool spare = col >= sliceStart && col < sliceStart + g.spareSliceBytes();
            EXPECT_TRUE(main || spare) << "column " << col << " is outside sector " << c.sector;
            // For sector 0 this is column 2048, where the factory marker sits on these pages; a
            // flip there could make a good block look bad.
            EXPECT_NE(col, sliceStart) << "the bad-block byte is left alone";
            inMain += main;
            inSpare += spare;
        }
        // An odd bit goes to the main part: 9 bits split into 5 and 4, 17 into 9 and 8, and a
        // single bit leaves the spare alone.
        EXPECT_EQ(inMain, (c.bits + 1) / 2);
        EXPECT_EQ(inSpare, c.bits / 2);

        // The buffer now starts at column 2048, so flips must be placed by page column and not by
        // offset in the buffer.
        const auto spareOnly = readPage(chip, row, g.mainBytes);
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(bits.begin(), bits.end(),
                                                         [&](const auto& p) { return p.first >= g.mainBytes; })),
                  inSpare);
        for (std::uint32_t i = 0; i < g.spareBytes; ++i) {
            EXPECT_EQ(spareOnly[i], first[g.mainBytes + i]) << "a spare-only read shows the same flips";
        }
    }
}

TEST(NandChipFlip, FlipFaultsActLikeFlipCallsAndSurviveErase) {
    NandFaults faults;
    // Block, page, sector and number of bits, in the order flip() takes them. The comparison with
    // byCall needs the same arguments to pick the same bit positions in two separate chips.
    faults.flips = {{1, 3, 2, 5}};
    NandChip fromFaults = writableChip(smallConfig(), faults);
    NandChip byCall = writableChip();
    byCall.flip(1, 3, 2, 5);
    const std::uint32_t row = smallConfig().geometry.row(1, 3);
    const auto read = readPage(fromFaults, row);
    EXPECT_EQ(read, readPage(byCall, row));
    EXPECT_EQ(differingBits(fromFaults, row, read).size(), 5u);
    // The stored page is all 0xFF after this, yet five bits still read as zero: flips belong to
    // the page address and not to its data.
    fromFaults.erase(1);
    EXPECT_EQ(differingBits(fromFaults, row, readPage(fromFaults, row)).size(), 5u)
        << "an erased weak page still reads with flipped bits";
}

TEST(NandChipFlip, ChosenBitsToggleOnReadAndCancelInPairs) {
    NandChip chip = writableChip();
    const std::uint32_t row = 9;
    struct Bit {
        std::uint32_t column;
        unsigned bit;
    };
    // Edges of the main and spare areas plus the last byte of sector 0, listed by rising column
    // and bit, since the loop below compares them with differingBits by index. flipBit can also
    // hit column 2048, which flip() avoids.
    const std::vector<Bit> chosen = {{0, 0}, {0, 7}, {511, 3}, {2047, 7}, {2048, 0}, {2111, 7}};
    for (const Bit& b : chosen) {
        chip.flipBit(row, b.column, b.bit);
    }
    const auto read = readPage(chip, row);
    const auto bits = differingBits(chip, row, read);
    ASSERT_EQ(bits.size(), chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        EXPECT_EQ(bits[i], std::make_pair(chosen[i].column, chosen[i].bit));
    }
    // Flipping a bit a second time puts it back, so six differences become five.
    chip.flipBit(row, 511, 3);
    EXPECT_EQ(differingBits(chip, row, readPage(chip, row)).size(), chosen.size() - 1);
    chip.clearFlips();
    EXPECT_EQ(countNot(readPage(chip, row), 0xFF), 0u);
}

class NandChipDump : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is built from the seed and the test name, so the tests do not share files. It
        // can recur in a later run, hence the removal before the directory is created.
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
    std::vector<std::uint8_t> data(original.geometry().pageBytes());
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 31 + 1);
    }
    original.program(original.geometry().row(2, 3), 0, data);
    const auto path = dir_ / "chip.bin";
    original.saveDump(path);
    EXPECT_EQ(std::filesystem::file_size(path), original.geometry().totalBytes());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "chip.bin.partial"));

    // This chip has no WP# hook, which shows that loading a dump does not depend on write protect.
    NandChip copy(smallConfig());
    copy.loadDump(path);
    EXPECT_TRUE(std::ranges::equal(copy.storage(), original.storage()));
    // The file holds page bytes and nothing else, so the counts must be derived on loading: page
    // 2:3 holds data and 6:1 just its marker, each counting as one program, while the blank 2:2
    // counts none.
    EXPECT_EQ(copy.programCount(original.geometry().row(2, 3)), 1u);
    EXPECT_EQ(copy.programCount(original.geometry().row(6, 1)), 1u);
    EXPECT_EQ(copy.programCount(original.geometry().row(2, 2)), 0u);
}

TEST_F(NandChipDump, DumpOfTheWrongSizeOrMissingIsRejected) {
    NandChip chip = writableChip();
    const std::vector<std::uint8_t> data = {0x00};
    chip.program(0, 0, data);
    const std::uint64_t size = chip.geometry().totalBytes();
    // The right size is 67584, so these are an empty file, one byte short, one byte over and one
    // page short. A whole number of pages is not enough; the size must match exactly.
    for (const std::uint64_t wrong : {std::uint64_t{0}, size - 1, size + 1, size - 2112}) {
        SCOPED_TRACE("dump of " + std::to_string(wrong) + " bytes");
        const auto path = dir_ / "wrong.bin";
        {
            // The braces close the stream, so the bytes have been written out before loadDump
            // opens the file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            const std::vector<char> bytes(static_cast<std::size_t>(wrong), '\x00');
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        try {
            chip.loadDump(path);
            ADD_FAILURE() << "accepted";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(wrong) + " bytes"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(size)), std::string::npos) << e.what();
        }
        EXPECT_EQ(chip.page(0)[0], 0x00) << "a rejected dump leaves the chip as it was";
    }
    EXPECT_THROW(chip.loadDump(dir_ / "absent.bin"), ModelError);
}

TEST_F(NandChipDump, FailedSaveLeavesNoFileBehind) {
    const NandChip chip(smallConfig());
    // The parent directory is missing and saveDump does not create it, so neither the dump nor its
    // .partial file can come into being.
    const auto path = dir_ / "no_such_dir" / "chip.bin";
    EXPECT_THROW(chip.saveDump(path), ModelError);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no_such_dir" / "chip.bin.partial"));
}

TEST(NandChipBounds, AddressesPastTheChipAreModelErrors) {
    NandChip chip = writableChip();
    const NandGeometry& g = chip.geometry();
    std::vector<std::uint8_t> page(g.pageBytes());
    std::vector<std::uint8_t> one(1);
    struct Case {
        const char* name;
        // Wrapped in a function so that the call runs inside EXPECT_THROW and not while the table
        // is built, unlike the steps of the timing test.
        std::function<void()> call;
    };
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
    // The cases share one chip, so this total covers them together: the address check must come
    // before any counting.
    EXPECT_EQ(chip.counters().erases + chip.counters().programs + chip.counters().reads, 0u)
        << "a refused address is no operation";
}

TEST(NandChipBounds, FaultsOutsideTheChipAreModelErrors) {
    struct Case {
        const char* name;
        NandFaults faults;
    };
    // The size must match the indices assigned below. Except for block 100, each value is one past
    // the end: block 8 of 0 to 7, page 4 of 0 to 3 and sector 4 of 0 to 3.
    std::vector<Case> cases(10);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor does the checking, so a bad fault list is refused before the chip
        // exists; no operation has to reach the fault first.
        EXPECT_THROW(NandChip(smallConfig(), c.faults), ModelError);
    }
}

TEST(NandChipCounters, ControllerKeepsEccCountersBesideTheChipCounters) {
    NandChip chip = writableChip();
    // counters() gives access to the live record, so a controller can add its ECC results; the
    // chip's own read must then raise reads and leave these two untouched.
    chip.counters().bitsCorrected += 3;
    chip.counters().sectorsFailed += 1;
    std::vector<std::uint8_t> buffer(8);
    chip.read(0, 0, buffer);
    EXPECT_EQ(chip.counters().bitsCorrected, 3u);
    EXPECT_EQ(chip.counters().sectorsFailed, 1u);
    EXPECT_EQ(chip.counters().reads, 1u);
}

}  // namespace
}  // namespace kesi::board
