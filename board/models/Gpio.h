// GPIO group blocks (four of 32 pins), the pin multiplexer (IOMUX) and the GPIO pull
// registers of the RTC and power-controller block.
//
// GPIO: direction, level, mask and interrupt configuration are plain registers; IntStatusRaw
// (read-only) holds pending pin interrupts (raised by tests through raise()), IntStatus shows
// those that are enabled in IntEnable, and IntClear clears the pending bits written as 1 (it
// reads 0).
// Nothing outside drives the pins, so an input reads the level last written. Bit 13 of the
// reserved register at 0x18 is written by the set-up; the board stores it, its effect is not
// known. The pin multiplexer's function words take effect only on a pulse of RegCtrl bit 0:
// the words are captured when the bit rises and applied when it falls.
#pragma once

#include <array>

#include "KesiCSL_GPIO.h"
#include "KesiCSL_RTC.h"
#include "models/RegisterMap.h"

namespace kesi::board {

class GpioModel : public RegisterMap {
public:
    GpioModel(Board& board, std::string name, uint32_t base);
    // A pin interrupt becomes pending (bits of the group).
    void raise(uint32_t bits);
    uint32_t pending() const;
    bool enabled() const;
};

class IomuxModel : public RegisterMap {
public:
    IomuxModel(Board& board, uint32_t base);
    // The function number in effect at a pin (0 = plain GPIO).
    unsigned pinFunction(unsigned pin) const;
    // The latched function word `word` (0 low, 1 mid, 2 high) of a group.
    uint32_t latched(unsigned group, unsigned word) const { return latched_[group * 3 + word]; }

private:
    void pulse(uint32_t old, uint32_t value);

    std::array<uint32_t, 12> captured_{};
    std::array<uint32_t, 12> latched_{};
};

class RtcPwcModel : public RegisterMap {
public:
    RtcPwcModel(Board& board, uint32_t base);
    uint32_t pullEnable(unsigned group) const;
    uint32_t pullDirection(unsigned group) const;
};

}  // namespace kesi::board
