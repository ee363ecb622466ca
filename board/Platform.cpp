// The chip's register blocks as the board maps them. A block without a model yet is a
// register-file stand-in that reports every access.
#include "Board.h"
#include "models/Cache.h"
#include "models/FlashUnit.h"
#include "models/RegisterFile.h"

namespace kesi::board {

namespace {

struct BlockSpec {
    const char* name;
    uint32_t base;
    uint32_t size;
};

// Every register block the firmware may touch, apart from the flash blocks (FlashUnit: FIFO
// port, FIO, NAND controller, flash DMA, I2S).
constexpr BlockSpec kBlocks[] = {
    {"VIC0", 0xE0003000, 0x1000},
    {"VIC1", 0xE0010000, 0x1000},
    {"VIC2", 0xE001C000, 0x1000},
    {"UART0", 0xE8005000, 0x1000},
    {"GPIO0", 0xE8009000, 0x1000},
    {"GPIO1", 0xE800A000, 0x1000},
    {"GPIO2", 0xE800E000, 0x1000},
    {"GPIO3", 0xE8010000, 0x1000},
    {"RTC_PWC", 0xE8015000, 0x1000},
    {"IOMUX", 0xE8016000, 0x1000},
    {"RCT", 0xEC170000, 0x1000},
    {"L2CC", 0xF0002000, 0x1000},
};

}  // namespace

void Board::installPlatform() {
    for (const BlockSpec& b : kBlocks) addDevice(std::make_unique<RegisterFile>(*this, b.name, b.base, b.size));
    flash_ = FlashUnit::install(*this, config_.nand, config_.nandFaults);
    addDevice(std::make_unique<L2CacheController>(*this, config_.l2ccControl));
}

}  // namespace kesi::board
