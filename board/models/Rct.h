// Clock and reset controller (RCT) at 0xEC170000: the ten PLLs, the UART clock divider, the
// GPIO drive strengths and the flash soft reset.
//
// A PLL runs at reference x (Sdiv + 1) x (IntProg + 1 + fraction) / ((prescaler + 1) x
// (Sout + 1) x (postscaler + 1)), the fraction counting in fractional mode only. PowerDown,
// ForcePllReset (both: no output) and Bypass (output = reference) act as soon as they are
// written. The multiplier and divider fields of Ctrl (with FractionalMode and the Fraction
// word) are captured when Ctrl's WriteEnable rises and take effect when it falls again; a
// pre- or postscaler likewise on its own WriteEnable pulse. A changed word without a complete
// pulse leaves the PLL where it was. The PLLs lock at once: Ctrl2, Ctrl3 and ForcePllLock are
// stored and have no effect. The reference is the 24 MHz crystal; this board has no external
// clock sources, so a PLL that selects one runs from 0 Hz.
#pragma once

#include <array>

#include "KesiCSL_PLL.h"
#include "models/RegisterMap.h"

namespace kesi::board {

class RctModel : public RegisterMap {
public:
    static constexpr uint64_t kRefHz = 24000000;

    // `poweredDownPll`: a PLL index (KESI_PLL_IDX_e) the boot ROM left powered down, or -1.
    RctModel(Board& board, uint32_t base, int poweredDownPll = -1);

    // What each PLL runs at now, in Hz, from the settings in effect.
    uint64_t pllOutputHz(int pll) const;
    uint64_t pllVcoHz(int pll) const;
    uint64_t coreClockHz() const { return pllOutputHz(KESI_PLL_CORE) / 2; }
    uint64_t cortexClockHz() const { return pllOutputHz(KESI_PLL_CORTEX); }
    uint32_t uartDivider() const;
    uint32_t driveStrength(int group, int word) const;

    // The boot ROM's settings (the reset state): output in Hz of each PLL.
    static uint64_t resetOutputHz(int pll);

private:
    struct Setting {
        uint32_t intProg = 0, sdiv = 0, sout = 0;
        bool fractional = false;
        int32_t fraction = 0;
        uint32_t pre = 0, post = 0;  // IntDivValue
    };
    struct Pll {
        int32_t reg[KESI_NUM_PLL_REG];  // offsets, -1 where the PLL lacks the register
        Setting live, captured;
        uint32_t capturedPre = 0, capturedPost = 0;
    };

    void ctrlWritten(int pll, uint32_t old, uint32_t value);
    void scalerWritten(int pll, int reg, uint32_t old, uint32_t value);
    double outputHz(int pll, bool vco) const;
    void updateCpuClock();

    std::array<Pll, KESI_NUM_PLL> plls_{};
    uint64_t cortexHz_ = 0;
};

}  // namespace kesi::board
