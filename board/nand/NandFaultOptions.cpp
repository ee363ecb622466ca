// The fault options of the board's command line: each parser turns one option's value into
// entries of NandFaults, or says what is wrong with it.
#include "NandFaultOptions.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "Numbers.h"

namespace kesi::board {

namespace {

// Splits "a,b,c" into items; an empty value or an empty item is an error.
bool splitList(std::string_view value, char separator, std::vector<std::string_view>& items) {
    // Items found before the bad one stay in the list when the result is false, so callers use it
    // only on true. The views point into value's characters, which must outlive them.
    items.clear();
    if (value.empty()) return false;
    std::size_t start = 0;
    // "5,700" yields "5" with start moving to 2, then "700", where no separator is left and the
    // loop returns true. A trailing separator as in "5," puts start at the end of the value, where
    // substr gives an empty item and so an error.
    for (;;) {
        const std::size_t end = value.find(separator, start);
        const std::string_view item = value.substr(start, end == std::string_view::npos ? end : end - start);
        if (item.empty()) return false;
        items.push_back(item);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// One number of an item, read as every option reads a whole number; what is wrong with it, or
// empty.
template <typename Number>
std::string readNumber(std::string_view text, Number& out) {
    uint64_t v = 0;
    // The type's own maximum is the upper bound, so the cast below can't cut a value off: for
    // uint32_t, 4294967296 is refused here instead of becoming 0.
    std::string problem = hostio::readWhole(text, 0, std::numeric_limits<Number>::max(), v);
    // On a problem `out` keeps what it held before.
    if (problem.empty()) out = static_cast<Number>(v);
    return problem;
}

// Parses an item of colon-separated numbers whose count lies in [minFields, maxFields]; false
// when the count is wrong, or a number is (its problem in `problem`).
bool parseFields(std::string_view item, std::size_t minFields, std::size_t maxFields, std::vector<uint32_t>& fields,
                 std::string& problem) {
    std::vector<std::string_view> parts;
    // A wrong count or an empty field such as "3::4" returns before any number is read and leaves
    // the problem as it was. Callers pass an empty string, so their message then states only the
    // expected form.
    if (!splitList(item, ':', parts) || parts.size() < minFields || parts.size() > maxFields) return false;
    fields.resize(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Reading stops at the first bad number, and the fields after it hold 0 or older values.
        // Callers therefore drop the whole vector on false.
        problem = readNumber(parts[i], fields[i]);
        if (!problem.empty()) return false;
    }
    return true;
}

// Runs parseItem over every item of the list into a copy and commits only when all parse.
template <typename ParseItem>
FaultParse parseList(std::string_view value, NandFaults& faults, const char* expected, ParseItem parseItem) {
    std::vector<std::string_view> items;
    if (!splitList(value, ',', items))
        return {"bad list \"" + std::string(value) + "\" (expected " + expected + "[,...])"};
    // Items are applied to this copy, so "5,x" adds nothing even though 5 parsed. Starting from
    // the present faults is what lets a repeated option add to the earlier ones.
    NandFaults updated = faults;
    for (const std::string_view item : items) {
        // The callback returns an empty string to go on. It may leave the copy half changed when
        // it reports an error, since the copy is then thrown away.
        std::string error = parseItem(item, updated);
        if (!error.empty()) return {std::move(error)};
    }
    faults = std::move(updated);
    return {};
}

// Builds the one wording the list parsers share, such as: bad item "3:x" (expected B or B:P):
// followed by the number's own problem. Without a problem the text ends at the bracket.
std::string badItem(std::string_view item, const char* expected, const std::string& problem = {}) {
    return "bad item \"" + std::string(item) + "\" (expected " + expected + ")" +
           (problem.empty() ? "" : ": " + problem);
}

// A list of "B" or "B:P" items into one of the block-and-page fault lists.
FaultParse parseBlockPages(std::string_view value, NandFaults& faults, std::vector<NandBlockPage> NandFaults::*list) {
    // The pointer to member picks the list inside the copy that parseList hands over. A pointer to
    // the vector itself would write past that copy into the caller's faults.
    return parseList(value, faults, "B or B:P", [list](std::string_view item, NandFaults& f) {
        std::vector<uint32_t> n;
        std::string why;
        // The number of fields decides the page: "7" gives block 7 with no page, "7:3" gives block
        // 7 page 3.
        if (!parseFields(item, 1, 2, n, why)) return badItem(item, "B or B:P", why);
        (f.*list).push_back({n[0], n.size() == 2 ? std::optional<uint32_t>(n[1]) : std::nullopt});
        return std::string{};
    });
}

// A list of "B:N", "B:P:N" or "B:P:S:N" items, each optionally ":seeded", into a flip list.
FaultParse parseFlips(std::string_view value, NandFaults& faults, std::vector<NandFlip> NandFaults::*list) {
    constexpr const char* kExpected = "B:P:S:N, B:P:N or B:N, optionally :seeded";
    return parseList(value, faults, kExpected, [list](std::string_view item, NandFaults& f) {
        NandFlip flip;
        std::string_view numbers = item;
        constexpr std::string_view kSeeded = ":seeded";
        // The suffix has to go before the fields are split, or "seeded" would be read as a number.
        // The strict size comparison leaves a bare ":seeded" whole, and its empty first field then
        // makes it a bad item.
        if (numbers.size() > kSeeded.size() && numbers.substr(numbers.size() - kSeeded.size()) == kSeeded) {
            flip.positions = FlipPositions::Seeded;
            numbers.remove_suffix(kSeeded.size());
        }
        std::vector<uint32_t> n;
        std::string why;
        if (!parseFields(numbers, 2, 4, n, why)) return badItem(item, kExpected, why);
        // The count is the last field in all three forms, so one test covers them.
        if (n.back() == 0) return "bad item \"" + std::string(item) + "\" (N must be at least 1)";
        flip.block = n[0];
        // The meaning of the middle fields depends on how many there are. "5:3:2" is block 5, page
        // 3, 2 bits, while "5:2" is block 5, 2 bits, with page and sector left as NandFlip starts
        // them.
        if (n.size() >= 3) flip.page = n[1];
        if (n.size() == 4) flip.sector = n[2];
        flip.bits = n.back();
        (f.*list).push_back(flip);
        return std::string{};
    });
}

}  // namespace

FaultParse parseFactoryBad(std::string_view value, NandFaults& faults) {
    return parseList(value, faults, "B", [](std::string_view item, NandFaults& f) {
        uint32_t block = 0;
        if (std::string why = readNumber(item, block); !why.empty()) return badItem(item, "B", why);
        f.factoryBad.push_back(block);
        return std::string{};
    });
}

FaultParse parseFailErase(std::string_view value, NandFaults& faults) {
    return parseList(value, faults, "B or B:N", [](std::string_view item, NandFaults& f) {
        std::vector<uint32_t> n;
        std::string why;
        if (!parseFields(item, 1, 2, n, why)) return badItem(item, "B or B:N", why);
        // The two forms go to different lists: "9" is an erase that changes nothing, "9:4" one
        // that leaves 4 cells of each page programmed.
        if (n.size() == 1) {
            f.failErase.push_back(n[0]);
        } else {
            f.failEraseResidue.push_back({n[0], n[1]});
        }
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
    return parseFlips(value, faults, &NandFaults::flips);
}

FaultParse parseWeakPage(std::string_view value, NandFaults& faults) {
    return parseFlips(value, faults, &NandFaults::weakPages);
}

FaultParse parsePowerCut(std::string_view value, NandFaults& faults) {
    double seconds = 0;
    if (std::string why = hostio::readSeconds(value, hostio::kMaxModelledSeconds, seconds); !why.empty())
        return {std::move(why)};
    // Assigned only after the value has parsed. A repeated option replaces the earlier time,
    // unlike the list options, which add entries.
    faults.powerCut.atSeconds = seconds;
    return {};
}

FaultParse parsePowerCutOp(std::string_view value, NandFaults& faults) {
    uint64_t n = 0;
    // Operations are numbered from 1, so 0 is refused.
    if (std::string why = hostio::readWhole(value, 1, UINT64_MAX, n); !why.empty()) return {std::move(why)};
    faults.powerCut.duringOperation = n;
    return {};
}

FaultParse parseSeed(std::string_view value, NandFaults& faults) {
    uint64_t n = 0;
    if (std::string why = hostio::readWhole(value, 0, UINT64_MAX, n); !why.empty()) return {std::move(why)};
    faults.seed = n;
    return {};
}

FaultParse parseStuckBusy(std::string_view value, NandFaults& faults) {
    constexpr const char* kExpected = "all, reset, erase[:B], program[:B[:P]] or read[:B[:P]]";
    return parseList(value, faults, kExpected, [](std::string_view item, NandFaults& f) {
        const std::size_t colon = item.find(':');
        // Without a colon the position is npos, and substr then takes the whole item as the name.
        const std::string_view name = item.substr(0, colon);
        NandStuckBusy stuck;
        // The most numbers the named operation may carry; 0 means it takes no block at all.
        std::size_t maxFields = 0;
        if (name == "all" || name == "reset") {
            // "all" is stored as no operation, so code that reads the entry must take an unset op
            // as every operation.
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
            std::vector<uint32_t> n;
            std::string why;
            // The test for 0 comes first, so "reset:3" is refused without its number being read.
            // "erase:3:1" fails in parseFields, as erase allows one field.
            if (maxFields == 0 || !parseFields(item.substr(colon + 1), 1, maxFields, n, why))
                return badItem(item, kExpected, why);
            stuck.block = n[0];
            if (n.size() == 2) stuck.page = n[1];
        }
        f.stuckBusy.push_back(stuck);
        return std::string{};
    });
}

FaultParse parseDmaError(std::string_view value, NandFaults& faults) {
    constexpr const char* kExpected =
        "fio-read, fio-addr, or main- or spare- with bus, mem, addr, desc-addr, desc-dma or desc-mem, then [:B[:P]]";
    // Static storage lets the lambda below use the table without capturing it.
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
    return parseList(value, faults, kExpected, [](std::string_view item, NandFaults& f) {
        const std::size_t colon = item.find(':');
        const std::string_view name = item.substr(0, colon);
        // The name must match a whole entry, so "main-desc" is refused although several kinds
        // begin with it.
        const auto kind =
            std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) { return k.first == name; });
        if (kind == std::end(kKinds)) return badItem(item, kExpected);
        // Block and page start unset and are filled only from the numbers after the colon, so
        // "main-bus:4" leaves the page open.
        DmaError error{kind->second, std::nullopt, std::nullopt};
        if (colon != std::string_view::npos) {
            std::vector<uint32_t> n;
            std::string why;
            if (!parseFields(item.substr(colon + 1), 1, 2, n, why)) return badItem(item, kExpected, why);
            error.block = n[0];
            if (n.size() == 2) error.page = n[1];
        }
        f.dmaErrors.push_back(error);
        return std::string{};
    });
}

FaultParse checkFaultsFit(const NandFaults& faults, const NandConfig& config) {
    try {
        // Constructing the chip is the check itself: its constructor throws ModelError for faults
        // it refuses, and the object is dropped. Exceptions of other types pass through to the
        // caller.
        const NandChip chip(config, faults);
    } catch (const ModelError& e) {
        return {optionMessage(e)};
    }
    return {};
}

std::string optionMessage(const ModelError& e) {
    std::string_view what = e.what();
    // Six is the length of "nand: ". A message without that prefix is returned whole.
    if (what.starts_with("nand: ")) what.remove_prefix(6);
    return std::string(what);
}

}  // namespace kesi::board
