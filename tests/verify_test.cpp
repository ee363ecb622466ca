// The host's read-back of a run (board/Verify): flash states built here as a correct run
// leaves them, one fault each, and what the verifier makes of them.
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "FwImage.h"
#include "FwTest.h"
#include "InputFile.h"
#include "PageEcc.h"
#include "Verify.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

// A small chip: 96 blocks of 8 pages of 2048 + 64 bytes, 16 KiB per block.
constexpr uint32_t kBlocks = 96;
constexpr uint32_t kPages = 8;
constexpr uint32_t kMain = 2048;
// 16384 bytes. The sizes below are given in this unit so that the block numbers can be worked out
// by hand.
constexpr uint32_t kBlock = kPages * kMain;

// Serves as the names in the verifier's input and as those in the meta record that the writer lays
// down. The longest has 25 characters and must fit the 32 bytes of a record's name field.
const char* const kNames[15] = {"Bootstrap",
                                "Partition Table",
                                "Bootloader",
                                "SD Firmware Update Code",
                                "System Software",
                                "DSP uCode",
                                "System ROM Data",
                                "Linux Kernel",
                                "Linux Root FS",
                                "Linux Hibernation Image",
                                "Storage1",
                                "Storage2",
                                "Index for Video Recording",
                                "User Settings",
                                "Calibration Data"};

// Partitions of this chip: 0 block 0; 1 blocks 1-2; 2 blocks 3-4; 3 block 5; 4 blocks 6-10;
// 5 blocks 11-12; 6 blocks 13-14; 7 blocks 15-18 (device tree in 18); 8 blocks 19-21; 9 blocks
// 22-23.
constexpr int32_t kSizes[15] = {2048,       2 * kBlock, 2 * kBlock, kBlock,     5 * kBlock,
                                2 * kBlock, 2 * kBlock, 4 * kBlock, 3 * kBlock, 2 * kBlock,
                                0,          0,          2 * kBlock, kBlock,     kBlock};

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
// machine. Distinct seeds keep the images apart: a page written to the wrong partition does not
// match by chance.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// A flattened device tree header: magic 0xD00DFEED and version 17, big-endian, then filler.
std::vector<uint8_t> deviceTreeBody(size_t n) {
    // `n` must be at least 24, since the version word goes to bytes 20 to 23 without a length
    // check.
    std::vector<uint8_t> v = randomBytes(n, 99);
    const uint8_t magic[4] = {0xD0, 0x0D, 0xFE, 0xED}, version[4] = {0, 0, 0, 17};
    std::memcpy(v.data(), magic, 4);
    std::memcpy(v.data() + 20, version, 4);
    return v;
}

// Packs a body into a full stretch with header fields that vary by image, so a header copied into
// the wrong table entry is noticed. For the device tree, partition -1 wraps in unsigned arithmetic
// and gives the address 0xA0000000.
CarriedImage carried(const char* code, int partition, const std::vector<uint8_t>& body) {
    kesi::tools::ImageFields f;
    f.verNum = 0x01010000;
    f.verDate = 0x005342F9;
    f.memAddr = 0xA0001000 + static_cast<uint32_t>(partition) * 0x1000;
    f.flag = static_cast<uint32_t>(body.size()) << 4;
    return {code, partition, kesi::tools::packImage(body, f)};
}

// The input for a correct run on the small chip. The body lengths sit on the edges of pages and
// blocks: exactly one page, exactly one or two blocks, or a few bytes beyond. With 49252 bytes the
// system software takes three full blocks and one page of a fourth, which leaves one spare block
// for a bad-block case.
VerifyInput smallInput() {
    VerifyInput in;
    for (int id = 0; id < 15; id++) {
        in.partitionSizes[id] = kSizes[id];
        in.partitionNames[id] = kNames[id];
    }
    in.loadRegions = {0xA0001000, 0x470638, 0xA0497000, 0x70B34, 0xA0471640, 0,
                      0xA0507B40, 0,        0xA038CCB0, 0x48,    0xA0472000, 0x24A78};
    in.images = {
        carried("bst", 0, randomBytes(2048, 1)),              // exactly one page
        carried("bld", 2, randomBytes(kBlock + 5000, 2)),     // a partial last page in the second block
        carried("sys", 4, randomBytes(3 * kBlock + 100, 3)),  // four of five blocks
        carried("rom", 6, randomBytes(7000, 4)),
        carried("dsp", 5, randomBytes(kBlock, 5)),          // exactly one block
        carried("lnx", 7, randomBytes(2 * kBlock + 5, 6)),  // three blocks, the fourth holds the device tree
        carried("dtb", -1, deviceTreeBody(3000)),
        carried("rfs", 8, randomBytes(2 * kBlock, 7)),
    };
    return in;
}

// Changes the block counts alone; page and spare size stay those of the default geometry, and
// kMain has to agree with them.
NandConfig smallChip() {
    NandConfig c;
    c.geometry.blocks = kBlocks;
    c.geometry.pagesPerBlock = kPages;
    return c;
}

// Stores a word low byte first: 0x8732DFE6 becomes E6 DF 32 87. There is no bounds check, so `at`
// + 4 must not pass the end of the vector.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t w) {
    for (int i = 0; i < 4; i++) v[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

// Leaves the flash as a correct run does: each image page by page in the good blocks of its
// partition, its last page padded with 0xFF; the device tree in the kernel's last block; the
// partition table and the meta record in the first good block of partition 1. Every page goes
// with its ECC parity. The knobs let a case write something else.
struct RunWriter {
    // Both arguments are kept as references and must outlive the writer. Whoever changes the input
    // before write() changes what is written.
    RunWriter(NandChip& c, const VerifyInput& i) : chip(c), in(i) {}

    NandChip& chip;
    const VerifyInput& in;
    // Has to be the strength that the verifier checks with, 6 bits; a page encoded otherwise is no
    // codeword to it.
    PageEcc ecc{chip.geometry(), 6};
    // Separate from the marks on the chip on purpose. A block here without a mark gives a good
    // block wrongly skipped; a mark without an entry here gives a bad block wrongly used. A
    // correct run needs both.
    std::set<uint32_t> bad;  // blocks the writer passes over, as the firmware's table has them
    bool writeDeviceTree = true;
    // Called after the parity is in place, so what it changes is not covered by a fresh parity. It
    // sees the table and meta pages too and therefore has to test the block and page numbers.
    std::function<void(uint32_t block, uint32_t page, std::vector<uint8_t>& bytes)> tamperPage;
    // Runs after the meta CRC has been stored, so a change to `meta` here breaks the CRC. Use the
    // next one to change a meta word and keep the CRC right.
    std::function<void(std::vector<uint8_t>& table, std::vector<uint8_t>& meta)> tamperRecords;
    std::function<void(std::vector<uint8_t>& meta)> tamperMetaBeforeCrc;

    // Programs a whole page in one go: `n` data bytes, the rest of the main area 0xFF, then the
    // spare area with its parity. Padding comes before encoding, so the parity covers the padded
    // page.
    void program(uint32_t block, uint32_t page, const uint8_t* main, size_t n) {
        std::vector<uint8_t> bytes(chip.geometry().pageBytes(), 0xFF);
        std::memcpy(bytes.data(), main, n);
        ecc.encode(bytes);
        if (tamperPage) tamperPage(block, page, bytes);
        // A failed assertion leaves just this function. The case is marked as failed, but the
        // writer goes on with the next page.
        ASSERT_TRUE(chip.program(chip.geometry().row(block, page), 0, bytes));
    }

    void writeBlocks(const std::vector<uint8_t>& data, uint32_t start, uint32_t count) {
        const NandGeometry& g = chip.geometry();
        size_t off = 0;
        // The lower bound of 1 makes empty data still take one page, all 0xFF with parity. `off`
        // moves on only when a page is programmed, so a skipped block uses up no data. If the good
        // blocks run out, the rest is dropped without a word, which the case of an image that does
        // not fit relies on.
        for (uint32_t b = start; b < start + count && off < std::max<size_t>(data.size(), 1); b++) {
            if (bad.count(b)) continue;
            for (uint32_t p = 0; p < g.pagesPerBlock && off < std::max<size_t>(data.size(), 1); p++, off += g.mainBytes)
                program(b, p, data.data() + off, std::min<size_t>(g.mainBytes, data.size() - off));
        }
    }

    // Cuts the body out of a stretch, leaving off the header and the zero fill, neither of which
    // goes to the partition. The length is word 3 of the header, copied in host byte order, so
    // this expects a little-endian host.
    static std::vector<uint8_t> body(const CarriedImage& i) {
        uint32_t len;
        std::memcpy(&len, &i.stretch[12], 4);
        return {i.stretch.begin() + 256, i.stretch.begin() + 256 + len};
    }

    // Call once on an otherwise blank chip, after the marks and knobs are set. Images go first and
    // fill in their table entries on the way; then the meta record is built, its CRC is stored,
    // and table and meta are programmed last.
    void write() {
        const NandGeometry& g = chip.geometry();
        const auto layout = firmwareLayout(in.partitionSizes, g.mainBytes * g.pagesPerBlock);
        uint32_t fwEnd = 0;
        // The firmware partitions lie back to back, so the sum of their counts is the first block
        // after them: 24 on the small chip.
        for (const BlockRange& r : layout) fwEnd += r.count;
        std::vector<uint8_t> table(4096, 0), meta(2048, 0);
        // All ten entries get their magic, carried or not. An entry is 28 bytes: six header words
        // and then the magic at byte 24.
        for (int id = 0; id < 10; id++) put32(table, 28 * id + 24, 0x8732DFE6);
        put32(table, 1524, 0x8732DFE6);
        for (const CarriedImage& i : in.images) {
            // The device tree has no partition of its own; it is written together with the kernel
            // below.
            if (i.partition < 0) continue;
            // A copy, since the kernel branch shortens it. The meta record further down reads
            // `layout` again and must show the kernel's partition with its full four blocks.
            BlockRange r = layout[i.partition];
            if (i.partition == 7) {
                // The result is used without comparing it to end(), so an input with a kernel must
                // also carry a device tree.
                const CarriedImage& dtb = *std::find_if(in.images.begin(), in.images.end(),
                                                        [](const CarriedImage& c) { return c.code == "dtb"; });
                // Block 18 on the small chip. With a range of one block, a bad last block means
                // that no device tree is written at all; it does not move to another block.
                if (writeDeviceTree) writeBlocks(body(dtb), r.start + r.count - 1, 1);
                r.count--;
            }
            writeBlocks(body(i), r.start, r.count);
            // The first six words of the packed header, 24 bytes, stop just short of the magic set
            // above.
            std::memcpy(&table[28 * i.partition], i.stretch.data(), 24);
        }
        for (int id = 0; id < 15; id++) {
            // The media partitions follow the firmware ones at two blocks apiece, except that 11
            // is empty. With `fwEnd` at 24, partition 12 gets blocks 28 and 29.
            const BlockRange r = id < 10 ? layout[id] : BlockRange{fwEnd + 2 * (id - 10u), id == 11 ? 0u : 2u};
            put32(meta, 40 * id, r.start);
            put32(meta, 40 * id + 4, r.count);
            // Copied without a terminator, which is fine because the record starts out as zeros.
            // An entry is 40 bytes: start, count and 32 bytes of name.
            std::memcpy(&meta[40 * id + 8], kNames[id], std::strlen(kNames[id]));
        }
        // Directly behind the fifteen entries, as 15 times 40 is 600.
        put32(meta, 600, 0x33219FBD);
        // Where the twelve load-region words go, counted from byte 792; they are not stored in the
        // order of the input. Word 8, for example, lands at 792 + 96, which is byte 888.
        const size_t regionAt[12] = {0, 48, 24, 72, 20, 68, 44, 92, 96, 100, 104, 108};
        for (int i = 0; i < 12; i++) put32(meta, 792 + regionAt[i], in.loadRegions[i]);
        if (tamperMetaBeforeCrc) tamperMetaBeforeCrc(meta);
        // The summed range includes the CRC field itself, which is still zero at this moment. A
        // reader gets the same value only if it counts those four bytes as zero.
        put32(meta, 904, kesi::tools::crc32(meta.data(), 948));
        if (tamperRecords) tamperRecords(table, meta);
        // Starts at the table's partition and steps over the writer's bad blocks, as the images
        // do.
        uint32_t tableBlock = layout[1].start;
        while (bad.count(tableBlock)) tableBlock++;
        // The table fills pages 0 and 1 and the meta record page 2 of the same block. They go
        // through program(), so they get parity and pass the page knob as well.
        for (uint32_t p = 0; p < 2; p++) program(tableBlock, p, table.data() + p * g.mainBytes, g.mainBytes);
        program(tableBlock, 2, meta.data(), g.mainBytes);
    }
};

// A late-bad mark as the firmware's marking leaves it: 0x00 in spare byte 0 of pages 2 and 3.
void markLate(NandChip& chip, uint32_t block) {
    std::vector<uint8_t> spare(chip.geometry().spareBytes, 0xFF);
    spare[0] = 0;
    // Programming can clear bits but not set them, so the 0xFF bytes leave the rest of the spare
    // area alone. Pages 2 and 3 keep the mark apart from a factory marker, which the cases below
    // place in page 0 or 1.
    for (uint32_t p = 2; p < 4; p++) chip.program(chip.geometry().row(block, p), kMain, spare);
}

// A bad-block table copy in page 0 of `block`: "Bbt2" (main) or "3tbB" (mirror) in spare
// bytes 1-4; main byte b/4 holds block b in bits 2(b%4)+1..2(b%4), 11 good, 00 factory bad,
// 10 late bad.
void writeBbt(NandChip& chip, uint32_t block, const char* pattern,
              const std::vector<std::pair<uint32_t, bool>>& badBlocks) {
    std::vector<uint8_t> page(chip.geometry().pageBytes(), 0xFF);
    // Starting from 11, a late-bad block loses its low bit and a factory-bad one loses both. Block
    // 9 late bad clears bit 2 of byte 2, giving 0xFB; block 11 factory bad clears bits 6 and 7 of
    // the same byte, giving 0x3F.
    for (auto [b, factory] : badBlocks) page[b / 4] &= static_cast<uint8_t>(~((factory ? 3u : 1u) << (2 * (b % 4))));
    // Spare byte 0 stays 0xFF, so the block that holds the table does not itself look marked bad.
    std::memcpy(&page[kMain + 1], pattern, 4);
    PageEcc(chip.geometry(), 6).encode(page);
    chip.program(chip.geometry().row(block, 0), 0, page);
}

ResultRecord successRecord(const VerifyInput& in) {
    ResultRecord r;
    r.address = 0x042B0000;
    r.magic = ResultRecord::kMagic;
    for (const CarriedImage& i : in.images)
        if (i.partition >= 0) r.flag[i.partition] = static_cast<uint32_t>(i.stretch.size()) % (1u << 24);
    return r;
}

// One chip with its input, writer and record. A case marks or tampers, calls writer.write() and
// then verify(). Without arguments it is the small chip with the small set.
struct Flash {
    explicit Flash(NandConfig config = smallChip(), VerifyInput input = smallInput())
        : chip(config), in(std::move(input)) {
        // The chip's write protection is released at once, since the cases program pages straight
        // through the chip with no board around it.
        chip.connectWriteProtectPin([] { return true; });
        chip.setWriteProtectReleased(true);
    }
    NandChip chip;
    VerifyInput in;
    // Declared after `chip` and `in` because it holds references to them, and members are built in
    // this order. The references stay with this object's members, so a Flash should not be copied.
    RunWriter writer{chip, in};
    ResultRecord record = successRecord(in);
    // Marks the chip and tells the writer, which keeps the two in step. A case that wants them to
    // disagree sets one of them directly.
    void factoryBad(uint32_t block) {
        chip.markFactoryBad(block);
        writer.bad.insert(block);
    }
    FlashVerify verify() { return verifyFlash(chip, in, record); }
};

// Gives for example "0,2,4", in the order of the result, or an empty string when all verify. The
// tests compare this one string, so a partition failing without cause is noticed as well as one
// that passes wrongly.
std::string failingIds(const FlashVerify& v) {
    std::string s;
    for (const PartitionVerify& p : v.partitions)
        if (!p.verified) s += (s.empty() ? "" : ",") + std::to_string(p.id);
    return s;
}

std::string allProblems(const FlashVerify& v) {
    std::string s;
    for (const PartitionVerify& p : v.partitions)
        for (const std::string& q : p.problems) s += std::to_string(p.id) + ": " + q + "\n";
    return s;
}

}  // namespace

// States a correct run leaves, bad blocks of every kind included, verify.
TEST(FlashVerify, CorrectStatesVerify) {
    struct Case {
        const char* name;
        std::function<void(Flash&)> before;  // marks on the fresh chip, and what the writer skips
        // The bad blocks that the verifier must report having met in system software, root file
        // system and DSP code. They must be met without being counted as a problem.
        std::vector<uint32_t> badMet4, badMet8, badMet5;
    } cases[] = {
        {"no bad block", [](Flash&) {}, {}, {}, {}},
        {"factory marker in page 0 of a system software block", [](Flash& f) { f.factoryBad(7); }, {7}, {}, {}},
        {"factory marker in page 1 only",
         [](Flash& f) {
             // Spare byte 0 of page 1, with page 0 left clean, so a reader that looks at page 0
             // alone would take the block as good.
             f.chip.program(f.chip.geometry().row(8, 1), kMain, std::vector<uint8_t>{0x00});
             f.writer.bad.insert(8);
         },
         {8},
         {},
         {}},
        {"late marker on a block that failed half-way, holding a partial write",
         [](Flash& f) {
             // The leftover data has no parity and matches no image. It must be passed over
             // because of the mark and not judged as content.
             f.chip.program(f.chip.geometry().row(20, 0), 0, randomBytes(kMain, 42));
             markLate(f.chip, 20);
             f.writer.bad.insert(20);
         },
         {},
         {20},
         {}},
        {"main bad-block table copy marks a block late bad",
         [](Flash& f) {
             // The block itself has no marker; the table in the chip's last block is the sole sign
             // that 9 is bad.
             writeBbt(f.chip, kBlocks - 1, "Bbt2", {{9, false}});
             f.writer.bad.insert(9);
         },
         {9},
         {},
         {}},
        {"only the mirror copy, a factory-bad block",
         [](Flash& f) {
             writeBbt(f.chip, kBlocks - 2, "3tbB", {{11, true}});
             f.writer.bad.insert(11);
         },
         {},
         {},
         {11}},
        {"the main copy wins over a mirror that differs",
         [](Flash& f) {
             // The main copy lists no bad block while the mirror calls 7 bad. The writer uses 7,
             // so the state verifies only if the main copy is believed.
             writeBbt(f.chip, kBlocks - 1, "Bbt2", {});
             writeBbt(f.chip, kBlocks - 2, "3tbB", {{7, true}});
         },
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flash f;
        // Before write(), because the marks and the writer's list decide where the images go.
        c.before(f);
        f.writer.write();
        const FlashVerify v = f.verify();
        EXPECT_EQ(failingIds(v), "") << allProblems(v);
        EXPECT_TRUE(v.ok());
        EXPECT_EQ(v.tableBlock, std::optional<uint32_t>(1u));
        ASSERT_EQ(v.partitions.size(), 7u) << "ids 0, 2, 4, 5, 6, 7, 8";
        auto met = [&](int id) {
            std::vector<uint32_t> b;
            for (const BadBlock& x : v.partition(id)->badBlocks) b.push_back(x.block);
            return b;
        };
        EXPECT_EQ(met(4), c.badMet4);
        EXPECT_EQ(met(8), c.badMet8);
        EXPECT_EQ(met(5), c.badMet5);
        // Bad blocks do not count as used. With block 7 bad the image takes 6, 8, 9 and 10, still
        // four.
        EXPECT_EQ(v.partition(4)->blocksUsed, 4u);
        EXPECT_EQ(v.partition(7)->range, (BlockRange{15, 3})) << "the kernel without its device-tree block";
        EXPECT_EQ(v.partition(7)->blocksUsed, 3u);
        EXPECT_EQ(v.partition(0)->reported, std::optional<unsigned>(0u));
    }
}

// One fault each: the partitions it touches do not verify, with a reason that says where.
TEST(FlashVerify, EachFaultIsFoundWithItsReason) {
    // Makes a page knob that flips bit 4 of one byte. The inner function copies its three numbers,
    // as the knob is called long after flipByte has returned.
    auto flipByte = [](uint32_t block, uint32_t page, size_t byte) {
        return [=](uint32_t b, uint32_t p, std::vector<uint8_t>& bytes) {
            if (b == block && p == page) bytes[byte] ^= 0x10;
        };
    };
    struct Case {
        const char* name;
        // Runs before the images are written: marks, tables and the writer's knobs. Either step
        // may be left null.
        std::function<void(Flash&)> before;
        // Runs on the finished flash or its record, for stray data in pages that should be blank
        // and for a false length.
        std::function<void(Flash&)> after;
        // The extent matters as much as the fault. A bad page or table entry costs one partition,
        // whereas a fault in the meta record or the parameter-block magic costs all seven, since
        // it concerns them all.
        const char* failing;  // partition ids that do not verify
        const char* reason;   // in the first problem of the first of them
    } cases[] = {
        {"a flipped byte in a body page", [&](Flash& f) { f.writer.tamperPage = flipByte(7, 3, 100); }, nullptr, "4",
         "block 7 page 3 byte 100 reads"},
        {"a last page not padded with 0xFF",
         [](Flash& f) {
             // The bootloader's body ends at byte 5000 of its second block's page 2.
             f.writer.tamperPage = [](uint32_t b, uint32_t p, std::vector<uint8_t>& bytes) {
                 // Clears bytes 904 to 2047 of the page, as 5000 less two pages is 904. The image
                 // data before them stays right, so the padding alone is at fault.
                 if (b == 4 && p == 2) std::fill(bytes.begin() + 5000 - 2 * kMain, bytes.begin() + kMain, 0x00);
             };
         },
         nullptr, "2", "padded with 0xFF"},
        {"a later block not erased", nullptr,
         [](Flash& f) { f.chip.program(f.chip.geometry().row(10, 5), 0, std::vector<uint8_t>{0x5A}); }, "4",
         "block 10 page 5 is not erased: main byte 0 reads 0x5A"},
        {"a page after the last one in the last block used not erased", nullptr,
         [](Flash& f) { f.chip.program(f.chip.geometry().row(9, 7), 2100, std::vector<uint8_t>{0x00}); }, "4",
         "block 9 page 7 is not erased: spare byte 52"},
        {"a good block skipped as if it were bad", [](Flash& f) { f.writer.bad.insert(7); }, nullptr, "4",
         "block 7 page 0 is erased; it should hold image page 8"},
        {"a bad block not skipped",
         [](Flash& f) {
             // The writer fills blocks 6 to 9, while the verifier passes over 7 and expects image
             // page 8 at the start of block 8. It finds image page 16 there.
             f.chip.markFactoryBad(7);  // the writer does not know
         },
         nullptr, "4", "block 8 page 0 byte "},
        {"a block the main bad-block table calls bad not skipped",
         [](Flash& f) {
             // The writer uses 19 and 20, but the verifier counts 20 as the first good block and
             // finds image page 8 where page 0 belongs.
             writeBbt(f.chip, kBlocks - 1, "Bbt2", {{19, false}});
         },
         nullptr, "8", "block 20 page 0 byte "},
        {"a wrong partition table word",
         [](Flash& f) { f.writer.tamperRecords = [](auto& table, auto&) { table[28 * 5 + 12] ^= 1; }; }, nullptr, "5",
         "partition table entry 5: word 3 (ImgLen) reads"},
        {"a wrong entry magic",
         [](Flash& f) { f.writer.tamperRecords = [](auto& table, auto&) { put32(table, 28 * 8 + 24, 0); }; }, nullptr,
         "8", "partition table entry 8: magic reads 0x00000000, expected 0x8732DFE6"},
        {"a wrong parameter-block magic",
         [](Flash& f) { f.writer.tamperRecords = [](auto& table, auto&) { put32(table, 1524, 0); }; }, nullptr,
         "0,2,4,5,6,7,8", "parameter-block magic at byte 1524 reads 0x00000000"},
        {"a meta CRC that does not check",
         [](Flash& f) { f.writer.tamperRecords = [](auto&, auto& meta) { meta[700] ^= 0x80; }; }, nullptr,
         "0,2,4,5,6,7,8", "meta record: the CRC-32 of bytes 0-947 is"},
        {"a wrong meta layout word, its CRC right",
         [](Flash& f) { f.writer.tamperMetaBeforeCrc = [](auto& meta) { put32(meta, 40 * 4, 7); }; }, nullptr,
         "0,2,4,5,6,7,8", "meta record: partition 4 starts at block 7 with 5 blocks; the size table gives 6 with 5"},
        {"a wrong meta magic, its CRC right",
         [](Flash& f) { f.writer.tamperMetaBeforeCrc = [](auto& meta) { put32(meta, 600, 0x33219FBC); }; }, nullptr,
         "0,2,4,5,6,7,8", "meta record: magic at byte 600 reads 0x33219FBC"},
        {"a wrong load-region word, its CRC right",
         [](Flash& f) { f.writer.tamperMetaBeforeCrc = [](auto& meta) { put32(meta, 792 + 96, 0); }; }, nullptr,
         "0,2,4,5,6,7,8", "(LinkerStubBase)"},
        {"a media partition over the firmware partitions",
         [](Flash& f) { f.writer.tamperMetaBeforeCrc = [](auto& meta) { put32(meta, 40 * 12, 20); }; }, nullptr,
         "0,2,4,5,6,7,8", "media partition 12 at blocks 20-21 lies outside blocks 24-95"},
        {"a device tree missing from the kernel's last block", [](Flash& f) { f.writer.writeDeviceTree = false; },
         nullptr, "7", "device tree in the partition's last block: block 18 page 0 is erased"},
        {"the kernel's last block bad: no device tree", [](Flash& f) { f.factoryBad(18); }, nullptr, "7",
         "device tree: the partition's last block 18 is bad (factory marker)"},
        {"a page programmed without ECC",
         [](Flash& f) {
             f.writer.tamperPage = [](uint32_t b, uint32_t p, std::vector<uint8_t>& bytes) {
                 // Wipes the spare area with its parity and leaves the main bytes correct, so
                 // comparing data alone would not notice anything.
                 if (b == 13 && p == 1) std::fill(bytes.begin() + kMain, bytes.end(), 0xFF);
             };
         },
         nullptr, "6", "block 13 page 1 sector 0: not a codeword of the 6-bit BCH code"},
        {"an image that does not fit the good blocks",
         [](Flash& f) {
             // Blocks 6, 9 and 10 remain, with room for 49152 bytes. The last 100 bytes of the
             // image are not written anywhere.
             f.factoryBad(7);
             f.factoryBad(8);
         },
         nullptr, "4", "the image of 49252 bytes needs 4 good blocks; blocks 6-10 have 3"},
        {"a record length that differs from the carried image", nullptr, [](Flash& f) { f.record.flag[2] += 1; }, "2",
         "the result record gives a length of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flash f;
        // Calling an empty std::function throws, hence the test here and before `after`.
        if (c.before) c.before(f);
        f.writer.write();
        if (c.after) c.after(f);
        const FlashVerify v = f.verify();
        EXPECT_EQ(failingIds(v), c.failing) << allProblems(v);
        EXPECT_FALSE(v.ok());
        // The part before the first comma. With a single id there is no comma, find gives npos and
        // substr takes the whole string.
        const std::string first = std::string(c.failing).substr(0, std::string(c.failing).find(','));
        const PartitionVerify* p = v.partition(std::stoi(first));
        ASSERT_NE(p, nullptr);
        ASSERT_FALSE(p->problems.empty());
        // The first problem is the one that has to name the fault and its place; any further ones
        // are not looked at.
        EXPECT_NE(p->problems.front().find(c.reason), std::string::npos) << p->problems.front();
    }
}

// The read-back's verdict counts only partitions reported programmed: one reported failed that
// does not verify leaves it good (the run's status fails by the record itself); without a
// record nothing is reported.
TEST(FlashVerify, OnlyPartitionsReportedProgrammedDecide) {
    Flash f;
    // No mark on the chip goes with it, so the verifier expects data in block 7 and finds it
    // erased.
    f.writer.bad.insert(7);  // system software written wrongly
    f.writer.write();
    // Sets the status in the top byte to 1, a reported failure, and leaves the length in the low
    // bits unchanged.
    f.record.flag[4] |= 1u << 24;
    FlashVerify v = f.verify();
    EXPECT_FALSE(v.partition(4)->verified);
    EXPECT_EQ(v.partition(4)->reported, std::optional<unsigned>(1u));
    // Partition 4 is unverified, yet it does not count because the record already reports it as
    // failed.
    EXPECT_TRUE(v.ok());
    EXPECT_TRUE(v.failures().empty());

    // With the wrong magic the record does not count as one, so the status set above is no longer
    // read either.
    f.record.magic = 0;
    v = f.verify();
    EXPECT_EQ(v.partition(4)->reported, std::nullopt);
    EXPECT_TRUE(v.ok());
}

// The layout the verifier computes for the built-in chip from the image's own size table.
TEST(FlashVerify, LayoutInputsAndImagesComeFromTheElf) {
    Board b(fwElf());
    const VerifyInput in = verifyInputFromElf(b.elf());
    const auto layout = firmwareLayout(in.partitionSizes, 131072);
    const BlockRange expected[10] = {{0, 1},    {1, 2},     {3, 2},    {5, 16},    {21, 256},
                                     {277, 56}, {333, 208}, {541, 80}, {621, 472}, {1093, 240}};
    for (int id = 0; id < 10; id++) EXPECT_EQ(layout[id], expected[id]) << "partition " << id;
    EXPECT_EQ(in.partitionNames[12], "Index for Video Recording");
    EXPECT_EQ(in.eccBits, 6);
    EXPECT_EQ(in.loadRegions[0], 0xA0001000u);
    EXPECT_EQ(in.loadRegions[11], 0x00024A78u);
    std::vector<std::string> codes;
    for (const CarriedImage& i : in.images) {
        codes.push_back(i.code);
        EXPECT_TRUE(i.stretch == kesi::hostio::readFile(imageDir() + "/" + i.code + ".fw")) << i.code;
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"bst", "bld", "sys", "rom", "dsp", "lnx", "dtb", "rfs"}));
    EXPECT_EQ(in.images[2].partition, 4);
    EXPECT_EQ(in.images[6].partition, -1);
}

// A run of the small set, and of the small set with an SD firmware update code (a pba.fw packed
// by mkfw): every carried partition is reported programmed and verifies, and the table block
// has nothing to complain about.
TEST(FlashVerify, TheRunLeavesEveryCarriedPartitionVerified) {
    const struct {
        const char* elf;
        size_t partitions;
    } sets[] = {{"fwprog-small", 7}, {"fwprog-pba", 8}};
    for (const auto& set : sets) {
        SCOPED_TRACE(set.elf);
        Board b(fwElf(set.elf));
        // The checks below make sense only after a finished run, so a run that ends otherwise
        // stops the test here.
        ASSERT_EQ(b.run().exit, Exit::Handback);
        const FlashVerify v = verifyFlash(b);
        EXPECT_EQ(failingIds(v), "") << allProblems(v);
        EXPECT_TRUE(v.ok());
        EXPECT_EQ(v.partitions.size(), set.partitions);
        // Present with the update code and null without it: a partition that has no carried image
        // gets no result.
        EXPECT_EQ(v.partition(3) != nullptr, set.partitions == 8) << "the SD firmware update code's partition";
        for (const PartitionVerify& p : v.partitions) {
            SCOPED_TRACE(p.name);
            EXPECT_EQ(p.reported, std::optional<unsigned>(0u));
            EXPECT_TRUE(p.verified);
        }
        EXPECT_EQ(v.tableBlock, std::optional<uint32_t>(1u));
        EXPECT_TRUE(v.tableProblems.empty());
    }
}

// The carried set of the image, written as a run would onto the built-in chip, verifies: the
// layout from the image's size table, the device tree in block 620, the kernel before it.
TEST(FlashVerify, TheCarriedSetOnTheBuiltInChip) {
    Board b(fwElf());
    // A default NandConfig is the built-in chip. No run happens here; the board supplies the input
    // from its ELF file and the writer plays the firmware's part.
    Flash f(NandConfig{}, verifyInputFromElf(b.elf()));
    f.writer.write();
    const FlashVerify v = f.verify();
    EXPECT_EQ(failingIds(v), "") << allProblems(v);
    EXPECT_TRUE(v.ok());
    const PartitionVerify* sys = v.partition(4);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->range, (BlockRange{21, 256}));
    // 5271360 divided by 131072 is a little over 40.2, so a 41st block is begun.
    EXPECT_EQ(sys->blocksUsed, 41u) << "5271360 bytes in 128 KiB blocks";
    EXPECT_EQ(v.partition(7)->range, (BlockRange{541, 79}));
    // This 0 comes from the success record that Flash builds for itself.
    EXPECT_EQ(v.partition(6)->reported, std::optional<unsigned>(0u));
}

// A chip the read-back cannot read is refused in words before a byte is read: a page layout
// other than the programmer's, blocks too short for the partition table block, or an ECC
// strength whose parity does not fit the spare bytes of a sector.
TEST(FlashVerify, AChipTheReadBackCannotReadIsRefusedInWords) {
    const struct {
        const char* why;
        uint32_t mainBytes, spareBytes, pagesPerBlock;
        int eccBits;
        const char* says;  // why, after the shape; null: readable
    } cases[] = {
        {"a 4-byte spare", 512, 4, 8, 0, "it reads the programmer's page layout, 2048 main bytes a page"},
        {"a 16-byte spare under 2 KiB pages", 2048, 16, 8, 0,
         "it reads the programmer's spare layout, 16 or 32 spare bytes per 512-byte sector (64 or 128 a page)"},
        {"two pages per block", 2048, 64, 2, 6,
         "the partition table block holds the table in pages 0-1 and the meta record in page 2"},
        {"8-bit BCH on a 64-byte spare", 2048, 64, 8, 8, "8-bit BCH needs 19 spare bytes per sector; the chip has 16"},
        {"8-bit BCH on a 128-byte spare", 2048, 128, 8, 8, nullptr},
        {"three pages per block", 2048, 64, 3, 6, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        NandConfig config = smallChip();
        config.geometry.mainBytes = c.mainBytes;
        config.geometry.spareBytes = c.spareBytes;
        config.geometry.pagesPerBlock = c.pagesPerBlock;
        const NandChip chip(config);
        VerifyInput in = smallInput();
        in.eccBits = c.eccBits;
        if (!c.says) {
            EXPECT_NO_THROW(verifyFlash(chip, in, successRecord(in)));
            continue;
        }
        try {
            verifyFlash(chip, in, successRecord(in));
            ADD_FAILURE() << "read";
        } catch (const VerifyError& e) {
            EXPECT_EQ(std::string(e.what()), "the read-back cannot read a chip of " + std::to_string(c.pagesPerBlock) +
                                                 " pages of " + std::to_string(c.mainBytes) + " + " +
                                                 std::to_string(c.spareBytes) + " bytes per block: " + c.says);
        }
    }
}
