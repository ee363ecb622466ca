// The SLC NAND chip model: storage, program and erase rules, faults, busy times, the power
// cut and dumps.
#include "NandChip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "InputFile.h"
#include "Numbers.h"
#include "OutputFile.h"

namespace kesi::board {

namespace {

// Splits a row address into block and page for messages: with 64 pages per block, row 130 is page
// 2 of block 2.
std::string describe(uint32_t row, const NandGeometry& g) {
    return "page " + std::to_string(row % g.pagesPerBlock) + " of block " + std::to_string(row / g.pagesPerBlock);
}

// Draws of chance, all from the run's seed: a SplitMix64 sequence keyed by what it decides
// (the purpose and the page or operation), so that one choice never shifts another and a
// seed gives the same chip on every host.
uint64_t mix(uint64_t x) {
    // Adding the constant first matters for x = 0: the shifts and multiplications below would map
    // 0 to 0.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The numbers go into every key, so renumbering or reordering them changes what a given seed
// produces.
enum Purpose : uint64_t { kFlipPositions = 1, kWeakPositions, kResidueCells, kCutDone, kCutBits };

// The purpose and a are mixed in one after the other, and b is mixed on its own before the XOR, so
// swapping a and b gives another key.
uint64_t drawKey(uint64_t seed, Purpose purpose, uint64_t a, uint64_t b = 0) {
    return mix(mix(mix(seed) ^ purpose) ^ a) ^ mix(b);
}

class Draws {
public:
    explicit Draws(uint64_t key) : state_(key) {}
    uint64_t next() { return mix(state_++); }
    // The top 53 bits fit a double exactly, so the result never rounds up to 1. A test "unit() <
    // p" therefore always holds for p = 1 and never for p = 0.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    // Takes the high half of the 128-bit product, which scales the draw to 0..n-1 without a
    // division: a draw of 2^63 with n = 10 gives 5.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((static_cast<unsigned __int128>(next()) * n) >> 64); }

private:
    uint64_t state_;
};

bool allErased(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

const char* nandOpName(NandOp op) {
    switch (op) {
        case NandOp::Erase: return "erase";
        case NandOp::Program: return "program";
        case NandOp::Read: return "read";
        case NandOp::Reset: return "reset";
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new operation is not named above.
    return "?";
}

std::optional<uint64_t> NandPowerCut::atNs() const {
    if (!atSeconds) return std::nullopt;
    // Rounds to the nearest ns rather than truncating, since a decimal fraction of a second is
    // seldom exact in a double: 0.001234 s gives 1234000.
    return static_cast<uint64_t>(std::llround(*atSeconds * 1e9));
}

std::string describe(const NandPowerCutEvent& cut) {
    char text[192];
    const double seconds = static_cast<double>(cut.atNs) / 1e9;
    if (!cut.op) {
        std::snprintf(text, sizeof text, "power cut at %.9f s with no chip operation in flight", seconds);
        return text;
    }
    std::string what = std::string("the ") + nandOpName(*cut.op);
    // An erase has no page and a reset has neither, so the text names only what the event carries.
    if (cut.block) what += " of block " + std::to_string(*cut.block);
    if (cut.page) what += " page " + std::to_string(*cut.page);
    std::snprintf(text, sizeof text,
                  "power cut at %.9f s during %s (chip operation %llu, %.0f %% of its busy time done)", seconds,
                  what.c_str(), static_cast<unsigned long long>(cut.operation), cut.done * 100);
    return text;
}

NandChip::NandChip(NandConfig config, NandFaults faults) : config_(std::move(config)), faults_(std::move(faults)) {
    const NandGeometry& g = config_.geometry;
    // The order of these tests matters. The zero checks and the multiple-of-512 check make
    // sectorsPerPage() at least 1 before it is used as a divisor. The page count is worked out in
    // 64 bits so that it cannot wrap before the comparison, and the limit lets every row fit a
    // uint32_t. The program limit stays within 255 because the counts are bytes.
    if (g.blocks == 0 || g.pagesPerBlock == 0 || g.planes == 0 || g.mainBytes == 0 || g.spareBytes == 0 ||
        g.mainBytes % kNandSectorBytes != 0 || g.spareBytes % g.sectorsPerPage() != 0 || g.blocks % g.planes != 0 ||
        uint64_t{g.blocks} * g.pagesPerBlock > UINT32_MAX || config_.maxPartialPrograms == 0 ||
        config_.maxPartialPrograms > UINT8_MAX) {
        throw ModelError("nand: unusable configuration " + std::to_string(g.blocks) + " blocks x " +
                         std::to_string(g.pagesPerBlock) + " pages x (" + std::to_string(g.mainBytes) + " + " +
                         std::to_string(g.spareBytes) + ") bytes, " + std::to_string(g.planes) + " planes, " +
                         std::to_string(config_.maxPartialPrograms) + " programs per page");
    }
    // Each page starts as an empty vector, which stands for an erased page throughout this class.
    pages_.resize(g.totalPages());
    erasedPage_.assign(g.pageBytes(), 0xFF);
    programCounts_.assign(g.totalPages(), 0);
    failErase_.assign(g.blocks, false);

    // Every block number is checked before it is used as an index, here and in the loops below.
    for (const uint32_t block : faults_.failErase) {
        checkBlock(block);
        failErase_[block] = true;
    }
    for (const NandEraseResidue& r : faults_.failEraseResidue) {
        checkBlock(r.block);
        // eraseTarget() draws until it has this many distinct cells, so a larger number would make
        // it loop forever. A page of 2112 bytes has 16896 cells.
        if (r.bits > g.pageBytes() * 8) {
            throw ModelError("nand: a page has " + std::to_string(g.pageBytes() * 8) + " cells, not " +
                             std::to_string(r.bits) + " that will not erase");
        }
        // A residue implies a failing erase, so the block need not be listed in failErase too. If
        // a block is listed twice, the last bit count holds.
        failErase_[r.block] = true;
        eraseResidue_[r.block] = r.bits;
    }
    for (const auto* list : {&faults_.failProgram, &faults_.lostProgram, &faults_.programEccFail}) {
        for (const NandBlockPage& bp : *list) {
            checkBlock(bp.block);
            checkPageInBlock(bp.page);
        }
    }
    for (const NandStuckBusy& s : faults_.stuckBusy) {
        if (s.block) checkBlock(*s.block);
        checkPageInBlock(s.page);
    }
    for (const DmaError& e : faults_.dmaErrors) {
        if (e.block) checkBlock(*e.block);
        checkPageInBlock(e.page);
    }
    const NandPowerCut& cut = faults_.powerCut;
    // Written as a negated range test so that a NaN time is rejected as well: each comparison with
    // NaN is false.
    if ((cut.atSeconds && !(*cut.atSeconds >= 0 && *cut.atSeconds <= hostio::kMaxModelledSeconds)) ||
        (cut.duringOperation && *cut.duringOperation == 0)) {
        throw ModelError("nand: a power cut needs a time from 0 to " +
                         std::to_string(static_cast<uint64_t>(hostio::kMaxModelledSeconds)) +
                         " s and an operation number of 1 or more");
    }
    // These steps come last because they need the page table, the counts and the erased page set
    // up above. The markers are written straight into the pages, so they count as no chip
    // operation and meet no fault. Flips and weak pages pass different purposes, so seeded
    // positions for the same sector are drawn independently.
    for (const uint32_t block : faults_.factoryBad) markFactoryBad(block);
    for (const NandFlip& f : faults_.flips) addFlips(flips_, f, kFlipPositions);
    for (const NandFlip& f : faults_.weakPages) addFlips(weak_, f, kWeakPositions);
}

void NandChip::checkBlock(uint32_t block) const {
    if (block >= geometry().blocks) {
        throw ModelError("nand: block " + std::to_string(block) + " is past the chip (" +
                         std::to_string(geometry().blocks) + " blocks)");
    }
}

void NandChip::checkPageInBlock(std::optional<uint32_t> page) const {
    // An empty page means every page of the block and passes.
    if (page && *page >= geometry().pagesPerBlock) {
        throw ModelError("nand: page " + std::to_string(*page) + " is past the block (" +
                         std::to_string(geometry().pagesPerBlock) + " pages)");
    }
}

void NandChip::checkRow(uint32_t row) const {
    if (row >= geometry().totalPages()) {
        throw ModelError("nand: page address " + std::to_string(row) + " is past the chip (" +
                         std::to_string(geometry().totalPages()) + " pages)");
    }
}

void NandChip::checkRange(uint32_t row, uint32_t column, std::size_t length) const {
    checkRow(row);
    // The length is compared with what is left after column, so no sum can overflow. In a
    // 2112-byte page, column 2048 takes 64 bytes but not 65; column 2112 is accepted with a length
    // of 0.
    if (column > geometry().pageBytes() || length > geometry().pageBytes() - column) {
        throw ModelError("nand: " + std::to_string(length) + " bytes at column " + std::to_string(column) + " of " +
                         describe(row, geometry()) + " run past the page (" + std::to_string(geometry().pageBytes()) +
                         " bytes)");
    }
}

// A chip starts out protected: it needs a connected pin hook that answers true and a released line
// before an erase or program can take effect.
bool NandChip::writeProtected() const {
    const bool routed = wpRouted_ && wpRouted_();
    return faults_.writeProtected || !routed || !wpReleased_;
}

// Gives 0x60 for a fresh protected chip, 0xE0 once protection is lifted and 0xE1 after a failed
// erase or program. Ready drops only after a hang or a power cut; an ordinary operation leaves it
// set, as its busy time is only reported to the caller.
uint8_t NandChip::status() const {
    uint8_t s = 0;
    if (lastFailed_) s |= kStatusFail;
    if (!busy_) s |= kStatusReady;
    if (!writeProtected()) s |= kStatusNotProtected;
    return s;
}

bool NandChip::stuck(NandOp op, std::optional<uint32_t> block, std::optional<uint32_t> page) const {
    return std::any_of(faults_.stuckBusy.begin(), faults_.stuckBusy.end(), [&](const NandStuckBusy& s) {
        // The fault's block and page are compared as optionals, so a fault that names a page never
        // matches an erase, and one that names a block never matches a reset.
        return (!s.op || *s.op == op) && (!s.block || s.block == block) && (!s.page || s.page == page);
    });
}

namespace {
bool coversPage(const std::vector<NandBlockPage>& list, uint32_t block, uint32_t page) {
    return std::any_of(list.begin(), list.end(),
                       [&](const NandBlockPage& bp) { return bp.block == block && (!bp.page || *bp.page == page); });
}
}  // namespace

bool NandChip::programFails(uint32_t block, uint32_t page) const {
    return coversPage(faults_.failProgram, block, page);
}

bool NandChip::programLost(uint32_t block, uint32_t page) const { return coversPage(faults_.lostProgram, block, page); }

// The normal end of an operation. Hangs and power cuts do not come through here, so they add
// nothing to busyNs and leave readyAtNs_ alone.
NandBusy NandChip::finish(const Start& s, uint64_t ns) {
    counters_.busyNs += ns;
    readyAtNs_ = s.atNs + ns;
    return ns;
}

// Leaves the chip busy until reset() clears the flag; erase, program and read return early while
// it is set.
NandBusy NandChip::hang() {
    busy_ = true;
    return std::nullopt;
}

// A stuck operation never ends: the controller model reports the hang before any cut time
// comes, so only an operation number cuts the power during one.
NandChip::Start NandChip::start(NandBusy busy) {
    Start s;
    // An operation cannot overlap the one before it: with the clock at 10000 and the last
    // operation ending at 25000, it starts at 25000.
    s.atNs = std::max(clockNs_ ? clockNs_() : 0, readyAtNs_);
    const NandPowerCut& cut = faults_.powerCut;
    if (const std::optional<uint64_t> cutNs = cut.atNs()) {
        // A cut at the very start time counts as before the operation. Returning here leaves it
        // without a number, so it is not counted.
        if (*cutNs <= s.atNs) {
            s.cutBefore = true;
            return s;
        }
        // A program starting at 1000000 ns with 200000 ns of busy time and a cut at 1100000 gives
        // 0.5. A cut exactly at the end is not inside; the next operation then meets it as
        // cutBefore. A refused operation has a busy time of 0, so no cut time falls within it.
        if (busy && *cutNs < s.atNs + *busy)
            s.cutDone = static_cast<double>(*cutNs - s.atNs) / static_cast<double>(*busy);
    }
    s.number = ++operations_;
    // The fraction is keyed by the operation number. A stuck operation has no length to take a
    // fraction of and uses 0. When a cut time also falls within this operation, the earlier of the
    // two wins.
    if (cut.duringOperation && *cut.duringOperation == s.number) {
        const double done = busy ? Draws(drawKey(faults_.seed, kCutDone, s.number)).unit() : 0.0;
        s.cutDone = std::min(done, s.cutDone.value_or(1.0));
    }
    return s;
}

// The shared end of every operation the power cut meets. It only records the cut, so callers must
// have changed the cells already.
NandBusy NandChip::powerFails(const Start& s, NandBusy busy, NandOp op, std::optional<uint32_t> block,
                              std::optional<uint32_t> page) {
    NandPowerCutEvent e;
    if (s.cutBefore) {
        // The event keeps op empty and carries the configured cut time, which may lie well before
        // the operation that found it.
        e.atNs = *faults_.powerCut.atNs();
    } else {
        e.op = op;
        e.block = block;
        e.page = page;
        e.operation = s.number;
        e.done = *s.cutDone;
        e.atNs = s.atNs + (busy ? static_cast<uint64_t>(std::llround(e.done * static_cast<double>(*busy))) : 0);
    }
    // The chip is marked off and the event stored before the hook runs, so a hook that queries the
    // chip sees the final state.
    off_ = true;
    busy_ = true;
    powerCut_ = e;
    if (onPowerCut_) onPowerCut_(e);
    return std::nullopt;
}

NandBusy NandChip::reset() {
    // Unlike the other operations, reset does not test busy_, because it is the way out of a hang.
    if (off_) return std::nullopt;
    const bool stuckOp = stuck(NandOp::Reset, std::nullopt, std::nullopt);
    const NandBusy busy = stuckOp ? NandBusy{} : NandBusy{config_.timing.resetNs};
    const Start s = start(busy);
    if (s.cutBefore) return powerFails(s, busy, NandOp::Reset, std::nullopt, std::nullopt);
    ++counters_.resets;
    // The cut is tested before the hang, so a cut by operation number still takes effect on a
    // stuck operation. The same order holds in erase, program and read.
    if (s.cutDone) return powerFails(s, busy, NandOp::Reset, std::nullopt, std::nullopt);
    if (stuckOp) return hang();
    busy_ = false;
    lastFailed_ = false;
    // The busy time is empty only for a stuck operation, which has returned above, so it can be
    // dereferenced here.
    return finish(s, *busy);
}

// Builds the contents an erase drives the page towards: all 0xFF, except that the block's residue
// cells keep a 0 they hold now.
std::vector<uint8_t> NandChip::eraseTarget(uint32_t block, uint32_t page) const {
    std::vector<uint8_t> target = erasedPage_;
    const auto residue = eraseResidue_.find(block);
    if (residue == eraseResidue_.end()) return target;
    // The cells that will not erase sit at the same places at every erase: they keep a 0.
    const uint32_t row = geometry().row(block, page);
    const uint8_t* current = stored(row);
    const auto cells = static_cast<uint32_t>(target.size() * 8);
    std::vector<bool> chosen(cells);
    // The key holds the row but no operation number, which is what makes the same cells come up at
    // every erase.
    Draws draws(drawKey(faults_.seed, kResidueCells, row));
    for (uint32_t k = 0; k < residue->second; ++k) {
        // A cell already chosen is drawn again, so exactly the configured number of distinct cells
        // results.
        uint32_t bit = draws.below(cells);
        while (chosen[bit]) bit = draws.below(cells);
        chosen[bit] = true;
        const auto mask = static_cast<uint8_t>(1u << (bit % 8));
        // Bit 19 is mask 0x08 of byte 2. A chosen cell that holds a 1 stays 1, because an erase
        // never clears a bit.
        if (!(current[bit / 8] & mask)) target[bit / 8] &= static_cast<uint8_t>(~mask);
    }
    return target;
}

void NandChip::moveBits(uint32_t row, std::span<const uint8_t> target, double done, uint64_t stream) {
    std::vector<uint8_t> next(target.begin(), target.end());
    // A complete move takes the target as it is and draws nothing.
    if (done < 1) {
        const uint8_t* current = stored(row);
        Draws draws(stream);
        for (std::size_t i = 0; i < next.size(); ++i) {
            // Only differing bits use up a draw. With 0xF0 stored and 0xFF as the target they are
            // 0x0F; if bits 0 and 2 move, the byte becomes 0xF5.
            const uint8_t differ = current[i] ^ target[i];
            uint8_t moved = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if ((differ & (1u << bit)) && draws.unit() < done) moved |= static_cast<uint8_t>(1u << bit);
            }
            next[i] = static_cast<uint8_t>(current[i] ^ moved);
        }
    }
    // A page that ends up all 0xFF goes back to the empty form, which erase() tests to clear its
    // program count. Assigning a new vector also releases the memory, which clear() would not.
    if (allErased(next)) {
        pages_[row] = std::vector<uint8_t>();
    } else {
        pages_[row] = std::move(next);
    }
}

NandBusy NandChip::erase(uint32_t block) {
    checkBlock(block);
    // The address is checked first, so a block past the chip throws even while the chip is hung or
    // off.
    if (busy_ || off_) return std::nullopt;
    const bool stuckOp = stuck(NandOp::Erase, block, std::nullopt);
    // A stuck fault takes precedence over write protection: the operation hangs instead of being
    // refused.
    const bool refused = !stuckOp && writeProtected();
    const NandBusy busy = stuckOp ? NandBusy{} : refused ? NandBusy{0} : NandBusy{config_.timing.eraseNs};
    const Start s = start(busy);
    if (s.cutBefore) return powerFails(s, busy, NandOp::Erase, block, std::nullopt);
    ++counters_.erases;
    const bool fails = failErase_[block];
    // A plain failing erase leaves the cells alone, even when the power fails during it. One with
    // a residue still changes the block.
    const bool changes = !stuckOp && !refused && (!fails || eraseResidue_.count(block));
    const NandGeometry& g = geometry();
    const uint32_t first = g.row(block, 0);
    if (changes && !fails && !s.cutDone) {
        for (uint32_t row = first; row < first + g.pagesPerBlock; ++row) {
            // A weak page that was never programmed keeps its flips, which then show after its
            // first program. The counts are read here, so they may be cleared only after the loop.
            if (programCounts_[row] > 0) {
                weak_.erase(row);  // an erase that passes heals a weak page that was programmed
            }
            pages_[row] = std::vector<uint8_t>();  // frees the page: it reads as 0xFF again
        }
        std::fill_n(programCounts_.begin() + static_cast<std::ptrdiff_t>(first), g.pagesPerBlock, uint8_t{0});
    } else if (changes) {
        // Taken by an erase that the power cut stops partway and by one with a residue. Without a
        // cut the fraction is 1 and every bit reaches its target.
        for (uint32_t p = 0; p < g.pagesPerBlock; ++p) {
            const uint32_t row = first + p;
            if (pages_[row].empty()) continue;
            moveBits(row, eraseTarget(block, p), s.cutDone.value_or(1.0),
                     drawKey(faults_.seed, kCutBits, s.number, row));
            // A page that still holds zeros keeps its program count, so it stays nearer the
            // partial-program limit and its weak flips still show.
            if (pages_[row].empty()) programCounts_[row] = 0;
        }
    }
    if (s.cutDone) return powerFails(s, busy, NandOp::Erase, block, std::nullopt);
    if (stuckOp) return hang();
    // A refused erase clears the fail bit left by an earlier operation.
    lastFailed_ = !refused && fails;
    if (lastFailed_) ++counters_.eraseFailures;
    return finish(s, *busy);
}

NandBusy NandChip::program(uint32_t row, uint32_t column, std::span<const uint8_t> data) {
    checkRange(row, column, data.size());
    if (busy_ || off_) return std::nullopt;
    const uint32_t block = row / geometry().pagesPerBlock;
    const uint32_t pageInBlock = row % geometry().pagesPerBlock;
    const bool stuckOp = stuck(NandOp::Program, block, pageInBlock);
    const bool refused = !stuckOp && writeProtected();
    const NandBusy busy = stuckOp ? NandBusy{} : refused ? NandBusy{0} : NandBusy{config_.timing.programNs};
    const Start s = start(busy);
    if (s.cutBefore) return powerFails(s, busy, NandOp::Program, block, pageInBlock);
    ++counters_.programs;
    const bool runs = !stuckOp && !refused;
    // With a limit of 4, the fifth program finds a count of 4 and fails. A failing program does
    // not raise the count, so it never passes the limit and cannot wrap its byte.
    const bool fails = runs && (programCounts_[row] >= config_.maxPartialPrograms || programFails(block, pageInBlock));
    if (runs && !fails) {
        // A lost program skips the cells but still reaches the count below.
        if (!programLost(block, pageInBlock)) {
            if (s.cutDone) {
                // Works on a copy of the whole page because moveBits() compares full pages. Bytes
                // outside the data equal the stored ones, so they cannot move.
                std::vector<uint8_t> target(stored(row), stored(row) + geometry().pageBytes());
                for (std::size_t i = 0; i < data.size(); ++i) target[column + i] &= data[i];
                moveBits(row, target, *s.cutDone, drawKey(faults_.seed, kCutBits, s.number, row));
            } else {
                uint8_t* dst = writable(row) + column;
                // Programming can only clear bits: 0x3C written over 0xF0 leaves 0x30.
                for (std::size_t i = 0; i < data.size(); ++i) dst[i] &= data[i];
            }
        }
        ++programCounts_[row];
    }
    if (s.cutDone) return powerFails(s, busy, NandOp::Program, block, pageInBlock);
    if (stuckOp) return hang();
    lastFailed_ = fails;
    if (fails) ++counters_.programFailures;
    return finish(s, *busy);
}

NandBusy NandChip::read(uint32_t row, uint32_t column, std::span<uint8_t> out) {
    checkRange(row, column, out.size());
    if (busy_ || off_) return std::nullopt;
    const uint32_t block = row / geometry().pagesPerBlock;
    const uint32_t pageInBlock = row % geometry().pagesPerBlock;
    const bool stuckOp = stuck(NandOp::Read, block, pageInBlock);
    const NandBusy busy = stuckOp ? NandBusy{} : NandBusy{config_.timing.readNs};
    const Start s = start(busy);
    if (s.cutBefore) return powerFails(s, busy, NandOp::Read, block, pageInBlock);
    ++counters_.reads;
    // Every return up to here leaves out untouched; it is filled only by a read that completes.
    if (s.cutDone) return powerFails(s, busy, NandOp::Read, block, pageInBlock);
    if (stuckOp) return hang();
    const uint8_t* src = stored(row) + column;
    std::copy_n(src, out.size(), out.begin());
    const auto apply = [&](const FlipMap& map) {
        if (const auto it = map.find(row); it != map.end()) {
            for (const FlipByte& f : it->second) {
                // The lower bound is tested first because the subtraction is unsigned and would
                // wrap for a flip before the requested range.
                if (f.column >= column && f.column - column < out.size()) out[f.column - column] ^= f.mask;
            }
        }
    };
    apply(flips_);
    if (programCounts_[row] > 0) apply(weak_);
    return finish(s, *busy);
}

// Column 2048 for 2048 + 64 byte pages, column 517 for 512 + 16.
uint32_t NandChip::badBlockColumn() const { return geometry().mainBytes + (geometry().spareBytes == 16 ? 5 : 0); }

void NandChip::markFactoryBad(uint32_t block) {
    checkBlock(block);
    const NandGeometry& g = geometry();
    const uint32_t column = badBlockColumn();
    const bool page0 = config_.factoryMarkPages != FactoryMarkPages::Page1;
    // In a block of one page, row(block, 1) would be the first page of the next block, so page 1
    // is marked only when it exists.
    const bool page1 = config_.factoryMarkPages != FactoryMarkPages::Page0 && g.pagesPerBlock > 1;
    for (uint32_t p = 0; p < 2; ++p) {
        if ((p == 0 && page0) || (p == 1 && page1)) {
            const uint32_t row = g.row(block, p);
            writable(row)[column] = 0x00;
            // The marker counts as one program, so it uses up part of the partial-program limit; a
            // higher count is kept.
            programCounts_[row] = std::max<uint8_t>(programCounts_[row], 1);
        }
    }
}

// Keeps one entry per column and merges by XOR: bits 0 and 3 give mask 0x09, and toggling a bit a
// second time cancels it.
void NandChip::toggle(FlipMap& map, uint32_t row, uint32_t column, unsigned bit) {
    const auto mask = static_cast<uint8_t>(1u << bit);
    std::vector<FlipByte>& list = map[row];
    const auto it = std::find_if(list.begin(), list.end(), [&](const FlipByte& f) { return f.column == column; });
    if (it == list.end()) {
        list.push_back({column, mask});
    } else {
        it->mask ^= mask;
    }
}

void NandChip::flipBit(uint32_t row, uint32_t column, unsigned bit) {
    // A length of 1 requires column to be an actual byte of the page, not just its end.
    checkRange(row, column, 1);
    if (bit > 7) throw ModelError("nand: bit " + std::to_string(bit) + " is not a bit of a byte");
    toggle(flips_, row, column, bit);
}

// The positions are spread, so they do not depend on the seed, and the same call made twice
// cancels itself.
void NandChip::flip(uint32_t block, uint32_t page, uint32_t sector, uint32_t bits) {
    addFlips(flips_, {block, page, sector, bits, FlipPositions::Spread}, kFlipPositions);
}

void NandChip::addFlips(FlipMap& map, const NandFlip& f, uint64_t stream) {
    const NandGeometry& g = geometry();
    checkBlock(f.block);
    if ((f.page && *f.page >= g.pagesPerBlock) || (f.sector && *f.sector >= g.sectorsPerPage())) {
        throw ModelError("nand: flip names page " + (f.page ? std::to_string(*f.page) : std::string("*")) + " sector " +
                         (f.sector ? std::to_string(*f.sector) : std::string("*")) + "; a block has " +
                         std::to_string(g.pagesPerBlock) + " pages of " + std::to_string(g.sectorsPerPage()) +
                         " sectors");
    }
    // An omitted page or sector widens the loop to all of them. Both were range-checked above,
    // before any flip is added.
    const uint32_t firstPage = f.page.value_or(0);
    const uint32_t lastPage = f.page.value_or(g.pagesPerBlock - 1);
    const uint32_t firstSector = f.sector.value_or(0);
    const uint32_t lastSector = f.sector.value_or(g.sectorsPerPage() - 1);
    for (uint32_t p = firstPage; p <= lastPage; ++p) {
        for (uint32_t s = firstSector; s <= lastSector; ++s)
            sectorFlips(map, g.row(f.block, p), s, f.bits, f.positions, stream);
    }
}

void NandChip::sectorFlips(FlipMap& map, uint32_t row, uint32_t sector, uint32_t bits, FlipPositions positions,
                           uint64_t stream) {
    const NandGeometry& g = geometry();
    // An odd bit goes to the main area: 3 flips are 2 main and 1 spare.
    const uint32_t mainFlips = (bits + 1) / 2;
    const uint32_t spareFlips = bits / 2;
    const uint32_t mainBits = kNandSectorBytes * 8;
    // With 2048 + 64 bytes, each sector owns 16 spare bytes, or 128 bits, and the slice of sector
    // 1 starts at column 2064.
    const uint32_t spareColumn = g.mainBytes + sector * g.spareSliceBytes();
    const uint32_t spareBits = g.spareSliceBytes() * 8;
    // Seeded positions never take the bad-block byte.
    const bool holdsMarker = badBlockColumn() >= spareColumn && badBlockColumn() < spareColumn + g.spareSliceBytes();
    // Leaves out the eight bits of the bad-block byte. Together with the check below, this
    // guarantees that the drawing loop finds enough free bits and ends.
    const uint32_t spareFree = positions == FlipPositions::Seeded && holdsMarker ? spareBits - 8 : spareBits;
    if (bits == 0 || mainFlips > mainBits || spareFlips > spareFree) {
        throw ModelError("nand: cannot flip " + std::to_string(bits) + " distinct bits in one sector (1 to " +
                         std::to_string(2 * spareFree + 1) + ")");
    }
    const auto spread = [&](uint32_t count, uint32_t areaBits, uint32_t areaColumn) {
        for (uint32_t j = 0; j < count; ++j) {
            // Picks the middle of each of count equal parts: 2 flips in 4096 bits land on bits
            // 1024 and 3072, in bytes 128 and 384. A count of 0 never reaches the division.
            const uint32_t i = static_cast<uint32_t>((uint64_t{2} * j + 1) * areaBits / (2 * count));
            toggle(map, row, areaColumn + i / 8, i % 8);
        }
    };
    if (positions == FlipPositions::Spread) {
        spread(mainFlips, mainBits, sector * kNandSectorBytes);
        spread(spareFlips, spareBits, spareColumn);
        return;
    }
    // Keyed by row and sector, so the positions in one sector do not depend on which others are
    // covered. Both areas draw from this one sequence, main first; swapping the two calls would
    // move the flips.
    Draws draws(drawKey(faults_.seed, static_cast<Purpose>(stream), row, sector));
    const auto drawn = [&](uint32_t count, uint32_t areaBits, uint32_t areaColumn) {
        std::vector<bool> taken(areaBits);
        for (uint32_t j = 0; j < count; ++j) {
            // Draws again for a bit already taken or in the bad-block byte, because a repeated bit
            // would cancel itself in toggle().
            uint32_t i = draws.below(areaBits);
            while (taken[i] || areaColumn + i / 8 == badBlockColumn()) i = draws.below(areaBits);
            taken[i] = true;
            toggle(map, row, areaColumn + i / 8, i % 8);
        }
    };
    drawn(mainFlips, mainBits, sector * kNandSectorBytes);
    drawn(spareFlips, spareBits, spareColumn);
}

std::span<const uint8_t> NandChip::page(uint32_t row) const {
    checkRow(row);
    // The span points into the page itself or into the shared erased page, so a later change to
    // that page can leave it stale.
    return {stored(row), geometry().pageBytes()};
}

// Erased pages all share one buffer, so the pointer is for reading only; writes go through
// writable().
const uint8_t* NandChip::stored(uint32_t row) const {
    return pages_[row].empty() ? erasedPage_.data() : pages_[row].data();
}

uint8_t* NandChip::writable(uint32_t row) {
    std::vector<uint8_t>& bytes = pages_[row];
    // Gives an erased page its own 0xFF bytes before the first write, so the shared buffer is
    // never modified.
    if (bytes.empty()) bytes = erasedPage_;
    return bytes.data();
}

std::span<const uint8_t> NandChip::storage() const {
    const std::size_t pageBytes = geometry().pageBytes();
    // The buffer is kept and refilled at each call, so an earlier view shows the new contents. It
    // takes 276824064 bytes for the default geometry.
    assembled_.resize(static_cast<std::size_t>(geometry().totalBytes()));
    for (std::size_t row = 0; row < pages_.size(); ++row) {
        std::copy_n(stored(static_cast<uint32_t>(row)), pageBytes,
                    assembled_.begin() + static_cast<std::ptrdiff_t>(row * pageBytes));
    }
    return assembled_;
}

unsigned NandChip::programCount(uint32_t row) const {
    checkRow(row);
    return programCounts_[row];
}

void NandChip::loadDump(const std::filesystem::path& path) {
    // The one reader: only a regular file has a size to check; a FIFO or a device is never
    // waited on.
    std::optional<hostio::InputFile> in;
    try {
        in.emplace(path.string());
    } catch (const hostio::FileError& e) {
        throw ModelError(std::string("nand: ") + e.what());
    }
    // An exact size match also ensures that the block-sized reads below cover the dump with no
    // remainder.
    if (in->size() != geometry().totalBytes()) {
        throw ModelError("nand: dump " + path.string() + " has " + std::to_string(in->size()) +
                         " bytes; this chip needs exactly " + std::to_string(geometry().totalBytes()) +
                         " (blocks x pages x (main + spare))");
    }
    const std::size_t pageBytes = geometry().pageBytes();
    // Pages are collected here first, so a read error throws with the chip unchanged.
    std::vector<std::vector<uint8_t>> loaded(pages_.size());
    std::vector<uint8_t> block(pageBytes * geometry().pagesPerBlock);
    try {
        for (std::size_t row = 0; row < loaded.size(); row += geometry().pagesPerBlock) {
            in->read(block);
            for (std::size_t p = 0; p < geometry().pagesPerBlock; ++p) {
                const auto first = block.begin() + static_cast<std::ptrdiff_t>(p * pageBytes);
                const auto last = first + static_cast<std::ptrdiff_t>(pageBytes);
                // Erased pages stay empty, which saves memory and gives them a program count of 0
                // below.
                if (!allErased(std::span<const uint8_t>(first, last))) loaded[row + p].assign(first, last);
            }
        }
        in->expectEnd();
    } catch (const hostio::FileError& e) {
        throw ModelError(std::string("nand: ") + e.what());
    }
    pages_ = std::move(loaded);
    // How often a page was really programmed is not in the dump. A count of 1 leaves three more
    // programs under a limit of 4 and lets weak flips show. Configured flips, faults and counters
    // are not touched by a load.
    for (std::size_t row = 0; row < programCounts_.size(); ++row) programCounts_[row] = pages_[row].empty() ? 0 : 1;
}

void NandChip::saveDump(const std::filesystem::path& path) const {
    hostio::OutputFile out(path.string());
    // A block at a time: one write per page would cost a system call per 2 KiB.
    const std::size_t pageBytes = geometry().pageBytes();
    std::vector<uint8_t> block(pageBytes * geometry().pagesPerBlock);
    // The page count is a multiple of pagesPerBlock, so the last buffer is always full.
    for (uint32_t row = 0; row < pages_.size(); row += geometry().pagesPerBlock) {
        for (uint32_t p = 0; p < geometry().pagesPerBlock; ++p)
            std::copy_n(stored(row + p), pageBytes, &block[p * pageBytes]);
        out.write(block);
    }
    // Reached only when no write has thrown.
    out.commit();
}

}  // namespace kesi::board
