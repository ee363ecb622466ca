// GPIO and pin multiplexing: the board's pin-group set-up, single-pin alternate functions
// with the multiplexer latch, and the group interrupt handlers.
#include "FwOffsets.h"
#include "FwTest.h"
#include "KesiCSL_GPIO.h"
#include "KesiCSL_VIC.h"
#include "RegTrace.h"
#include "models/Gpio.h"
#include "models/Rct.h"
#include "models/Vic.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

// Calls the firmware's GPIO set-up, single-pin function switch and group 0 interrupt handler on a
// modelled board, then compares what the device models hold with what is expected. The set-up
// tests share expectGroupsAre, which takes one of the two constant tables and follows each pin
// group through multiplexer, GPIO block, pull and drive settings and interrupt controller. Where
// the order of register writes matters, a test records a trace around the one firmware call it is
// about. Each test, and each case of the alternate-function tests, starts a fresh board, because
// set-up changes state that a later call would see.
#define GPIO_REG(Name) static_cast<uint32_t>(offsetof(KESI_GPIO_REG_s, Name))

const char* const kGpio[4] = {"GPIO0", "GPIO1", "GPIO2", "GPIO3"};
constexpr uint32_t kGpioBase[4] = {0xE8009000, 0xE800A000, 0xE800E000, 0xE8010000};
constexpr uint32_t kIomuxBase = 0xE8016000;

// One pin group, where bit n of each word belongs to pin n of the group. The three function words
// together hold a three-bit number per pin: word w supplies bit w. Pin 55 is group 1, bit 23; in
// the board's table that bit is set only in function[1], so the pin has function 2.
struct Group {
    uint32_t function[3], direction, mask, state, pullEnable, pullSelect, drive[2];
};

// The board's table.
constexpr Group kBoardTable[4] = {
    {{0xF800001E, 0x00858000, 0x07000000}, 0x003853E1, 0xFFFFFFFF, 0x000851E0, 0, 0, {0xFFFFFFFF, 0}},
    {{0x000BFFFF, 0xFF800000, 0}, 0x00160000, 0xFFFFFFFF, 0x00100000, 0, 0, {0xFFFFFFFF, 0}},
    {{0xFE000000, 0x01FFFFFF, 0}, 0, 0xFFFFFFFF, 0, 0, 0, {0xFFFFFFFF, 0}},
    {{0x0003FFFF, 0, 0}, 0x00020000, 0xFFFFFFFF, 0x00020000, 0, 0, {0xFFFFFFFF, 0}},
};

// The built-in defaults of the GPIO control records.
constexpr Group kDefaults[4] = {
    {{0, 0, 0x07FF0000}, 0, 0xFFFFFFFF, 0, 0, 0, {0, 0}},
    {{0x003FC07C, 0x60BFC000, 0}, 0, 0xFFFFFFFF, 0, 0, 0, {0, 0}},
    {{0x06000000, 0, 0}, 0, 0xFFFFFFFF, 0, 0, 0, {0, 0}},
    {{0, 0, 0}, 0, 0xFFFFFFFF, 0, 0, 0, {0, 0}},
};

// Ties a pin group to its handler's symbol and its interrupt source number. The sources do not
// follow the group order: group 2 has 30 and group 3 has 29.
struct GroupSource {
    const char* handler;
    unsigned source;
};
constexpr GroupSource kSources[4] = {
    {"GPIO_Group0Isr", 10}, {"GPIO_Group1Isr", 11}, {"GPIO_Group2Isr", 30}, {"GPIO_Group3Isr", 29}};

// Expects set-up to have run already. It reads the state the models ended up with, so it holds for
// a first or a repeated set-up alike.
void expectGroupsAre(Board& b, const Group (&expected)[4]) {
    auto& iomux = b.deviceAs<IomuxModel>("IOMUX");
    auto& rtc = b.deviceAs<RtcPwcModel>("RTC_PWC");
    auto& rct = b.deviceAs<RctModel>("RCT");
    auto& vic = b.deviceAs<VicModel>("VIC0");
    for (unsigned g = 0; g < 4; g++) {
        SCOPED_TRACE(kGpio[g]);
        const Group& e = expected[g];
        auto& gpio = b.deviceAs<GpioModel>(kGpio[g]);
        // Compares the latched words, not the written ones, so a set-up that wrote the words
        // without the latch pulse would fail here.
        for (unsigned w = 0; w < 3; w++) EXPECT_EQ(iomux.latched(g, w), e.function[w]) << "function word " << w;
        EXPECT_EQ(gpio.peek(GPIO_REG(PinDirection)), e.direction);
        EXPECT_EQ(gpio.peek(GPIO_REG(PinMask)), e.mask);
        EXPECT_EQ(gpio.peek(GPIO_REG(PinLevel)), e.state);
        EXPECT_EQ(rtc.pullEnable(g), e.pullEnable);
        EXPECT_EQ(rtc.pullDirection(g), e.pullSelect);
        EXPECT_EQ(rct.driveStrength(static_cast<int>(g), 0), e.drive[0]);
        EXPECT_EQ(rct.driveStrength(static_cast<int>(g), 1), e.drive[1]);
        EXPECT_TRUE(gpio.enabled());
        unsigned n = kSources[g].source;
        // The handler table has one 4-byte entry per source, so group 0's handler, source 10, is
        // found 40 bytes in.
        EXPECT_EQ(b.read32(b.symbol("KesiVIC_IsrTable") + 4 * n), b.symbol(kSources[g].handler));
        EXPECT_EQ(vic.priority(n), n) << "priority equals the source id";
        EXPECT_TRUE(vic.state(VicModel::Enable) & (1u << n));
        // Both state words are combined before the test, so the source's bit has to be set in each
        // of them to count as level high.
        EXPECT_TRUE(vic.state(VicModel::Sense) & vic.state(VicModel::Event) & (1u << n)) << "level high";
    }
    // Expected with either table, which is why it stands outside the per-group data.
    EXPECT_EQ(b.deviceAs<GpioModel>("GPIO1").peek(GPIO_REG(Reserved)), 0x2000u);
    // The four group sources belong to VIC0, so set-up must leave nothing enabled on the other two
    // controllers.
    for (unsigned bus = 1; bus < 3; bus++) {
        const char* name = bus == 1 ? "VIC1" : "VIC2";
        EXPECT_EQ(b.deviceAs<VicModel>(name).state(VicModel::Enable), 0u) << name;
    }
}

}  // namespace

TEST(GpioInit, BoardTable) {
    auto b = startedBoard();
    b->startTrace();
    callOk(*b, "KesiRTSL_GpioInit", {b->symbol("GpioPinGrpConfig")});
    auto trace = b->stopTrace();
    expectGroupsAre(*b, kBoardTable);
    EXPECT_TRUE(b->unmodelledAccesses().empty());
    EXPECT_EQ(b->read32(b->symbol("KesiRTSL_GpioIsrCallBack")), 0u);

    // Pin 54 stays a plain GPIO input with its mask bit set: the chip stays write-protected.
    auto& iomux = b->deviceAs<IomuxModel>("IOMUX");
    // Pin 54 is group 1, bit 22 (32 + 22). The table's second function word for that group,
    // 0xFF800000, starts at bit 23, so this pin keeps function 0.
    EXPECT_EQ(iomux.pinFunction(54), 0u);
    EXPECT_EQ(b->deviceAs<GpioModel>("GPIO1").peek(GPIO_REG(PinDirection)) & (1u << 22), 0u);
    EXPECT_NE(b->deviceAs<GpioModel>("GPIO1").peek(GPIO_REG(PinMask)) & (1u << 22), 0u);
    EXPECT_FALSE(b->wires().nandWriteProtectPin());
    // One pin for each function bit: 39 is group 1 bit 7 in word 0, 55 is group 1 bit 23 in word
    // 1, and 24 is group 0 bit 24 in word 2, giving 1, 2 and 4.
    EXPECT_EQ(iomux.pinFunction(39), 1u);
    EXPECT_EQ(iomux.pinFunction(55), 2u);
    EXPECT_EQ(iomux.pinFunction(24), 4u);

    // Group 0's writes in order, up to its interrupt set-up.
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& a : trace) {
        if (!a.write) continue;
        // The first write to VIC0 belongs to group 0's interrupt set-up, so stopping here also
        // keeps the later groups' writes out of the list.
        if (a.block == "VIC0") break;
        order.emplace_back(a.block, a.reg);
    }
    // Only block and register names are compared. The two RegCtrl entries are the raising and
    // lowering of the latch, which must come after the three function words.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                         {"GPIO0", "Enable"},
                         {"IOMUX", "RegSet0.RegValLow"},
                         {"IOMUX", "RegSet0.RegValMid"},
                         {"IOMUX", "RegSet0.RegValHi"},
                         {"IOMUX", "RegCtrl"},
                         {"IOMUX", "RegCtrl"},
                         {"GPIO0", "PinDirection"},
                         {"GPIO0", "PinMask"},
                         {"GPIO0", "PinLevel"},
                         {"RTC_PWC", "GpioPullEn0"},
                         {"RTC_PWC", "GpioPullDir0"},
                         {"RCT", "IoCtrlGpioDS0.DS0"},
                         {"RCT", "IoCtrlGpioDS0.DS1"},
                         {"GPIO0", "IntClear"},
                     }));
    for (const auto& a : trace) {
        if (a.write && a.reg == "IntClear") {
            EXPECT_EQ(a.value, 0xFFFFFFFFu) << a.block;
        }
    }
    // The end: group 1's reserved bit 13, then its enable again.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace.back().block, "GPIO1");
    EXPECT_EQ(trace.back().reg, "Enable");
    EXPECT_EQ(trace.back().value, 1u);
}

TEST(GpioInit, BuiltInDefaultsWithoutATable) {
    auto b = startedBoard();
    // A null table selects the built-in defaults. The board must be fresh, since an earlier call
    // with a table would have replaced them.
    callOk(*b, "KesiRTSL_GpioInit", {0});
    expectGroupsAre(*b, kDefaults);
    EXPECT_TRUE(b->unmodelledAccesses().empty());
}

// The table given first replaced the built-in words of the control records; a second set-up
// without a table applies those again, and its hooks fail because the sources are taken.
TEST(GpioInit, SecondInitWithoutATableRewritesTheLastTable) {
    auto b = startedBoard();
    callOk(*b, "KesiRTSL_GpioInit", {b->symbol("GpioPinGrpConfig")});
    // The trace starts after the first set-up, so the writes counted below come from the second
    // one alone.
    b->startTrace();
    callOk(*b, "KesiRTSL_GpioInit", {0});
    auto trace = b->stopTrace();
    expectGroupsAre(*b, kBoardTable);
    size_t vicWrites = 0;
    // The condition adds 1 for each write to VIC0 and 0 for any other access. With the hooks
    // refused, one enable per group remains, hence four.
    for (const auto& a : trace) vicWrites += a.write && a.block == "VIC0";
    EXPECT_EQ(vicWrites, 4u) << "only the four enables";
}

TEST(GpioAltFunc, SwitchesOnePinAndLatches) {
    struct Case {
        // The pin number in the low bits and the function from bit 12 up. 0x2036 is pin 0x36 = 54,
        // so group 1, bit 22, with function 2; 0x9027 carries 9, of which the low three bits leave
        // function 1.
        uint32_t id;
        unsigned group, bit, function;
    } cases[] = {
        {0x2036, 1, 22, 2},                                        // NAND write protect
        {0x1027, 1, 7, 1},                                         // UART0 receive
        {0x1028, 1, 8, 1},                                         // UART0 transmit
        {0x4071, 3, 17, 4},                                        // the last pin
        {0x0071, 3, 17, 0}, {0x7000, 0, 0, 7}, {0x9027, 1, 7, 1},  // function 9: its low three bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        auto b = startedBoard();
        callOk(*b, "KesiRTSL_GpioInit", {b->symbol("GpioPinGrpConfig")});
        auto& iomux = b->deviceAs<IomuxModel>("IOMUX");
        auto& gpio = b->deviceAs<GpioModel>(kGpio[c.group]);
        uint32_t words[3];
        // Taken before the call, so that the check below can show the other 31 pins of the group
        // unchanged.
        for (unsigned w = 0; w < 3; w++) words[w] = iomux.latched(c.group, w);
        uint32_t mask = gpio.peek(GPIO_REG(PinMask));
        b->startTrace();
        EXPECT_EQ(callOk(*b, "KesiRTSL_GpioConfigAltFunc", {c.id}), 0u);
        auto trace = b->stopTrace();
        uint32_t bit = 1u << c.bit;
        // The pin's mask bit is cleared whatever the function, also for function 0 in case 0x0071.
        EXPECT_EQ(gpio.peek(GPIO_REG(PinMask)), mask & ~bit);
        for (unsigned w = 0; w < 3; w++) {
            // Bit w of the function decides the pin's bit in word w. For 0x2036, function 2, bit
            // 22 is set in word 1 and cleared in words 0 and 2.
            uint32_t expected = (c.function >> w) & 1 ? words[w] | bit : words[w] & ~bit;
            EXPECT_EQ(iomux.latched(c.group, w), expected) << "word " << w << ": only the pin's bit changes";
        }
        EXPECT_EQ(iomux.pinFunction(32 * c.group + c.bit), c.function);
        auto writes = namedValues(accessesTo(trace, "IOMUX"));
        ASSERT_EQ(writes.size(), 6u);
        std::string set = "RegSet" + std::to_string(c.group) + ".";
        // The high word is written twice: first with the pin's bit cleared, then, after the middle
        // word, with its final value. The latch is pulsed once, after the last word.
        EXPECT_EQ(writes[0].first, set + "RegValLow");
        EXPECT_EQ(writes[1].first, set + "RegValHi");
        EXPECT_EQ(writes[1].second & bit, 0u) << "high bit cleared first";
        EXPECT_EQ(writes[2].first, set + "RegValMid");
        EXPECT_EQ(writes[3].first, set + "RegValHi");
        EXPECT_EQ(writes[4], std::make_pair(std::string("RegCtrl"), 1u));
        EXPECT_EQ(writes[5], std::make_pair(std::string("RegCtrl"), 0u));
        EXPECT_TRUE(b->unmodelledAccesses().empty());
    }
}

TEST(GpioAltFunc, NandWriteProtectPinReleasesTheChip) {
    auto b = startedBoard();
    callOk(*b, "KesiRTSL_GpioInit", {b->symbol("GpioPinGrpConfig")});
    EXPECT_FALSE(b->wires().nandWriteProtectPin());
    // Function 2 on pin 54 is enough to raise the line; 0x0036 below is the same pin with function
    // 0.
    callOk(*b, "KesiRTSL_GpioConfigAltFunc", {0x2036});
    EXPECT_TRUE(b->wires().nandWriteProtectPin());
    callOk(*b, "KesiRTSL_GpioConfigAltFunc", {0x0036});
    EXPECT_FALSE(b->wires().nandWriteProtectPin()) << "back to plain GPIO";
}

TEST(GpioAltFunc, PinsBeyond113AreRejected) {
    // 114 is the first number past the last pin, 113, and 0x2072 is 114 again with function 2, so
    // the function bits must not hide a bad pin.
    for (uint32_t id : {114u, 0x2072u, 0xFFFu, 0x1FFFu}) {
        SCOPED_TRACE(id);
        auto b = startedBoard();
        b->startTrace();
        EXPECT_EQ(callOk(*b, "KesiRTSL_GpioConfigAltFunc", {id}), 0xFFFFFFFFu);
        // The trace holds reads as well as writes, so an empty one means the pin is refused before
        // any register is touched.
        EXPECT_TRUE(b->stopTrace().empty());
    }
}

TEST(PinMultiplexer, FunctionWordsTakeEffectOnlyOnTheLatchPulse) {
    auto b = startedBoard();
    auto& iomux = b->deviceAs<IomuxModel>("IOMUX");
    // A register set is three words, 12 bytes, so set 1 starts at 12 and its middle word lies 4
    // bytes further.
    const uint32_t mid1 = kIomuxBase + 12 + 4;  // RegSet[1].RegValMid
    cpuWrite32(*b, mid1, 1u << 22);
    EXPECT_EQ(iomux.pinFunction(54), 0u) << "written, not latched";
    EXPECT_FALSE(b->wires().nandWriteProtectPin());
    cpuWrite32(*b, kIomuxBase + 240, 1);
    EXPECT_EQ(iomux.pinFunction(54), 0u) << "latch raised, not yet lowered";
    // The falling edge is what takes the words over, so both writes to the control word are
    // needed, in this order.
    cpuWrite32(*b, kIomuxBase + 240, 0);
    EXPECT_EQ(iomux.pinFunction(54), 2u);
    EXPECT_TRUE(b->wires().nandWriteProtectPin());
    b->expectGuestErrors({GuestErrorKind::Unmodelled});
    // The four sets of 12 bytes end at offset 47, so 48 is the first word after them.
    cpuWrite32(*b, kIomuxBase + 48, 1);  // a reserved word
    ASSERT_EQ(b->unmodelledAccesses().size(), 1u);
    EXPECT_EQ(b->unmodelledAccesses()[0].block, "IOMUX");
}

TEST(GpioInterrupt, LowestPendingPinIsServedAndCleared) {
    auto b = startedBoard();
    callOk(*b, "KesiRTSL_GpioInit", {b->symbol("GpioPinGrpConfig")});
    // A pin handler that records the pin id it is called with.
    uint32_t seen = b->alloc(4);
    uint32_t code = b->alloc(16);
    // The pc reads 8 bytes ahead of the running instruction, so the load at offset 0 fetches from
    // 8 + 4 = 12, the fourth word, which holds the address of seen. The pin id arrives in r0 as
    // the first argument.
    const uint32_t stub[] = {0xE59F1004, 0xE5810000, 0xE12FFF1E, seen};  // ldr r1, [pc, #4]; str r0, [r1]; bx lr
    b->writeMem(code, stub, sizeof stub);
    // Group 0's per-pin handlers: 32-bit function pointers.
    uint32_t table = b->symbol("KesiRTSL_GpioCtrl") + fwOffset("KESI_RTSL_GPIO_CTRL_s.GPIO_IsrTable");

    struct Case {
        const char* what;
        uint32_t handlerPin;  // pin whose handler is set, or 32 for none
        uint32_t pending, enabled;
        uint32_t calledWith;  // 0xFFFFFFFF: not called
        uint32_t left;        // pending bits afterwards
    } cases[] = {
        {"bits 3 and 7, handler of pin 3", 3, 0x88, 0xFFFFFFFF, 3, 0x80},
        {"no handler: cleared all the same", 32, 0x88, 0xFFFFFFFF, 0xFFFFFFFF, 0x80},
        {"handler of pin 7 only: pin 3 is served", 7, 0x88, 0xFFFFFFFF, 0xFFFFFFFF, 0x80},
        {"nothing enabled: nothing served", 3, 0x88, 0, 0xFFFFFFFF, 0x88},
    };
    auto& gpio = b->deviceAs<GpioModel>("GPIO0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the handler left by the case before, which would otherwise be called in the cases
        // that expect none.
        for (uint32_t p = 0; p < 32; p++) b->write32(table + 4 * p, 0);
        if (c.handlerPin < 32) b->write32(table + 4 * c.handlerPin, code);
        // No pin has this number, so it still being there afterwards means that no handler ran.
        b->write32(seen, 0xFFFFFFFF);
        gpio.poke(GPIO_REG(IntEnable), c.enabled);
        gpio.raise(c.pending);
        // Called directly with group 0's source number, not through the interrupt controller. One
        // call serves one pin: of 0x88, bits 3 and 7, it clears bit 3 and leaves 0x80.
        callOk(*b, "GPIO_Group0Isr", {10});
        EXPECT_EQ(b->read32(seen), c.calledWith);
        EXPECT_EQ(gpio.pending(), c.left);
        // Writing ones clears the pending bits, so the next case starts with none left over.
        cpuWrite32(*b, kGpioBase[0] + GPIO_REG(IntClear), 0xFFFFFFFF);
        EXPECT_EQ(gpio.pending(), 0u);
    }
}
