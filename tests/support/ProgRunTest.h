// Helpers of the programmer-run and partition-writer tests: a board loaded with one image set
// and run from main (or, through InitialisedNand, one with the NAND manager initialised for
// calls to the partition writer); the carried stretches of the loaded image; the flash contents as the run
// should leave them (image bodies page by page, the partition table, the meta record).
#pragma once

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FwImage.h"
#include "NandInitialised.h"
#include "Verify.h"

namespace kesi::test::prog {

// The built-in layout of firmware partitions 0 to 9: first block and block count.
struct BlockRange {
    uint32_t start, blocks;
};
inline constexpr BlockRange kFwPart[10] = {{0, 1},    {1, 2},     {3, 2},    {5, 16},    {21, 256},
                                           {277, 56}, {333, 208}, {541, 80}, {621, 472}, {1093, 240}};
inline constexpr uint32_t kResultMagic = 0xB0329AC3, kImgMagic = 0xA324EB90, kPtbMagic = 0x8732DFE6,
                          kMetaMagic = 0x33219FBD;
inline constexpr uint32_t kPageBytes = 2048, kPagesPerBlock = 64, kBlockBytes = kPageBytes * kPagesPerBlock;
inline constexpr uint32_t kTableBlock = 1;  // first good block of partition 1 on a chip without bad blocks

inline uint32_t le32(const std::vector<uint8_t>& v, size_t off) {
    return static_cast<uint32_t>(v[off] | v[off + 1] << 8 | v[off + 2] << 16 | static_cast<uint32_t>(v[off + 3]) << 24);
}
inline void putLe32(std::vector<uint8_t>& v, size_t off, uint32_t w) {
    for (int i = 0; i < 4; i++) v[off + i] = static_cast<uint8_t>(w >> (8 * i));
}

// One carried stretch: the 256-byte header, the body and the zero fill.
struct Stretch {
    uint32_t begin = 0, end = 0;
    std::vector<uint8_t> bytes;
    uint32_t word(size_t i) const { return le32(bytes, 4 * i); }
    uint32_t imgLen() const { return word(3); }
    std::vector<uint8_t> body() const { return {bytes.begin() + 256, bytes.begin() + 256 + imgLen()}; }
};

// A stretch as a test builds it: mkfw's packing of `body` with the production header fields.
inline std::vector<uint8_t> packed(const std::vector<uint8_t>& body, uint32_t stretch = 0) {
    tools::ImageFields f{0x01010000, 0x005342F9, 0x10000000, 0};
    return tools::packImage(body, f, stretch);
}
inline std::vector<uint8_t> pattern(size_t len, uint32_t seed) {
    std::vector<uint8_t> v(len);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : v) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

// The meta record checks out: CRC-32 of bytes 0 to 947, taken with bytes 904 to 907 as 0,
// equals the word at byte 904.
inline bool metaCrcChecks(std::vector<uint8_t> meta) {
    uint32_t stored = le32(meta, 904);
    putLe32(meta, 904, 0);
    return tools::crc32(meta.data(), 948) == stored;
}

// A board whose chip has these blocks marked factory bad and failing their erases.
inline board::BoardConfig badBlocks(std::vector<uint32_t> factoryBad, std::vector<uint32_t> failErase = {}) {
    board::BoardConfig config;
    config.nandFaults.factoryBad = std::move(factoryBad);
    config.nandFaults.failErase = std::move(failErase);
    return config;
}

class ProgRunTest : public nand::InitialisedNand {
protected:
    // A board loaded with fwprog-<set>.elf (the default image for ""), not yet started.
    void load(const std::string& set, board::BoardConfig config = {}) {
        NandManagerTest::TearDown();  // the board being replaced made no unmodelled access
        config_ = config;
        b = std::make_unique<board::Board>(fwElf(set.empty() ? "fwprog" : "fwprog-" + set), std::move(config));
        mark();
    }
    // Runs the loaded image from its entry to the hand-back.
    board::RunResult runMain() {
        board::RunResult r = b->run();
        EXPECT_EQ(r.exit, board::Exit::Handback) << describe(r);
        EXPECT_EQ(r.function, "main");
        return r;
    }
    Stretch stretch(const std::string& code) {
        Stretch s;
        s.begin = b->read32(b->symbol("begin_" + code + "_image"));
        s.end = b->read32(b->symbol("end_" + code + "_image"));
        if (s.begin) s.bytes = b->readBytes(s.begin, s.end - s.begin);
        return s;
    }

    // A harness buffer on a 2 KiB boundary, as the build places the carried stretches.
    uint32_t store(const std::vector<uint8_t>& bytes) { return put(bytes, 2048); }

    // Main bytes of `pages` pages from `page` of `block`, as stored.
    std::vector<uint8_t> flashBytes(uint32_t block, uint32_t page, uint32_t pages) {
        std::vector<uint8_t> out;
        for (uint32_t p = page; p < page + pages; p++) {
            auto m = chipMain(block, p);
            out.insert(out.end(), m.begin(), m.end());
        }
        return out;
    }
    std::vector<uint8_t> table() { return flashBytes(kTableBlock, 0, 2); }
    std::vector<uint8_t> meta() { return flashBytes(kTableBlock, 2, 1); }

    // Whether the blocks from `first` on hold `body` page by page, its last page filled up
    // with 0xFF, and the rest of its last block erased.
    testing::AssertionResult holds(uint32_t first, const std::vector<uint8_t>& body) {
        uint32_t pages = static_cast<uint32_t>((body.size() + kPageBytes - 1) / kPageBytes);
        if (pages == 0) pages = 1;
        for (uint32_t i = 0; i < pages; i++) {
            std::vector<uint8_t> want(kPageBytes, 0xFF);
            size_t off = static_cast<size_t>(i) * kPageBytes;
            std::copy(body.begin() + static_cast<std::ptrdiff_t>(off),
                      body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), off + kPageBytes)),
                      want.begin());
            uint32_t block = first + i / kPagesPerBlock, page = i % kPagesPerBlock;
            if (chipMain(block, page) != want)
                return testing::AssertionFailure() << "block " << block << " page " << page << " differs";
        }
        uint32_t last = first + (pages - 1) / kPagesPerBlock;
        for (uint32_t p = (pages - 1) % kPagesPerBlock + 1; p < kPagesPerBlock; p++)
            if (chipMain(last, p) != std::vector<uint8_t>(kPageBytes, 0xFF))
                return testing::AssertionFailure() << "block " << last << " page " << p << " not erased";
        return testing::AssertionSuccess();
    }

    // Page 0 of a block with zero main bytes and an erased spare (so no bad-block marker),
    // written straight into the chip: data a later erase must remove.
    // The write-protect pin must reach the controller (after the manager's initialisation);
    // the controller's own write-protect setting is restored afterwards.
    void scribble(uint32_t block) {
        std::vector<uint8_t> page(kPageBytes + 64, 0xFF);
        std::fill(page.begin(), page.begin() + kPageBytes, 0);
        b->flash().chip().setWriteProtectReleased(true);
        b->flash().chip().program(block * kPagesPerBlock, 0, page);
        b->flash().applyWriteProtect();
        EXPECT_TRUE(scribbled(block)) << "the chip refused the data for block " << block;
    }
    // Runs `fn` once, just before main's erase pass erases block 0: the manager is initialised.
    void beforeErasePass(std::function<void()> fn) {
        b->hookCode(b->symbol("KesiNonOS_NandErase"), [this, fn, done = false]() mutable {
            std::string caller = b->elf().functionAt(b->reg(UC_ARM_REG_LR));
            if (done || b->reg(UC_ARM_REG_R0) != 0 || (caller != "main" && caller != "KesiNonOS_NandForceEraseAll"))
                return;
            done = true;
            fn();
        });
    }
    bool scribbled(uint32_t block) { return chipMain(block, 0) == std::vector<uint8_t>(kPageBytes, 0); }

    // The host's read-back after the run: every partition the record reports programmed holds
    // its image; `programmed` lists the ids that must be reported programmed and verify.
    void expectVerified(const std::vector<int>& programmed) {
        board::FlashVerify v = board::verifyFlash(*b);
        for (const board::PartitionVerify* f : v.failures())
            ADD_FAILURE() << "partition " << f->id << " reported programmed, does not verify: "
                          << (f->problems.empty() ? "" : f->problems.front());
        for (int id : programmed) {
            const board::PartitionVerify* p = v.partition(id);
            ASSERT_NE(p, nullptr) << "partition " << id;
            EXPECT_TRUE(p->reportedSuccess() && p->verified) << "partition " << id;
        }
    }

    bool has(const std::string& line) const { return count(line) > 0; }
    // Position of the first `line` at or after `from`, or -1.
    long indexOf(const std::string& line, long from = 0) const {
        auto l = lines();
        for (size_t i = static_cast<size_t>(std::max(from, 0L)); i < l.size(); i++)
            if (l[i] == line) return static_cast<long>(i);
        return -1;
    }
};

}  // namespace kesi::test::prog
