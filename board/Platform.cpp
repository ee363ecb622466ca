// The chip's register blocks as the board maps them, one model each. A block added later
// without a model yet stands in as a RegisterFile (models/RegisterFile.h), which reports
// every access.
#include "Board.h"
#include "models/Cache.h"
#include "models/FlashUnit.h"
#include "models/Gpio.h"
#include "models/Rct.h"
#include "models/Uart.h"
#include "models/Vic.h"

namespace kesi::board {

void Board::installPlatform() {
    // The flash side: FIFO port, FIO, NAND controller, flash DMA, I2S.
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
    addDevice(std::make_unique<RtcPwcModel>(*this, 0xE8015020));  // RTC and power controller: 56 words
    addDevice(std::make_unique<UartModel>(*this, "UART0", 0xE8005000));

    // Level-2 cache controller.
    addDevice(std::make_unique<L2CacheController>(*this, config_.l2ccControl));
}

}  // namespace kesi::board
