// How a run is shown: a JSON object for tools and tests (schema in the README, "JSON
// output"), a few tables for people, and the exit status with its reasons.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Board.h"
#include "ImageTable.h"
#include "Verify.h"

namespace kesi::board {

// Everything one run of kesi-board hands to its user.
struct RunReport {
    ImageTable table;  // the image's carried kinds and partition names, read before the run
    RunResult run;
    std::optional<FlashVerify> verify;  // with --verify
    double wallSeconds = 0;             // host time of the run
    std::vector<std::string> failedSaves;  // outputs of the run not saved: option, path and reason
};

// Why the run counts as failed (exit status 1), in words: no hand-back, a power cut asked for
// that never came, accesses the board does not model and DMA accesses that broke cache
// coherence (Board::guestErrors), no result record, a carried image the record does not report
// programmed (each named) or a partition reported that the image does not carry, a partition
// reported programmed that does not verify, an output not saved. A flag word of 0 for a carried
// stretch of k * 2^24 bytes is the record's success (its length field holds 0): the record cannot
// tell it from a word never written, and with --verify the read-back decides. Empty for a good run.
std::vector<std::string> runProblems(Board& board, const RunReport& report);

nlohmann::ordered_json runJson(Board& board, const RunReport& report);
void printRun(std::ostream& out, Board& board, const RunReport& report);

}  // namespace kesi::board
