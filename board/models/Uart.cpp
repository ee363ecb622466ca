#include "models/Uart.h"

#include <cstdio>

#include "Board.h"
#include "models/Rct.h"

namespace kesi::board {

#define UART_REG(Name) static_cast<uint32_t>(offsetof(KESI_UART_REG_s, Name))

namespace {
// What the boot ROM leaves: 7 data bits, even parity, two stop bits, hardware flow control
// and divisor 0x1234, so that every line setting of the console set-up shows.
constexpr uint32_t kResetLineCtrl = 0x1E;
constexpr uint32_t kResetModemCtrl = 0x23;
constexpr uint32_t kResetDll = 0x34, kResetDlm = 0x12;
constexpr uint32_t kLineStatusTxEmpty = 0x60;
}  // namespace

std::string UartLine::text() const {
    char buf[128];
    char stop[24];
    snprintf(stop, sizeof stop, "%g", stopBits);
    snprintf(buf, sizeof buf, "%u%c%s %.0f bit/s (clock divider %u, divisor %u%s)", dataBits, parity, stop, baud,
             clockDivider, divisor, autoFlow ? ", hardware flow control" : "");
    return buf;
}

UartModel::UartModel(Board& board, std::string name, uint32_t base)
    : RegisterBlock(board, std::move(name), base, 0x1000), dll_(kResetDll), dlm_(kResetDlm) {
    define(UART_REG(DataBuf), "DataBuf", 0xFF);
    define(UART_REG(IrqEnable), "IrqEnable", 0xFF);
    defineUnmodelled(UART_REG(IrqID), "IrqID/FifoCtrl");
    KESI_UART_LINE_CTRL_REG_u lcr{};
    lcr.Bits.DataBits = 3;
    lcr.Bits.StopBits = 1;
    lcr.Bits.ParityEnable = 1;
    lcr.Bits.EvenParity = 1;
    lcr.Bits.DLAB = 1;
    define(UART_REG(LineCtrl), "LineCtrl", lcr.Data, kResetLineCtrl);
    KESI_UART_MODEM_CTRL_REG_u mcr{};
    mcr.Bits.DTR = 1;
    mcr.Bits.RTS = 1;
    mcr.Bits.AutoFlowCtrl = 1;
    define(UART_REG(ModemCtrl), "ModemCtrl", mcr.Data, kResetModemCtrl);
    define(UART_REG(LineStatus), "LineStatus", 0, kLineStatusTxEmpty);
    define(UART_REG(Scratchpad), "Scratchpad", 0xFF);
    struct Named {
        uint32_t offset;
        const char* name;
    };
    static const Named kOthers[] = {
        {UART_REG(ModemStatus), "ModemStatus"},       {UART_REG(DmaCtrl), "DmaCtrl"},
        {UART_REG(Status), "Status"},                 {UART_REG(TxFifoDataSize), "TxFifoDataSize"},
        {UART_REG(RxFifoDataSize), "RxFifoDataSize"}, {UART_REG(ResetCtrl), "ResetCtrl"},
        {UART_REG(HaltTx), "HaltTx"},                 {UART_REG(Info), "Info"},
        {UART_REG(Version), "Version"},               {UART_REG(PeripheralID), "PeripheralID"},
    };
    for (const auto& r : kOthers) defineUnmodelled(r.offset, r.name);
    for (uint32_t i = 0; i < 8; i++) defineUnmodelled(UART_REG(TxHold) + 4 * i, "TxHold" + std::to_string(i));
}

bool UartModel::dlab() const { return peek(UART_REG(LineCtrl)) & 0x80; }

std::string UartModel::regName(uint32_t offset) const {
    if ((offset & ~3u) == UART_REG(DataBuf)) return dlab() ? "DividerLow" : "DataBuf";
    if ((offset & ~3u) == UART_REG(IrqEnable)) return dlab() ? "DividerHigh" : "IrqEnable";
    return RegisterBlock::regName(offset);
}

uint32_t UartModel::readRegister(uint32_t offset) {
    if (offset == UART_REG(DataBuf)) return dlab() ? dll_ : 0;  // nothing received
    if (offset == UART_REG(IrqEnable)) return dlab() ? dlm_ : ier_;
    return peek(offset);
}

void UartModel::wroteRegister(uint32_t offset, uint32_t old, uint32_t value) {
    if (offset == UART_REG(DataBuf)) {
        if (dlab())
            dll_ = value & 0xFF;
        else
            transmitted_ += static_cast<char>(value & 0xFF);
    } else if (offset == UART_REG(IrqEnable)) {
        if (dlab())
            dlm_ = value & 0xFF;
        else
            ier_ = value & 0xFF;
    } else if (offset == UART_REG(LineStatus)) {
        poke(offset, old);  // read-only
    }
}

UartLine UartModel::line() const {
    KESI_UART_LINE_CTRL_REG_u lcr{};
    lcr.Data = peek(UART_REG(LineCtrl));
    KESI_UART_MODEM_CTRL_REG_u mcr{};
    mcr.Data = peek(UART_REG(ModemCtrl));
    UartLine l;
    l.dataBits = 5 + lcr.Bits.DataBits;
    l.parity = !lcr.Bits.ParityEnable ? 'N' : lcr.Bits.EvenParity ? 'E' : 'O';
    l.stopBits = !lcr.Bits.StopBits ? 1.0 : l.dataBits == 5 ? 1.5 : 2.0;
    l.autoFlow = mcr.Bits.AutoFlowCtrl;
    auto* rct = dynamic_cast<const RctModel*>(board().device("RCT"));
    l.clockDivider = rct ? rct->uartDivider() : 0;
    l.divisor = (dlm_ << 8) | dll_;
    if (l.clockDivider && l.divisor) l.baud = static_cast<double>(kSourceHz) / l.clockDivider / 16.0 / l.divisor;
    return l;
}

}  // namespace kesi::board
