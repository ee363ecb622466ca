// The register maps of the GPIO groups, the pin multiplexer and the RTC block's GPIO pulls.
#include "models/Gpio.h"

#include "Board.h"

namespace kesi::board {

namespace {
// With 32 pins per group, pin 54 is bit 22 of group 1. Function 2 is binary 010, so that bit must
// be set in the group's middle word and clear in the low and high ones.
constexpr uint32_t kNandWriteProtectPin = 54;
constexpr unsigned kNandWriteProtectFunction = 2;
constexpr uint32_t kSetUpBit = 1u << 13;  // the one bit of the reserved word the set-up writes
}  // namespace

#define GPIO_REG(Name) BOARD_REG_OFFSET(KESI_GPIO_REG_s, Name)

// Registers defined without a handler just keep what is written. The interrupt registers work
// together on one stored word, IntStatusRaw.
GpioModel::GpioModel(Board& board, std::string name, uint32_t base)
    : RegisterMap(board, std::move(name), base, 0x1000, Unserved::Log) {
    define({.offset = GPIO_REG(PinLevel), .name = "PinLevel"});
    define({.offset = GPIO_REG(PinDirection), .name = "PinDirection"});
    define({.offset = GPIO_REG(IntType), .name = "IntType"});
    define({.offset = GPIO_REG(IntDualEdge), .name = "IntDualEdge"});
    define({.offset = GPIO_REG(IntPolarity), .name = "IntPolarity"});
    define({.offset = GPIO_REG(IntEnable), .name = "IntEnable"});
    define({.offset = GPIO_REG(Reserved), .name = "Reserved", .modelled = kSetUpBit});
    // The pending pin interrupts live in IntStatusRaw; IntStatus shows the enabled ones.
    define({.offset = GPIO_REG(IntStatusRaw), .name = "IntStatusRaw", .access = Register::ReadOnly});
    // Computed on each read and never stored, so enabling an interrupt later reveals one that was
    // already pending. With 0x6 pending and 0x2 enabled, it reads 0x2.
    define({
        .offset = GPIO_REG(IntStatus),
        .name = "IntStatus",
        .access = Register::ReadOnly,
        .read = [this] { return pending() & peek(GPIO_REG(IntEnable)); },
    });
    // Clears only the bits written as 1: with 0x6 pending, writing 0x2 leaves 0x4. The change goes
    // through poke() because IntStatusRaw is read-only on the register side.
    define({
        .offset = GPIO_REG(IntClear),
        .name = "IntClear",
        .access = Register::Handler,
        .write = [this](uint32_t, uint32_t bits) { poke(GPIO_REG(IntStatusRaw), pending() & ~bits); },
    });
    define({.offset = GPIO_REG(PinMask), .name = "PinMask"});
    define({
        .offset = GPIO_REG(Enable),
        .name = "Enable",
        .modelled = ~bitsOf<KESI_GPIO_ENABLE_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
    });
}

// Adds to the pending bits whether or not they are enabled. Raising a bit that is already pending
// changes nothing.
void GpioModel::raise(uint32_t bits) { poke(GPIO_REG(IntStatusRaw), pending() | bits); }
uint32_t GpioModel::pending() const { return peek(GPIO_REG(IntStatusRaw)); }
bool GpioModel::enabled() const { return KESI_GPIO_ENABLE_REG_u{peek(GPIO_REG(Enable))}.Bits.Enable; }

#define IOMUX_REG(Name) BOARD_REG_OFFSET(KESI_IOMUX_REG_s, Name)

IomuxModel::IomuxModel(Board& board, uint32_t base) : RegisterMap(board, "IOMUX", base, 0x1000, Unserved::Log) {
    static const char* const kWord[3] = {"RegValLow", "RegValMid", "RegValHi"};
    // Each group has three consecutive words, which hold bits 0, 1 and 2 of its pins' function
    // numbers.
    for (unsigned g = 0; g < KESI_GPIO_NUM_GROUP; g++)
        for (unsigned w = 0; w < 3; w++)
            define(
                {.offset = IOMUX_REG(RegSet) + static_cast<uint32_t>(sizeof(KESI_IOMUX_PIN_CONFIG_REG_s) * g + 4 * w),
                 .name = "RegSet" + std::to_string(g) + "." + kWord[w]});
    define({
        .offset = IOMUX_REG(RegCtrl),
        .name = "RegCtrl",
        .modelled = ~bitsOf<KESI_IOMUX_REG_CTRL_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
        .write = [this](uint32_t old, uint32_t value) { pulse(old, value); },
    });
    // Consulted through the board when the NAND chip asks for its write-protect pin. It uses the
    // latched functions, so it is false until a full RegCtrl pulse has put function 2 on the pin.
    board.wires().nandWriteProtectPin = [this] {
        return pinFunction(kNandWriteProtectPin) == kNandWriteProtectFunction;
    };
}

// Collects one bit from each of the group's three latched words. For pin 54, bit 22 of
// latched_[3], [4] and [5] is read; the values 0, 1 and 0 give function 2. The pin number is not
// range-checked, so it must belong to an existing group.
unsigned IomuxModel::pinFunction(unsigned pin) const {
    unsigned group = pin / KESI_GPIO_PINS_PER_GROUP, bit = pin % KESI_GPIO_PINS_PER_GROUP;
    unsigned f = 0;
    for (unsigned w = 0; w < 3; w++) f |= ((latched_[group * 3 + w] >> bit) & 1u) << w;
    return f;
}

// The function words are captured when RegCtrl's Enable rises and take effect when it falls.
void IomuxModel::pulse(uint32_t old, uint32_t value) {
    // Only a change of the bit matters; writing the same Enable value again does nothing.
    const bool was = KESI_IOMUX_REG_CTRL_REG_u{old}.Bits.Enable, is = KESI_IOMUX_REG_CTRL_REG_u{value}.Bits.Enable;
    // The flat index i matches the constructor's offsets only while a group's struct is exactly
    // its three words, 12 bytes. A function word written after this point waits for the next
    // pulse.
    if (!was && is)
        for (unsigned i = 0; i < captured_.size(); i++) captured_[i] = peek(IOMUX_REG(RegSet) + 4 * i);
    // A complete pulse takes two writes, one to set the bit and one to clear it. Until the second,
    // pinFunction() still returns the old functions.
    if (was && !is) latched_ = captured_;
}

#define RTC_REG(Name) BOARD_REG_OFFSET(KESI_RTC_REG_s, Name)

RtcPwcModel::RtcPwcModel(Board& board, uint32_t base)
    : RegisterMap(board, "RTC_PWC", base, sizeof(KESI_RTC_REG_s), Unserved::Log) {
    // Only the GPIO pulls are modelled; the RTC and power sequencing are named for the trace.
    defineUnmodelled({
        {RTC_REG(Pseq1Delay), "Pseq1Delay"},
        {RTC_REG(Pseq2Delay), "Pseq2Delay"},
        {RTC_REG(Pseq3Delay), "Pseq3Delay"},
        {RTC_REG(AlarmWrite), "AlarmWrite"},
        {RTC_REG(CurTimeWrite), "CurTimeWrite"},
        {RTC_REG(CurTimeRead), "CurTimeRead"},
        {RTC_REG(AlarmRead), "AlarmRead"},
        {RTC_REG(RtcStatus), "RtcStatus"},
        {RTC_REG(RtcReset), "RtcReset"},
        {RTC_REG(ExtraWakeUpStatus), "ExtraWakeUpStatus"},
        {RTC_REG(ForcePwcOff), "ForcePwcOff"},
        {RTC_REG(LowBattery), "LowBattery"},
        {RTC_REG(PwcStatusRead), "PwcStatusRead"},
        {RTC_REG(ForcePseq2Low), "ForcePseq2Low"},
        {RTC_REG(ForcePseq3Low), "ForcePseq3Low"},
        {RTC_REG(PwcStatusWrite), "PwcStatusWrite"},
        {RTC_REG(Pseq4Delay), "Pseq4Delay"},
        {RTC_REG(ForcePseq1High), "ForcePseq1High"},
        {RTC_REG(ForcePseq2High), "ForcePseq2High"},
        {RTC_REG(ForcePseq3High), "ForcePseq3High"},
        {RTC_REG(ForcePseq1Low), "ForcePseq1Low"},
        {RTC_REG(RtcCtrl), "RtcCtrl"},
    });
    // The pull registers are plain storage, one enable and one direction word per group, 4 bytes
    // apart.
    for (unsigned g = 0; g < KESI_GPIO_NUM_GROUP; g++) {
        define({.offset = RTC_REG(GpioPullEn) + 4 * g, .name = "GpioPullEn" + std::to_string(g)});
        define({.offset = RTC_REG(GpioPullDir) + 4 * g, .name = "GpioPullDir" + std::to_string(g)});
    }
}

// Returns the word as last stored. The group must be below KESI_GPIO_NUM_GROUP, since a larger one
// would address some other register.
uint32_t RtcPwcModel::pullEnable(unsigned group) const { return peek(RTC_REG(GpioPullEn) + 4 * group); }
uint32_t RtcPwcModel::pullDirection(unsigned group) const { return peek(RTC_REG(GpioPullDir) + 4 * group); }

}  // namespace kesi::board
