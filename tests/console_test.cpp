// Console UART: line settings of the set-up, the register helpers with the divisor-latch
// banking, and the print routine that emits nothing.
#include "FwTest.h"
#include "KesiCSL_UART.h"
#include "RegTrace.h"
#include "models/Gpio.h"
#include "models/Rct.h"
#include "models/Uart.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

constexpr uint32_t kUart = 0xE8005000;
// Takes the register's offset from the firmware's own struct, so that peek and poke follow the
// header's layout instead of a second list of numbers.
#define UART_REG(Name) static_cast<uint32_t>(offsetof(KESI_UART_REG_s, Name))

UartModel& uartOf(Board& b) { return b.deviceAs<UartModel>("UART0"); }

}  // namespace

TEST(ConsoleInit, LineSettings) {
    auto b = startedBoard();
    // Runs before startTrace, so the pin set-up adds nothing to the trace that is checked below.
    callOk(*b, "KesiRTSL_GpioInit", {b->symbol("GpioPinGrpConfig")});
    UartModel& uart = uartOf(*b);
    // Guards the test itself: if the line already had the wanted settings here, the checks after
    // KesiNonOS_UartInit would pass without any work done.
    ASSERT_NE(uart.line().text(), "8N1 115385 bit/s (clock divider 13, divisor 1)") << "the boot ROM set another line";
    b->startTrace();
    callOk(*b, "KesiNonOS_UartInit");
    auto trace = b->stopTrace();

    uint32_t lcr = uart.peek(UART_REG(LineCtrl));
    EXPECT_EQ(lcr & 3u, 3u) << "8 data bits";
    // Bit 2 is the stop-bit select, bit 3 the parity enable and bit 7 DLAB. A DLAB left set would
    // keep the divisor latch banked in front of the normal registers.
    EXPECT_EQ(lcr & ((1u << 2) | (1u << 3) | (1u << 7)), 0u) << "one stop bit, no parity, DLAB clear";
    // The boot ROM leaves LineCtrl at 0x1E, as DivisorLatchBehindDlab shows. Bit 4 is set there,
    // and switching parity off clears bit 3 alone.
    EXPECT_EQ(lcr & (1u << 4), 1u << 4) << "EvenParity keeps the boot ROM's value";
    uint32_t mcr = uart.peek(UART_REG(ModemCtrl));
    EXPECT_EQ(mcr & ((1u << 1) | (1u << 5)), 0u) << "no flow control";
    EXPECT_EQ(mcr & 1u, 1u) << "DTR keeps its value";
    UartLine line = uart.line();
    EXPECT_EQ(line.divisor, 1u);
    EXPECT_EQ(line.clockDivider, 13u);
    EXPECT_EQ(b->deviceAs<RctModel>("RCT").uartDivider(), 13u);
    // The rate fits a 24 MHz clock with 16 samples per bit: 24000000 / 13 / 16 = 115384.6, rounded
    // to 115385.
    EXPECT_EQ(line.text(), "8N1 115385 bit/s (clock divider 13, divisor 1)");

    auto& iomux = b->deviceAs<IomuxModel>("IOMUX");
    EXPECT_EQ(iomux.pinFunction(39), 1u);
    EXPECT_EQ(iomux.pinFunction(40), 1u);
    // GPIO1 begins at pin 32, so pins 39 and 40 are its bits 7 and 8, which is the mask 3 << 7.
    EXPECT_EQ(b->deviceAs<GpioModel>("GPIO1").peek(40) & (3u << 7), 0u) << "mask bits of pins 39 and 40 cleared";

    // The FIFO, the interrupt enables, the reset control and the clock source stay untouched.
    std::vector<std::string> uartWrites;
    for (const auto& a : trace) {
        if (a.write && a.block == "RCT") {
            EXPECT_EQ(a.reg, "UartDivider");
        }
        if (a.write && a.block == "UART0") uartWrites.push_back(a.reg);
    }
    // The list is compared whole, so a write to any other UART register would show up as an extra
    // name. The last four entries are the divisor sequence: LineCtrl opens the latch, both halves
    // are written, LineCtrl closes it.
    EXPECT_EQ(uartWrites, (std::vector<std::string>{"LineCtrl", "LineCtrl", "LineCtrl", "ModemCtrl", "ModemCtrl",
                                                    "LineCtrl", "DividerLow", "DividerHigh", "LineCtrl"}));
    EXPECT_TRUE(b->unmodelledAccesses().empty());
    EXPECT_TRUE(uart.transmitted().empty());
}

TEST(ConsoleRegisters, DivisorLatchBehindDlab) {
    auto b = startedBoard();
    b->startTrace();
    callOk(*b, "KesiCSL_UartSetDivider", {kUart, 0x1234});
    auto writes = namedValues(accessesTo(b->stopTrace(), "UART0"));
    // Must stop the test on failure, because writes[1] to writes[3] are indexed next.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1], std::make_pair(std::string("DividerLow"), 0x34u));
    EXPECT_EQ(writes[2], std::make_pair(std::string("DividerHigh"), 0x12u));
    EXPECT_EQ(writes[3].first, "LineCtrl");
    EXPECT_EQ(writes[3].second & 0x80u, 0u) << "DLAB clear at the end";
    EXPECT_EQ(uartOf(*b).line().divisor, 0x1234u);
    EXPECT_EQ(uartOf(*b).peek(UART_REG(LineCtrl)), 0x1Eu) << "the other line bits kept";
}

TEST(ConsoleRegisters, ParityAndFlowControl) {
    struct Case {
        const char* fn;
        uint32_t arg;
        uint32_t reg, before, after;
    } cases[] = {
        {"KesiCSL_UartSetParity", KESI_UART_PARITY_EVEN, UART_REG(LineCtrl), 0x03, 0x1B},
        {"KesiCSL_UartSetParity", KESI_UART_PARITY_ODD, UART_REG(LineCtrl), 0x1B, 0x0B},
        {"KesiCSL_UartSetParity", KESI_UART_PARITY_NONE, UART_REG(LineCtrl), 0x1B, 0x13},
        {"KesiCSL_UartSetParity", 7, UART_REG(LineCtrl), 0x0B, 0x03},
        {"KesiCSL_UartSetFlowCtrl", KESI_UART_FLOW_CTRL_HARDWARE, UART_REG(ModemCtrl), 0x01, 0x23},
        {"KesiCSL_UartSetFlowCtrl", KESI_UART_FLOW_CTRL_SOFTWARE, UART_REG(ModemCtrl), 0x21, 0x03},
        {"KesiCSL_UartSetFlowCtrl", KESI_UART_FLOW_CTRL_NONE, UART_REG(ModemCtrl), 0x23, 0x01},
        {"KesiCSL_UartSetFlowCtrl", 9, UART_REG(ModemCtrl), 0x23, 0x01},
    };
    // Even parity sets bits 3 and 4 (0x03 to 0x1B), odd sets bit 3 and clears bit 4, none clears
    // bit 3 and leaves bit 4. Hardware flow control sets bits 1 and 5, software sets bit 1 and
    // clears bit 5. The unknown codes 7 and 9 act like "none".
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fn << " " << c.arg);
        auto b = startedBoard();
        uartOf(*b).poke(c.reg, c.before);
        callOk(*b, c.fn, {kUart, c.arg});
        EXPECT_EQ(uartOf(*b).peek(c.reg), c.after);
    }
}

TEST(ConsolePrint, EmitsNothingAndReturnsZero) {
    auto b = startedBoard();
    callOk(*b, "KesiNonOS_UartInit");
    uint32_t fmt = b->alloc(64);
    const char text[] = "\r\nblock %d of %s";
    // sizeof counts the closing zero byte, which the reader of the string in target memory needs
    // to find its end.
    b->writeMem(fmt, text, sizeof text);
    uint32_t arg = b->alloc(16);
    b->writeMem(arg, "bld", 4);
    size_t before = b->console().size();
    b->startTrace();
    EXPECT_EQ(callOk(*b, "KesiNonOS_UartPrintf", {fmt, 17, arg}), 0u);
    EXPECT_TRUE(b->stopTrace().empty()) << "no register touched";
    EXPECT_TRUE(uartOf(*b).transmitted().empty());
    // back() needs a message to be there, hence the assertion on the size first. The text is
    // formatted on the host side, while the firmware routine itself returns 0 and sends nothing.
    ASSERT_EQ(b->console().size(), before + 1) << "the board's tap sees the message";
    EXPECT_EQ(b->console().back(), "\r\nblock 17 of bld");
}

// Looks just for the presence of the line in both report forms; its values are covered by
// LineSettings.
TEST(ConsoleReport, RunReportShowsTheConsoleLine) {
    std::string out;
    runCommand(boardExe() + " run " + fwElf("fwprog-small") + " --json", &out);
    EXPECT_NE(out.find("\"uart0\":{\"data_bits\":"), std::string::npos) << out;
    runCommand(boardExe() + " run " + fwElf("fwprog-small"), &out);
    EXPECT_NE(out.find("console UART0: "), std::string::npos) << out;
}
