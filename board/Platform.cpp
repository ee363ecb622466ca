// The chip's register blocks as the board maps them. A block without a model yet is a
// register-file stand-in that reports every access.
#include "Board.h"
#include "models/Cache.h"
#include "models/FlashUnit.h"
#include "models/RegisterFile.h"
#include "models/Gpio.h"
#include "models/Rct.h"
#include "models/Uart.h"
#include "models/Vic.h"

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
    {"RTC_PWC", 0xE8015020, 0x00E0},  // RTC and power controller: 56 words
    {"IOMUX", 0xE8016000, 0x1000},
    {"RCT", 0xEC170000, 0x1000},
    {"L2CC", 0xF0002000, 0x1000},
};

}  // namespace

void Board::installPlatform() {
    for (const BlockSpec& b : kBlocks) addDevice(std::make_unique<RegisterFile>(*this, b.name, b.base, b.size));
    flash_ = FlashUnit::install(*this, config_.nand, config_.nandFaults);

    // Chip support: clocks, pins, interrupt controllers, console UART.
    addDevice(std::make_unique<RctModel>(*this, 0xEC170000, config_.pllPoweredDownAtReset));
    addDevice(std::make_unique<VicModel>(*this, "VIC0", 0xE0003000));
    addDevice(std::make_unique<VicModel>(*this, "VIC1", 0xE0010000));
    addDevice(std::make_unique<VicModel>(*this, "VIC2", 0xE001C000));
    addDevice(std::make_unique<GpioModel>(*this, "GPIO0", 0xE8009000));
    addDevice(std::make_unique<GpioModel>(*this, "GPIO1", 0xE800A000));
    addDevice(std::make_unique<GpioModel>(*this, "GPIO2", 0xE800E000));
    addDevice(std::make_unique<GpioModel>(*this, "GPIO3", 0xE8010000));
    addDevice(std::make_unique<IomuxModel>(*this, 0xE8016000));
    addDevice(std::make_unique<RtcPwcModel>(*this, 0xE8015020));
    addDevice(std::make_unique<UartModel>(*this, "UART0", 0xE8005000));

    // Level-2 cache controller.
    addDevice(std::make_unique<L2CacheController>(*this, config_.l2ccControl));
}

}  // namespace kesi::board
