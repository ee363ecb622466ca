#include "models/Gpio.h"

#include "Board.h"

namespace kesi::board {

namespace {
constexpr uint32_t kNandWriteProtectPin = 54;
constexpr unsigned kNandWriteProtectFunction = 2;
}  // namespace

#define GPIO_REG(Name) static_cast<uint32_t>(offsetof(KESI_GPIO_REG_s, Name))

GpioModel::GpioModel(Board& board, std::string name, uint32_t base) : RegisterBlock(board, std::move(name), base, 0x1000) {
    define(GPIO_REG(PinLevel), "PinLevel");
    define(GPIO_REG(PinDirection), "PinDirection");
    define(GPIO_REG(IntType), "IntType");
    define(GPIO_REG(IntDualEdge), "IntDualEdge");
    define(GPIO_REG(IntPolarity), "IntPolarity");
    define(GPIO_REG(IntEnable), "IntEnable");
    define(GPIO_REG(Reserved), "Reserved", 0x2000);
    define(GPIO_REG(IntStatusRaw), "IntStatusRaw", 0);
    define(GPIO_REG(IntStatus), "IntStatus", 0);
    define(GPIO_REG(IntClear), "IntClear");
    define(GPIO_REG(PinMask), "PinMask");
    define(GPIO_REG(Enable), "Enable", 1);
}

void GpioModel::raise(uint32_t bits) { pending_ |= bits; }

uint32_t GpioModel::readRegister(uint32_t offset) {
    if (offset == GPIO_REG(IntStatusRaw)) return pending_;
    if (offset == GPIO_REG(IntStatus)) return pending_ & peek(GPIO_REG(IntEnable));
    if (offset == GPIO_REG(IntClear)) return 0;
    return peek(offset);
}

void GpioModel::wroteRegister(uint32_t offset, uint32_t old, uint32_t value) {
    (void)old;
    if (offset == GPIO_REG(IntClear)) {
        pending_ &= ~value;
        poke(offset, 0);
    } else if (offset == GPIO_REG(IntStatusRaw) || offset == GPIO_REG(IntStatus)) {
        poke(offset, 0);  // read-only
    }
}

#define IOMUX_REG(Name) static_cast<uint32_t>(offsetof(KESI_IOMUX_REG_s, Name))

IomuxModel::IomuxModel(Board& board, uint32_t base) : RegisterBlock(board, "IOMUX", base, 0x1000) {
    static const char* const kWord[3] = {"RegValLow", "RegValMid", "RegValHi"};
    for (unsigned g = 0; g < KESI_GPIO_NUM_GROUP; g++)
        for (unsigned w = 0; w < 3; w++)
            define(static_cast<uint32_t>(sizeof(KESI_IOMUX_PIN_CONFIG_REG_s) * g + 4 * w),
                   "RegSet" + std::to_string(g) + "." + kWord[w]);
    define(IOMUX_REG(RegCtrl), "RegCtrl", 1);
    board.wires().nandWriteProtectPin = [this] { return pinFunction(kNandWriteProtectPin) == kNandWriteProtectFunction; };
}

unsigned IomuxModel::pinFunction(unsigned pin) const {
    unsigned group = pin / 32, bit = pin % 32;
    unsigned f = 0;
    for (unsigned w = 0; w < 3; w++) f |= ((latched_[group * 3 + w] >> bit) & 1u) << w;
    return f;
}

void IomuxModel::wroteRegister(uint32_t offset, uint32_t old, uint32_t value) {
    if (offset != IOMUX_REG(RegCtrl)) return;
    if (!(old & 1) && (value & 1))
        for (unsigned i = 0; i < captured_.size(); i++) captured_[i] = peek(4 * i);
    if ((old & 1) && !(value & 1)) latched_ = captured_;
}

#define RTC_REG(Name) static_cast<uint32_t>(offsetof(KESI_RTC_REG_s, Name))

RtcPwcModel::RtcPwcModel(Board& board, uint32_t base) : RegisterBlock(board, "RTC_PWC", base, sizeof(KESI_RTC_REG_s)) {
    // Only the GPIO pulls are modelled; the RTC and power sequencing are named for the trace.
    struct Named {
        uint32_t offset;
        const char* name;
    };
    static const Named kOthers[] = {
        {RTC_REG(Pseq1Delay), "Pseq1Delay"},         {RTC_REG(Pseq2Delay), "Pseq2Delay"},
        {RTC_REG(Pseq3Delay), "Pseq3Delay"},         {RTC_REG(AlarmWrite), "AlarmWrite"},
        {RTC_REG(CurTimeWrite), "CurTimeWrite"},     {RTC_REG(CurTimeRead), "CurTimeRead"},
        {RTC_REG(AlarmRead), "AlarmRead"},           {RTC_REG(RtcStatus), "RtcStatus"},
        {RTC_REG(RtcReset), "RtcReset"},             {RTC_REG(ExtraWakeUpStatus), "ExtraWakeUpStatus"},
        {RTC_REG(ForcePwcOff), "ForcePwcOff"},       {RTC_REG(LowBattery), "LowBattery"},
        {RTC_REG(PwcStatusRead), "PwcStatusRead"},   {RTC_REG(ForcePseq2Low), "ForcePseq2Low"},
        {RTC_REG(ForcePseq3Low), "ForcePseq3Low"},   {RTC_REG(PwcStatusWrite), "PwcStatusWrite"},
        {RTC_REG(Pseq4Delay), "Pseq4Delay"},         {RTC_REG(ForcePseq1High), "ForcePseq1High"},
        {RTC_REG(ForcePseq2High), "ForcePseq2High"}, {RTC_REG(ForcePseq3High), "ForcePseq3High"},
        {RTC_REG(ForcePseq1Low), "ForcePseq1Low"},   {RTC_REG(RtcCtrl), "RtcCtrl"},
    };
    for (const auto& r : kOthers) defineUnmodelled(r.offset, r.name);
    for (unsigned g = 0; g < 4; g++) {
        define(RTC_REG(GpioPullEn) + 4 * g, "GpioPullEn" + std::to_string(g));
        define(RTC_REG(GpioPullDir) + 4 * g, "GpioPullDir" + std::to_string(g));
    }
}

uint32_t RtcPwcModel::pullEnable(unsigned group) const { return peek(RTC_REG(GpioPullEn) + 4 * group); }
uint32_t RtcPwcModel::pullDirection(unsigned group) const { return peek(RTC_REG(GpioPullDir) + 4 * group); }

}  // namespace kesi::board
