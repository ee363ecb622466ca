// Common services on the target: CRC-32, the 32-byte block copies and the heap-lock hooks.
#include <zlib.h>

#include <map>
#include <random>

#include "FwTest.h"

using namespace kesi::board;
using namespace kesi::test;

TEST(Crc32, CheckValuesAndTable) {
    auto b = startedBoard();
    uint32_t buf = b->alloc(16);
    b->writeMem(buf, "abc", 3);
    EXPECT_EQ(callOk(*b, "KesiUtility_Crc32", {buf, 3}), 0x352441C2u);
    b->writeMem(buf, "123456789", 9);
    EXPECT_EQ(callOk(*b, "KesiUtility_Crc32", {buf, 9}), 0xCBF43926u);
    EXPECT_EQ(callOk(*b, "KesiUtility_Crc32", {0, 0}), 0u) << "size 0 returns 0 without reading, null included";
    uint32_t table = b->symbol("_KesiCrc32Table");
    EXPECT_EQ(b->read32(table + 4 * 1), 0x77073096u);
    EXPECT_EQ(b->read32(table + 4 * 128), 0xEDB88320u);
    EXPECT_EQ(b->read32(table + 4 * 255), 0x2D02EF8Du);
}

TEST(Crc32, AgreesWithZlibAtOddSizesAndAlignments) {
    auto b = startedBoard();
    std::mt19937 rng(7);
    for (uint32_t size : {1u, 2u, 3u, 31u, 255u, 4097u, 65537u}) {
        for (uint32_t misalign : {0u, 1u, 2u, 3u}) {
            std::vector<uint8_t> data(size);
            for (auto& c : data) c = static_cast<uint8_t>(rng());
            uint32_t buf = b->alloc(size, 8, misalign);
            b->writeMem(buf, data.data(), size);
            uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), size));
            EXPECT_EQ(callOk(*b, "KesiUtility_Crc32", {buf, size}), expected) << size << " bytes at +" << misalign;
        }
    }
}

// The loop reads whole words between the first and the last word boundary, eight at a time:
// every length up to two words past a block at every byte alignment, lengths around the one
// from which the derived word tables take over, and long buffers that end at each offset of
// an eight-word block.
TEST(Crc32, AgreesWithZlibAtEveryAlignmentAroundWordAndBlockEdges) {
    auto b = startedBoard();
    std::mt19937 rng(11);
    std::vector<uint32_t> sizes;
    for (uint32_t size = 0; size <= 17; size++) sizes.push_back(size);
    for (uint32_t size : {31u, 32u, 33u, 39u, 40u, 41u, 63u, 64u, 65u}) sizes.push_back(size);
    for (uint32_t size : {32767u, 32768u, 32769u}) sizes.push_back(size);
    for (uint32_t tail = 0; tail < 36; tail += 5) sizes.push_back(100000 + tail);
    for (uint32_t size : sizes) {
        std::vector<uint8_t> data(size);
        for (auto& c : data) c = static_cast<uint8_t>(rng());
        uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), size));
        for (uint32_t misalign = 0; misalign < 8; misalign++) {
            SCOPED_TRACE(std::to_string(size) + " bytes at +" + std::to_string(misalign));
            uint32_t buf = b->alloc(size + 8, 8, misalign);
            // Bytes just outside the buffer must not reach the result.
            std::vector<uint8_t> guarded(size + 8, 0xA5);
            std::copy(data.begin(), data.end(), guarded.begin());
            b->writeMem(buf, guarded.data(), guarded.size());
            b->writeMem(buf - 1, "\x5A", 1);
            EXPECT_EQ(callOk(*b, "KesiUtility_Crc32", {buf, size}), expected);
        }
    }
}

// Long buffers go through tables derived from the stored one at every call: 1 MiB of random
// words reaches every entry of them many times over, and a second call gives the same result.
TEST(Crc32, LongBuffersAgreeWithZlibThroughEveryDerivedTableEntry) {
    auto b = startedBoard();
    std::mt19937 rng(13);
    const uint32_t size = 1u << 20;
    std::vector<uint8_t> data(size);
    for (auto& c : data) c = static_cast<uint8_t>(rng());
    uint32_t buf = b->alloc(size, 8);
    b->writeMem(buf, data.data(), size);
    const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), size));
    EXPECT_EQ(callOk(*b, "KesiUtility_Crc32", {buf, size}), expected);
    EXPECT_EQ(callOk(*b, "KesiUtility_Crc32", {buf, size}), expected);
    const std::vector<uint8_t> zeros(size);
    b->writeMem(buf, zeros.data(), size);
    EXPECT_EQ(callOk(*b, "KesiUtility_Crc32", {buf, size}), static_cast<uint32_t>(crc32(0, zeros.data(), size)));
}

namespace {

struct Copier {
    const char* name;
    bool alignedFirst;  // the word-aligned buffer is argument 1 for every routine...
    bool toAligned;     // ...as destination (xto32) or as source (32toX)
    uint32_t otherAlign;
};

const Copier kCopiers[] = {
    {"KesiMemcpy_32to32", true, true, 4},  {"KesiMemcpy_16to32", true, true, 2}, {"KesiMemcpy_8to32", true, true, 1},
    {"KesiMemcpy_32to16", true, false, 2}, {"KesiMemcpy_32to8", true, false, 1},
};

}  // namespace

TEST(BlockCopy, EveryCopierMovesWholeBlocksAndLeavesTheTail) {
    std::mt19937 rng(11);
    for (const Copier& c : kCopiers) {
        for (uint32_t size : {32u, 96u, 100u}) {
            // Every address the routine admits on its free side: offsets of its alignment within 8.
            for (uint32_t misalign = 0; misalign < 8; misalign += c.otherAlign) {
                SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size) + " at +" +
                             std::to_string(misalign));
                auto b = startedBoard();
                std::vector<uint8_t> src(size + 16), guard(size + 16, 0xEE);
                for (auto& v : src) v = static_cast<uint8_t>(rng());
                uint32_t aligned = b->alloc(size + 16, 32);
                uint32_t other = b->alloc(size + 16, 32, misalign);
                uint32_t from = c.toAligned ? other : aligned;
                uint32_t to = c.toAligned ? aligned : other;
                b->writeMem(from, src.data(), src.size());
                b->writeMem(to, guard.data(), guard.size());
                callOk(*b, c.name, {aligned, other, size});
                uint32_t copied = size / 32 * 32;
                auto dst = b->readBytes(to, size + 16);
                EXPECT_TRUE(std::equal(src.begin(), src.begin() + copied, dst.begin())) << "bytes in order";
                EXPECT_TRUE(std::all_of(dst.begin() + copied, dst.end(), [](uint8_t v) { return v == 0xEE; }))
                    << "nothing past Size rounded down to 32";
                EXPECT_TRUE(b->readBytes(from, src.size()) == src) << "the source is only read";
            }
        }
    }
}

TEST(BlockCopy, TheWordAlignedSideMovesWithOneEightWordLoadOrStorePerBlock) {
    for (const Copier& c : kCopiers) {
        SCOPED_TRACE(c.name);
        auto b = startedBoard();
        // Eight-register LDM/STM in the routine's body (its push and pop save nine).
        uint32_t entry = b->symbol(c.name);
        std::vector<std::pair<bool, uint32_t>> multiples;  // (load, address)
        for (uint32_t a = entry; a < entry + 4 * 128 && b->elf().functionAt(a) == c.name; a += 4) {
            uint32_t insn = b->read32(a);
            if ((insn & 0x0E000000u) == 0x08000000u && __builtin_popcount(insn & 0xFFFFu) == 8)
                multiples.push_back({(insn >> 20) & 1u, a});
        }
        std::map<uint32_t, uint32_t> runs;
        for (auto [load, a] : multiples) b->hookCode(a, [&runs, a = a] { runs[a]++; });
        uint32_t aligned = b->alloc(96, 32), other = b->alloc(96, 32, c.otherAlign % 4);
        callOk(*b, c.name, {aligned, other, 96});
        uint32_t loads = 0, stores = 0;
        for (auto [load, a] : multiples) (load ? loads : stores) += runs[a];
        bool both = std::string(c.name) == "KesiMemcpy_32to32";
        EXPECT_EQ(loads, c.toAligned && !both ? 0u : 3u) << "eight-word loads from the word-aligned source";
        EXPECT_EQ(stores, c.toAligned ? 3u : 0u) << "eight-word stores to the word-aligned destination";
    }
}

TEST(BlockCopy, PacksLittleEndian) {
    auto b = startedBoard();
    uint32_t aligned = b->alloc(32, 32);
    uint32_t bytes = b->alloc(32, 32, 1);
    std::vector<uint8_t> src(32);
    for (int i = 0; i < 32; i++) src[i] = static_cast<uint8_t>(i + 1);
    b->writeMem(bytes, src.data(), 32);
    callOk(*b, "KesiMemcpy_8to32", {aligned, bytes, 32});
    EXPECT_EQ(b->read32(aligned), 0x04030201u);
    std::vector<uint8_t> zero(32, 0);
    b->writeMem(bytes, zero.data(), 32);
    callOk(*b, "KesiMemcpy_32to8", {aligned, bytes, 32});
    EXPECT_TRUE(b->readBytes(bytes, 32) == src);
}

TEST(LockHooks, ReturnAtOnceInAnyOrder) {
    auto b = startedBoard();
    for (const char* fn : {"__malloc_unlock", "__malloc_lock", "__malloc_lock", "__malloc_unlock", "__malloc_unlock"})
        callOk(*b, fn, {0});
    EXPECT_EQ(callOk(*b, "KesiKAL_SemTake", {b->symbol("_KesiNewlibSemaphore"), 0xFFFFFFFF}), 0u);
    EXPECT_EQ(callOk(*b, "KesiKAL_SemGive", {b->symbol("_KesiNewlibSemaphore")}), 0u);
}
