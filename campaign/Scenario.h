// One seed of the fault campaign: what the run faces. A scenario is drawn from its seed alone
// (std::mt19937_64), so a seed names the same scenario on every machine and every run.
//
// The flash faults are kept as kesi-board fault options (name and value) and parsed by the
// board's own parsers, so that a scenario without a damaged image replays with kesi-board as
// it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NandChip.h"

namespace kesi::campaign {

// The image sets a scenario can carry: the firmware images fwprog-small.elf and fwprog.elf.
enum class ImageSet { Small, Default };
const char* imageSetName(ImageSet set);  // "small", "default"

// A carried image damaged in DRAM after the load, before the run starts: what the partition
// writer must refuse (or, for the device tree, fall back on) without writing anything.
enum class Damage {
    Magic,         // header Magic not 0xA324EB90: -1
    Version,       // VerNum 0: -4
    Date,          // VerDate 0: -5
    Crc,           // one body byte changed: -3
    TooLong,       // ImgLen one above the limit, Crc32 matching the longer body: -2
    NoDtbRoom,     // kernel ImgLen that leaves no block for the device tree, Crc32 matching: -2
    DtbVersion16,  // device-tree header version 16: not found, the kernel takes all its blocks
    DtbMagic,      // device-tree magic broken: not found, likewise
    DtbTooLong,    // device-tree ImgLen past its carried stretch: not written, the kernel fails (-1, or the
                   // -3 or -4 of a table or meta write that fails after the kernel's write)
};
const char* damageName(Damage d);

struct ImageDamage {
    Damage kind = Damage::Magic;
    int partition = 0;  // the damaged image's partition id (7 for the device-tree kinds)
};

// The result a damaged image must get (0 for the device-tree kinds that fall back on no device
// tree; -1 for a device tree not written, which a table or meta failure overrides).
int expectedRefusal(Damage d);

struct Scenario {
    uint64_t seed = 0;
    ImageSet set = ImageSet::Small;
    // Flash faults as kesi-board options, in order: {"--fail-erase", "12"}, {"--write-protect", ""},
    // a power cut as {"--power-cut-op", "812"} or {"--power-cut", "0.25"}. The seed is the chip's
    // too (seeded flip places, erase residues, what a power cut leaves): kesi-board --seed.
    std::vector<std::pair<std::string, std::string>> faultOptions;
    std::optional<ImageDamage> damage;
    // The partition table block holds a table of an older programmer before the run: its
    // parameter block valid, its entries not.
    bool foreignTable = false;
    // The faults as the board takes them. Throws std::invalid_argument for an option the
    // board's parsers refuse (a campaign fault, never a scenario's).
    board::NandFaults faults() const;
    // One line: image set, damage, cut and faults.
    std::string describe() const;
    // The kesi-board command line for the same run, when there is one (no damage, no foreign
    // table).
    std::optional<std::string> boardCommand(const std::string& boardExe, const std::string& elf) const;
};

// Where the faults are aimed: the chip's size and the firmware partitions' blocks, as the
// firmware lays them out (the same for every image set of one build).
struct Layout {
    uint32_t blocks = 2048;
    uint32_t pagesPerBlock = 64;
    std::vector<std::pair<uint32_t, uint32_t>> firmware;  // first block, block count of ids 0-9
};

// The scenario of one seed.
Scenario drawScenario(uint64_t seed, const Layout& layout);

}  // namespace kesi::campaign
