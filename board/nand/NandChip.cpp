#include "NandChip.h"

#include <algorithm>
#include <charconv>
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

bool parseNumber(std::string_view text, std::uint32_t& out) {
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
    return parseList(value, faults, "B", [](std::string_view item, NandFaults& f) {
        std::uint32_t block = 0;
        if (!parseNumber(item, block)) {
            return badItem(item, "B");
        }
        f.failErase.push_back(block);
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

FaultParse parseFlip(std::string_view value, NandFaults& faults) {
    return parseList(value, faults, "B:P:S:N", [](std::string_view item, NandFaults& f) {
        std::vector<std::uint32_t> n;
        if (!parseFields(item, 4, 4, n)) {
            return badItem(item, "B:P:S:N");
        }
        if (n[3] == 0) {
            return "bad item \"" + std::string(item) + "\" (N must be at least 1)";
        }
        f.flips.push_back({n[0], n[1], n[2], n[3]});
        return std::string{};
    });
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
    for (const std::uint32_t block : faults_.factoryBad) {
        markFactoryBad(block);
    }
    for (const NandFlip& f : faults_.flips) {
        flip(f.block, f.page, f.sector, f.bits);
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

NandBusy NandChip::finish(std::uint64_t ns) {
    counters_.busyNs += ns;
    return ns;
}

NandBusy NandChip::hang() {
    busy_ = true;
    return std::nullopt;
}

NandBusy NandChip::reset() {
    ++counters_.resets;
    if (stuck(NandOp::Reset, std::nullopt, std::nullopt)) {
        return hang();
    }
    busy_ = false;
    lastFailed_ = false;
    return finish(config_.timing.resetNs);
}

NandBusy NandChip::erase(std::uint32_t block) {
    checkBlock(block);
    if (busy_) {
        return std::nullopt;
    }
    ++counters_.erases;
    if (stuck(NandOp::Erase, block, std::nullopt)) {
        return hang();
    }
    if (writeProtected()) {
        lastFailed_ = false;
        return finish(0);
    }
    if (failErase_[block]) {
        lastFailed_ = true;
        ++counters_.eraseFailures;
        return finish(config_.timing.eraseNs);
    }
    const NandGeometry& g = geometry();
    const std::size_t first = static_cast<std::size_t>(g.row(block, 0));
    for (std::size_t row = first; row < first + g.pagesPerBlock; ++row) {
        pages_[row] = std::vector<std::uint8_t>();  // frees the page: it reads as 0xFF again
    }
    std::fill_n(programCounts_.begin() + static_cast<std::ptrdiff_t>(first), g.pagesPerBlock, std::uint8_t{0});
    lastFailed_ = false;
    return finish(config_.timing.eraseNs);
}

NandBusy NandChip::program(std::uint32_t row, std::uint32_t column, std::span<const std::uint8_t> data) {
    checkRange(row, column, data.size());
    if (busy_) {
        return std::nullopt;
    }
    ++counters_.programs;
    const std::uint32_t block = row / geometry().pagesPerBlock;
    const std::uint32_t pageInBlock = row % geometry().pagesPerBlock;
    if (stuck(NandOp::Program, block, pageInBlock)) {
        return hang();
    }
    if (writeProtected()) {
        lastFailed_ = false;
        return finish(0);
    }
    if (programCounts_[row] >= config_.maxPartialPrograms || programFails(block, pageInBlock)) {
        lastFailed_ = true;
        ++counters_.programFailures;
        return finish(config_.timing.programNs);
    }
    if (!programLost(block, pageInBlock)) {
        std::uint8_t* dst = writable(row) + column;
        for (std::size_t i = 0; i < data.size(); ++i) {
            dst[i] &= data[i];
        }
    }
    ++programCounts_[row];
    lastFailed_ = false;
    return finish(config_.timing.programNs);
}

NandBusy NandChip::read(std::uint32_t row, std::uint32_t column, std::span<std::uint8_t> out) {
    checkRange(row, column, out.size());
    if (busy_) {
        return std::nullopt;
    }
    ++counters_.reads;
    if (stuck(NandOp::Read, row / geometry().pagesPerBlock, row % geometry().pagesPerBlock)) {
        return hang();
    }
    const std::uint8_t* src = stored(row) + column;
    std::copy_n(src, out.size(), out.begin());
    if (const auto it = flips_.find(row); it != flips_.end()) {
        for (const FlipByte& f : it->second) {
            if (f.column >= column && f.column - column < out.size()) {
                out[f.column - column] ^= f.mask;
            }
        }
    }
    return finish(config_.timing.readNs);
}

void NandChip::markFactoryBad(std::uint32_t block) {
    checkBlock(block);
    const NandGeometry& g = geometry();
    const std::uint32_t column = g.mainBytes + (g.spareBytes == 16 ? 5 : 0);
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

void NandChip::flipBit(std::uint32_t row, std::uint32_t column, unsigned bit) {
    checkRange(row, column, 1);
    if (bit > 7) {
        throw ModelError("nand: bit " + std::to_string(bit) + " is not a bit of a byte");
    }
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    std::vector<FlipByte>& list = flips_[row];
    const auto it = std::find_if(list.begin(), list.end(), [&](const FlipByte& f) { return f.column == column; });
    if (it == list.end()) {
        list.push_back({column, mask});
    } else {
        it->mask ^= mask;
    }
}

void NandChip::flip(std::uint32_t block, std::uint32_t page, std::uint32_t sector, std::uint32_t bits) {
    const NandGeometry& g = geometry();
    checkBlock(block);
    if (page >= g.pagesPerBlock || sector >= g.sectorsPerPage()) {
        throw ModelError("nand: flip names page " + std::to_string(page) + " sector " + std::to_string(sector) +
                         "; a block has " + std::to_string(g.pagesPerBlock) + " pages of " +
                         std::to_string(g.sectorsPerPage()) + " sectors");
    }
    const std::uint32_t mainFlips = (bits + 1) / 2;
    const std::uint32_t spareFlips = bits / 2;
    const std::uint32_t mainBits = kNandSectorBytes * 8;
    const std::uint32_t spareBits = g.spareSliceBytes() * 8;
    if (bits == 0 || mainFlips > mainBits || spareFlips > spareBits) {
        throw ModelError("nand: cannot flip " + std::to_string(bits) + " distinct bits in one sector (1 to " +
                         std::to_string(2 * spareBits + 1) + ")");
    }
    const std::uint32_t row = g.row(block, page);
    const auto spread = [&](std::uint32_t count, std::uint32_t areaBits, std::uint32_t areaColumn) {
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint32_t i = static_cast<std::uint32_t>((std::uint64_t{2} * j + 1) * areaBits / (2 * count));
            flipBit(row, areaColumn + i / 8, i % 8);
        }
    };
    spread(mainFlips, mainBits, sector * kNandSectorBytes);
    spread(spareFlips, spareBits, g.mainBytes + sector * g.spareSliceBytes());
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
            if (!std::all_of(first, last, [](std::uint8_t b) { return b == 0xFF; })) {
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
