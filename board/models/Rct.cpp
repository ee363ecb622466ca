#include "models/Rct.h"

#include <cmath>
#include <cstddef>

#include "Board.h"

namespace kesi::board {

namespace {

#define RCT_OFF(Name) static_cast<int32_t>(offsetof(KESI_RCT_REG_s, Name))

struct PllRegs {
    const char* name;
    int32_t reg[KESI_NUM_PLL_REG];
};

// By KESI_PLL_IDX_e: Ctrl, Ctrl2, Ctrl3, Fraction, Prescaler, Postscaler.
const PllRegs kPllRegs[KESI_NUM_PLL] = {
    {"VoutLcd", {RCT_OFF(VoutLcdCtrl), RCT_OFF(VoutLcdCtrl2), RCT_OFF(VoutLcdCtrl3), RCT_OFF(VoutLcdFraction),
                 RCT_OFF(VoutLcdPrescaler), RCT_OFF(VoutLcdPostscaler)}},
    {"Sd", {RCT_OFF(SdCtrl), RCT_OFF(SdCtrl2), RCT_OFF(SdCtrl3), RCT_OFF(SdFraction), -1, -1}},
    {"Sensor", {RCT_OFF(SensorCtrl), RCT_OFF(SensorCtrl2), RCT_OFF(SensorCtrl3), RCT_OFF(SensorFraction),
                RCT_OFF(SensorPrescaler), RCT_OFF(SensorPostscaler)}},
    {"Idsp", {RCT_OFF(IdspCtrl), RCT_OFF(IdspCtrl2), RCT_OFF(IdspCtrl3), RCT_OFF(IdspFraction), -1,
              RCT_OFF(IdspPostscaler)}},
    {"Ddr", {RCT_OFF(DdrCtrl), RCT_OFF(DdrCtrl2), RCT_OFF(DdrCtrl3), RCT_OFF(DdrFraction), -1, -1}},
    {"Core", {RCT_OFF(CoreCtrl), RCT_OFF(CoreCtrl2), RCT_OFF(CoreCtrl3), RCT_OFF(CoreFraction), -1, -1}},
    {"Audio", {RCT_OFF(AudioCtrl), RCT_OFF(AudioCtrl2), RCT_OFF(AudioCtrl3), RCT_OFF(AudioFraction),
               RCT_OFF(AudioPrescaler), RCT_OFF(AudioPostscaler)}},
    {"Hdmi", {RCT_OFF(HdmiCtrl), RCT_OFF(HdmiCtrl2), RCT_OFF(HdmiCtrl3), RCT_OFF(HdmiFraction),
              RCT_OFF(HdmiPrescaler), -1}},
    {"Cortex", {RCT_OFF(CortexCtrl), RCT_OFF(CortexCtrl2), RCT_OFF(CortexCtrl3), RCT_OFF(CortexFraction), -1, -1}},
    {"Enet", {RCT_OFF(EnetCtrl), RCT_OFF(EnetCtrl2), RCT_OFF(EnetCtrl3), RCT_OFF(EnetFraction), -1,
              RCT_OFF(EnetPostscaler)}},
};

const char* const kRegSuffix[KESI_NUM_PLL_REG] = {"Ctrl", "Ctrl2", "Ctrl3", "Fraction", "Prescaler", "Postscaler"};

// The boot ROM's PLL settings: none of main's targets (core PLL 432 MHz, image DSP 264 MHz,
// Cortex 504 MHz) is met, and the audio, HDMI and LCD PLLs are off.
struct ResetPll {
    uint32_t intProg, sout, post;
    bool off;
};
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

constexpr uint32_t kCtrl2Reset = 0x3F770000;
constexpr uint32_t kCtrl3Reset = 0x68300;

uint32_t ctrlWord(const ResetPll& r, bool off) {
    KESI_PLL_CTRL_REG_u c{};
    c.Bits.IntProg = r.intProg & 0x7F;
    c.Bits.Sout = r.sout & 0xF;
    c.Bits.PowerDown = off ? 1 : 0;
    return c.Data;
}

KESI_JDIV_SCALER_REG_u scaler(uint32_t word) {
    KESI_JDIV_SCALER_REG_u s{};
    s.Data = word;
    return s;
}

}  // namespace

RctModel::RctModel(Board& board, uint32_t base, int poweredDownPll) : RegisterBlock(board, "RCT", base, 0x1000) {
    // Ctrl fields the model acts on; the others (fast lock, VCO halt, loop filter, test
    // outputs, DSM reset) are reported when set.
    KESI_PLL_CTRL_REG_u ctrlFields{};
    ctrlFields.Bits.WriteEnable = 1;
    ctrlFields.Bits.Bypass = 1;
    ctrlFields.Bits.FractionalMode = 1;
    ctrlFields.Bits.ForcePllReset = 1;
    ctrlFields.Bits.PowerDown = 1;
    ctrlFields.Bits.Sdiv = 0xF;
    ctrlFields.Bits.Sout = 0xF;
    ctrlFields.Bits.ForcePllLock = 1;
    ctrlFields.Bits.IntProg = 0x7F;
    KESI_JDIV_SCALER_REG_u scalerFields{};
    scalerFields.Bits.WriteEnable = 1;
    scalerFields.Bits.IntDivValue = 0xF;

    for (int p = 0; p < KESI_NUM_PLL; p++) {
        Pll& pll = plls_[p];
        const ResetPll& r = kReset[p];
        bool off = r.off || p == poweredDownPll;
        for (int i = 0; i < KESI_NUM_PLL_REG; i++) {
            pll.reg[i] = kPllRegs[p].reg[i];
            if (pll.reg[i] < 0) continue;
            std::string name = std::string(kPllRegs[p].name) + kRegSuffix[i];
            uint32_t off32 = static_cast<uint32_t>(pll.reg[i]);
            switch (i) {
                case KESI_PLL_REG_CTRL: define(off32, name, ctrlFields.Data, ctrlWord(r, off)); break;
                case KESI_PLL_REG_CTRL2: define(off32, name, 0xFFFFFFFFu, kCtrl2Reset); break;
                case KESI_PLL_REG_CTRL3: define(off32, name, 0xFFFFFFFFu, kCtrl3Reset); break;
                case KESI_PLL_REG_FRACTION: define(off32, name); break;
                case KESI_PLL_REG_PRESCALER: define(off32, name, scalerFields.Data, 0); break;
                case KESI_PLL_REG_POSTSCALER: define(off32, name, scalerFields.Data, r.post << 4); break;
            }
        }
        pll.live.intProg = r.intProg;
        pll.live.sout = r.sout;
        pll.live.post = r.post;
        pll.captured = pll.live;
        pll.capturedPost = r.post;
    }
    define(offsetof(KESI_RCT_REG_s, UartDivider), "UartDivider", 0x00FFFFFF, 1);
    KESI_PLL_SOFT_RESET1_REG_u resetFields{};
    resetFields.Bits.FlashReset = 1;
    resetFields.Bits.CfReset = 1;
    resetFields.Bits.FioReset1 = 1;
    define(offsetof(KESI_RCT_REG_s, SoftReset1), "SoftReset1", resetFields.Data);
    define(offsetof(KESI_RCT_REG_s, HdmiRefClkCtrl), "HdmiRefClkCtrl", 1);
    define(offsetof(KESI_RCT_REG_s, VoutLcdRefClkCtrl0), "VoutLcdRefClkCtrl0", 1);
    define(offsetof(KESI_RCT_REG_s, AudioRefClkCtrl0), "AudioRefClkCtrl0", 1);
    define(offsetof(KESI_RCT_REG_s, VoutTvRefClkCtrl1), "VoutTvRefClkCtrl1", 3);
    define(offsetof(KESI_RCT_REG_s, VoutLcdRefClkCtrl1), "VoutLcdRefClkCtrl1", 3);
    define(offsetof(KESI_RCT_REG_s, AudioRefClkCtrl1), "AudioRefClkCtrl1", 3);
    define(offsetof(KESI_RCT_REG_s, VoutLcdUseVoutTvClk), "VoutLcdUseVoutTvClk", 1);
    define(offsetof(KESI_RCT_REG_s, AudioExtClkCtrl), "AudioExtClkCtrl", 1);
    for (int g = 0; g < 4; g++) {
        uint32_t ds = static_cast<uint32_t>(offsetof(KESI_RCT_REG_s, IoCtrlGpioDS) + g * sizeof(KESI_GPIO_DS_CTRL_REG_s));
        define(ds, "IoCtrlGpioDS" + std::to_string(g) + ".DS0");
        define(ds + 4, "IoCtrlGpioDS" + std::to_string(g) + ".DS1");
    }

    this->board().wires().nandClockHz = [this] { return pllOutputHz(KESI_PLL_CORE) / 2; };
    updateCpuClock();
}

uint64_t RctModel::resetOutputHz(int pll) {
    const ResetPll& r = kReset[pll];
    if (r.off) return 0;
    return kRefHz * (r.intProg + 1) / ((r.sout + 1) * (r.post + 1));
}

double RctModel::outputHz(int p, bool vco) const {
    const Pll& pll = plls_[p];
    KESI_PLL_CTRL_REG_u ctrl{};
    ctrl.Data = peek(static_cast<uint32_t>(pll.reg[KESI_PLL_REG_CTRL]));
    double ref = static_cast<double>(kRefHz);
    uint32_t sel = p == KESI_PLL_HDMI       ? peek(offsetof(KESI_RCT_REG_s, HdmiRefClkCtrl))
                   : p == KESI_PLL_VOUT_LCD ? peek(offsetof(KESI_RCT_REG_s, VoutLcdRefClkCtrl0))
                   : p == KESI_PLL_AUDIO    ? peek(offsetof(KESI_RCT_REG_s, AudioRefClkCtrl0))
                                            : 0;
    if (sel & 1) ref = 0;  // an external reference: none on this board
    if (ctrl.Bits.PowerDown || ctrl.Bits.ForcePllReset) return 0;
    if (ctrl.Bits.Bypass) return ref;
    const Setting& s = pll.live;
    double m = s.intProg + 1.0;
    if (s.fractional) m += s.fraction / 4294967296.0;
    double hz = ref * (s.sdiv + 1) * m / (s.pre + 1);
    if (!vco) hz /= (s.sout + 1.0) * (s.post + 1.0);
    return hz;
}

uint64_t RctModel::pllOutputHz(int pll) const { return static_cast<uint64_t>(std::llround(outputHz(pll, false))); }
uint64_t RctModel::pllVcoHz(int pll) const { return static_cast<uint64_t>(std::llround(outputHz(pll, true))); }

uint32_t RctModel::uartDivider() const { return peek(offsetof(KESI_RCT_REG_s, UartDivider)) & 0x00FFFFFF; }

uint32_t RctModel::driveStrength(int group, int word) const {
    return peek(static_cast<uint32_t>(offsetof(KESI_RCT_REG_s, IoCtrlGpioDS) + group * 8 + word * 4));
}

void RctModel::updateCpuClock() {
    uint64_t hz = cortexClockHz();
    // The core stops without its clock; time then keeps the last rate it ran at.
    if (hz != 0 && hz != cortexHz_) board().clock().setCpuHz(hz);
    cortexHz_ = hz;
}

void RctModel::wroteRegister(uint32_t offset, uint32_t old, uint32_t value) {
    if (offset == offsetof(KESI_RCT_REG_s, SoftReset1)) {
        for (auto& reset : board().wires().flashSoftReset) reset(value);
        return;
    }
    for (Pll& pll : plls_) {
        bool rising = !(old & 1) && (value & 1);
        bool falling = (old & 1) && !(value & 1);
        if (static_cast<int32_t>(offset) == pll.reg[KESI_PLL_REG_CTRL]) {
            KESI_PLL_CTRL_REG_u ctrl{};
            ctrl.Data = value;
            if (rising) {
                pll.captured.intProg = ctrl.Bits.IntProg;
                pll.captured.sdiv = ctrl.Bits.Sdiv;
                pll.captured.sout = ctrl.Bits.Sout;
                pll.captured.fractional = ctrl.Bits.FractionalMode;
                pll.captured.fraction = static_cast<int32_t>(peek(static_cast<uint32_t>(pll.reg[KESI_PLL_REG_FRACTION])));
            } else if (falling) {
                uint32_t pre = pll.live.pre, post = pll.live.post;
                pll.live = pll.captured;
                pll.live.pre = pre;
                pll.live.post = post;
            }
        } else if (static_cast<int32_t>(offset) == pll.reg[KESI_PLL_REG_PRESCALER]) {
            if (rising) pll.capturedPre = scaler(value).Bits.IntDivValue;
            if (falling) pll.live.pre = pll.capturedPre;
        } else if (static_cast<int32_t>(offset) == pll.reg[KESI_PLL_REG_POSTSCALER]) {
            if (rising) pll.capturedPost = scaler(value).Bits.IntDivValue;
            if (falling) pll.live.post = pll.capturedPost;
        }
    }
    updateCpuClock();
}

}  // namespace kesi::board
