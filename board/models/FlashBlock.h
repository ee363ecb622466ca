// A register block of the flash unit (NAND controller, FIO, flash DMA engine): its register
// map stops the run on any access it does not serve, and every CPU access first applies the
// operation completions that are due (FlashUnit::settle).
#pragma once

#include <memory>

#include "models/RegisterMap.h"

namespace kesi::board {

class FlashUnit;

class FlashBlock : public RegisterMap {
public:
    FlashBlock(Board& board, std::string name, uint32_t base, uint32_t size, std::shared_ptr<FlashUnit> unit)
        : RegisterMap(board, std::move(name), base, size, Unserved::Stop), unit_(std::move(unit)) {}

protected:
    void beforeAccess(bool write) override;
    FlashUnit& unit() { return *unit_; }

private:
    std::shared_ptr<FlashUnit> unit_;
};

}  // namespace kesi::board
