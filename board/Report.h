// How a run is shown: a JSON object for tools and tests, a few lines for people.
#pragma once

#include <ostream>
#include <string>

#include "Board.h"

namespace kesi::board {

std::string runJson(Board& board, const RunResult& result);
void printRun(std::ostream& out, Board& board, const RunResult& result);

}  // namespace kesi::board
