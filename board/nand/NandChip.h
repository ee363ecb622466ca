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

inline constexpr std::uint32_t kNandSectorBytes = 512;  // one BCH sector of main data

struct NandGeometry {
    std::uint32_t blocks = 2048;
    std::uint32_t pagesPerBlock = 64;
    std::uint32_t mainBytes = 2048;
    std::uint32_t spareBytes = 64;
    std::uint32_t planes = 2;

    constexpr std::uint32_t pageBytes() const noexcept { return mainBytes + spareBytes; }
    constexpr std::uint32_t totalPages() const noexcept { return blocks * pagesPerBlock; }
    constexpr std::uint64_t totalBytes() const noexcept {
        return std::uint64_t{totalPages()} * pageBytes();
    }
    constexpr std::uint32_t sectorsPerPage() const noexcept { return mainBytes / kNandSectorBytes; }
    // Spare bytes that belong to one sector: 16 on the built-in chip, 32 with a 128-byte spare.
    constexpr std::uint32_t spareSliceBytes() const noexcept { return spareBytes / sectorsPerPage(); }
    // Row address: the page number across the whole chip.
    constexpr std::uint32_t row(std::uint32_t block, std::uint32_t page) const noexcept {
        return block * pagesPerBlock + page;
    }
};

// Five-byte read-ID answer of the modelled part (the default geometry):
//   0x5A  maker code of the modelled part (chosen to match no real maker)
//   0xDA  device code: 2 Gbit, 3.3 V, x8
//   0x00  one die, SLC (2-level cell), one page programmed at a time, no interleave,
//         no cache program
//   0x15  2 KiB page, 16 spare bytes per 512 bytes, 128 KiB block, x8 bus
//   0x44  two planes of 1 Gbit each
using NandId = std::array<std::uint8_t, 5>;
inline constexpr NandId kDefaultNandId = {0x5A, 0xDA, 0x00, 0x15, 0x44};

// Busy durations of a typical 2 Gbit SLC part, in ns. The chip only reports how long each
// operation keeps it busy; the controller model adds bus cycles and advances the clock.
struct NandTiming {
    std::uint64_t readNs = 25'000;       // tR: array to page register
    std::uint64_t programNs = 200'000;   // tPROG
    std::uint64_t eraseNs = 2'000'000;   // tBERS
    std::uint64_t resetNs = 5'000;       // tRST from an idle chip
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
    std::optional<std::uint32_t> block;
    std::optional<std::uint32_t> page;
    bool operator==(const NandStuckBusy&) const = default;
};

struct NandBlockPage {
    std::uint32_t block = 0;
    std::optional<std::uint32_t> page;  // empty: every page of the block
    bool operator==(const NandBlockPage&) const = default;
};

struct NandFlip {
    std::uint32_t block = 0;
    std::uint32_t page = 0;
    std::uint32_t sector = 0;
    std::uint32_t bits = 0;
    bool operator==(const NandFlip&) const = default;
};

// An error of the flash controller's DMA path (not of the chip): the FIO reports a read or
// address error, or the flash DMA engine an address, bus or memory error, or an address, DMA
// or memory error of the descriptor it fetched, on its main or spare channel. It hits every
// transfer that covers the block (and page) when given, else every transfer.
enum class DmaErrorKind {
    FioRead, FioAddr,
    MainBus, MainMem, MainAddr, MainDescAddr, MainDescDma, MainDescMem,
    SpareBus, SpareMem, SpareAddr, SpareDescAddr, SpareDescDma, SpareDescMem,
};

struct DmaError {
    DmaErrorKind kind = DmaErrorKind::FioRead;
    std::optional<std::uint32_t> block;
    std::optional<std::uint32_t> page;
    bool operator==(const DmaError&) const = default;
};

// Faults of one run, as data (the board's command line fills them with the parsers below).
struct NandFaults {
    std::vector<std::uint32_t> factoryBad;      // marked on a fresh chip
    std::vector<std::uint32_t> failErase;       // erase reports fail, block unchanged
    std::vector<NandBlockPage> failProgram;     // program reports fail, page unchanged
    std::vector<NandBlockPage> lostProgram;     // program reports success, page unchanged
    std::vector<NandFlip> flips;                // bits flipped on every read
    std::vector<NandStuckBusy> stuckBusy;
    bool writeProtected = false;                // WP# held low whatever the controller does
    std::vector<DmaError> dmaErrors;            // for the controller model; the chip checks the blocks
    // A program with BCH on whose ECC report says uncorrectable (for the controller model;
    // the chip checks the blocks). The page is programmed all the same.
    std::vector<NandBlockPage> programEccFail;
};

// Outcome of parsing one fault option; an empty error means the option was taken.
struct FaultParse {
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

// Option values are comma-separated lists of items, decimal numbers only; a value with a bad
// item leaves the faults unchanged. Repeated options add up.
FaultParse parseFactoryBad(std::string_view value, NandFaults& faults);  // "5,700"
FaultParse parseFailErase(std::string_view value, NandFaults& faults);   // "B[,B...]"
FaultParse parseFailProgram(std::string_view value, NandFaults& faults); // "B" or "B:P"
FaultParse parseLostProgram(std::string_view value, NandFaults& faults); // "B" or "B:P"
FaultParse parseFlip(std::string_view value, NandFaults& faults);        // "B:P:S:N", N >= 1
// "all", "reset", or erase / program / read, each optionally ":B", program and read also
// ":B:P".
FaultParse parseStuckBusy(std::string_view value, NandFaults& faults);
// fio-read or fio-addr; main-bus, main-mem, main-addr, main-desc-addr, main-desc-dma or
// main-desc-mem, and the same six with spare- for the spare channel; each optionally ":B" or
// ":B:P".
FaultParse parseDmaError(std::string_view value, NandFaults& faults);
FaultParse parseProgramEccFail(std::string_view value, NandFaults& faults);  // "B" or "B:P"

struct NandCounters {
    std::uint64_t erases = 0;           // operations the chip accepted, failed ones included
    std::uint64_t programs = 0;
    std::uint64_t reads = 0;
    std::uint64_t resets = 0;
    std::uint64_t eraseFailures = 0;    // reported through the status fail bit
    std::uint64_t programFailures = 0;
    std::uint64_t bitsCorrected = 0;    // kept by the controller model's ECC
    std::uint64_t sectorsFailed = 0;    // kept by the controller model's ECC
    std::uint64_t busyNs = 0;           // sum of the busy durations returned
    std::uint64_t busPs = 0;            // kept by the controller model: bus cycles and waits at its timing
};

// Busy duration of one operation in ns; empty when the chip never becomes ready again
// (stuck-busy fault, or a command given while it is stuck).
using NandBusy = std::optional<std::uint64_t>;

// SLC NAND chip as the flash controller sees it. Modelling choices:
// - Each page is its main bytes followed by its spare bytes (the layout of a raw dump with
//   spare). Only pages written since their last erase are held; every other page reads as
//   erased, all 0xFF, so a chip costs memory for what was written only. A fresh chip is all
//   0xFF except the maker's marker 0x00 in the bad-block byte (spare byte 0; byte 5 with a
//   16-byte small-page spare) of page 0 and/or 1 of each factory-bad block.
// - Erase sets the block to 0xFF and clears its pages' program counts, factory-bad blocks
//   included. A program ANDs the data into the page (it can only clear bits); every program
//   operation on a page counts once whatever its length, and the program after the
//   maxPartialPrograms-th one without an erase fails.
// - A failing erase or program (fault, or the partial-program limit) changes nothing, sets
//   status bit 0 and keeps the chip busy as long as a successful one: the chip reports the
//   failure at the end of its verify loop. Status bit 1 (fail of a cached previous program)
//   stays 0: cache program is not modelled.
// - A lost program (fault) is one whose cells did not take although the chip's verify loop
//   passed: the page stays as it was, the program counts once, and the status reports
//   success after the full tPROG. Only a read-back shows it.
// - With WP# low, erase and program are refused without busy time and change nothing; the
//   status then reads ready, not failed, with bit 7 clear (0x60), as the chip reports the
//   WP# level live in bit 7. WP# is high only when the pin-multiplexer routes the pin to the
//   controller, the controller releases it, and no write-protect fault holds it low.
// - Reads return the stored bytes with the flip faults XORed in; flips are never stored, and
//   they stay after an erase (a weak cell stays weak). Reads leave the status fail bit alone.
// - Sector flips of flip(B, P, S, N) toggle N bits of sector S: its 512 main bytes and its
//   slice of the spare (spare bytes S*slice .. S*slice+slice-1). ceil(N/2) flips go to the
//   main bytes and floor(N/2) to the spare slice, each group evenly spread: flip j of m in an
//   area of B bits toggles area bit (2j+1)*B/(2m), bit i being bit (i % 8) of byte i / 8.
//   Fewer than 18 flips never touch slice byte 0 (the bad-block byte of sector 0).
// - A stuck operation starts (the chip goes busy, nothing changes) and never ends; until a
//   reset that is not itself stuck, the chip ignores further commands (they return empty and
//   change nothing). Reset aborts, clears the fail bit and makes the chip ready.
// - Read ID answers from the ID bytes at any time, without busy time.
class NandChip {
public:
    static constexpr std::uint8_t kStatusFail = 0x01;
    static constexpr std::uint8_t kStatusReady = 0x60;          // bits 5 and 6
    static constexpr std::uint8_t kStatusNotProtected = 0x80;

    // Throws ModelError for an unusable configuration or faults outside the chip.
    explicit NandChip(NandConfig config = {}, NandFaults faults = {});

    const NandConfig& config() const noexcept { return config_; }
    const NandGeometry& geometry() const noexcept { return config_.geometry; }
    const NandFaults& faults() const noexcept { return faults_; }

    NandBusy reset();
    NandId readId() const noexcept { return config_.id; }
    std::uint8_t status() const;

    NandBusy erase(std::uint32_t block);
    // Programs data at column of page row: column 0 with pageBytes() bytes for main and
    // spare, column mainBytes for the spare only.
    NandBusy program(std::uint32_t row, std::uint32_t column, std::span<const std::uint8_t> data);
    // Fills out with the page's bytes from column on; out is left alone when the chip is stuck.
    NandBusy read(std::uint32_t row, std::uint32_t column, std::span<std::uint8_t> out);

    // Write protect: the controller drives the line per operation; the pin-multiplexer model
    // tells whether the pin reaches the controller at all (no hook: it does not).
    void setWriteProtectReleased(bool released) noexcept { wpReleased_ = released; }
    void connectWriteProtectPin(std::function<bool()> routedToController) {
        wpRouted_ = std::move(routedToController);
    }
    bool writeProtected() const;

    void markFactoryBad(std::uint32_t block);
    void flip(std::uint32_t block, std::uint32_t page, std::uint32_t sector, std::uint32_t bits);
    // Toggles bit (mask 1 << bit) of byte column of page row on every read.
    void flipBit(std::uint32_t row, std::uint32_t column, unsigned bit);
    void clearFlips() noexcept { flips_.clear(); }

    // Stored bytes, without flips and without counting a read. storage() assembles every page
    // in dump layout (totalBytes() bytes); the view stays valid until the chip changes.
    std::span<const std::uint8_t> storage() const;
    std::span<const std::uint8_t> page(std::uint32_t row) const;
    unsigned programCount(std::uint32_t row) const;

    // A dump is exactly totalBytes() long. Loading counts every page that is not all 0xFF as
    // programmed once. Saving writes a temporary file beside the target and renames it.
    void loadDump(const std::filesystem::path& path);
    void saveDump(const std::filesystem::path& path) const;

    NandCounters& counters() noexcept { return counters_; }
    const NandCounters& counters() const noexcept { return counters_; }

private:
    struct FlipByte {
        std::uint32_t column;
        std::uint8_t mask;
    };

    void checkBlock(std::uint32_t block) const;
    void checkPageInBlock(std::optional<std::uint32_t> page) const;
    void checkRow(std::uint32_t row) const;
    void checkRange(std::uint32_t row, std::uint32_t column, std::size_t length) const;
    bool stuck(NandOp op, std::optional<std::uint32_t> block, std::optional<std::uint32_t> page) const;
    bool programFails(std::uint32_t block, std::uint32_t page) const;
    bool programLost(std::uint32_t block, std::uint32_t page) const;
    NandBusy finish(std::uint64_t ns);
    const std::uint8_t* stored(std::uint32_t row) const;
    std::uint8_t* writable(std::uint32_t row);
    NandBusy hang();

    NandConfig config_;
    NandFaults faults_;
    std::vector<std::vector<std::uint8_t>> pages_;  // per row; empty while erased
    std::vector<std::uint8_t> erasedPage_;          // one page of 0xFF
    mutable std::vector<std::uint8_t> assembled_;   // storage()'s view
    std::vector<std::uint8_t> programCounts_;  // per row, cleared by erase
    std::vector<bool> failErase_;              // per block
    std::unordered_map<std::uint32_t, std::vector<FlipByte>> flips_;  // per row
    bool busy_ = false;        // stuck: never ready until reset
    bool lastFailed_ = false;  // outcome of the last erase or program
    bool wpReleased_ = false;
    std::function<bool()> wpRouted_;
    NandCounters counters_;
};

}  // namespace kesi::board
