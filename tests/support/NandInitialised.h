// Helpers of the tests of the NAND manager's upper half: a board brought up as main brings
// it up (flash I/O start-up, clocks, then the manager's own initialisation), the layout
// records in firmware memory, and a progress callback that the harness records.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "FwOffsets.h"
#include "NandManagerTest.h"

namespace kesi::test::nand {

// One media partition as KesiNAND_NftlPartInfo holds it.
struct MediaPart {
    uint32_t startBlk, numBlks, rsvBlk, numZones, numTrlBlks;
    bool operator==(const MediaPart&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const MediaPart& m) {
    return os << "{start " << m.startBlk << ", blocks " << m.numBlks << ", rsv " << m.rsvBlk << ", zones " << m.numZones
              << ", trl " << m.numTrlBlks << "}";
}
using MediaLayout = std::array<MediaPart, 5>;  // partitions 10 to 14

// One call of the writer's progress callback.
struct Progress {
    int32_t percentage;
    uint32_t arg;
};

class InitialisedNand : public NandManagerTest {
protected:
    // Each test starts its own board, with the faults it needs.
    void SetUp() override {}

    // A started board with the flash I/O set up as main does before the manager's
    // initialisation: the I2S flash-DMA bits, the flash soft reset, random mode off, the core
    // PLL at 432 MHz. Nothing of the manager has run. `elf` is the programmer image loaded.
    void start(board::BoardConfig config = {}, const std::string& elf = fwElf()) {
        config_ = config;
        b = startedBoard(std::move(config), elf);
        flash::flashStartup(*b);
        flash::setCorePllHz(*b, 432000000);
        fioBuf = callOk(*b, "KesiRTSL_FioGetBuf");
        mark();
    }
    int32_t nandInit() { return call("KesiNonOS_NandInit", {b->symbol("KesiNAND_DevInfo")}); }
    // start(), then KesiNonOS_NandInit with the carried description, which must return 0.
    void startInitialised(board::BoardConfig config = {}, const std::string& elf = fwElf()) {
        start(std::move(config), elf);
        ASSERT_EQ(nandInit(), 0);
        mark();
    }

    uint32_t dev() { return flash::devRecord(*b); }

    // The layout records; each field is an array of UINT32 indexed by partition (firmware)
    // or by partition id - 10 (media).
    uint32_t fwPart(const char* field, uint32_t id) {
        return b->read32(b->symbol("KesiNAND_FwPartInfo") + fwOffset(std::string("KESI_NAND_FW_PART_s.") + field) +
                         4 * id);
    }
    uint32_t fwStart(uint32_t id) { return fwPart("StartBlk", id); }
    uint32_t fwBlocks(uint32_t id) { return fwPart("NumBlks", id); }
    MediaLayout media() {
        auto field = [this](const char* name, uint32_t i) {
            return b->read32(b->symbol("KesiNAND_NftlPartInfo") +
                             fwOffset(std::string("KESI_NAND_NFTL_PART_s.") + name) + 4 * i);
        };
        MediaLayout m{};
        for (uint32_t i = 0; i < 5; i++)
            m[i] = {field("StartBlk", i), field("NumBlks", i), field("RsvBlk", i), field("NumZones", i),
                    field("NumTrlBlks", i)};
        return m;
    }

    // A routine of the harness's own that the firmware can call: it records its two
    // arguments and returns (bx lr).
    uint32_t progressCallback() {
        uint32_t fn = b->alloc(4, 4);
        b->write32(fn, 0xE12FFF1E);
        b->hookCode(fn, [this] {
            progress.push_back({static_cast<int32_t>(b->reg(UC_ARM_REG_R0)), b->reg(UC_ARM_REG_R1)});
        });
        return fn;
    }
    std::vector<int32_t> percentages() const {
        std::vector<int32_t> v;
        for (const Progress& p : progress) v.push_back(p.percentage);
        return v;
    }

    // The console lines since mark() that equal `line`.
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : lines()) n += l == line;
        return n;
    }

    std::vector<Progress> progress;
};

}  // namespace kesi::test::nand
