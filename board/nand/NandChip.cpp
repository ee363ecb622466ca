#include "NandChip.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace kesi::board {

namespace {

std::string describe(std::uint32_t row, const NandGeometry& g) {
    return "page " + std::to_string(row % g.pagesPerBlock) + " of block " +
           std::to_string(row / g.pagesPerBlock);
}

// Splits "a,b,c" into items; an empty value or an empty item is an error.
bool splitList(std::string_view value, char separator, std::vector<std::string_view>& items) {
    items.clear();
    if (value.empty()) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = value.find(separator, start);
        const std::string_view item = value.substr(start, end == std::string_view::npos ? end : end - start);
        if (item.empty()) {
            return false;
        }
        items.push_back(item);
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

template <typename Number>
bool parseNumber(std::string_view text, Number& out) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Parses an item of colon-separated numbers whose count lies in [minFields, maxFields].
bool parseFields(std::string_view item, std::size_t minFields, std::size_t maxFields,
                 std::vector<std::uint32_t>& fields) {
    std::vector<std::string_view> parts;
    if (!splitList(item, ':', parts) || parts.size() < minFields || parts.size() > maxFields) {
        return false;
    }
    fields.resize(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parseNumber(parts[i], fields[i])) {
            return false;
        }
    }
    return true;
}

// Runs parseItem over every item of the list into a copy and commits only when all parse.
template <typename ParseItem>
FaultParse parseList(std::string_view value, NandFaults& faults, const char* expected, ParseItem parseItem) {
    std::vector<std::string_view> items;
    if (!splitList(value, ',', items)) {
        return {"bad list \"" + std::string(value) + "\" (expected " + expected + "[,...])"};
    }
    NandFaults updated = faults;
    for (const std::string_view item : items) {
        std::string error = parseItem(item, updated);
        if (!error.empty()) {
            return {std::move(error)};
        }
    }
    faults = std::move(updated);
    return {};
}

std::string badItem(std::string_view item, const char* expected) {
    return "bad item \"" + std::string(item) + "\" (expected " + expected + ")";
}

}  // namespace

FaultParse parseFactoryBad(std::string_view value, NandFaults& faults) {
    return parseList(value, faults, "B", [](std::string_view item, NandFaults& f) {
        std::uint32_t block = 0;
        if (!parseNumber(item, block)) {
            return badItem(item, "B");
        }
        f.factoryBad.push_back(block);
        return std::string{};
    });
}

FaultParse parseFailErase(std::string_view value, NandFaults& faults) {
    return parseList(value, faults, "B or B:N", [](std::string_view item, NandFaults& f) {
        std::vector<std::uint32_t> n;
        if (!parseFields(item, 1, 2, n)) {
            return badItem(item, "B or B:N");
        }
        if (n.size() == 1) {
            f.failErase.push_back(n[0]);
        } else {
            f.failEraseResidue.push_back({n[0], n[1]});
        }
        return std::string{};
    });
}

// A list of "B" or "B:P" items into one of the block-and-page fault lists.
FaultParse parseBlockPages(std::string_view value, NandFaults& faults, std::vector<NandBlockPage> NandFaults::*list) {
    return parseList(value, faults, "B or B:P", [list](std::string_view item, NandFaults& f) {
        std::vector<std::uint32_t> n;
        if (!parseFields(item, 1, 2, n)) {
            return badItem(item, "B or B:P");
        }
        (f.*list).push_back({n[0], n.size() == 2 ? std::optional<std::uint32_t>(n[1]) : std::nullopt});
        return std::string{};
    });
}

FaultParse parseFailProgram(std::string_view value, NandFaults& faults) {
    return parseBlockPages(value, faults, &NandFaults::failProgram);
}

FaultParse parseProgramEccFail(std::string_view value, NandFaults& faults) {
    return parseBlockPages(value, faults, &NandFaults::programEccFail);
}

FaultParse parseLostProgram(std::string_view value, NandFaults& faults) {
    return parseBlockPages(value, faults, &NandFaults::lostProgram);
}

// A list of "B:N", "B:P:N" or "B:P:S:N" items, each optionally ":seeded", into a flip list.
FaultParse parseFlips(std::string_view value, NandFaults& faults, std::vector<NandFlip> NandFaults::*list) {
    constexpr const char* kExpected = "B:P:S:N, B:P:N or B:N, optionally :seeded";
    return parseList(value, faults, kExpected, [list, kExpected](std::string_view item, NandFaults& f) {
        NandFlip flip;
        std::string_view numbers = item;
        constexpr std::string_view kSeeded = ":seeded";
        if (numbers.size() > kSeeded.size() && numbers.substr(numbers.size() - kSeeded.size()) == kSeeded) {
            flip.positions = FlipPositions::Seeded;
            numbers.remove_suffix(kSeeded.size());
        }
        std::vector<std::uint32_t> n;
        if (!parseFields(numbers, 2, 4, n)) {
            return badItem(item, kExpected);
        }
        if (n.back() == 0) {
            return "bad item \"" + std::string(item) + "\" (N must be at least 1)";
        }
        flip.block = n[0];
        if (n.size() >= 3) {
            flip.page = n[1];
        }
        if (n.size() == 4) {
            flip.sector = n[2];
        }
        flip.bits = n.back();
        (f.*list).push_back(flip);
        return std::string{};
    });
}

FaultParse parseFlip(std::string_view value, NandFaults& faults) {
    return parseFlips(value, faults, &NandFaults::flips);
}

FaultParse parseWeakPage(std::string_view value, NandFaults& faults) {
    return parseFlips(value, faults, &NandFaults::weakPages);
}

FaultParse parsePowerCut(std::string_view value, NandFaults& faults) {
    double seconds = 0;
    const char* last = value.data() + value.size();
    const bool plain = !value.empty() && (std::isdigit(static_cast<unsigned char>(value.front())) || value.front() == '.');
    const auto [end, ec] = std::from_chars(value.data(), last, seconds);
    if (!plain || ec != std::errc{} || end != last || !std::isfinite(seconds)) {
        return {"bad time \"" + std::string(value) + "\" (expected seconds T >= 0, such as 0.25)"};
    }
    faults.powerCut.atSeconds = seconds;
    return {};
}

FaultParse parsePowerCutOp(std::string_view value, NandFaults& faults) {
    std::uint64_t n = 0;
    if (!parseNumber(value, n) || n == 0) {
        return {"bad operation number \"" + std::string(value) + "\" (expected N >= 1)"};
    }
    faults.powerCut.duringOperation = n;
    return {};
}

FaultParse parseSeed(std::string_view value, NandFaults& faults) {
    std::uint64_t n = 0;
    if (!parseNumber(value, n)) {
        return {"bad seed \"" + std::string(value) + "\" (expected a whole number 0 to 18446744073709551615)"};
    }
    faults.seed = n;
    return {};
}

FaultParse parseStuckBusy(std::string_view value, NandFaults& faults) {
    constexpr const char* kExpected = "all, reset, erase[:B], program[:B[:P]] or read[:B[:P]]";
    return parseList(value, faults, kExpected, [kExpected](std::string_view item, NandFaults& f) {
        const std::size_t colon = item.find(':');
        const std::string_view name = item.substr(0, colon);
        NandStuckBusy stuck;
        std::size_t maxFields = 0;
        if (name == "all" || name == "reset") {
            stuck.op = name == "all" ? std::nullopt : std::optional<NandOp>(NandOp::Reset);
        } else if (name == "erase") {
            stuck.op = NandOp::Erase;
            maxFields = 1;
        } else if (name == "program" || name == "read") {
            stuck.op = name == "read" ? NandOp::Read : NandOp::Program;
            maxFields = 2;
        } else {
            return badItem(item, kExpected);
        }
        if (colon != std::string_view::npos) {
            std::vector<std::uint32_t> n;
            if (maxFields == 0 || !parseFields(item.substr(colon + 1), 1, maxFields, n)) {
                return badItem(item, kExpected);
            }
            stuck.block = n[0];
            if (n.size() == 2) {
                stuck.page = n[1];
            }
        }
        f.stuckBusy.push_back(stuck);
        return std::string{};
    });
}

FaultParse parseDmaError(std::string_view value, NandFaults& faults) {
    constexpr const char* kExpected =
        "fio-read, fio-addr, or main- or spare- with bus, mem, addr, desc-addr, desc-dma or desc-mem, then [:B[:P]]";
    static constexpr std::pair<std::string_view, DmaErrorKind> kKinds[] = {
        {"fio-read", DmaErrorKind::FioRead},
        {"fio-addr", DmaErrorKind::FioAddr},
        {"main-bus", DmaErrorKind::MainBus},
        {"main-mem", DmaErrorKind::MainMem},
        {"main-addr", DmaErrorKind::MainAddr},
        {"main-desc-addr", DmaErrorKind::MainDescAddr},
        {"main-desc-dma", DmaErrorKind::MainDescDma},
        {"main-desc-mem", DmaErrorKind::MainDescMem},
        {"spare-bus", DmaErrorKind::SpareBus},
        {"spare-mem", DmaErrorKind::SpareMem},
        {"spare-addr", DmaErrorKind::SpareAddr},
        {"spare-desc-addr", DmaErrorKind::SpareDescAddr},
        {"spare-desc-dma", DmaErrorKind::SpareDescDma},
        {"spare-desc-mem", DmaErrorKind::SpareDescMem},
    };
    return parseList(value, faults, kExpected, [kExpected](std::string_view item, NandFaults& f) {
        const std::size_t colon = item.find(':');
        const std::string_view name = item.substr(0, colon);
        const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) { return k.first == name; });
        if (kind == std::end(kKinds)) {
            return badItem(item, kExpected);
        }
        DmaError error{kind->second, std::nullopt, std::nullopt};
        if (colon != std::string_view::npos) {
            std::vector<std::uint32_t> n;
            if (!parseFields(item.substr(colon + 1), 1, 2, n)) {
                return badItem(item, kExpected);
            }
            error.block = n[0];
            if (n.size() == 2) {
                error.page = n[1];
            }
        }
        f.dmaErrors.push_back(error);
        return std::string{};
    });
}

namespace {

// Draws of chance, all from the run's seed: a SplitMix64 sequence keyed by what it decides
// (the purpose and the page or operation), so that one choice never shifts another and a
// seed gives the same chip on every host.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

enum Purpose : std::uint64_t { kFlipPositions = 1, kWeakPositions, kResidueCells, kCutDone, kCutBits };

std::uint64_t drawKey(std::uint64_t seed, Purpose purpose, std::uint64_t a, std::uint64_t b = 0) {
    return mix(mix(mix(seed) ^ purpose) ^ a) ^ mix(b);
}

class Draws {
public:
    explicit Draws(std::uint64_t key) : state_(key) {}
    std::uint64_t next() { return mix(state_++); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    std::uint32_t below(std::uint32_t n) {
        return static_cast<std::uint32_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
    }

private:
    std::uint64_t state_;
};

bool allErased(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

const char* nandOpName(NandOp op) {
    switch (op) {
    case NandOp::Erase: return "erase";
    case NandOp::Program: return "program";
    case NandOp::Read: return "read";
    case NandOp::Reset: return "reset";
    }
    return "?";
}

std::optional<std::uint64_t> NandPowerCut::atNs() const {
    if (!atSeconds) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(std::llround(*atSeconds * 1e9));
}

std::string describe(const NandPowerCutEvent& cut) {
    char text[192];
    const double seconds = static_cast<double>(cut.atNs) / 1e9;
    if (!cut.op) {
        std::snprintf(text, sizeof text, "power cut at %.9f s with no chip operation in flight", seconds);
        return text;
    }
    std::string what = std::string("the ") + nandOpName(*cut.op);
    if (cut.block) {
        what += " of block " + std::to_string(*cut.block);
    }
    if (cut.page) {
        what += " page " + std::to_string(*cut.page);
    }
    std::snprintf(text, sizeof text, "power cut at %.9f s during %s (chip operation %llu, %.0f %% of its busy time done)",
                  seconds, what.c_str(), static_cast<unsigned long long>(cut.operation), cut.done * 100);
    return text;
}

NandChip::NandChip(NandConfig config, NandFaults faults)
    : config_(std::move(config)), faults_(std::move(faults)) {
    const NandGeometry& g = config_.geometry;
    if (g.blocks == 0 || g.pagesPerBlock == 0 || g.planes == 0 || g.mainBytes == 0 || g.spareBytes == 0 ||
        g.mainBytes % kNandSectorBytes != 0 || g.spareBytes % g.sectorsPerPage() != 0 ||
        g.blocks % g.planes != 0 || std::uint64_t{g.blocks} * g.pagesPerBlock > UINT32_MAX ||
        config_.maxPartialPrograms == 0 || config_.maxPartialPrograms > UINT8_MAX) {
        throw ModelError("nand: unusable configuration " + std::to_string(g.blocks) + " blocks x " +
                         std::to_string(g.pagesPerBlock) + " pages x (" + std::to_string(g.mainBytes) +
                         " + " + std::to_string(g.spareBytes) + ") bytes, " + std::to_string(g.planes) +
                         " planes, " + std::to_string(config_.maxPartialPrograms) + " programs per page");
    }
    pages_.resize(g.totalPages());
    erasedPage_.assign(g.pageBytes(), 0xFF);
    programCounts_.assign(g.totalPages(), 0);
    failErase_.assign(g.blocks, false);

    for (const std::uint32_t block : faults_.failErase) {
        checkBlock(block);
        failErase_[block] = true;
    }
    for (const NandEraseResidue& r : faults_.failEraseResidue) {
        checkBlock(r.block);
        if (r.bits > g.pageBytes() * 8) {
            throw ModelError("nand: a page has " + std::to_string(g.pageBytes() * 8) + " cells, not " +
                             std::to_string(r.bits) + " that will not erase");
        }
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
        if (s.block) {
            checkBlock(*s.block);
        }
        checkPageInBlock(s.page);
    }
    for (const DmaError& e : faults_.dmaErrors) {
        if (e.block) {
            checkBlock(*e.block);
        }
        checkPageInBlock(e.page);
    }
    const NandPowerCut& cut = faults_.powerCut;
    if ((cut.atSeconds && !(*cut.atSeconds >= 0 && *cut.atSeconds < 1e9)) ||
        (cut.duringOperation && *cut.duringOperation == 0)) {
        throw ModelError("nand: a power cut needs a time of 0 s or more and an operation number of 1 or more");
    }
    for (const std::uint32_t block : faults_.factoryBad) {
        markFactoryBad(block);
    }
    for (const NandFlip& f : faults_.flips) {
        addFlips(flips_, f, kFlipPositions);
    }
    for (const NandFlip& f : faults_.weakPages) {
        addFlips(weak_, f, kWeakPositions);
    }
}

void NandChip::checkBlock(std::uint32_t block) const {
    if (block >= geometry().blocks) {
        throw ModelError("nand: block " + std::to_string(block) + " is past the chip (" +
                         std::to_string(geometry().blocks) + " blocks)");
    }
}

void NandChip::checkPageInBlock(std::optional<std::uint32_t> page) const {
    if (page && *page >= geometry().pagesPerBlock) {
        throw ModelError("nand: page " + std::to_string(*page) + " is past the block (" +
                         std::to_string(geometry().pagesPerBlock) + " pages)");
    }
}

void NandChip::checkRow(std::uint32_t row) const {
    if (row >= geometry().totalPages()) {
        throw ModelError("nand: page address " + std::to_string(row) + " is past the chip (" +
                         std::to_string(geometry().totalPages()) + " pages)");
    }
}

void NandChip::checkRange(std::uint32_t row, std::uint32_t column, std::size_t length) const {
    checkRow(row);
    if (column > geometry().pageBytes() || length > geometry().pageBytes() - column) {
        throw ModelError("nand: " + std::to_string(length) + " bytes at column " + std::to_string(column) +
                         " of " + describe(row, geometry()) + " run past the page (" +
                         std::to_string(geometry().pageBytes()) + " bytes)");
    }
}

bool NandChip::writeProtected() const {
    const bool routed = wpRouted_ && wpRouted_();
    return faults_.writeProtected || !routed || !wpReleased_;
}

std::uint8_t NandChip::status() const {
    std::uint8_t s = 0;
    if (lastFailed_) {
        s |= kStatusFail;
    }
    if (!busy_) {
        s |= kStatusReady;
    }
    if (!writeProtected()) {
        s |= kStatusNotProtected;
    }
    return s;
}

bool NandChip::stuck(NandOp op, std::optional<std::uint32_t> block, std::optional<std::uint32_t> page) const {
    return std::any_of(faults_.stuckBusy.begin(), faults_.stuckBusy.end(), [&](const NandStuckBusy& s) {
        return (!s.op || *s.op == op) && (!s.block || s.block == block) && (!s.page || s.page == page);
    });
}

namespace {
bool coversPage(const std::vector<NandBlockPage>& list, std::uint32_t block, std::uint32_t page) {
    return std::any_of(list.begin(), list.end(), [&](const NandBlockPage& bp) {
        return bp.block == block && (!bp.page || *bp.page == page);
    });
}
}  // namespace

bool NandChip::programFails(std::uint32_t block, std::uint32_t page) const {
    return coversPage(faults_.failProgram, block, page);
}

bool NandChip::programLost(std::uint32_t block, std::uint32_t page) const {
    return coversPage(faults_.lostProgram, block, page);
}

NandBusy NandChip::finish(const Start& s, std::uint64_t ns) {
    counters_.busyNs += ns;
    readyAtNs_ = s.atNs + ns;
    return ns;
}

NandBusy NandChip::hang() {
    busy_ = true;
    return std::nullopt;
}

// A stuck operation never ends: the controller model reports the hang before any cut time
// comes, so only an operation number cuts the power during one.
NandChip::Start NandChip::start(NandBusy busy) {
    Start s;
    s.atNs = std::max(clockNs_ ? clockNs_() : 0, readyAtNs_);
    const NandPowerCut& cut = faults_.powerCut;
    if (const std::optional<std::uint64_t> cutNs = cut.atNs()) {
        if (*cutNs <= s.atNs) {
            s.cutBefore = true;
            return s;
        }
        if (busy && *cutNs < s.atNs + *busy) {
            s.cutDone = static_cast<double>(*cutNs - s.atNs) / static_cast<double>(*busy);
        }
    }
    s.number = ++operations_;
    if (cut.duringOperation && *cut.duringOperation == s.number) {
        const double done = busy ? Draws(drawKey(faults_.seed, kCutDone, s.number)).unit() : 0.0;
        s.cutDone = std::min(done, s.cutDone.value_or(1.0));
    }
    return s;
}

NandBusy NandChip::powerFails(const Start& s, NandBusy busy, NandOp op, std::optional<std::uint32_t> block,
                              std::optional<std::uint32_t> page) {
    NandPowerCutEvent e;
    if (s.cutBefore) {
        e.atNs = *faults_.powerCut.atNs();
    } else {
        e.op = op;
        e.block = block;
        e.page = page;
        e.operation = s.number;
        e.done = *s.cutDone;
        e.atNs = s.atNs + (busy ? static_cast<std::uint64_t>(std::llround(e.done * static_cast<double>(*busy))) : 0);
    }
    off_ = true;
    busy_ = true;
    powerCut_ = e;
    if (onPowerCut_) {
        onPowerCut_(e);
    }
    return std::nullopt;
}

NandBusy NandChip::reset() {
    if (off_) {
        return std::nullopt;
    }
    const bool stuckOp = stuck(NandOp::Reset, std::nullopt, std::nullopt);
    const NandBusy busy = stuckOp ? NandBusy{} : NandBusy{config_.timing.resetNs};
    const Start s = start(busy);
    if (s.cutBefore) {
        return powerFails(s, busy, NandOp::Reset, std::nullopt, std::nullopt);
    }
    ++counters_.resets;
    if (s.cutDone) {
        return powerFails(s, busy, NandOp::Reset, std::nullopt, std::nullopt);
    }
    if (stuckOp) {
        return hang();
    }
    busy_ = false;
    lastFailed_ = false;
    return finish(s, *busy);
}

std::vector<std::uint8_t> NandChip::eraseTarget(std::uint32_t block, std::uint32_t page) const {
    std::vector<std::uint8_t> target = erasedPage_;
    const auto residue = eraseResidue_.find(block);
    if (residue == eraseResidue_.end()) {
        return target;
    }
    // The cells that will not erase sit at the same places at every erase: they keep a 0.
    const std::uint32_t row = geometry().row(block, page);
    const std::uint8_t* current = stored(row);
    const auto cells = static_cast<std::uint32_t>(target.size() * 8);
    std::vector<bool> chosen(cells);
    Draws draws(drawKey(faults_.seed, kResidueCells, row));
    for (std::uint32_t k = 0; k < residue->second; ++k) {
        std::uint32_t bit = draws.below(cells);
        while (chosen[bit]) {
            bit = draws.below(cells);
        }
        chosen[bit] = true;
        const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
        if (!(current[bit / 8] & mask)) {
            target[bit / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
    return target;
}

void NandChip::moveBits(std::uint32_t row, std::span<const std::uint8_t> target, double done, std::uint64_t stream) {
    std::vector<std::uint8_t> next(target.begin(), target.end());
    if (done < 1) {
        const std::uint8_t* current = stored(row);
        Draws draws(stream);
        for (std::size_t i = 0; i < next.size(); ++i) {
            const std::uint8_t differ = current[i] ^ target[i];
            std::uint8_t moved = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if ((differ & (1u << bit)) && draws.unit() < done) {
                    moved |= static_cast<std::uint8_t>(1u << bit);
                }
            }
            next[i] = static_cast<std::uint8_t>(current[i] ^ moved);
        }
    }
    if (allErased(next)) {
        pages_[row] = std::vector<std::uint8_t>();
    } else {
        pages_[row] = std::move(next);
    }
}

NandBusy NandChip::erase(std::uint32_t block) {
    checkBlock(block);
    if (busy_ || off_) {
        return std::nullopt;
    }
    const bool stuckOp = stuck(NandOp::Erase, block, std::nullopt);
    const bool refused = !stuckOp && writeProtected();
    const NandBusy busy = stuckOp ? NandBusy{} : refused ? NandBusy{0} : NandBusy{config_.timing.eraseNs};
    const Start s = start(busy);
    if (s.cutBefore) {
        return powerFails(s, busy, NandOp::Erase, block, std::nullopt);
    }
    ++counters_.erases;
    const bool fails = failErase_[block];
    const bool changes = !stuckOp && !refused && (!fails || eraseResidue_.count(block));
    const NandGeometry& g = geometry();
    const std::uint32_t first = g.row(block, 0);
    if (changes && !fails && !s.cutDone) {
        for (std::uint32_t row = first; row < first + g.pagesPerBlock; ++row) {
            if (programCounts_[row] > 0) {
                weak_.erase(row);  // an erase that passes heals a weak page that was programmed
            }
            pages_[row] = std::vector<std::uint8_t>();  // frees the page: it reads as 0xFF again
        }
        std::fill_n(programCounts_.begin() + static_cast<std::ptrdiff_t>(first), g.pagesPerBlock, std::uint8_t{0});
    } else if (changes) {
        for (std::uint32_t p = 0; p < g.pagesPerBlock; ++p) {
            const std::uint32_t row = first + p;
            if (pages_[row].empty()) {
                continue;
            }
            moveBits(row, eraseTarget(block, p), s.cutDone.value_or(1.0), drawKey(faults_.seed, kCutBits, s.number, row));
            if (pages_[row].empty()) {
                programCounts_[row] = 0;
            }
        }
    }
    if (s.cutDone) {
        return powerFails(s, busy, NandOp::Erase, block, std::nullopt);
    }
    if (stuckOp) {
        return hang();
    }
    lastFailed_ = !refused && fails;
    if (lastFailed_) {
        ++counters_.eraseFailures;
    }
    return finish(s, *busy);
}

NandBusy NandChip::program(std::uint32_t row, std::uint32_t column, std::span<const std::uint8_t> data) {
    checkRange(row, column, data.size());
    if (busy_ || off_) {
        return std::nullopt;
    }
    const std::uint32_t block = row / geometry().pagesPerBlock;
    const std::uint32_t pageInBlock = row % geometry().pagesPerBlock;
    const bool stuckOp = stuck(NandOp::Program, block, pageInBlock);
    const bool refused = !stuckOp && writeProtected();
    const NandBusy busy = stuckOp ? NandBusy{} : refused ? NandBusy{0} : NandBusy{config_.timing.programNs};
    const Start s = start(busy);
    if (s.cutBefore) {
        return powerFails(s, busy, NandOp::Program, block, pageInBlock);
    }
    ++counters_.programs;
    const bool runs = !stuckOp && !refused;
    const bool fails = runs && (programCounts_[row] >= config_.maxPartialPrograms || programFails(block, pageInBlock));
    if (runs && !fails) {
        if (!programLost(block, pageInBlock)) {
            if (s.cutDone) {
                std::vector<std::uint8_t> target(stored(row), stored(row) + geometry().pageBytes());
                for (std::size_t i = 0; i < data.size(); ++i) {
                    target[column + i] &= data[i];
                }
                moveBits(row, target, *s.cutDone, drawKey(faults_.seed, kCutBits, s.number, row));
            } else {
                std::uint8_t* dst = writable(row) + column;
                for (std::size_t i = 0; i < data.size(); ++i) {
                    dst[i] &= data[i];
                }
            }
        }
        ++programCounts_[row];
    }
    if (s.cutDone) {
        return powerFails(s, busy, NandOp::Program, block, pageInBlock);
    }
    if (stuckOp) {
        return hang();
    }
    lastFailed_ = fails;
    if (fails) {
        ++counters_.programFailures;
    }
    return finish(s, *busy);
}

NandBusy NandChip::read(std::uint32_t row, std::uint32_t column, std::span<std::uint8_t> out) {
    checkRange(row, column, out.size());
    if (busy_ || off_) {
        return std::nullopt;
    }
    const std::uint32_t block = row / geometry().pagesPerBlock;
    const std::uint32_t pageInBlock = row % geometry().pagesPerBlock;
    const bool stuckOp = stuck(NandOp::Read, block, pageInBlock);
    const NandBusy busy = stuckOp ? NandBusy{} : NandBusy{config_.timing.readNs};
    const Start s = start(busy);
    if (s.cutBefore) {
        return powerFails(s, busy, NandOp::Read, block, pageInBlock);
    }
    ++counters_.reads;
    if (s.cutDone) {
        return powerFails(s, busy, NandOp::Read, block, pageInBlock);
    }
    if (stuckOp) {
        return hang();
    }
    const std::uint8_t* src = stored(row) + column;
    std::copy_n(src, out.size(), out.begin());
    const auto apply = [&](const FlipMap& map) {
        if (const auto it = map.find(row); it != map.end()) {
            for (const FlipByte& f : it->second) {
                if (f.column >= column && f.column - column < out.size()) {
                    out[f.column - column] ^= f.mask;
                }
            }
        }
    };
    apply(flips_);
    if (programCounts_[row] > 0) {
        apply(weak_);
    }
    return finish(s, *busy);
}

std::uint32_t NandChip::badBlockColumn() const {
    return geometry().mainBytes + (geometry().spareBytes == 16 ? 5 : 0);
}

void NandChip::markFactoryBad(std::uint32_t block) {
    checkBlock(block);
    const NandGeometry& g = geometry();
    const std::uint32_t column = badBlockColumn();
    const bool page0 = config_.factoryMarkPages != FactoryMarkPages::Page1;
    const bool page1 = config_.factoryMarkPages != FactoryMarkPages::Page0 && g.pagesPerBlock > 1;
    for (std::uint32_t p = 0; p < 2; ++p) {
        if ((p == 0 && page0) || (p == 1 && page1)) {
            const std::uint32_t row = g.row(block, p);
            writable(row)[column] = 0x00;
            programCounts_[row] = std::max<std::uint8_t>(programCounts_[row], 1);
        }
    }
}

void NandChip::toggle(FlipMap& map, std::uint32_t row, std::uint32_t column, unsigned bit) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    std::vector<FlipByte>& list = map[row];
    const auto it = std::find_if(list.begin(), list.end(), [&](const FlipByte& f) { return f.column == column; });
    if (it == list.end()) {
        list.push_back({column, mask});
    } else {
        it->mask ^= mask;
    }
}

void NandChip::flipBit(std::uint32_t row, std::uint32_t column, unsigned bit) {
    checkRange(row, column, 1);
    if (bit > 7) {
        throw ModelError("nand: bit " + std::to_string(bit) + " is not a bit of a byte");
    }
    toggle(flips_, row, column, bit);
}

void NandChip::flip(std::uint32_t block, std::uint32_t page, std::uint32_t sector, std::uint32_t bits) {
    addFlips(flips_, {block, page, sector, bits, FlipPositions::Spread}, kFlipPositions);
}

void NandChip::addFlips(FlipMap& map, const NandFlip& f, std::uint64_t stream) {
    const NandGeometry& g = geometry();
    checkBlock(f.block);
    if ((f.page && *f.page >= g.pagesPerBlock) || (f.sector && *f.sector >= g.sectorsPerPage())) {
        throw ModelError("nand: flip names page " + (f.page ? std::to_string(*f.page) : std::string("*")) +
                         " sector " + (f.sector ? std::to_string(*f.sector) : std::string("*")) + "; a block has " +
                         std::to_string(g.pagesPerBlock) + " pages of " + std::to_string(g.sectorsPerPage()) +
                         " sectors");
    }
    const std::uint32_t firstPage = f.page.value_or(0);
    const std::uint32_t lastPage = f.page.value_or(g.pagesPerBlock - 1);
    const std::uint32_t firstSector = f.sector.value_or(0);
    const std::uint32_t lastSector = f.sector.value_or(g.sectorsPerPage() - 1);
    for (std::uint32_t p = firstPage; p <= lastPage; ++p) {
        for (std::uint32_t s = firstSector; s <= lastSector; ++s) {
            sectorFlips(map, g.row(f.block, p), s, f.bits, f.positions, stream);
        }
    }
}

void NandChip::sectorFlips(FlipMap& map, std::uint32_t row, std::uint32_t sector, std::uint32_t bits,
                           FlipPositions positions, std::uint64_t stream) {
    const NandGeometry& g = geometry();
    const std::uint32_t mainFlips = (bits + 1) / 2;
    const std::uint32_t spareFlips = bits / 2;
    const std::uint32_t mainBits = kNandSectorBytes * 8;
    const std::uint32_t spareColumn = g.mainBytes + sector * g.spareSliceBytes();
    const std::uint32_t spareBits = g.spareSliceBytes() * 8;
    // Seeded positions never take the bad-block byte.
    const bool holdsMarker = badBlockColumn() >= spareColumn && badBlockColumn() < spareColumn + g.spareSliceBytes();
    const std::uint32_t spareFree = positions == FlipPositions::Seeded && holdsMarker ? spareBits - 8 : spareBits;
    if (bits == 0 || mainFlips > mainBits || spareFlips > spareFree) {
        throw ModelError("nand: cannot flip " + std::to_string(bits) + " distinct bits in one sector (1 to " +
                         std::to_string(2 * spareFree + 1) + ")");
    }
    const auto spread = [&](std::uint32_t count, std::uint32_t areaBits, std::uint32_t areaColumn) {
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint32_t i = static_cast<std::uint32_t>((std::uint64_t{2} * j + 1) * areaBits / (2 * count));
            toggle(map, row, areaColumn + i / 8, i % 8);
        }
    };
    if (positions == FlipPositions::Spread) {
        spread(mainFlips, mainBits, sector * kNandSectorBytes);
        spread(spareFlips, spareBits, spareColumn);
        return;
    }
    Draws draws(drawKey(faults_.seed, static_cast<Purpose>(stream), row, sector));
    const auto drawn = [&](std::uint32_t count, std::uint32_t areaBits, std::uint32_t areaColumn) {
        std::vector<bool> taken(areaBits);
        for (std::uint32_t j = 0; j < count; ++j) {
            std::uint32_t i = draws.below(areaBits);
            while (taken[i] || areaColumn + i / 8 == badBlockColumn()) {
                i = draws.below(areaBits);
            }
            taken[i] = true;
            toggle(map, row, areaColumn + i / 8, i % 8);
        }
    };
    drawn(mainFlips, mainBits, sector * kNandSectorBytes);
    drawn(spareFlips, spareBits, spareColumn);
}

std::span<const std::uint8_t> NandChip::page(std::uint32_t row) const {
    checkRow(row);
    return {stored(row), geometry().pageBytes()};
}

const std::uint8_t* NandChip::stored(std::uint32_t row) const {
    return pages_[row].empty() ? erasedPage_.data() : pages_[row].data();
}

std::uint8_t* NandChip::writable(std::uint32_t row) {
    std::vector<std::uint8_t>& bytes = pages_[row];
    if (bytes.empty()) {
        bytes = erasedPage_;
    }
    return bytes.data();
}

std::span<const std::uint8_t> NandChip::storage() const {
    const std::size_t pageBytes = geometry().pageBytes();
    assembled_.resize(static_cast<std::size_t>(geometry().totalBytes()));
    for (std::size_t row = 0; row < pages_.size(); ++row) {
        std::copy_n(stored(static_cast<std::uint32_t>(row)), pageBytes, assembled_.begin() + static_cast<std::ptrdiff_t>(row * pageBytes));
    }
    return assembled_;
}

unsigned NandChip::programCount(std::uint32_t row) const {
    checkRow(row);
    return programCounts_[row];
}

void NandChip::loadDump(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        throw ModelError("nand: cannot read dump " + path.string() + ": " + ec.message());
    }
    if (size != geometry().totalBytes()) {
        throw ModelError("nand: dump " + path.string() + " has " + std::to_string(size) +
                         " bytes; this chip needs exactly " + std::to_string(geometry().totalBytes()) +
                         " (blocks x pages x (main + spare))");
    }
    const std::size_t pageBytes = geometry().pageBytes();
    std::vector<std::vector<std::uint8_t>> loaded(pages_.size());
    std::vector<std::uint8_t> block(pageBytes * geometry().pagesPerBlock);
    std::ifstream in(path, std::ios::binary);
    for (std::size_t row = 0; row < loaded.size(); row += geometry().pagesPerBlock) {
        if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()))) {
            throw ModelError("nand: cannot read dump " + path.string());
        }
        for (std::size_t p = 0; p < geometry().pagesPerBlock; ++p) {
            const auto first = block.begin() + static_cast<std::ptrdiff_t>(p * pageBytes);
            const auto last = first + static_cast<std::ptrdiff_t>(pageBytes);
            if (!allErased(std::span<const std::uint8_t>(first, last))) {
                loaded[row + p].assign(first, last);
            }
        }
    }
    pages_ = std::move(loaded);
    for (std::size_t row = 0; row < programCounts_.size(); ++row) {
        programCounts_[row] = pages_[row].empty() ? 0 : 1;
    }
}

void NandChip::saveDump(const std::filesystem::path& path) const {
    std::filesystem::path temporary = path;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (std::uint32_t row = 0; row < pages_.size() && out; ++row) {
            out.write(reinterpret_cast<const char*>(stored(row)), static_cast<std::streamsize>(geometry().pageBytes()));
        }
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw ModelError("nand: cannot write dump " + temporary.string());
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw ModelError("nand: cannot rename " + temporary.string() + " to " + path.string() + ": " + ec.message());
    }
}

}  // namespace kesi::board
