// The clock and reset controller's register map: the PLLs, the UART divider, the drive
// strengths and the flash soft reset.
#include "models/Rct.h"

#include <cmath>
#include <cstddef>

#include "Board.h"

namespace kesi::board {

namespace {

// Signed, unlike RCT_REG, so that -1 can mark a register the PLL lacks.
#define RCT_OFF(Name) static_cast<int32_t>(offsetof(KESI_RCT_REG_s, Name))
#define RCT_REG(Name) BOARD_REG_OFFSET(KESI_RCT_REG_s, Name)

// The entries of reg follow the KESI_PLL_REG_ indexes, the same order as kRegSuffix; the
// constructor walks both with one index.
struct PllRegs {
    const char* name;
    int32_t reg[KESI_NUM_PLL_REG];
};

// By KESI_PLL_IDX_e: Ctrl, Ctrl2, Ctrl3, Fraction, Prescaler, Postscaler.
const PllRegs kPllRegs[KESI_NUM_PLL] = {
    {"VoutLcd",
     {RCT_OFF(VoutLcdCtrl), RCT_OFF(VoutLcdCtrl2), RCT_OFF(VoutLcdCtrl3), RCT_OFF(VoutLcdFraction),
      RCT_OFF(VoutLcdPrescaler), RCT_OFF(VoutLcdPostscaler)}},
    {"Sd", {RCT_OFF(SdCtrl), RCT_OFF(SdCtrl2), RCT_OFF(SdCtrl3), RCT_OFF(SdFraction), -1, -1}},
    {"Sensor",
     {RCT_OFF(SensorCtrl), RCT_OFF(SensorCtrl2), RCT_OFF(SensorCtrl3), RCT_OFF(SensorFraction),
      RCT_OFF(SensorPrescaler), RCT_OFF(SensorPostscaler)}},
    {"Idsp",
     {RCT_OFF(IdspCtrl), RCT_OFF(IdspCtrl2), RCT_OFF(IdspCtrl3), RCT_OFF(IdspFraction), -1, RCT_OFF(IdspPostscaler)}},
    {"Ddr", {RCT_OFF(DdrCtrl), RCT_OFF(DdrCtrl2), RCT_OFF(DdrCtrl3), RCT_OFF(DdrFraction), -1, -1}},
    {"Core", {RCT_OFF(CoreCtrl), RCT_OFF(CoreCtrl2), RCT_OFF(CoreCtrl3), RCT_OFF(CoreFraction), -1, -1}},
    {"Audio",
     {RCT_OFF(AudioCtrl), RCT_OFF(AudioCtrl2), RCT_OFF(AudioCtrl3), RCT_OFF(AudioFraction), RCT_OFF(AudioPrescaler),
      RCT_OFF(AudioPostscaler)}},
    {"Hdmi",
     {RCT_OFF(HdmiCtrl), RCT_OFF(HdmiCtrl2), RCT_OFF(HdmiCtrl3), RCT_OFF(HdmiFraction), RCT_OFF(HdmiPrescaler), -1}},
    {"Cortex", {RCT_OFF(CortexCtrl), RCT_OFF(CortexCtrl2), RCT_OFF(CortexCtrl3), RCT_OFF(CortexFraction), -1, -1}},
    {"Enet",
     {RCT_OFF(EnetCtrl), RCT_OFF(EnetCtrl2), RCT_OFF(EnetCtrl3), RCT_OFF(EnetFraction), -1, RCT_OFF(EnetPostscaler)}},
};

// Appended to the PLL's name to form the register name, as in "Core" + "Ctrl2" = "CoreCtrl2".
const char* const kRegSuffix[KESI_NUM_PLL_REG] = {"Ctrl", "Ctrl2", "Ctrl3", "Fraction", "Prescaler", "Postscaler"};

// The boot ROM's PLL settings: none of main's targets (core PLL 432 MHz, image DSP 264 MHz,
// Cortex 504 MHz) is met, and the audio, HDMI and LCD PLLs are off.
struct ResetPll {
    // Raw field values, each one less than the factor it stands for: intProg 11 multiplies by 12,
    // sout 1 divides by 2. The Sdiv and prescaler fields are 0 at reset, a factor of 1, and so
    // have no column here.
    uint32_t intProg, sout, post;
    bool off;
};
// Indexed by the same PLL number as kPllRegs, so the rows of the two tables must stay in the same
// order.
const ResetPll kReset[KESI_NUM_PLL] = {
    {29, 4, 0, true},    // LCD: off
    {24, 5, 0, false},   // SD: 600 / 6 = 100 MHz
    {32, 1, 10, false},  // sensor: 792 / 2 / 11 = 36 MHz
    {24, 2, 0, false},   // image DSP: 600 / 3 = 200 MHz
    {27, 1, 0, false},   // DDR I/O: 672 / 2 = 336 MHz
    {11, 0, 0, false},   // core: 288 MHz (core clock 144 MHz)
    {27, 4, 10, true},   // audio: off
    {30, 4, 0, true},    // HDMI: off
    {32, 1, 0, false},   // Cortex: 792 / 2 = 396 MHz
    {24, 5, 1, false},   // Ethernet: 600 / 6 / 2 = 50 MHz
};

// The number of drive-strength groups comes from the size of the register array, so the loop in
// the constructor follows the struct.
constexpr uint32_t kDriveGroups = sizeof(KESI_RCT_REG_s::IoCtrlGpioDS) / sizeof(KESI_GPIO_DS_CTRL_REG_s);

constexpr uint32_t kCtrl2Reset = 0x3F770000;
constexpr uint32_t kCtrl3Reset = 0x68300;

// The power-down state is passed apart from the table row because the constructor can force it for
// one PLL. WriteEnable stays 0, so the first write that sets it counts as a rising edge.
uint32_t ctrlWord(const ResetPll& r, bool off) {
    KESI_PLL_CTRL_REG_u c{};
    c.Bits.IntProg = r.intProg;
    c.Bits.Sout = r.sout;
    c.Bits.PowerDown = off ? 1 : 0;
    return c.Data;
}

// Takes the raw field value, not the divisor: the Ethernet postscaler's 1 divides by 2.
uint32_t scalerWord(uint32_t divide) {
    KESI_JDIV_SCALER_REG_u s{};
    s.Bits.IntDivValue = divide;
    return s.Data;
}

// The fields of a one-field select register: every bit but its Reserved ones.
template <class Union>
uint32_t selectField() {
    // Reserved bits fall outside the modelled mask, so a write that sets one is reported.
    return ~bitsOf<Union>([](auto& f, uint32_t all) { f.Reserved = all; });
}

}  // namespace

// Under Log an access the model does not serve is reported and then carried on, so writes that set
// unmodelled bits are still stored.
RctModel::RctModel(Board& board, uint32_t base, int poweredDownPll)
    : RegisterMap(board, "RCT", base, 0x1000, Unserved::Log) {
    // Ctrl fields the model acts on; the others (fast lock, VCO halt, loop filter, test
    // outputs, DSM reset) are reported when set.
    const uint32_t ctrlFields = bitsOf<KESI_PLL_CTRL_REG_u>([](auto& f, uint32_t all) {
        f.WriteEnable = all;
        f.Bypass = all;
        f.FractionalMode = all;
        f.ForcePllReset = all;
        f.PowerDown = all;
        f.Sdiv = all;
        f.Sout = all;
        f.ForcePllLock = all;
        f.IntProg = all;
    });
    const uint32_t scalerFields = bitsOf<KESI_JDIV_SCALER_REG_u>([](auto& f, uint32_t all) {
        f.WriteEnable = all;
        f.IntDivValue = all;
    });

    for (int p = 0; p < KESI_NUM_PLL; p++) {
        Pll& pll = plls_[p];
        const ResetPll& r = kReset[p];
        // A PLL is powered down at reset if its table row says so or if the caller names it; the
        // default of -1 matches no index.
        bool off = r.off || p == poweredDownPll;
        for (int i = 0; i < KESI_NUM_PLL_REG; i++) {
            pll.reg[i] = kPllRegs[p].reg[i];
            // Without this skip, -1 would turn into offset 0xFFFFFFFF, which define() rejects with
            // an exception.
            if (pll.reg[i] < 0) continue;
            Register reg{.offset = static_cast<uint32_t>(pll.reg[i]),
                         .name = std::string(kPllRegs[p].name) + kRegSuffix[i]};
            switch (i) {
                case KESI_PLL_REG_CTRL:
                    reg.reset = ctrlWord(r, off);
                    reg.modelled = ctrlFields;
                    // p is captured by value because the callback runs long after this loop has
                    // ended.
                    reg.write = [this, p](uint32_t old, uint32_t value) { ctrlWritten(p, old, value); };
                    break;
                case KESI_PLL_REG_CTRL2: reg.reset = kCtrl2Reset; break;
                case KESI_PLL_REG_CTRL3: reg.reset = kCtrl3Reset; break;
                case KESI_PLL_REG_FRACTION: break;
                case KESI_PLL_REG_PRESCALER:
                case KESI_PLL_REG_POSTSCALER:
                    // Only the postscaler has a reset divider in the table; a prescaler starts at
                    // 0, which divides by 1.
                    reg.reset = i == KESI_PLL_REG_POSTSCALER ? scalerWord(r.post) : 0;
                    reg.modelled = scalerFields;
                    reg.write = [this, p, i](uint32_t old, uint32_t value) { scalerWritten(p, i, old, value); };
                    break;
            }
            define(std::move(reg));
        }
        // define() stores reset words without running write callbacks, so the settings in effect
        // have to be seeded here to agree with the registers. The fields not set keep their
        // defaults of 0.
        pll.live.intProg = r.intProg;
        pll.live.sout = r.sout;
        pll.live.post = r.post;
        pll.captured = pll.live;
        pll.capturedPost = r.post;
    }
    KESI_UART_DIVIDER_REG_u uartDivider{};
    uartDivider.Bits.Divider = 1;
    // No write callback is needed, as uartDivider() takes the field from the stored word whenever
    // it is asked.
    define({
        .offset = RCT_REG(UartDivider),
        .name = "UartDivider",
        .reset = uartDivider.Data,
        .modelled = selectField<KESI_UART_DIVIDER_REG_u>(),
    });
    define({
        .offset = RCT_REG(SoftReset1),
        .name = "SoftReset1",
        .modelled = bitsOf<KESI_PLL_SOFT_RESET1_REG_u>([](auto& f, uint32_t all) {
            f.FlashReset = all;
            f.CfReset = all;
            f.FioReset1 = all;
        }),
        .write =
            [this](uint32_t, uint32_t bits) {
                // The list is walked at the time of the write, so handlers added after
                // construction are called too. They get the whole stored word on every write,
                // whether bits are being set or cleared. The this-> is needed because the
                // constructor's parameter hides board().
                for (auto& reset : this->board().wires().flashSoftReset) reset(bits);
            },
    });
    struct Select {
        uint32_t offset;
        const char* name;
        uint32_t fields;
    };
    const Select kSelects[] = {
        {RCT_REG(HdmiRefClkCtrl), "HdmiRefClkCtrl", selectField<KESI_PLL_REF_CLK_SEL_REG_u>()},
        {RCT_REG(VoutLcdRefClkCtrl0), "VoutLcdRefClkCtrl0", selectField<KESI_PLL_REF_CLK_SEL_REG_u>()},
        {RCT_REG(AudioRefClkCtrl0), "AudioRefClkCtrl0", selectField<KESI_PLL_REF_CLK_SEL_REG_u>()},
        {RCT_REG(VoutTvRefClkCtrl1), "VoutTvRefClkCtrl1", selectField<KESI_PLL_EXT_CLK_SRC_REG_u>()},
        {RCT_REG(VoutLcdRefClkCtrl1), "VoutLcdRefClkCtrl1", selectField<KESI_PLL_EXT_CLK_SRC_REG_u>()},
        {RCT_REG(AudioRefClkCtrl1), "AudioRefClkCtrl1", selectField<KESI_PLL_EXT_CLK_SRC_REG_u>()},
        {RCT_REG(VoutLcdUseVoutTvClk), "VoutLcdUseVoutTvClk", selectField<KESI_PLL_USE_COMMON_VO_CLK_REG_u>()},
        {RCT_REG(AudioExtClkCtrl), "AudioExtClkCtrl", selectField<KESI_PLL_AUDIO_EXT_CLK_REG_u>()},
    };
    // These are plain storage. outputHz() looks at HdmiRefClkCtrl, VoutLcdRefClkCtrl0 and
    // AudioRefClkCtrl0 when it computes a rate, so a change of reference needs no callback.
    for (const Select& sel : kSelects) define({.offset = sel.offset, .name = sel.name, .modelled = sel.fields});
    for (uint32_t g = 0; g < kDriveGroups; g++) {
        // Start of group g, from which DS0 and DS1 are placed by their offsets in the group
        // struct. The second group's registers are named IoCtrlGpioDS1.DS0 and IoCtrlGpioDS1.DS1.
        const uint32_t ds = RCT_REG(IoCtrlGpioDS) + g * static_cast<uint32_t>(sizeof(KESI_GPIO_DS_CTRL_REG_s));
        define({
            .offset = ds + BOARD_REG_OFFSET(KESI_GPIO_DS_CTRL_REG_s, DS0),
            .name = "IoCtrlGpioDS" + std::to_string(g) + ".DS0",
        });
        define({
            .offset = ds + BOARD_REG_OFFSET(KESI_GPIO_DS_CTRL_REG_s, DS1),
            .name = "IoCtrlGpioDS" + std::to_string(g) + ".DS1",
        });
    }

    // The rate is computed at each call, so it follows later PLL changes: 144 MHz with the core
    // PLL at its reset 288 MHz. The callback holds this, so the model must live as long as the
    // wire is used.
    this->board().wires().nandClockHz = [this] { return pllOutputHz(KESI_PLL_CORE) / 2; };
    // Has to follow the loop above, since it needs both the stored Ctrl word and the live
    // settings. At the normal reset state it sets 396 MHz; with the Cortex PLL powered down the
    // rate is 0 and the clock is left alone.
    updateCpuClock();
}

// Works from the table alone, so it does not reflect a PLL powered down through the constructor.
// Multiplying before dividing keeps the integer result exact: for the sensor, 24 MHz x 33 = 792
// MHz, then / (2 x 11) = 36 MHz.
uint64_t RctModel::resetOutputHz(int pll) {
    const ResetPll& r = kReset[pll];
    if (r.off) return 0;
    return kRefHz * (r.intProg + 1) / ((r.sout + 1) * (r.post + 1));
}

// With vco set, the result leaves out the Sout and postscaler divisions. Registers are read with
// peek(), so asking for a rate does not count as a CPU access.
double RctModel::outputHz(int p, bool vco) const {
    const Pll& pll = plls_[p];
    KESI_PLL_CTRL_REG_u ctrl{};
    ctrl.Data = peek(static_cast<uint32_t>(pll.reg[KESI_PLL_REG_CTRL]));
    double ref = static_cast<double>(kRefHz);
    // Three PLLs have a reference select; for the rest the word is 0, which keeps the crystal.
    const KESI_PLL_REF_CLK_SEL_REG_u sel{p == KESI_PLL_HDMI       ? peek(RCT_REG(HdmiRefClkCtrl))
                                         : p == KESI_PLL_VOUT_LCD ? peek(RCT_REG(VoutLcdRefClkCtrl0))
                                         : p == KESI_PLL_AUDIO    ? peek(RCT_REG(AudioRefClkCtrl0))
                                                                  : 0};
    if (sel.Bits.ClkRefSel) ref = 0;  // an external reference: none on this board
    // Tested before Bypass, so a PLL that is powered down or held in reset gives 0 even when
    // bypassed.
    if (ctrl.Bits.PowerDown || ctrl.Bits.ForcePllReset) return 0;
    if (ctrl.Bits.Bypass) return ref;
    const Setting& s = pll.live;
    double m = s.intProg + 1.0;
    // The fraction is signed and scaled by 2^32, so it shifts the multiplier by -0.5 up to just
    // under +0.5. A word of 0x40000000 adds 0.25, and 0xC0000000 subtracts 0.25.
    if (s.fractional) m += s.fraction / 4294967296.0;
    double hz = ref * (s.sdiv + 1) * m / (s.pre + 1);
    if (!vco) hz /= (s.sout + 1.0) * (s.post + 1.0);
    return hz;
}

// Rounding to the nearest hertz keeps a floating-point result slightly below a whole number from
// losing 1 Hz.
uint64_t RctModel::pllOutputHz(int pll) const { return static_cast<uint64_t>(std::llround(outputHz(pll, false))); }
uint64_t RctModel::pllVcoHz(int pll) const { return static_cast<uint64_t>(std::llround(outputHz(pll, true))); }

uint32_t RctModel::uartDivider() const { return KESI_UART_DIVIDER_REG_u{peek(RCT_REG(UartDivider))}.Bits.Divider; }

// Words are 4 bytes apart within a group. An offset past the end of the register window gives 0,
// as peek() does.
uint32_t RctModel::driveStrength(int group, int word) const {
    return peek(RCT_REG(IoCtrlGpioDS) + static_cast<uint32_t>(group * sizeof(KESI_GPIO_DS_CTRL_REG_s) + word * 4));
}

void RctModel::updateCpuClock() {
    uint64_t hz = cortexClockHz();
    // The core stops without its clock; time then keeps the last rate it ran at.
    if (hz != 0 && hz != cortexHz_) board().clock().setCpuHz(hz);
    cortexHz_ = hz;
}

// The multiplier and divider fields of Ctrl are captured when WriteEnable rises and take
// effect when it falls; PowerDown, ForcePllReset and Bypass act at once (outputHz reads them).
void RctModel::ctrlWritten(int p, uint32_t old, uint32_t value) {
    Pll& pll = plls_[p];
    const KESI_PLL_CTRL_REG_u ctrl{value};
    const bool was = KESI_PLL_CTRL_REG_u{old}.Bits.WriteEnable;
    if (!was && ctrl.Bits.WriteEnable) {
        pll.captured.intProg = ctrl.Bits.IntProg;
        pll.captured.sdiv = ctrl.Bits.Sdiv;
        pll.captured.sout = ctrl.Bits.Sout;
        pll.captured.fractional = ctrl.Bits.FractionalMode;
        // The Fraction register has no callback of its own, so its word must be written before
        // WriteEnable rises; a later write waits for the next pulse.
        pll.captured.fraction = static_cast<int32_t>(peek(static_cast<uint32_t>(pll.reg[KESI_PLL_REG_FRACTION])));
    } else if (was && !ctrl.Bits.WriteEnable) {
        // The scalers have their own pulses, and pre and post inside captured are not updated by
        // them. Without saving the live ones, a Ctrl pulse would bring back the reset scalers.
        uint32_t pre = pll.live.pre, post = pll.live.post;
        pll.live = pll.captured;
        pll.live.pre = pre;
        pll.live.post = post;
    }
    // Called on every write, edge or not, because PowerDown, ForcePllReset and Bypass change the
    // rate without a pulse.
    updateCpuClock();
}

// A pre- or postscaler likewise on its own WriteEnable pulse.
void RctModel::scalerWritten(int p, int reg, uint32_t old, uint32_t value) {
    Pll& pll = plls_[p];
    const KESI_JDIV_SCALER_REG_u scaler{value};
    const bool was = KESI_JDIV_SCALER_REG_u{old}.Bits.WriteEnable;
    // Scaler values wait in their own captured fields, so a scaler pulse and a Ctrl pulse can
    // overlap without disturbing each other.
    uint32_t& captured = reg == KESI_PLL_REG_PRESCALER ? pll.capturedPre : pll.capturedPost;
    uint32_t& live = reg == KESI_PLL_REG_PRESCALER ? pll.live.pre : pll.live.post;
    // The divider comes from the write that raises WriteEnable; the field in the write that clears
    // it is ignored. Pulsing 3 into the Ethernet postscaler changes 600 / 6 / 2 = 50 MHz to 600 /
    // 6 / 4 = 25 MHz.
    if (!was && scaler.Bits.WriteEnable) captured = scaler.Bits.IntDivValue;
    if (was && !scaler.Bits.WriteEnable) live = captured;
    updateCpuClock();
}

}  // namespace kesi::board
