// Stand-in for a register block the board does not model yet: a register map without
// registers, so that it stores what is written, returns it on reads, and reports every
// access as unmodelled.
#pragma once

#include "models/RegisterMap.h"

namespace kesi::board {

class RegisterFile : public RegisterMap {
public:
    RegisterFile(Board& board, std::string name, uint32_t base, uint32_t size)
        : RegisterMap(board, std::move(name), base, size, Unserved::Log) {}
    bool modelled() const override { return false; }
};

}  // namespace kesi::board
