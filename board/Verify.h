// The host download tool's check after a run: it reads the flash back as a host can (raw
// pages, main and spare bytes as stored) and compares it with the images it sent.
//
// Host code with its own reading of the on-flash formats; it never calls the firmware. From
// the loaded ELF it takes only data: the carried image stretches, the partition size table,
// the partition names, the load-region words and the ECC strength of the device row.
//
// Reading and ECC. Stored bytes are compared raw, without correction: a partition verifies
// only when the chip holds its image byte for byte. The chip model stores no read errors
// (its bit-flip faults act on reads), so a stored difference is a programming fault that a
// correction would hide. Each programmed page must in addition be a clean codeword of the
// controller's BCH code in every sector, so that a reader with ECC (boot loader, host) reads
// the same bytes; a page written without ECC or with stale parity fails that check.
//
// What is checked, per firmware partition that carries an image (0, 2 to 8):
// - the image body, page by page, in the partition's blocks that are not bad (a block is bad
//   when a bad-block marker or the bad-block table on flash says so; such blocks are skipped
//   and listed), the last page padded with 0xFF; the rest of the last block used and the
//   partition's later good blocks erased;
// - the Linux kernel (7): a device tree recognised as the programmer recognises it (magic
//   0xD00DFEED, version above 16) fills the partition's last block the same way, and the
//   kernel uses the blocks before it;
// - its partition table entry: the header's first six words and the entry magic;
// - shared by all: the partition table's block (the first good block of partition 1) holds
//   the table in pages 0-1 with the parameter-block magic, the meta record in page 2, and is
//   erased after it, the partition's later blocks erased; the meta record's magic, CRC-32,
//   layout (partitions 0-9 from the size table and the block size; names of all fifteen;
//   media partitions inside the device above the firmware partitions) and load regions;
// - against the result record: a reported length equal to the carried stretch's length
//   modulo 2^24.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Board.h"
#include "ImageTable.h"

namespace kesi::board {

class NandChip;

// The read-back cannot serve the image's device row or the chip's shape.
struct VerifyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int kFirmwarePartitions = 10;
inline constexpr int kKernelPartition = 7;

// One carried image as the host sent it: its stretch of header, body and zero fill.
struct CarriedImage {
    std::string code;    // bst, bld, pba, sys, rom, dsp, lnx, dtb, rfs
    int partition = -1;  // firmware partition id; -1 for the device tree
    std::vector<uint8_t> stretch;
};

// What the host knows before it reads the flash back.
struct VerifyInput {
    std::vector<CarriedImage> images;  // carried kinds only
    std::array<int32_t, kPartitions> partitionSizes{};
    std::array<std::string, kPartitions> partitionNames;
    // Region0RoBase, Region0RoLength, Region0RwBase, Region0RwLength, the same four of
    // region 5, LinkerStubBase, LinkerStubLength, DspBufBase, DspBufLength.
    std::array<uint32_t, 12> loadRegions{};
    int eccBits = 6;  // BCH strength of the pages; 0: no ECC check
};

// Takes the carried images and the partition names from the image table, and reads the
// partition sizes, the load-region words and the device row's ECC bits from the loaded bytes.
// Throws ElfError for data outside the loaded bytes, VerifyError for an ECC strength the
// read-back does not know (it knows 0, 1 to 6 and 8, as the configuration runs them).
VerifyInput verifyInputFromElf(const ElfImage& elf, const ImageTable& table);
VerifyInput verifyInputFromElf(const ElfImage& elf);  // reads the image table itself
// What the read-back looks up beside the image table (imageTableUse).
ImageUse verifierUse();

// Throws VerifyError when the read-back cannot read a chip of this shape with this ECC
// strength: it reads the programmer's page layout (2048 main bytes, 16 or 32 spare bytes per
// 512-byte sector) and the partition table block's three pages, so a shape outside these is
// said to be unreadable, never read out of bounds.
void checkReadable(const NandGeometry& geometry, int eccBits);

struct BlockRange {
    uint32_t start = 0;
    uint32_t count = 0;
    bool operator==(const BlockRange&) const = default;
};

// Firmware partitions 0-9 laid out from block 0 in id order, each size taken up to whole
// blocks of `blockBytes`; a partition without blocks starts at 0.
std::array<BlockRange, kFirmwarePartitions> firmwareLayout(const std::array<int32_t, kPartitions>& sizes,
                                                           uint32_t blockBytes);

// What a partition writer's result code means (the absolute value stored in a flag word).
const char* resultMeaning(unsigned code);

struct BadBlock {
    uint32_t block = 0;
    std::string why;  // "factory marker", "late marker", "bad-block table: factory bad", ...
};

struct PartitionVerify {
    int id = 0;
    std::string name;
    std::string code;                  // carried kind
    BlockRange range;                  // the image's blocks (the kernel's without the device-tree block)
    uint32_t imageBytes = 0;           // ImgLen of the header
    uint32_t blocksUsed = 0;           // blocks found holding their image pages
    std::vector<BadBlock> badBlocks;   // bad blocks met in the range and skipped
    std::optional<unsigned> reported;  // result code from the record; empty without a record
    bool verified = false;
    std::vector<std::string> problems;  // why not; the first found first

    bool reportedSuccess() const { return reported && *reported == 0; }
};

struct FlashVerify {
    std::vector<PartitionVerify> partitions;     // ascending id
    std::optional<uint32_t> tableBlock;          // block of the partition table and the meta record
    std::optional<uint32_t> bbtMain, bbtMirror;  // blocks of the bad-block table copies found
    std::vector<std::string>
        tableProblems;  // of the table block and the meta record; in every partition's problems too

    // Every partition that the record reports programmed holds its image.
    bool ok() const;
    std::vector<const PartitionVerify*> failures() const;  // reported success, not verified
    const PartitionVerify* partition(int id) const;
};

// Throws VerifyError for a chip that checkReadable refuses.
FlashVerify verifyFlash(const NandChip& chip, const VerifyInput& input, const ResultRecord& record);
// The board's chip, its loaded ELF and its result record after a run.
FlashVerify verifyFlash(Board& board);

}  // namespace kesi::board
