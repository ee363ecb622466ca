// Stand-in for a register block the board does not model yet: it stores what is written,
// returns it on reads, and reports every access as unmodelled.
#pragma once

#include <map>

#include "Device.h"

namespace kesi::board {

class RegisterFile : public Device {
public:
    using Device::Device;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    bool modelled() const override { return false; }

private:
    std::map<uint32_t, uint32_t> words_;  // by word offset
};

}  // namespace kesi::board
