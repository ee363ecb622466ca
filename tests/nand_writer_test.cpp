// The verified block writer on the real ARM build: images written page by page with
// read-back and compare, bad blocks skipped or marked and the data started again in the next
// block, trailing blocks erased, the last page padded, progress, and the result rule. Every
// image ends at the end of DRAM, so a read past it stops the run as a fault.
#include <random>

#include "NandFaultOptions.h"
#include "NandInitialised.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::nand;

namespace {

constexpr uint32_t kMain = 2048, kPages = 64, kBlockBytes = kMain * kPages;
constexpr uint32_t kArgGiven = 0x1234;  // pArg: accepted, never passed on

std::vector<uint8_t> image(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(gen());
    return v;
}

class Writer : public InitialisedNand {
protected:
    // Places the image so that its last byte is the last byte of DRAM.
    uint32_t placeAtDramEnd(const std::vector<uint8_t>& img) {
        uint32_t a = config_.dramSize - static_cast<uint32_t>(img.size());
        if (!img.empty()) b->writeMem(a, img.data(), img.size());
        return a;
    }
    int32_t progBlock(uint32_t raw, uint32_t size, uint32_t start, uint32_t num, uint32_t callback = 0) {
        RunResult r = b->call("KesiNonOS_NandProgBlock", {raw, size, start, num, callback, kArgGiven});
        EXPECT_EQ(r.exit, Exit::Returned) << describe(r);
        return static_cast<int32_t>(b->returnValue());
    }
    // Page `page` of an image as it must reach the flash: its bytes, 0xFF past the image's end.
    static std::vector<uint8_t> imagePage(const std::vector<uint8_t>& img, size_t page) {
        std::vector<uint8_t> p(kMain, 0xFF);
        size_t off = page * kMain;
        if (off < img.size()) std::copy_n(img.begin() + off, std::min<size_t>(kMain, img.size() - off), p.begin());
        return p;
    }
    // The image page by page in `blocks`, each page programmed once; the pages after the
    // image's end left erased. An empty image still takes one page.
    void expectImageIn(const std::vector<uint8_t>& img, const std::vector<uint32_t>& blocks) {
        size_t pages = std::max<size_t>(1, (img.size() + kMain - 1) / kMain);
        ASSERT_EQ(blocks.size(), (pages + kPages - 1) / kPages) << "blocks the image takes";
        for (size_t i = 0; i < blocks.size(); i++) {
            for (uint32_t p = 0; p < kPages; p++) {
                size_t n = i * kPages + p;
                uint32_t row = blocks[i] * kPages + p;
                if (n < pages) {
                    EXPECT_EQ(chipMain(blocks[i], p), imagePage(img, n)) << "block " << blocks[i] << " page " << p;
                    EXPECT_EQ(b->flash().chip().programCount(row), 1u) << "block " << blocks[i] << " page " << p;
                } else {
                    EXPECT_EQ(b->flash().chip().programCount(row), 0u) << "block " << blocks[i] << " page " << p;
                }
            }
        }
    }
};

// Cases that differ only in the fault met in the range 30 to 34 and what it leaves behind.
struct WriterCase {
    const char* name;
    NandFaults faults;
    uint32_t size;                   // image bytes
    uint32_t start = 30;             // range start; five blocks
    std::vector<uint32_t> data;      // blocks holding the image, in order
    std::vector<uint32_t> erased;    // trailing blocks, erased
    std::vector<uint32_t> marked;    // markers 0x00 in pages 2 and 3
    int32_t markedStatus = LateBad;  // their status afterwards
    std::vector<std::string> lines;  // the console, exactly
    std::vector<int32_t> progress;
    std::vector<uint32_t> lateBefore = {};  // blocks marked late-developed bad before the call
    void (*shape)(std::vector<uint8_t>& img) = nullptr;  // changes the image's bytes
};

NandFaults factoryBad(std::vector<uint32_t> b) {
    NandFaults f;
    f.factoryBad = std::move(b);
    return f;
}
NandFaults failProgram(uint32_t block, uint32_t page) {
    NandFaults f;
    f.failProgram = {{block, page}};
    return f;
}
NandFaults lostProgram(uint32_t block, uint32_t page) {
    NandFaults f;
    f.lostProgram = {{block, page}};
    return f;
}
NandFaults flips(uint32_t block, uint32_t page, uint32_t bits) {
    NandFaults f;
    f.flips = {{block, page, 0, bits}};
    return f;
}
NandFaults failErase(std::vector<uint32_t> b) {
    NandFaults f;
    f.failErase = std::move(b);
    return f;
}
NandFaults dmaError(const char* option) {
    NandFaults f;
    EXPECT_TRUE(parseDmaError(option, f).ok()) << option;
    return f;
}

// 2 blocks, 5 pages and 8 bytes: the last page holds 8 image bytes. Progress step 2723.
constexpr uint32_t kSize = 2 * kBlockBytes + 5 * kMain + 8;
const std::vector<int32_t> kProgress = {48, 96, 100};

TEST_F(Writer, WritesVerifiedPagesAndMovesPastEveryKindOfBadBlock) {
    const std::vector<WriterCase> cases = {
        {"all blocks good", {}, kSize, 30, {30, 31, 32}, {33, 34}, {}, LateBad, {}, kProgress},
        {"an image at an odd address, its last page 9 bytes",
         {},
         kSize + 1,
         30,
         {30, 31, 32},
         {33, 34},
         {},
         LateBad,
         {},
         kProgress},
        {"an empty image: one page of 0xFF", {}, 0, 30, {30}, {31, 32, 33, 34}, {}, LateBad, {}, {100}},
        {"factory-bad block skipped",
         factoryBad({31}),
         kSize,
         30,
         {30, 32, 33},
         {34},
         {},
         LateBad,
         {"\r\ninitial bad block found. <block 31>"},
         kProgress},
        {"program failure",
         failProgram(31, 5),
         kSize,
         30,
         {30, 32, 33},
         {34},
         {31},
         LateBad,
         {"\r\nKesiNonOS_NandProgram failed (block 31)!", "\r\nprogram failed. <block 31, page 5>",
          "\r\nlate developed bad block found. <block 31>"},
         kProgress},
        {"read-back failure: 7 bits flipped",
         flips(31, 5, 7),
         kSize,
         30,
         {30, 32, 33},
         {34},
         {31},
         LateBad,
         {"\r\nKesiNonOS_NandRead ECC error", "\r\nread failed. <block 31, page 5>",
          "\r\nlate developed bad block found. <block 31>"},
         kProgress},
        {"compare failure: the page did not take",
         lostProgram(31, 5),
         kSize,
         30,
         {30, 32, 33},
         {34},
         {31},
         LateBad,
         {"\r\ncheck failed. <block 31, page 5>", "\r\nlate developed bad block found. <block 31>"},
         kProgress},
        {"compare failure past the page's first 512 bytes: they match, the rest does not take",
         lostProgram(31, 5),
         kSize,
         30,
         {30, 32, 33},
         {34},
         {31},
         LateBad,
         {"\r\ncheck failed. <block 31, page 5>", "\r\nlate developed bad block found. <block 31>"},
         kProgress,
         {},
         // Image page 69 (block 31's page 5) opens with 512 bytes of 0xFF, as the lost program leaves them.
         [](std::vector<uint8_t>& img) { std::fill_n(img.begin() + 69 * kMain, 512, 0xFF); }},
        {"program DMA error: the page layer does not mark, the writer does",
         dmaError("main-bus:31:5"),
         kSize,
         30,
         {30, 32, 33},
         {34},
         {31},
         LateBad,
         {"\r\nKesiNonOS_NandProgram DMA error", "\r\nprogram failed. <block 31, page 5>",
          "\r\nlate developed bad block found. <block 31>"},
         kProgress},
        {"erase failure",
         failErase({31}),
         kSize,
         30,
         {30, 32, 33},
         {34},
         {31},
         LateBad,
         {"\r\nerase failed. <block 31>", "\r\nTry next block..."},
         kProgress},
        {"a failure in block 0, which the table keeps good",
         lostProgram(0, 5),
         kSize,
         0,
         {1, 2, 3},
         {4},
         {0},
         Good,
         {"\r\ncheck failed. <block 0, page 5>", "\r\nmark bad block failed. <block 0>...",
          "\r\nother bad block found. <block 0>"},
         kProgress},
        {"a late-bad block is erased and used",
         {},
         kSize,
         30,
         {30, 31, 32},
         {33, 34},
         {},
         LateBad,
         {},
         kProgress,
         {31}},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults = c.faults;
        startInitialised(config);
        for (uint32_t blk : c.lateBefore) ASSERT_EQ(call("NandMarkBlock", {blk}), 0);
        mark();
        std::vector<uint8_t> img = image(c.size, c.size);
        if (c.shape) c.shape(img);

        EXPECT_EQ(progBlock(placeAtDramEnd(img), c.size, c.start, 5, progressCallback()), 0);

        expectImageIn(img, c.data);
        for (uint32_t blk : c.erased) EXPECT_TRUE(blockErased(blk)) << "trailing block " << blk;
        for (uint32_t blk : c.marked) {
            EXPECT_EQ(marker(blk, 2), 0x00) << "block " << blk;
            EXPECT_EQ(marker(blk, 3), 0x00) << "block " << blk;
            EXPECT_EQ(status(blk), c.markedStatus) << "block " << blk;
        }
        for (uint32_t blk : c.faults.factoryBad) {
            EXPECT_EQ(marker(blk, 0), 0x00) << "factory-bad block " << blk << " untouched";
            EXPECT_EQ(status(blk), FactoryBad);
        }
        for (uint32_t blk : c.lateBefore) EXPECT_EQ(status(blk), Good) << "erased and good again";
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(percentages(), c.progress);
        for (const Progress& p : progress) EXPECT_EQ(p.arg, 0u) << "the callback's argument is null";
        progress.clear();
    }
}

// The system software image of this build: 5,271,360 bytes into partition 4 (blocks 21 to
// 276). Step 52,713; one report per completed block, 100 at the end.
TEST_F(Writer, ReportsProgressOncePerCompletedBlock) {
    startInitialised();
    const uint32_t size = 5271360;
    const std::vector<uint8_t> img = image(size, 4);

    EXPECT_EQ(progBlock(placeAtDramEnd(img), size, 21, 256, progressCallback()), 0);

    std::vector<int32_t> expected;
    for (uint32_t k = 1; k * kBlockBytes < size; k++) expected.push_back(static_cast<int32_t>(k * kBlockBytes / 52713));
    expected.push_back(100);
    EXPECT_EQ(percentages(), expected);
    ASSERT_GE(expected.size(), 6u);
    EXPECT_EQ(std::vector<int32_t>(expected.begin(), expected.begin() + 5), (std::vector<int32_t>{2, 4, 7, 9, 12}));
    std::vector<uint32_t> blocks;
    for (uint32_t blk = 21; blk < 21 + 41; blk++) blocks.push_back(blk);
    expectImageIn(img, blocks);
    for (uint32_t blk = 62; blk < 277; blk++) EXPECT_TRUE(blockErased(blk)) << "trailing block " << blk;
    EXPECT_TRUE(lines().empty());
}

TEST_F(Writer, EmptyOrWrappingRangeReturnsAtOnceUntouched) {
    startInitialised();
    const std::vector<uint8_t> img = image(kSize, 1);
    const uint32_t raw = placeAtDramEnd(img);
    const uint32_t callback = progressCallback();
    struct Case {
        const char* name;
        uint32_t start, num;
    } cases[] = {
        {"no blocks", 30, 0},
        {"a range that wraps past 2^32", 0xFFFFFFF0u, 0x20},
        {"a count that ends below the start", 5, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NandCounters before = b->flash().counters();
        EXPECT_EQ(progBlock(raw, kSize, c.start, c.num, callback), -1);
        const NandCounters after = b->flash().counters();
        EXPECT_EQ(after.erases + after.programs + after.reads, before.erases + before.programs + before.reads);
        EXPECT_TRUE(lines().empty());
        EXPECT_TRUE(progress.empty());
    }
}

// The result is the outcome of the range's last block together with the image's completion.
TEST_F(Writer, ResultFollowsTheRangesLastBlock) {
    struct Case {
        const char* name;
        NandFaults faults;
        uint32_t size, num;  // range from block 30
        int32_t result;
        std::vector<int32_t> progress;
    };
    const std::vector<Case> cases = {
        {"image complete, the last block erases", {}, kBlockBytes, 3, 0, {100}},
        {"image complete, the last block's erase fails", failErase({32}), kBlockBytes, 3, -1, {100}},
        {"image complete, an earlier trailing block's erase fails", failErase({31}), kBlockBytes, 3, 0, {100}},
        {"image exactly two blocks: the second reports 100", {}, 2 * kBlockBytes, 3, 0, {50, 100}},
        {"image longer than the range", {}, 2 * kBlockBytes + 5000, 2, -1, {49, 98}},
        {"every block factory bad", factoryBad({30, 31, 32}), kBlockBytes, 3, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults = c.faults;
        startInitialised(config);
        const std::vector<uint8_t> img = image(c.size, 2);
        EXPECT_EQ(progBlock(placeAtDramEnd(img), c.size, 30, c.num, progressCallback()), c.result);
        EXPECT_EQ(percentages(), c.progress);
        progress.clear();
    }
}

// A block the image skips must read as bad to a later reader, by its markers or by a table
// copy on flash. When neither holds it (a late-bad block refuses programs, so its markers do not
// reach it; a factory-bad block's failed erase wiped its markers; and no table copy finds a
// block: the top 64 blocks are factory bad), the image laid around it is not the image a reader
// finds, and the write fails.
TEST_F(Writer, ASkippedBlockThatTheFlashDoesNotRecordFailsTheWrite) {
    struct Case {
        const char* name;
        bool factoryBad;  // else late bad: every page of block 31, markers included, refuses programs
        bool tableStorable;
        int32_t result;
        uint32_t code = 0;  // block 31's code in the main copy (complemented), when one is stored
    };
    for (const Case& c :
         std::vector<Case>{{"late bad, a table copy records it", false, true, 0, 2},
                           {"late bad, neither markers nor a table copy record it", false, false, -1},
                           {"factory bad with wiped markers, a table copy records it", true, true, 0, 0},
                           {"factory bad with wiped markers, no table copy records it", true, false, -1}}) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        if (c.factoryBad) {
            config.nandFaults.factoryBad = {31};
            config.nandFaults.failEraseResidue = {{31, 0}};  // the erase fails, yet wipes every cell
        } else {
            config.nandFaults.failProgram = {{31, std::nullopt}};
        }
        if (!c.tableStorable) {
            for (uint32_t blk = 1984; blk < 2048; blk++) config.nandFaults.factoryBad.push_back(blk);
        }
        startInitialised(config);
        if (c.factoryBad) {
            ASSERT_LT(call("KesiNonOS_NandErase", {31}), 0);
            ASSERT_EQ(status(31), FactoryBad) << "a failed erase leaves the table's entry";
            ASSERT_EQ(marker(31, 0), 0xFF);
            ASSERT_EQ(marker(31, 1), 0xFF);
            mark();
        }
        const std::vector<uint8_t> img = image(2 * kBlockBytes, 3);
        EXPECT_EQ(progBlock(placeAtDramEnd(img), static_cast<uint32_t>(img.size()), 30, 4), c.result);
        expectImageIn(img, {30, 32});
        EXPECT_EQ(marker(31, 2), 0xFF) << "no marker on flash";
        const auto l = lines();
        const bool told = std::find(l.begin(), l.end(), "\r\nbad block not recorded on flash. <block 31>") != l.end();
        EXPECT_EQ(told, !c.tableStorable);
        if (c.tableStorable) {
            EXPECT_EQ(codeOnFlash(2047, 31), c.code) << "the main copy holds block 31 bad";
        }
    }
}

}  // namespace
