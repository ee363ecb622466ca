// UART0: the 16550 registers with the divisor latch banked behind LineCtrl.DLAB, fed by the
// clock controller's UartDivider.
//
// The UART source clock is the 24 MHz reference (the selection the boot ROM leaves); the
// bit rate is source / UartDivider / 16 / divisor latch. Bytes written to DataBuf are kept as
// the transmitted line; nothing is ever received. LineStatus always shows the transmitter
// empty. FIFOs, interrupts, modem status, DMA and the vendor registers are not modelled.
#pragma once

#include <string>

#include "KesiCSL_UART.h"
#include "models/RegisterMap.h"

namespace kesi::board {

struct UartLine {
    unsigned dataBits = 5;
    char parity = 'N';      // 'N', 'E' or 'O'
    double stopBits = 1;    // 1, 1.5 or 2
    bool autoFlow = false;  // hardware flow control
    uint32_t clockDivider = 0;
    uint32_t divisor = 0;      // divisor latch
    double baud = 0;           // 0 while a divider is 0
    std::string text() const;  // "8N1 115385 bit/s (clock divider 13, divisor 1)"
};

class UartModel : public RegisterMap {
public:
    static constexpr uint64_t kSourceHz = 24000000;

    UartModel(Board& board, std::string name, uint32_t base);
    std::string regName(uint32_t offset) const override;

    UartLine line() const;
    const std::string& transmitted() const { return transmitted_; }

private:
    bool dlab() const;
    uint32_t dll_, dlm_, ier_ = 0;
    std::string transmitted_;
};

}  // namespace kesi::board
