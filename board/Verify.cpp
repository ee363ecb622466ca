// The host's read-back of the flash after a run, compared with the images it sent.
#include "Verify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "FwImage.h"
#include "Hex.h"
#include "PageEcc.h"
#include "models/FlashUnit.h"

namespace kesi::board {

namespace {

// On-flash formats, by byte position.
constexpr uint32_t kHeaderBytes = 256;
constexpr uint32_t kMainBytes = 2048;         // a page's main area in the programmer's layout
// Read with 2048-byte pages, the table's 4096 bytes take pages 0 and 1 and the meta record's 2048
// bytes page 2, so checkReadable refuses a block with fewer than three pages.
constexpr uint32_t kTablePages = 3;           // partition table in pages 0-1 of its block, meta record in page 2
constexpr uint32_t kEntryMagic = 0x8732DFE6;  // partition table entry and parameter block
constexpr uint32_t kMetaMagic = 0x33219FBD;
constexpr uint32_t kTableBytes = 4096;  // partition table, from page 0 of its block
constexpr uint32_t kMetaBytes = 2048;   // meta record, from byte 4096 of that block
// Entries are indexed by partition id: the entry of partition 3 starts at byte 84, and its magic
// is the word at byte 108.
constexpr size_t kEntryBytes = 28;      // six header words and the entry magic
constexpr size_t kEntryMagicAt = 24;
constexpr size_t kParamMagicAt = 1524;  // end of the parameter block at byte 420
constexpr size_t kPartInfoBytes = 40;   // start block, block count, name[32]
constexpr size_t kNameBytes = 32;
constexpr size_t kMetaMagicAt = 600;
// 28 words from byte 792 end at byte 904, exactly where the CRC word begins.
constexpr size_t kPloadAt = 792;  // load regions, 28 words
constexpr size_t kMetaCrcAt = 904;
// The covered range runs past the CRC word itself, so bytes 908-947 count too and bytes 904-907
// have to be zeroed before the CRC is computed.
constexpr size_t kMetaCrcCovers = 948;                        // bytes 0-947, the CRC word taken as 0
constexpr uint32_t kDtbMagicLe = 0xEDFE0DD0;                  // the device tree's D0 0D FE ED read little-endian
constexpr size_t kDtbVersionAt = 20;                          // big-endian; above 16 counts as a device tree
// Spare byte 0 is left out because it is the bad-block marker. The mirror copy carries the same
// four letters in reverse order.
constexpr uint8_t kMainBbtPattern[4] = {'B', 'b', 't', '2'};  // spare bytes 1-4 of page 0
constexpr uint8_t kMirrorBbtPattern[4] = {'3', 't', 'b', 'B'};
constexpr uint32_t kBbtSearchBlocks = 64;
constexpr size_t kDevRowEccBitsAt = 21;  // EccBits in the device row

// In header order, so the index is the word number: ImgLen is word 3, read elsewhere as the word
// at byte 12.
constexpr const char* kHeaderWordNames[6] = {"Crc32", "VerNum", "VerDate", "ImgLen", "MemAddr", "Flag"};

constexpr const char* kPartitionSizes = "KesiFW_PartitionSize";
constexpr const char* kDevInfo = "KesiNAND_DevInfo";

// The order is shared with kRegionAt and VerifyInput::loadRegions: entry i of each describes the
// same word. Region5RwBase is entry 6 and belongs at byte 24 + 5 * 4 = 44. A change to one list
// must be made in the others.
constexpr const char* kRegionNames[12] = {"Region0RoBase",  "Region0RoLength",  "Region0RwBase", "Region0RwLength",
                                          "Region5RoBase",  "Region5RoLength",  "Region5RwBase", "Region5RwLength",
                                          "LinkerStubBase", "LinkerStubLength", "DspBufBase",    "DspBufLength"};
// Byte of each load-region word within the load regions of the meta record: RegionRoStart[6]
// at 0, RegionRwStart[6] at 24, RegionRoSize[6] at 48, RegionRwSize[6] at 72, then the stub
// and the DSP buffer.
constexpr size_t kRegionAt[12] = {0, 48, 24, 72, 20, 68, 44, 92, 96, 100, 104, 108};

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters. The
// caller must have four readable bytes at p.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

std::string hex8(uint8_t v) {
    char buf[8];
    snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}
// Formats an inclusive range: start 8 with count 4 gives "blocks 8-11". Count 0 is handled first
// because start + count - 1 would name a block before the range.
std::string blocks(BlockRange r) {
    if (r.count == 0) return "no blocks";
    if (r.count == 1) return "block " + std::to_string(r.start);
    return "blocks " + std::to_string(r.start) + "-" + std::to_string(r.start + r.count - 1);
}
std::string at(uint32_t block, uint32_t page) {
    return "block " + std::to_string(block) + " page " + std::to_string(page);
}

// The chip read raw, as a host reads it, and its bad blocks as the markers and the bad-block
// table on flash give them.
class Flash {
public:
    // Keeps references to the chip and its geometry, so the chip must outlive this object. The
    // order in the body matters: both table copies are located first, because badReason consults
    // them, and the reasons are then worked out once per block.
    Flash(const NandChip& chip, int eccBits) : chip_(chip), g_(chip.geometry()), erased_(g_.pageBytes(), 0xFF) {
        // With 0 bits ecc_ stays empty, and eccProblem then reports nothing for any page.
        if (eccBits > 0) ecc_.emplace(g_, eccBits);
        bbtMain_ = findTable(kMainBbtPattern);
        bbtMirror_ = findTable(kMirrorBbtPattern);
        bad_.resize(g_.blocks);
        for (uint32_t b = 0; b < g_.blocks; b++) bad_[b] = badReason(b);
    }

    const NandGeometry& geometry() const { return g_; }
    std::span<const uint8_t> page(uint32_t block, uint32_t page) const { return chip_.page(g_.row(block, page)); }
    const std::optional<std::string>& bad(uint32_t block) const { return bad_.at(block); }
    std::optional<uint32_t> bbtMain() const { return bbtMain_; }
    std::optional<uint32_t> bbtMirror() const { return bbtMirror_; }

    // Why the page is not erased, or nothing.
    std::optional<std::string> notErased(uint32_t block, uint32_t p) const {
        // The comparison covers main and spare bytes together, so a page with only spare bytes
        // written counts as not erased. The search for the exact byte runs only after a mismatch,
        // which guarantees that it finds one. With 2048 main bytes, index 2050 is reported as
        // spare byte 2.
        const auto bytes = page(block, p);
        if (std::memcmp(bytes.data(), erased_.data(), bytes.size()) == 0) return std::nullopt;
        const size_t i = static_cast<size_t>(
            std::find_if(bytes.begin(), bytes.end(), [](uint8_t c) { return c != 0xFF; }) - bytes.begin());
        const bool spare = i >= g_.mainBytes;
        return at(block, p) + " is not erased: " + (spare ? "spare" : "main") + " byte " +
               std::to_string(spare ? i - g_.mainBytes : i) + " reads " + hex8(bytes[i]);
    }
    // Reports the first page from fromPage on that is not erased. A fromPage at or past the end of
    // the block checks nothing and returns nothing.
    std::optional<std::string> blockNotErased(uint32_t block, uint32_t fromPage = 0) const {
        for (uint32_t p = fromPage; p < g_.pagesPerBlock; p++)
            if (auto why = notErased(block, p)) return why;
        return std::nullopt;
    }

    // Why a programmed page would not read back unchanged through the controller's ECC.
    std::optional<std::string> eccProblem(uint32_t block, uint32_t p) const {
        // PageEcc::check gives one number per sector: 0 for matching parity, a negative one for no
        // codeword, a positive one for the number of parity bits that are off. The first sector
        // that is not 0 decides the message.
        if (!ecc_) return std::nullopt;
        const std::vector<int> bits = ecc_->check(page(block, p));
        for (size_t s = 0; s < bits.size(); s++) {
            if (bits[s] == 0) continue;
            const std::string where = at(block, p) + " sector " + std::to_string(s) + ": ";
            if (bits[s] < 0)
                return where + "not a codeword of the " + std::to_string(ecc_->t()) +
                       "-bit BCH code (programmed without ECC?); a reader with ECC finds it uncorrectable";
            return where + "its ECC parity is " + std::to_string(bits[s]) +
                   " bits off; a reader with ECC would change the bytes";
        }
        return std::nullopt;
    }

private:
    // The marker test alone, without the bad-block table, because findTable needs it before any
    // table is known.
    bool markersGood(uint32_t block) const {
        for (uint32_t p = 0; p < 4 && p < g_.pagesPerBlock; p++)
            if (page(block, p)[g_.mainBytes] != 0xFF) return false;
        return true;
    }

    // Markers win over the table: a block with a marker is bad whatever the table says. The page
    // that holds the marker tells the kinds apart, pages 0-1 for factory and pages 2-3 for late.
    std::optional<std::string> badReason(uint32_t block) const {
        for (uint32_t p = 0; p < 4 && p < g_.pagesPerBlock; p++)
            if (page(block, p)[g_.mainBytes] != 0xFF) return p < 2 ? "factory marker" : "late marker";
        // The mirror is consulted only when no main copy was found; the two copies are not
        // compared with each other.
        const std::optional<uint32_t> copy = bbtMain_ ? bbtMain_ : bbtMirror_;
        // Just the main area of the table's page 0 is read, four blocks to a byte, so 2048 bytes
        // cover 8192 blocks. Beyond that, or with no table at all, the markers alone decide.
        if (!copy || block / 4 >= g_.mainBytes) return std::nullopt;
        // Two bits per block, the lowest block in the lowest bits, stored complemented:
        // 11 good, 00 factory bad, 10 late bad (01, never written, reads as late bad).
        const unsigned field = (page(*copy, 0)[block / 4] >> (2 * (block % 4))) & 3u;
        // Block 5, for example, is in byte 1 at bits 2-3: a byte of 0xF3 shifted right by 2 and
        // masked gives 0, factory bad, while 0xFF gives 3, good.
        if (field == 3) return std::nullopt;
        return std::string("bad-block table in block ") + std::to_string(*copy) +
               (field == 0 ? ": factory bad" : ": late bad");
    }

    // A copy is page 0 of one of the 64 blocks from the highest block with clean markers
    // downward, recognised by its pattern in spare bytes 1-4.
    std::optional<uint32_t> findTable(const uint8_t (&pattern)[4]) const {
        // Block 0 is the starting point when no higher block has clean markers; the loop below
        // stops at 1 and never tests block 0.
        uint32_t start = 0;
        for (uint32_t b = g_.blocks - 1; b >= 1; b--)
            if (markersGood(b)) {
                start = b;
                break;
            }
        // The bound k <= start keeps start - k from wrapping below block 0. From 1023 the search
        // covers blocks 1023 down to 960, from 10 just blocks 10 to 0. The highest matching block
        // wins, and the markers of the blocks below the start are not looked at.
        for (uint32_t k = 0; k < kBbtSearchBlocks && k <= start; k++)
            if (std::memcmp(page(start - k, 0).data() + g_.mainBytes + 1, pattern, 4) == 0) return start - k;
        return std::nullopt;
    }

    const NandChip& chip_;
    const NandGeometry& g_;
    std::vector<uint8_t> erased_;
    std::optional<PageEcc> ecc_;
    std::optional<uint32_t> bbtMain_, bbtMirror_;
    std::vector<std::optional<std::string>> bad_;
};

// Outcome of one checkWrite call. The check stops at the first problem, so blocksUsed and bad then
// describe the blocks before it and not the whole range.
struct WriteCheck {
    uint32_t blocksUsed = 0;
    std::vector<BadBlock> bad;
    std::optional<std::string> problem;
};

// Checks what the programmer's verified block writer leaves: the data page by page in the
// range's good blocks, its last page padded with 0xFF, the rest of the last block used and
// every later good block erased.
WriteCheck checkWrite(const Flash& flash, std::span<const uint8_t> data, BlockRange range, const std::string& what) {
    const NandGeometry& g = flash.geometry();
    const uint32_t M = g.mainBytes;
    // An empty image still programs one page of 0xFF.
    const uint64_t pages = std::max<uint64_t>(1, (data.size() + M - 1) / M);
    // k is the page number within the data and advances only in good blocks. A bad block therefore
    // shifts the data to the next good one and loses none of it.
    uint64_t k = 0;
    WriteCheck w;
    // A range that reaches past the end of the chip is cut there; if that leaves too few blocks,
    // the test after the loop reports it.
    for (uint32_t b = range.start; b < range.start + range.count && b < g.blocks; b++) {
        if (const auto& why = flash.bad(b)) {
            w.bad.push_back({b, *why});
            continue;
        }
        if (k >= pages) {
            if (auto e = flash.blockNotErased(b)) {
                w.problem = *e + " (a later block of the " + what + "'s range, which stays erased)";
                return w;
            }
            continue;
        }
        // k keeps counting through the erased pages after the data, so it ends at or above pages
        // once the data's last block is done, and later good blocks take the erased check above.
        for (uint32_t p = 0; p < g.pagesPerBlock; p++, k++) {
            if (k >= pages) {
                if (auto e = flash.notErased(b, p)) {
                    w.problem = *e + " (after the " + what + "'s last page)";
                    return w;
                }
                continue;
            }
            const auto main = flash.page(b, p).first(M);
            const size_t off = static_cast<size_t>(k * M);
            // For 5000 bytes and 2048-byte pages there are 3 pages. On the last, off is 4096 and n
            // is 904, which leaves 1144 bytes of padding to check. For empty data n is 0 and the
            // whole page counts as padding.
            const size_t n = std::min<size_t>(M, data.size() - std::min(off, data.size()));
            const auto expected = data.subspan(off, n);
            // Tested before the byte comparison so that a page never written is named as such and
            // not as a wrong byte. If the data itself is all 0xFF here, the main bytes cannot show
            // the difference and the test does not apply.
            if (std::all_of(main.begin(), main.end(), [](uint8_t c) { return c == 0xFF; }) &&
                !std::all_of(expected.begin(), expected.end(), [](uint8_t c) { return c == 0xFF; })) {
                w.problem = at(b, p) + " is erased; it should hold " + what + " page " + std::to_string(k);
                return w;
            }
            for (size_t i = 0; i < n; i++)
                if (main[i] != expected[i]) {
                    w.problem = at(b, p) + " byte " + std::to_string(i) + " reads " + hex8(main[i]) + "; " + what +
                                " byte " + std::to_string(off + i) + " is " + hex8(expected[i]);
                    return w;
                }
            for (size_t i = n; i < M; i++)
                if (main[i] != 0xFF) {
                    w.problem = at(b, p) + " byte " + std::to_string(i) + " reads " + hex8(main[i]) + "; the " + what +
                                " ends at byte " + std::to_string(off + n) + " and its last page is padded with 0xFF";
                    return w;
                }
            // Comes after the byte comparisons, so wrong content is reported ahead of wrong
            // parity. It catches a page whose raw bytes match but which a reader with ECC would
            // change or reject.
            if (auto e = flash.eccProblem(b, p)) {
                w.problem = *e;
                return w;
            }
        }
        w.blocksUsed++;
    }
    // True only when the range ran out of good blocks before the data ended. With 64 pages per
    // block, 130 pages need (130 + 63) / 64 = 3 blocks.
    if (k < pages) {
        const uint64_t blocksNeeded = (pages + g.pagesPerBlock - 1) / g.pagesPerBlock;
        w.problem = "the " + what + " of " + std::to_string(data.size()) + " bytes needs " +
                    std::to_string(blocksNeeded) + " good blocks; " + blocks(range) + " have " +
                    std::to_string(w.blocksUsed);
    }
    return w;
}

// Element 0 is partition kFirmwarePartitions, so a caller adds that constant to an index to get
// the partition id. The values are as stored, not yet checked against the chip.
std::vector<BlockRange> mediaRanges(const uint8_t* meta) {
    std::vector<BlockRange> r;
    for (int id = kFirmwarePartitions; id < kPartitions; id++)
        r.push_back({le32(meta + id * kPartInfoBytes), le32(meta + id * kPartInfoBytes + 4)});
    return r;
}

// The main bytes of `pages` pages from `first` on, cut to `len` bytes; empty when every page
// is erased (the record was never written).
std::vector<uint8_t> readRecord(const Flash& flash, uint32_t block, uint32_t first, uint32_t pages, size_t len,
                                const std::string& what, std::vector<std::string>& problems) {
    const uint32_t M = flash.geometry().mainBytes;
    // A record is taken as never written only if all its pages are erased, spare bytes included.
    // It then gives one problem and an empty result, which callers use to skip the field checks
    // that would otherwise all fail.
    bool erased = true;
    for (uint32_t p = first; p < first + pages; p++) erased = erased && !flash.notErased(block, p);
    if (erased) {
        const std::string where = pages == 1
                                      ? "page " + std::to_string(first) + " of block " + std::to_string(block) + " is"
                                      : "pages " + std::to_string(first) + "-" + std::to_string(first + pages - 1) +
                                            " of block " + std::to_string(block) + " are";
        problems.push_back(what + ": " + where + " erased; it was never written");
        return {};
    }
    std::vector<uint8_t> bytes;
    for (uint32_t p = first; p < first + pages; p++) {
        // A parity problem is noted but does not stop the read: the raw bytes are still returned,
        // so the field checks can add what else is wrong.
        if (auto e = flash.eccProblem(block, p)) problems.push_back(what + ": " + *e);
        const auto main = flash.page(block, p).first(M);
        bytes.insert(bytes.end(), main.begin(), main.end());
    }
    bytes.resize(len);
    return bytes;
}

// Needs kMetaBytes readable bytes at m, which readRecord ensures for a record that is not empty.
// It adds every difference it finds to problems and does not stop at the first.
void checkMeta(const uint8_t* m, const VerifyInput& in, const std::array<BlockRange, kFirmwarePartitions>& layout,
               uint32_t totalBlocks, std::vector<std::string>& problems) {
    if (le32(m + kMetaMagicAt) != kMetaMagic)
        problems.push_back("meta record: magic at byte 600 reads " + hex32(le32(m + kMetaMagicAt)) + ", expected " +
                           hex32(kMetaMagic));
    // Works on a copy because the stored CRC word is zeroed for the calculation while the record
    // must keep it for the comparison.
    std::vector<uint8_t> covered(m, m + kMetaCrcCovers);
    std::fill_n(covered.begin() + kMetaCrcAt, 4, 0);
    const uint32_t crc = kesi::tools::crc32(covered.data(), covered.size());
    if (crc != le32(m + kMetaCrcAt))
        problems.push_back("meta record: the CRC-32 of bytes 0-947 is " + hex32(crc) + ", byte 904 holds " +
                           hex32(le32(m + kMetaCrcAt)));
    for (int id = 0; id < kPartitions; id++) {
        const uint8_t* info = m + id * kPartInfoBytes;
        const std::string who = "meta record: partition " + std::to_string(id);
        // Only firmware partitions have a range that follows from the size table. For the media
        // partitions this loop checks the name, and their ranges are checked further down.
        if (id < kFirmwarePartitions) {
            const BlockRange stored{le32(info), le32(info + 4)};
            if (!(stored == layout[id]))
                problems.push_back(who + " starts at block " + std::to_string(stored.start) + " with " +
                                   std::to_string(stored.count) + " blocks; the size table gives " +
                                   std::to_string(layout[id].start) + " with " + std::to_string(layout[id].count));
        }
        const std::string& name = in.partitionNames[id];
        // The expected field is the name cut to 31 bytes with zeros to the end. All 32 bytes are
        // compared, so leftover bytes after the terminator count as a difference even when the
        // name reads the same.
        std::array<uint8_t, kNameBytes> want{};
        std::copy_n(name.begin(), std::min(name.size(), kNameBytes - 1), want.begin());
        if (std::memcmp(info + 8, want.data(), kNameBytes) != 0) {
            std::string stored(reinterpret_cast<const char*>(info + 8), kNameBytes);
            // Without a zero byte find returns npos, and the minimum then keeps all 32 characters.
            stored.resize(std::min(stored.find('\0'), stored.size()));
            problems.push_back(who + (stored == name ? " has bytes after its name \"" + name + "\" that are not 0"
                                                     : " is named \"" + stored + "\", expected \"" + name + "\""));
        }
    }
    // The firmware partitions lie back to back from block 0, so the sum of their counts is the
    // first block a media partition may use: counts of 4, 2 and 8 give 14.
    uint32_t fwEnd = 0;
    for (const BlockRange& r : layout) fwEnd += r.count;
    const std::vector<BlockRange> media = mediaRanges(m);
    for (size_t i = 0; i < media.size(); i++) {
        const BlockRange r = media[i];
        if (r.count == 0) continue;
        const std::string who = "meta record: media partition " + std::to_string(kFirmwarePartitions + i);
        // The sum is taken in 64 bits because both words come from flash: start 0xFFFFFFF0 with
        // count 0x20 would wrap to 0x10 in 32 bits and pass as inside the chip.
        if (r.start < fwEnd || uint64_t{r.start} + r.count > totalBlocks) {
            problems.push_back(who + " at " + blocks(r) + " lies outside blocks " + std::to_string(fwEnd) + "-" +
                               std::to_string(totalBlocks - 1));
            continue;
        }
        // Comparing with earlier partitions only reports a pair once. Ranges that merely touch do
        // not overlap: with blocks 100-109 and 110-119 the test 110 < 110 fails.
        for (size_t j = 0; j < i; j++)
            if (media[j].count && r.start < media[j].start + media[j].count && media[j].start < r.start + r.count)
                problems.push_back(who + " at " + blocks(r) + " overlaps partition " +
                                   std::to_string(kFirmwarePartitions + j) + " at " + blocks(media[j]));
    }
    // The expected words start at 0 and the twelve known ones are filled in at their byte offset
    // divided by 4, so Region0RwBase at byte 24 becomes word 6. The other 16 must read 0.
    uint32_t pload[28] = {};
    for (size_t i = 0; i < 12; i++) pload[kRegionAt[i] / 4] = in.loadRegions[i];
    // One message stands for all the unnamed words, so a filled region does not add up to 16 of
    // them; a named word gets its own message.
    bool unusedReported = false;
    for (size_t w = 0; w < 28; w++) {
        const uint32_t stored = le32(m + kPloadAt + 4 * w);
        if (stored == pload[w]) continue;
        const auto* named = std::find(std::begin(kRegionAt), std::end(kRegionAt), 4 * w);
        const std::string where =
            "meta record: load-region word at byte " + std::to_string(kPloadAt + 4 * w) + " reads " + hex32(stored);
        if (named != std::end(kRegionAt)) {
            problems.push_back(where + ", expected " + hex32(pload[w]) + " (" +
                               kRegionNames[named - std::begin(kRegionAt)] + ")");
        } else if (!unusedReported) {
            problems.push_back(where + "; the words of regions 1 to 4 stay 0");
            unusedReported = true;
        }
    }
}

// The partition table block and the meta record in it; problems shared by every partition.
struct Table {
    std::optional<uint32_t> block;
    std::vector<uint8_t> ptb;  // 4096 bytes as stored; empty when there is none
    std::vector<std::string> problems;
};

Table checkTable(const Flash& flash, const VerifyInput& in, const std::array<BlockRange, kFirmwarePartitions>& layout) {
    const NandGeometry& g = flash.geometry();
    const uint32_t M = g.mainBytes;
    Table t;
    // Partition 1 holds the partition table, which is why verifyFlash does not look for a carried
    // image for it.
    const BlockRange part = layout[1];
    for (uint32_t b = part.start; b < part.start + part.count && b < g.blocks; b++)
        if (!flash.bad(b)) {
            t.block = b;
            break;
        }
    if (!t.block) {
        t.problems.push_back("partition table: " + blocks(part) + " of partition 1 hold no good block");
        // ptb stays empty here, so verifyFlash skips the entry checks, but the problem still
        // reaches each partition it checks.
        return t;
    }
    const uint32_t b = *t.block;
    // With 2048-byte pages metaPage is 2 and metaPages is 1, so the erased check below starts at
    // page 3.
    const uint32_t metaPage = kTableBytes / M;
    const uint32_t metaPages = (kMetaBytes + M - 1) / M;
    t.ptb = readRecord(flash, b, 0, (kTableBytes + M - 1) / M, kTableBytes, "partition table", t.problems);
    const std::vector<uint8_t> meta = readRecord(flash, b, metaPage, metaPages, kMetaBytes, "meta record", t.problems);
    if (auto e = flash.blockNotErased(b, metaPage + metaPages))
        t.problems.push_back(*e + " (after the meta record in the partition table block)");
    for (uint32_t later = b + 1; later < part.start + part.count && later < g.blocks; later++)
        if (!flash.bad(later))
            if (auto e = flash.blockNotErased(later)) {
                t.problems.push_back(*e + " (a later block of partition 1, which stays erased)");
                break;
            }
    if (!t.ptb.empty() && le32(&t.ptb[kParamMagicAt]) != kEntryMagic)
        t.problems.push_back("partition table: parameter-block magic at byte 1524 reads " +
                             hex32(le32(&t.ptb[kParamMagicAt])) + ", expected " + hex32(kEntryMagic));
    if (!meta.empty()) checkMeta(meta.data(), in, layout, g.blocks, t.problems);
    return t;
}

// Given a code, the search goes by code and ignores partition; the device tree is found that way.
// Returns the first match or null, and the pointer is good only as long as in.images is unchanged.
const CarriedImage* findImage(const VerifyInput& in, int partition, const char* code = nullptr) {
    for (const CarriedImage& i : in.images)
        if (code ? i.code == code : i.partition == partition) return &i;
    return nullptr;
}

// The image after its 256-byte header, as a view into img. The length from the header is cut to
// what is carried: a 1000-byte stretch with an ImgLen of 900 gives 744 bytes. A stretch shorter
// than the header gives an empty body.
std::span<const uint8_t> bodyOf(const CarriedImage& img) {
    if (img.stretch.size() < kHeaderBytes) return {};
    const uint32_t len = le32(&img.stretch[12]);
    return std::span<const uint8_t>(img.stretch)
        .subspan(kHeaderBytes, std::min<size_t>(len, img.stretch.size() - kHeaderBytes));
}

// The programmer's test for a device tree: the magic at body byte 0 and a version above 16.
bool deviceTreeFound(const CarriedImage* dtb) {
    if (!dtb) return false;
    const auto body = bodyOf(*dtb);
    // The size test has to come first, because the version is read from body bytes 20-23.
    return body.size() >= kDtbVersionAt + 4 && le32(body.data()) == kDtbMagicLe &&
           be32(body.data() + kDtbVersionAt) > 16;
}

}  // namespace

// Lays the partitions out one after another from block 0, each size rounded up to whole blocks.
// With blocks of 131072 bytes, 300000 bytes take 3 blocks. Counts of 3, 0 and 2 give starts 0, 0
// and 3: an empty partition is stored as start 0 but does not move the next one.
std::array<BlockRange, kFirmwarePartitions> firmwareLayout(const std::array<int32_t, kPartitions>& sizes,
                                                           uint32_t blockBytes) {
    std::array<BlockRange, kFirmwarePartitions> layout{};
    const int32_t bs = static_cast<int32_t>(blockBytes);
    uint32_t start = 0, count = 0;
    for (int id = 0; id < kFirmwarePartitions; id++) {
        start += count;
        count = static_cast<uint32_t>(sizes[id] / bs + (sizes[id] % bs != 0 ? 1 : 0));
        layout[id] = {count ? start : 0, count};
    }
    return layout;
}

// Several codes stand for two causes, so the text names both. Unknown codes get a text as well, so
// the result is never null.
const char* resultMeaning(unsigned code) {
    switch (code) {
        case 0: return "success";
        case 1: return "bad image magic, or the block write failed";
        case 2: return "image larger than its partition, or no block left for the device tree";
        case 3: return "image CRC-32 mismatch, or the partition table write failed";
        case 4: return "version 0, or the meta record write failed";
        case 5: return "date 0";
        case 6: return "chip not ready or write-protected";
        default: return "unknown result";
    }
}

// Collects what verifyFlash expects to find, from the ELF and the image table. The carried
// stretches are copied, so the result does not point into the ELF's bytes.
VerifyInput verifyInputFromElf(const ElfImage& elf, const ImageTable& table) {
    const ElfData d(elf);
    VerifyInput in;
    for (const CarriedKind& k : table.carried) {
        const std::span<const uint8_t> stretch = stretchOf(elf, k);
        in.images.push_back({k.code, k.partition, std::vector<uint8_t>(stretch.begin(), stretch.end())});
    }
    for (int id = 0; id < kPartitions; id++) in.partitionSizes[id] = static_cast<int32_t>(d.word(kPartitionSizes, id));
    in.partitionNames = table.partitionNames;
    for (size_t i = 0; i < 12; i++) in.loadRegions[i] = d.word(kRegionNames[i]);
    // The configuration runs an ECC strength of 1 to 5 bits as 6-bit BCH; the read-back checks
    // the codes it knows and refuses a row it would not read as the controller does.
    const int ecc = *d.bytes(d.symbol(kDevInfo) + kDevRowEccBitsAt, 1, "device row");
    // Strengths of 7 and of 9 or more are refused here, before any page is judged with the wrong
    // code.
    if (ecc > 6 && ecc != 8)
        throw VerifyError(elf.path() + ": the device row " + kDevInfo + " gives an ECC strength of " +
                          std::to_string(ecc) + " bits (byte " + std::to_string(kDevRowEccBitsAt) +
                          "); the read-back knows 0 (no ECC), 1 to 6 (6-bit BCH) and 8 (8-bit BCH)");
    // A strength of 3 becomes 6, while 0, 6 and 8 pass unchanged.
    in.eccBits = ecc >= 1 && ecc <= 5 ? 6 : ecc;
    return in;
}

VerifyInput verifyInputFromElf(const ElfImage& elf) { return verifyInputFromElf(elf, readImageTable(elf)); }

// Names the symbols that verifyInputFromElf looks up itself: the size table, the device row and
// the twelve load-region words. The two must be kept in step.
ImageUse verifierUse() {
    ImageUse use{"the read-back", {kPartitionSizes, kDevInfo}, {}};
    use.symbols.insert(use.symbols.end(), std::begin(kRegionNames), std::end(kRegionNames));
    return use;
}

// Throws VerifyError at the first property that does not fit. It has to run before the chip is
// read, because the fixed byte positions of the table and the meta record hold only for this page
// layout.
void checkReadable(const NandGeometry& g, int eccBits) {
    const std::string shape = std::to_string(g.pagesPerBlock) + " pages of " + std::to_string(g.mainBytes) + " + " +
                              std::to_string(g.spareBytes) + " bytes per block";
    auto refuse = [&](const std::string& why) {
        throw VerifyError("the read-back cannot read a chip of " + shape + ": " + why);
    };
    if (g.mainBytes != kMainBytes)
        refuse("it reads the programmer's page layout, " + std::to_string(kMainBytes) + " main bytes a page");
    if (g.spareBytes != 64 && g.spareBytes != 128)
        refuse("it reads the programmer's spare layout, 16 or 32 spare bytes per 512-byte sector (64 or 128 a page)");
    if (g.pagesPerBlock < kTablePages)
        refuse("the partition table block holds the table in pages 0-1 and the meta record in page 2");
    // The object is built just for its constructor's checks and dropped at once. Its
    // invalid_argument becomes a VerifyError, so callers see one kind of error for an unreadable
    // chip.
    if (eccBits > 0) try {
            PageEcc(g, eccBits);
        } catch (const std::invalid_argument& e) {
            refuse(e.what());
        }
}

// Reports on each firmware partition that has a carried image, except partition 1. Whether a
// partition verifies depends on the flash, the table and the record's length, not on the result
// code, which is kept beside it in reported.
FlashVerify verifyFlash(const NandChip& chip, const VerifyInput& in, const ResultRecord& record) {
    checkReadable(chip.geometry(), in.eccBits);
    const Flash flash(chip, in.eccBits);
    const NandGeometry& g = chip.geometry();
    const auto layout = firmwareLayout(in.partitionSizes, g.mainBytes * g.pagesPerBlock);
    FlashVerify v;
    v.bbtMain = flash.bbtMain();
    v.bbtMirror = flash.bbtMirror();
    const Table table = checkTable(flash, in, layout);
    v.tableBlock = table.block;
    v.tableProblems = table.problems;

    const CarriedImage* dtb = findImage(in, -1, "dtb");
    for (int id = 0; id < kFirmwarePartitions; id++) {
        const CarriedImage* img = id == 1 ? nullptr : findImage(in, id);
        if (!img) continue;
        PartitionVerify pv;
        pv.id = id;
        pv.name = in.partitionNames[id];
        pv.code = img->code;
        pv.range = layout[id];
        const auto body = bodyOf(*img);
        if (img->stretch.size() < kHeaderBytes) {
            pv.problems.push_back("the carried " + img->code + " image is shorter than its 256-byte header");
        } else {
            // Keeps the full length the header claims, while body is cut to the carried bytes; a
            // difference between the two is a problem of its own.
            pv.imageBytes = le32(&img->stretch[12]);
            if (body.size() < pv.imageBytes)
                pv.problems.push_back("the header's ImgLen of " + std::to_string(pv.imageBytes) +
                                      " bytes reaches past the carried stretch");
        }
        std::optional<uint32_t> dtbBlock;
        // The device tree takes the kernel partition's last block, and this must be settled before
        // checkWrite, which would otherwise expect that block to be erased or to hold the image.
        // From start 40 and count 10 the kernel keeps blocks 40-48 and the device tree gets block
        // 49.
        if (id == kKernelPartition && deviceTreeFound(dtb) && pv.range.count > 0) {
            dtbBlock = pv.range.start + pv.range.count - 1;
            pv.range.count--;
        }
        WriteCheck w = checkWrite(flash, body, pv.range, "image");
        pv.blocksUsed = w.blocksUsed;
        pv.badBlocks = std::move(w.bad);
        if (w.problem) pv.problems.push_back(*w.problem);
        if (id == kKernelPartition && deviceTreeFound(dtb)) {
            if (!dtbBlock) {
                pv.problems.push_back("device tree: the partition has no block for it");
            } else if (const auto& why = flash.bad(*dtbBlock)) {
                pv.badBlocks.push_back({*dtbBlock, *why});
                pv.problems.push_back("device tree: the partition's last block " + std::to_string(*dtbBlock) +
                                      " is bad (" + *why + ")");
            } else {
                // The range is a single block, so a device tree larger than one block shows up as
                // a shortage of good blocks. The block is not added to pv.blocksUsed.
                WriteCheck dw = checkWrite(flash, bodyOf(*dtb), {*dtbBlock, 1}, "device tree");
                if (dw.problem) pv.problems.push_back("device tree in the partition's last block: " + *dw.problem);
            }
        }
        if (!table.ptb.empty() && img->stretch.size() >= kHeaderBytes) {
            const uint8_t* entry = &table.ptb[id * kEntryBytes];
            // The entry's first six words must equal the image header's. One differing word is
            // enough to report, so the loop ends there; the magic is checked separately.
            for (size_t w6 = 0; w6 < 6; w6++) {
                const uint32_t want = le32(&img->stretch[4 * w6]);
                if (le32(entry + 4 * w6) != want) {
                    pv.problems.push_back("partition table entry " + std::to_string(id) + ": word " +
                                          std::to_string(w6) + " (" + kHeaderWordNames[w6] + ") reads " +
                                          hex32(le32(entry + 4 * w6)) + ", the header's is " + hex32(want));
                    break;
                }
            }
            if (le32(entry + kEntryMagicAt) != kEntryMagic)
                pv.problems.push_back("partition table entry " + std::to_string(id) + ": magic reads " +
                                      hex32(le32(entry + kEntryMagicAt)) + ", expected " + hex32(kEntryMagic));
        }
        if (record.valid()) {
            pv.reported = record.result(id);
            // The length is that of the whole stretch, header included, reduced to the record's
            // field: 16777472 bytes, or 2^24 + 256, appear as 256.
            const uint32_t length = ResultRecord::lengthField(static_cast<uint32_t>(img->stretch.size()));
            if (record.length(id) != length)
                pv.problems.push_back("the result record gives a length of " + hex32(record.length(id)) +
                                      "; the carried image's is " + hex32(length) + " (modulo 2^24)");
        }
        // The table serves all partitions, so a problem in it counts against each one. This has to
        // precede the next line, which derives verified from the full list.
        pv.problems.insert(pv.problems.end(), table.problems.begin(), table.problems.end());
        pv.verified = pv.problems.empty();
        v.partitions.push_back(std::move(pv));
    }
    return v;
}

// Meant for after a run: it takes the flash contents, the images in the ELF and the result record
// from the board as they stand at the call.
FlashVerify verifyFlash(Board& board) {
    return verifyFlash(board.flash().chip(), verifyInputFromElf(board.elf()), board.readResult());
}

// Looks only at partitions reported as programmed. One that failed to verify but was not reported
// a success does not make this false, nor does an empty list.
bool FlashVerify::ok() const { return failures().empty(); }

// The pointers lead into partitions, so they hold only while this object lives and its list is
// unchanged.
std::vector<const PartitionVerify*> FlashVerify::failures() const {
    std::vector<const PartitionVerify*> f;
    for (const PartitionVerify& p : partitions)
        if (p.reportedSuccess() && !p.verified) f.push_back(&p);
    return f;
}

// Null for an id without a checked image, which includes partition 1.
const PartitionVerify* FlashVerify::partition(int id) const {
    for (const PartitionVerify& p : partitions)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace kesi::board
