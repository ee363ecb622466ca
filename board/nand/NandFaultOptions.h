// The fault options of the board's command line, parsed into NandFaults.
#pragma once

#include <string>
#include <string_view>

#include "NandChip.h"

namespace kesi::board {

// Outcome of parsing one fault option; an empty error means the option was taken.
struct FaultParse {
    std::string error;
    bool ok() const noexcept { return error.empty(); }
};

// Option values are comma-separated lists of items whose numbers are whole numbers as every
// option reads them (hostio/Numbers.h: decimal, or 0x hexadecimal); a value with a bad item
// leaves the faults unchanged. Repeated options add up.
FaultParse parseFactoryBad(std::string_view value, NandFaults& faults);  // "5,700"
// "B" (the erase changes nothing) or "B:N" (the erase leaves N cells of each page programmed).
FaultParse parseFailErase(std::string_view value, NandFaults& faults);
FaultParse parseFailProgram(std::string_view value, NandFaults& faults);  // "B" or "B:P"
FaultParse parseLostProgram(std::string_view value, NandFaults& faults);  // "B" or "B:P"
// "B:P:S:N" (sector S of page P), "B:P:N" (every sector of page P) or "B:N" (every sector of
// every page of block B), N >= 1, each optionally followed by ":seeded" (positions from the
// seed instead of spread evenly). The weak-page faults take the same form.
FaultParse parseFlip(std::string_view value, NandFaults& faults);
FaultParse parseWeakPage(std::string_view value, NandFaults& faults);
// "all", "reset", or erase / program / read, each optionally ":B", program and read also
// ":B:P".
FaultParse parseStuckBusy(std::string_view value, NandFaults& faults);
// fio-read or fio-addr; main-bus, main-mem, main-addr, main-desc-addr, main-desc-dma or
// main-desc-mem, and the same six with spare- for the spare channel; each optionally ":B" or
// ":B:P".
FaultParse parseDmaError(std::string_view value, NandFaults& faults);
FaultParse parseProgramEccFail(std::string_view value, NandFaults& faults);  // "B" or "B:P"
// Single values, not lists: seconds of modelled time ("0.25", 0 to kMaxModelledSeconds), an
// operation number (1 to 2^64-1) and the seed (0 to 2^64-1).
FaultParse parsePowerCut(std::string_view value, NandFaults& faults);
FaultParse parsePowerCutOp(std::string_view value, NandFaults& faults);
FaultParse parseSeed(std::string_view value, NandFaults& faults);

// Whether a chip of `config` takes `faults`: the error is the chip's own refusal (a block, page
// or sector past it, more flipped bits than a sector holds), for the option that added the
// fault to name.
FaultParse checkFaultsFit(const NandFaults& faults, const NandConfig& config);
// A refusal of the chip's as an option names it: the message without its "nand: " prefix.
std::string optionMessage(const ModelError& e);

}  // namespace kesi::board
