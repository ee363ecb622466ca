// The console UART's register map.
#include "models/Uart.h"

#include <cstdio>

#include "Board.h"
#include "models/Rct.h"

namespace kesi::board {

// Models the console UART as a set of registers whose handlers keep the divisor latch, the
// interrupt-enable byte and the sent bytes in members, while the line settings stay as stored
// words. LineCtrl.DLAB steers the first two offsets, so firmware must set it before writing the
// divisor and clear it before sending. line() then combines the stored settings, the latch and the
// clock controller's divider into one readable result.
#define UART_REG(Name) BOARD_REG_OFFSET(KESI_UART_REG_s, Name)

namespace {
// What the boot ROM leaves: 7 data bits, even parity, two stop bits, hardware flow control
// and divisor 0x1234, so that every line setting of the console set-up shows.
constexpr uint32_t kResetLineCtrl = 0x1E;
constexpr uint32_t kResetModemCtrl = 0x23;
constexpr uint32_t kResetDll = 0x34, kResetDlm = 0x12;
constexpr uint32_t kLineStatusTxEmpty = 0x60;
constexpr uint32_t kByteRegister = 0xFF;  // the 16550 registers without a union are a byte wide
}  // namespace

// %g prints the stop bits without trailing zeros (1, 1.5, 2), and %.0f rounds the rate, so
// 115384.6 shows as 115385.
std::string UartLine::text() const {
    char buf[128];
    char stop[24];
    snprintf(stop, sizeof stop, "%g", stopBits);
    snprintf(buf, sizeof buf, "%u%c%s %.0f bit/s (clock divider %u, divisor %u%s)", dataBits, parity, stop, baud,
             clockDivider, divisor, autoFlow ? ", hardware flow control" : "");
    return buf;
}

UartModel::UartModel(Board& board, std::string name, uint32_t base)
    : RegisterMap(board, std::move(name), base, 0x1000, Unserved::Log), dll_(kResetDll), dlm_(kResetDlm) {
    // Offsets 0 and 4 reach the divisor latch while LineCtrl.DLAB is set.
    const uint32_t byte = ~bitsOf<KESI_UART_DIVIDER_BYTE_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; });
    // A Handler register stores no word, so the latch and the data stream stay apart although they
    // share this offset.
    define({
        .offset = UART_REG(DataBuf),
        .name = "DataBuf",
        .access = Register::Handler,
        .modelled = byte,
        .read = [this] { return dlab() ? dll_ : 0; },  // nothing is received
        .write =
            [this, byte](uint32_t, uint32_t value) {
                // The mask is applied here as well, because under Unserved::Log a write with bits
                // above the byte is reported and still carried out.
                if (dlab())
                    dll_ = value & byte;
                else
                    transmitted_ += static_cast<char>(value & byte);
            },
    });
    // Banked like DataBuf: the conditional picks the member to assign, so a divisor write leaves
    // the interrupt enables intact.
    define({
        .offset = UART_REG(IrqEnable),
        .name = "IrqEnable",
        .access = Register::Handler,
        .modelled = byte,
        .read = [this] { return dlab() ? dlm_ : ier_; },
        .write = [this, byte](uint32_t, uint32_t value) { (dlab() ? dlm_ : ier_) = value & byte; },
    });
    define({.offset = UART_REG(IrqID), .name = "IrqID/FifoCtrl", .access = Register::Unmodelled});
    // Kept as a plain stored word because dlab() and line() both peek at it.
    define({
        .offset = UART_REG(LineCtrl),
        .name = "LineCtrl",
        .reset = kResetLineCtrl,
        .modelled = bitsOf<KESI_UART_LINE_CTRL_REG_u>([](auto& f, uint32_t all) {
            f.DataBits = all;
            f.StopBits = all;
            f.ParityEnable = all;
            f.EvenParity = all;
            f.DLAB = all;
        }),
    });
    define({
        .offset = UART_REG(ModemCtrl),
        .name = "ModemCtrl",
        .reset = kResetModemCtrl,
        .modelled = bitsOf<KESI_UART_MODEM_CTRL_REG_u>([](auto& f, uint32_t all) {
            f.DTR = all;
            f.RTS = all;
            f.AutoFlowCtrl = all;
        }),
    });
    // A constant value, so a firmware loop that waits for the transmitter to empty ends at its
    // first read.
    define({
        .offset = UART_REG(LineStatus),
        .name = "LineStatus",
        .access = Register::ReadOnly,
        .reset = kLineStatusTxEmpty,
    });
    define({.offset = UART_REG(Scratchpad), .name = "Scratchpad", .modelled = kByteRegister});
    defineUnmodelled({
        {UART_REG(ModemStatus), "ModemStatus"},
        {UART_REG(DmaCtrl), "DmaCtrl"},
        {UART_REG(Status), "Status"},
        {UART_REG(TxFifoDataSize), "TxFifoDataSize"},
        {UART_REG(RxFifoDataSize), "RxFifoDataSize"},
        {UART_REG(ResetCtrl), "ResetCtrl"},
        {UART_REG(HaltTx), "HaltTx"},
        {UART_REG(Info), "Info"},
        {UART_REG(Version), "Version"},
        {UART_REG(PeripheralID), "PeripheralID"},
    });
    // The count comes from the firmware layout; sizeof does not evaluate its operand, so no
    // register block is needed.
    for (uint32_t i = 0; i < sizeof(KESI_UART_REG_s::TxHold) / sizeof(uint32_t); i++)
        define(
            {.offset = UART_REG(TxHold) + 4 * i, .name = "TxHold" + std::to_string(i), .access = Register::Unmodelled});
}

// Looked up afresh at each use, through peek so that the lookup is not itself a CPU access.
bool UartModel::dlab() const { return KESI_UART_LINE_CTRL_REG_u{peek(UART_REG(LineCtrl))}.Bits.DLAB; }

std::string UartModel::regName(uint32_t offset) const {
    // Clearing the low two bits gives a sub-word access the name of its word; the name follows
    // DLAB at the time of the call.
    if ((offset & ~3u) == UART_REG(DataBuf)) return dlab() ? "DividerLow" : "DataBuf";
    if ((offset & ~3u) == UART_REG(IrqEnable)) return dlab() ? "DividerHigh" : "IrqEnable";
    return RegisterMap::regName(offset);
}

UartLine UartModel::line() const {
    const KESI_UART_LINE_CTRL_REG_u lcr{peek(UART_REG(LineCtrl))};
    const KESI_UART_MODEM_CTRL_REG_u mcr{peek(UART_REG(ModemCtrl))};
    UartLine l;
    // The field holds 0 to 3 for 5 to 8 bits; the reset value holds 2, hence 7.
    l.dataBits = 5 + lcr.Bits.DataBits;
    l.parity = !lcr.Bits.ParityEnable ? 'N' : lcr.Bits.EvenParity ? 'E' : 'O';
    // Needs dataBits set first: the same stop bit means 1.5 with five data bits and 2 otherwise.
    l.stopBits = !lcr.Bits.StopBits ? 1.0 : l.dataBits == 5 ? 1.5 : 2.0;
    l.autoFlow = mcr.Bits.AutoFlowCtrl;
    auto* rct = dynamic_cast<const RctModel*>(board().device("RCT"));
    l.clockDivider = rct ? rct->uartDivider() : 0;
    l.divisor = (dlm_ << 8) | dll_;
    // With either divider 0 the rate stays 0 instead of dividing by zero. The cast comes first so
    // that the whole chain is floating point: 24000000 / 13 / 16 / 1 gives 115384.6.
    if (l.clockDivider && l.divisor) l.baud = static_cast<double>(kSourceHz) / l.clockDivider / 16.0 / l.divisor;
    return l;
}

}  // namespace kesi::board
