// The SLC NAND chip on the flash controller: its geometry, ID, busy times, faults as data, and
// the chip model itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kesi::board {

// A use of the chip model that no chip could serve (an address past the chip, a transfer
// past the page, a dump of the wrong size, a fault naming a block the chip lacks). The
// controller model turns it into a model error that fails the test.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr uint32_t kNandSectorBytes = 512;  // one BCH sector of main data

struct NandGeometry {
    uint32_t blocks = 2048;
    uint32_t pagesPerBlock = 64;
    uint32_t mainBytes = 2048;
    uint32_t spareBytes = 64;
    uint32_t planes = 2;

    constexpr uint32_t pageBytes() const noexcept { return mainBytes + spareBytes; }
    constexpr uint32_t totalPages() const noexcept { return blocks * pagesPerBlock; }
    constexpr uint64_t totalBytes() const noexcept { return uint64_t{totalPages()} * pageBytes(); }
    constexpr uint32_t sectorsPerPage() const noexcept { return mainBytes / kNandSectorBytes; }
    // Spare bytes that belong to one sector: 16 on the built-in chip, 32 with a 128-byte spare.
    constexpr uint32_t spareSliceBytes() const noexcept { return spareBytes / sectorsPerPage(); }
    // Row address: the page number across the whole chip.
    constexpr uint32_t row(uint32_t block, uint32_t page) const noexcept { return block * pagesPerBlock + page; }
};

// Five-byte read-ID answer of the modelled part (the default geometry):
//   0x5A  maker code of the modelled part (chosen to match no real maker)
//   0xDA  device code: 2 Gbit, 3.3 V, x8
//   0x00  one die, SLC (2-level cell), one page programmed at a time, no interleave,
//         no cache program
//   0x15  2 KiB page, 16 spare bytes per 512 bytes, 128 KiB block, x8 bus
//   0x44  two planes of 1 Gbit each
using NandId = std::array<uint8_t, 5>;
inline constexpr NandId kDefaultNandId = {0x5A, 0xDA, 0x00, 0x15, 0x44};

// Busy durations of a typical 2 Gbit SLC part, in ns. The chip only reports how long each
// operation keeps it busy; the controller model adds bus cycles and advances the clock.
struct NandTiming {
    uint64_t readNs = 25'000;      // tR: array to page register
    uint64_t programNs = 200'000;  // tPROG
    uint64_t eraseNs = 2'000'000;  // tBERS
    uint64_t resetNs = 5'000;      // tRST from an idle chip
};

// Where a fresh chip carries the maker's bad-block marker of a factory-bad block.
enum class FactoryMarkPages { Page0, Page1, Both };

inline constexpr unsigned kTypicalPartialPrograms = 4;  // NOP of SLC parts of this size

struct NandConfig {
    NandGeometry geometry;
    NandId id = kDefaultNandId;
    NandTiming timing;
    unsigned maxPartialPrograms = kTypicalPartialPrograms;
    FactoryMarkPages factoryMarkPages = FactoryMarkPages::Both;
};

enum class NandOp { Erase, Program, Read, Reset };

// One stuck-busy fault: every matching operation starts and never ends. An empty op matches
// every operation; a block or page, when given, must match as well (a reset has neither, an
// erase has no page).
struct NandStuckBusy {
    std::optional<NandOp> op;
    std::optional<uint32_t> block;
    std::optional<uint32_t> page;
    bool operator==(const NandStuckBusy&) const = default;
};

struct NandBlockPage {
    uint32_t block = 0;
    std::optional<uint32_t> page;  // empty: every page of the block
    bool operator==(const NandBlockPage&) const = default;
};

// Where the flipped bits of a sector lie: spread evenly (the same bits on every chip) or at
// positions drawn from the run's seed.
enum class FlipPositions { Spread, Seeded };

// N bits flipped in each sector covered: one sector, every sector of a page, or every
// sector of every page of the block.
struct NandFlip {
    uint32_t block = 0;
    std::optional<uint32_t> page;    // empty: every page of the block
    std::optional<uint32_t> sector;  // empty: every sector of the page
    uint32_t bits = 0;
    FlipPositions positions = FlipPositions::Spread;
    bool operator==(const NandFlip&) const = default;
};

// A block whose erase fails and leaves `bits` cells of each page as they were: cells at fixed
// positions of the page (drawn from the seed) that keep a 0 through every erase.
struct NandEraseResidue {
    uint32_t block = 0;
    uint32_t bits = 0;
    bool operator==(const NandEraseResidue&) const = default;
};

// A power failure: at a modelled time, or during the Nth chip operation of the run (erases,
// programs, reads and resets count, from 1; a read ID does not).
struct NandPowerCut {
    std::optional<double> atSeconds;
    std::optional<uint64_t> duringOperation;
    std::optional<uint64_t> atNs() const;  // atSeconds to the ns
    bool operator==(const NandPowerCut&) const = default;
};

// What the power failure met: the operation in flight (none when it came between
// operations) and how far it had got.
struct NandPowerCutEvent {
    uint64_t atNs = 0;              // modelled time of the cut
    std::optional<NandOp> op;       // empty: no chip operation in flight
    std::optional<uint32_t> block;  // of an erase, program or read
    std::optional<uint32_t> page;   // of a program or read
    uint64_t operation = 0;         // its number in the run, from 1
    double done = 0;                // fraction of its busy time that had passed
};
// "power cut at 0.001234000 s during the program of block 5 page 3 (chip operation 812, 41 % of
// its busy time done)", or "power cut at 0.500000000 s with no chip operation in flight"
std::string describe(const NandPowerCutEvent& cut);
const char* nandOpName(NandOp op);  // "erase", "program", "read", "reset"

// An error of the flash controller's DMA path (not of the chip): the FIO reports a read or
// address error, or the flash DMA engine an address, bus or memory error, or an address, DMA
// or memory error of the descriptor it fetched, on its main or spare channel. It hits every
// transfer that covers the block (and page) when given, else every transfer.
enum class DmaErrorKind {
    FioRead,
    FioAddr,
    MainBus,
    MainMem,
    MainAddr,
    MainDescAddr,
    MainDescDma,
    MainDescMem,
    SpareBus,
    SpareMem,
    SpareAddr,
    SpareDescAddr,
    SpareDescDma,
    SpareDescMem,
};

struct DmaError {
    DmaErrorKind kind = DmaErrorKind::FioRead;
    std::optional<uint32_t> block;
    std::optional<uint32_t> page;
    bool operator==(const DmaError&) const = default;
};

// Faults of one run, as data (the board's command line fills them with the parsers of
// NandFaultOptions.h).
struct NandFaults {
    std::vector<uint32_t> factoryBad;                // marked on a fresh chip
    std::vector<uint32_t> failErase;                 // erase reports fail, block unchanged
    std::vector<NandEraseResidue> failEraseResidue;  // erase reports fail, block erased but a few cells
    std::vector<NandBlockPage> failProgram;          // program reports fail, page unchanged
    std::vector<NandBlockPage> lostProgram;          // program reports success, page unchanged
    std::vector<NandFlip> flips;                     // bits flipped on every read: defective cells
    std::vector<NandFlip> weakPages;                 // bits flipped once programmed, until the next erase
    std::vector<NandStuckBusy> stuckBusy;
    bool writeProtected = false;      // WP# held low whatever the controller does
    std::vector<DmaError> dmaErrors;  // for the controller model; the chip checks the blocks
    // A program with BCH on whose ECC report says uncorrectable (for the controller model;
    // the chip checks the blocks). The page is programmed all the same.
    std::vector<NandBlockPage> programEccFail;
    NandPowerCut powerCut;
    uint64_t seed = 0;  // fixes every choice left to chance: seeded positions, what a power cut leaves
};

struct NandCounters {
    uint64_t erases = 0;  // operations the chip accepted, failed ones included
    uint64_t programs = 0;
    uint64_t reads = 0;
    uint64_t resets = 0;
    uint64_t eraseFailures = 0;  // reported through the status fail bit
    uint64_t programFailures = 0;
    uint64_t bitsCorrected = 0;  // kept by the controller model's ECC
    uint64_t sectorsFailed = 0;  // kept by the controller model's ECC
    uint64_t busyNs = 0;         // sum of the busy durations returned
    uint64_t busPs = 0;          // kept by the controller model: bus cycles and waits at its timing
    // Of sectorsFailed, those on pages not programmed since their block's last erase: an
    // erased page is no codeword, and the firmware reads such pages and forgives them.
    uint64_t sectorsFailedErased = 0;
};

// Busy duration of one operation in ns; empty when the chip never becomes ready again
// (stuck-busy fault, or a command given while it is stuck).
using NandBusy = std::optional<uint64_t>;

// SLC NAND chip as the flash controller sees it. Modelling choices:
// - Each page is its main bytes followed by its spare bytes (the layout of a raw dump with
//   spare). Only pages written since their last erase are held; every other page reads as
//   erased, all 0xFF, so a chip costs memory for what was written only. A fresh chip is all
//   0xFF except the maker's marker 0x00 in the bad-block byte (spare byte 0; byte 5 with a
//   16-byte small-page spare) of page 0 and/or 1 of each factory-bad block.
// - Erase sets the block to 0xFF and clears its pages' program counts, factory-bad blocks
//   included: a marker is data like any other, so a factory-bad block whose erase passes
//   is good as far as its markers tell. A program ANDs the data into the page (it can only
//   clear bits); every program operation on a page counts once whatever its length, and the
//   program after the maxPartialPrograms-th one without an erase fails.
// - A failing erase or program (fault, or the partial-program limit) sets status bit 0 and
//   keeps the chip busy as long as a successful one: the chip reports the failure at the end
//   of its verify loop. A failing program and a plain failing erase change nothing; an erase
//   with a residue (NandEraseResidue) erases the block but for the cells that will not erase:
//   N positions of each page, drawn once from the seed, that keep a 0 they held (a marker
//   is almost surely wiped). Faults are properties of the block: they stay after erases.
//   Status bit 1 (fail of a cached previous program) stays 0: cache program is not modelled.
// - A lost program (fault) is one whose cells did not take although the chip's verify loop
//   passed: the page stays as it was, the program counts once, and the status reports
//   success after the full tPROG. Only a read-back shows it.
// - With WP# low, erase and program are refused without busy time and change nothing; the
//   status then reads ready, not failed, with bit 7 clear (0x60), as the chip reports the
//   WP# level live in bit 7. WP# is high only when the pin-multiplexer routes the pin to the
//   controller, the controller releases it, and no write-protect fault holds it low.
// - Reads return the stored bytes with the flips XORed in; flips are never stored. Flips of
//   NandFaults::flips are defective cells: every read shows them, erased or programmed, and
//   they stay after erases and programs. Flips of NandFaults::weakPages show only while the
//   page is programmed (program count above 0, a marker or a loaded dump included) and go
//   for good with the first erase of the block that passes: the page reads clean erased and
//   after it is programmed again. Reads leave the status fail bit alone.
// - N flips of a sector: ceil(N/2) go to its 512 main bytes and floor(N/2) to its slice of
//   the spare (spare bytes S*slice .. S*slice+slice-1). Spread: each group evenly spread,
//   flip j of m in an area of B bits toggling area bit (2j+1)*B/(2m), bit i being bit (i % 8)
//   of byte i / 8; fewer than 18 flips never touch slice byte 0 (the bad-block byte of
//   sector 0). Seeded: distinct bits of each area drawn from the seed, the page and the
//   sector, never the bad-block byte.
// - A stuck operation starts (the chip goes busy, nothing changes) and never ends; until a
//   reset that is not itself stuck, the chip ignores further commands (they return empty and
//   change nothing). Reset aborts, clears the fail bit and makes the chip ready.
// - Read ID answers from the ID bytes at any time, without busy time.
// - Time: an operation starts at the clock's time (connectClock; 0 without a clock) or when
//   the previous one ended, whichever is later, and is in flight for its busy time.
// - Power cut (NandFaults::powerCut): the operation in flight when the power fails (the Nth,
//   or the one whose busy time holds the cut time) gets part of the way: each bit it was
//   changing takes its new value with the probability of the fraction of its busy time
//   that passed, drawn from the seed. An erase in flight leaves its block partly erased, a
//   program its page partly programmed (a subset of the bits it was clearing; the program
//   counts), a read or reset leave the cells alone. For an operation number the fraction is
//   drawn from the seed too. A cut time reached with no operation in flight cuts before the
//   next one starts, which then never runs. The chip then is off: it tells the power-cut
//   hook once and ignores every command (they return empty and change nothing).
class NandChip {
public:
    static constexpr uint8_t kStatusFail = 0x01;
    static constexpr uint8_t kStatusReady = 0x60;  // bits 5 and 6
    static constexpr uint8_t kStatusNotProtected = 0x80;

    // Throws ModelError for an unusable configuration or faults outside the chip.
    explicit NandChip(NandConfig config = {}, NandFaults faults = {});

    const NandConfig& config() const noexcept { return config_; }
    const NandGeometry& geometry() const noexcept { return config_.geometry; }
    const NandFaults& faults() const noexcept { return faults_; }

    NandBusy reset();
    NandId readId() const noexcept { return config_.id; }
    uint8_t status() const;

    NandBusy erase(uint32_t block);
    // Programs data at column of page row: column 0 with pageBytes() bytes for main and
    // spare, column mainBytes for the spare only.
    NandBusy program(uint32_t row, uint32_t column, std::span<const uint8_t> data);
    // Fills out with the page's bytes from column on; out is left alone when the chip is stuck.
    NandBusy read(uint32_t row, uint32_t column, std::span<uint8_t> out);

    // Write protect: the controller drives the line per operation; the pin-multiplexer model
    // tells whether the pin reaches the controller at all (no hook: it does not).
    void setWriteProtectReleased(bool released) noexcept { wpReleased_ = released; }
    void connectWriteProtectPin(std::function<bool()> routedToController) { wpRouted_ = std::move(routedToController); }
    bool writeProtected() const;

    // The board's modelled time in ns, and who ends the run when the power fails.
    void connectClock(std::function<uint64_t()> nowNs) { clockNs_ = std::move(nowNs); }
    void connectPowerCut(std::function<void(const NandPowerCutEvent&)> cut) { onPowerCut_ = std::move(cut); }
    // The power failure the chip met, if any; the chip is off after it.
    const std::optional<NandPowerCutEvent>& powerCutEvent() const noexcept { return powerCut_; }

    void markFactoryBad(uint32_t block);
    void flip(uint32_t block, uint32_t page, uint32_t sector, uint32_t bits);
    // Toggles bit (mask 1 << bit) of byte column of page row on every read.
    void flipBit(uint32_t row, uint32_t column, unsigned bit);
    void clearFlips() noexcept {
        flips_.clear();
        weak_.clear();
    }

    // Stored bytes, without flips and without counting a read. storage() assembles every page
    // in dump layout (totalBytes() bytes); the view stays valid until the chip changes.
    std::span<const uint8_t> storage() const;
    std::span<const uint8_t> page(uint32_t row) const;
    unsigned programCount(uint32_t row) const;

    // A dump is exactly totalBytes() long. Loading counts every page that is not all 0xFF as
    // programmed once; a file that is not a regular file of that size is a ModelError. Saving
    // goes through the host programs' writer (hostio/OutputFile.h), which throws
    // hostio::FileError naming the path and the reason.
    void loadDump(const std::filesystem::path& path);
    void saveDump(const std::filesystem::path& path) const;

    NandCounters& counters() noexcept { return counters_; }
    const NandCounters& counters() const noexcept { return counters_; }

private:
    struct FlipByte {
        uint32_t column;
        uint8_t mask;
    };

    using FlipMap = std::unordered_map<uint32_t, std::vector<FlipByte>>;  // per row
    // An operation about to start: its number and start time, and whether the power fails
    // during it (how far it gets) or before it.
    struct Start {
        uint64_t number = 0;
        uint64_t atNs = 0;
        std::optional<double> cutDone;
        bool cutBefore = false;
    };

    Start start(NandBusy busy);
    NandBusy powerFails(const Start& s, NandBusy busy, NandOp op, std::optional<uint32_t> block,
                        std::optional<uint32_t> page);
    void addFlips(FlipMap& map, const NandFlip& f, uint64_t stream);
    void sectorFlips(FlipMap& map, uint32_t row, uint32_t sector, uint32_t bits, FlipPositions positions,
                     uint64_t stream);
    static void toggle(FlipMap& map, uint32_t row, uint32_t column, unsigned bit);
    // Moves each bit of the page that differs from target to target's value with probability
    // done (all of them at 1), drawing from `stream`.
    void moveBits(uint32_t row, std::span<const uint8_t> target, double done, uint64_t stream);
    std::vector<uint8_t> eraseTarget(uint32_t block, uint32_t page) const;
    void checkBlock(uint32_t block) const;
    void checkPageInBlock(std::optional<uint32_t> page) const;
    void checkRow(uint32_t row) const;
    void checkRange(uint32_t row, uint32_t column, std::size_t length) const;
    bool stuck(NandOp op, std::optional<uint32_t> block, std::optional<uint32_t> page) const;
    bool programFails(uint32_t block, uint32_t page) const;
    bool programLost(uint32_t block, uint32_t page) const;
    NandBusy finish(const Start& s, uint64_t ns);
    uint32_t badBlockColumn() const;
    const uint8_t* stored(uint32_t row) const;
    uint8_t* writable(uint32_t row);
    NandBusy hang();

    NandConfig config_;
    NandFaults faults_;
    std::vector<std::vector<uint8_t>> pages_;              // per row; empty while erased
    std::vector<uint8_t> erasedPage_;                      // one page of 0xFF
    mutable std::vector<uint8_t> assembled_;               // storage()'s view
    std::vector<uint8_t> programCounts_;                   // per row, cleared by erase
    std::vector<bool> failErase_;                          // per block
    FlipMap flips_;                                        // defective cells
    FlipMap weak_;                                         // weak pages, until healed
    std::unordered_map<uint32_t, uint32_t> eraseResidue_;  // per block: cells per page that will not erase
    uint64_t operations_ = 0;                              // chip operations started (the power-cut count)
    uint64_t readyAtNs_ = 0;                               // end of the last operation
    bool off_ = false;                                     // the power failed
    std::optional<NandPowerCutEvent> powerCut_;
    std::function<uint64_t()> clockNs_;
    std::function<void(const NandPowerCutEvent&)> onPowerCut_;
    bool busy_ = false;        // stuck: never ready until reset
    bool lastFailed_ = false;  // outcome of the last erase or program
    bool wpReleased_ = false;
    std::function<bool()> wpRouted_;
    NandCounters counters_;
};

}  // namespace kesi::board
