// The image table and the partition names, read from the loaded bytes of the ELF.
#include "ImageTable.h"

#include "Hex.h"

namespace kesi::board {

namespace {

// Builds the table of carried stretches and the partition names from words and strings stored in
// the firmware image, before anything runs. Every read of image data goes through ElfData::bytes,
// so a pointer that leaves the loaded segment ends as an ElfError. The names of the begin and end
// words come from kKinds both when they are read and when imageTableUse declares them, so the two
// stay in step.
constexpr const char* kPartitionNames = "KesiNAND_PartitionName";

struct Kind {
    const char* code;
    int partition;
};
// In the order of the begin and end words.
constexpr Kind kKinds[] = {{"bst", 0}, {"bld", 2}, {"pba", 3},  {"sys", 4}, {"rom", 6},
                           {"dsp", 5}, {"lnx", 7}, {"dtb", -1}, {"rfs", 8}};

std::string beginWord(const Kind& k) { return std::string("begin_") + k.code + "_image"; }
std::string endWord(const Kind& k) { return std::string("end_") + k.code + "_image"; }

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

const uint8_t* ElfData::bytes(uint32_t address, size_t len, const std::string& what) const {
    const auto& load = elf_.loadBytes();
    // Widened to 64 bits so that adding a 32-bit length cannot wrap; an address below the load
    // address does wrap here, and the first test below catches it.
    const uint64_t off = uint64_t{address} - elf_.loadAddress();
    if (address < elf_.loadAddress() || off + len > load.size())
        throw ElfError(elf_.path() + ": " + what + " at " + hex32(address) + " lies outside the loaded image");
    return load.data() + off;
}

uint32_t ElfData::symbol(const std::string& name) const {
    auto a = elf_.symbol(name);
    if (!a) throw ElfError(elf_.path() + ": no symbol " + name);
    return *a;
}

uint32_t ElfData::word(const std::string& name, uint32_t index) const {
    return le32(bytes(symbol(name) + 4 * index, 4, name));
}

std::string ElfData::string(uint32_t address, const std::string& what) const {
    std::string s;
    for (;;) {
        // Checked byte by byte, so a string with no terminator ends in an ElfError at the end of
        // the loaded bytes.
        const char c = static_cast<char>(*bytes(address + static_cast<uint32_t>(s.size()), 1, what));
        if (!c) return s;
        s += c;
    }
}

const CarriedKind* ImageTable::ofPartition(int id) const {
    for (const CarriedKind& k : carried)
        if (k.partition == id) return &k;
    return nullptr;
}

ImageTable readImageTable(const ElfImage& elf) {
    const ElfData d(elf);
    ImageTable t;
    for (const Kind& kind : kKinds) {
        const uint32_t begin = d.word(beginWord(kind));
        const uint32_t end = d.word(endWord(kind));
        // Only both words zero means not carried. With end alone zero the next test throws; with
        // begin alone zero the range check does, as address 0 lies below the load address.
        if (begin == 0 && end == 0) continue;  // not carried
        if (end < begin) throw ElfError(elf.path() + ": the " + kind.code + " image ends before it begins");
        // Called for its range check alone; the pointer is dropped.
        d.bytes(begin, end - begin, std::string(kind.code) + " image");
        t.carried.push_back({kind.code, kind.partition, begin, end - begin});
    }
    for (int id = 0; id < kPartitions; id++)
        t.partitionNames[id] = d.string(d.word(kPartitionNames, id), "partition name");
    return t;
}

// The span points into the ELF's mapping, so it must not outlive elf.
std::span<const uint8_t> stretchOf(const ElfImage& elf, const CarriedKind& kind) {
    return {ElfData(elf).bytes(kind.begin, kind.stretchBytes, kind.code + " image"), kind.stretchBytes};
}

ImageUse imageTableUse() {
    ImageUse use{"the report and the read-back", {kPartitionNames}, {}};
    for (const Kind& k : kKinds) use.symbols.push_back(beginWord(k));
    for (const Kind& k : kKinds) use.symbols.push_back(endWord(k));
    return use;
}

}  // namespace kesi::board
