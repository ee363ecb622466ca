// The programmer image's own tables as a host reads them from the loaded bytes, before any
// run: the image table (the eighteen begin and end words of the carried stretches) and the
// partition names. The run's report judges the result record by them; the read-back takes
// the images it compares the flash with from them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Elf.h"

namespace kesi::board {

inline constexpr int kPartitions = 15;

// The loaded bytes of the ELF, read by address and by symbol; ElfError names what lies outside
// them or is missing.
class ElfData {
public:
    explicit ElfData(const ElfImage& elf) : elf_(elf) {}

    const uint8_t* bytes(uint32_t address, size_t len, const std::string& what) const;
    uint32_t symbol(const std::string& name) const;
    // The little-endian word `index` of the array at symbol `name`.
    uint32_t word(const std::string& name, uint32_t index = 0) const;
    std::string string(uint32_t address, const std::string& what) const;

private:
    const ElfImage& elf_;
};

// One carried image: its stretch of header, body and zero fill in the loaded image.
struct CarriedKind {
    std::string code;           // bst, bld, pba, sys, rom, dsp, lnx, dtb, rfs
    int partition = -1;         // firmware partition id; -1 for the device tree
    uint32_t begin = 0;         // address of the stretch's first byte (its header)
    uint32_t stretchBytes = 0;  // end word minus begin word
};

struct ImageTable {
    std::vector<CarriedKind> carried;                     // carried kinds only, in the order of the begin words
    std::array<std::string, kPartitions> partitionNames;  // KesiNAND_PartitionName, by id

    // The kind carried for a firmware partition, or null.
    const CarriedKind* ofPartition(int id) const;
};

// Reads the eighteen words and the partition names; throws ElfError for a stretch that ends
// before it begins or lies outside the loaded bytes.
ImageTable readImageTable(const ElfImage& elf);
// A carried stretch's bytes in the loaded image.
std::span<const uint8_t> stretchOf(const ElfImage& elf, const CarriedKind& kind);
// What readImageTable looks up.
ImageUse imageTableUse();

}  // namespace kesi::board
