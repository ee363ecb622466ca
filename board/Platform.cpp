// The chip's register blocks as the board maps them, one model each, at the firmware's base
// addresses. A block added later without a model yet stands in as a RegisterFile
// (models/RegisterFile.h), which reports every access.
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
    addDevice(std::make_unique<RctModel>(*this, KESI_RCT_BASE_ADDR, config_.pllPoweredDownAtReset));
    addDevice(std::make_unique<VicModel>(*this, "VIC0", KESI_VIC0_BASE_ADDR));
    addDevice(std::make_unique<VicModel>(*this, "VIC1", KESI_VIC1_BASE_ADDR));
    addDevice(std::make_unique<VicModel>(*this, "VIC2", KESI_VIC2_BASE_ADDR));
    addDevice(std::make_unique<GpioModel>(*this, "GPIO0", KESI_GPIO0_BASE_ADDR));
    addDevice(std::make_unique<GpioModel>(*this, "GPIO1", KESI_GPIO1_BASE_ADDR));
    addDevice(std::make_unique<GpioModel>(*this, "GPIO2", KESI_GPIO2_BASE_ADDR));
    addDevice(std::make_unique<GpioModel>(*this, "GPIO3", KESI_GPIO3_BASE_ADDR));
    addDevice(std::make_unique<IomuxModel>(*this, KESI_IOMUX_BASE_ADDR));
    addDevice(std::make_unique<RtcPwcModel>(*this, KESI_RTC_BASE_ADDR));  // RTC and power controller
    addDevice(std::make_unique<UartModel>(*this, "UART0", KESI_UART0_BASE_ADDR));

    // Level-2 cache controller.
    addDevice(std::make_unique<L2CacheController>(*this, config_.l2ccControl));
}

}  // namespace kesi::board
