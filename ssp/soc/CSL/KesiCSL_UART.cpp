// UART line settings; every change is a read-modify-write that keeps the other bits.
#include "KesiCSL_UART.h"

// Programs the baud divisor, parity, flow control, data bits and stop bits of whichever UART block
// the caller passes in. Each change copies the whole register into a local union, alters one bit
// field there and writes the word back, so the volatile register sees one full-word read and one
// full-word write. The only state is in the registers themselves. The helper below moves offsets 0
// and 4 between their two meanings, and the divisor setter brackets its latch accesses with it.
static void UartSetDlab(KESI_UART_REG_s *pUartReg, UINT32 Dlab)
{
    KESI_UART_LINE_CTRL_REG_u LineCtrl;
    LineCtrl.Data = pUartReg->LineCtrl.Data;
    LineCtrl.Bits.DLAB = Dlab;
    pUartReg->LineCtrl.Data = LineCtrl.Data;
}

extern "C" void KesiCSL_UartSetDivider(KESI_UART_REG_s *pUartReg, UINT32 Value)
{
    KESI_UART_DIVIDER_BYTE_REG_u Divider;

    // Must come first: with DLAB clear, the writes below would land in DataBuf and IrqEnable.
    UartSetDlab(pUartReg, 1);
    Divider.Data = pUartReg->DividerLow.Data;
    Divider.Bits.Value = Value & 0xFFU;
    pUartReg->DividerLow.Data = Divider.Data;
    Divider.Data = pUartReg->DividerHigh.Data;
    // Value 0x01A0 puts 0xA0 in the low latch and 0x01 here; bits above 15 are dropped.
    Divider.Bits.Value = (Value >> 8) & 0xFFU;
    pUartReg->DividerHigh.Data = Divider.Data;
    // Gives offsets 0 and 4 back to data and interrupt enables.
    UartSetDlab(pUartReg, 0);
}

extern "C" void KesiCSL_UartSetParity(KESI_UART_REG_s *pUartReg, KESI_UART_PARITY_e Parity)
{
    KESI_UART_LINE_CTRL_REG_u LineCtrl;

    if (Parity == KESI_UART_PARITY_EVEN || Parity == KESI_UART_PARITY_ODD) {
        LineCtrl.Data = pUartReg->LineCtrl.Data;
        LineCtrl.Bits.ParityEnable = 1;
        pUartReg->LineCtrl.Data = LineCtrl.Data;
        LineCtrl.Data = pUartReg->LineCtrl.Data;
        LineCtrl.Bits.EvenParity = Parity == KESI_UART_PARITY_EVEN ? 1 : 0;
        pUartReg->LineCtrl.Data = LineCtrl.Data;
    } else {
        // Any other value ends up here; EvenParity keeps its old setting.
        LineCtrl.Data = pUartReg->LineCtrl.Data;
        LineCtrl.Bits.ParityEnable = 0;
        pUartReg->LineCtrl.Data = LineCtrl.Data;
    }
}

extern "C" void KesiCSL_UartSetFlowCtrl(KESI_UART_REG_s *pUartReg, KESI_UART_FLOW_CTRL_e FlowCtrl)
{
    KESI_UART_MODEM_CTRL_REG_u ModemCtrl;

    ModemCtrl.Data = pUartReg->ModemCtrl.Data;
    ModemCtrl.Bits.AutoFlowCtrl = FlowCtrl == KESI_UART_FLOW_CTRL_HARDWARE ? 1 : 0;
    pUartReg->ModemCtrl.Data = ModemCtrl.Data;
    ModemCtrl.Data = pUartReg->ModemCtrl.Data;
    // Software flow control still asserts RTS, but by hand, without AutoFlowCtrl.
    ModemCtrl.Bits.RTS = (FlowCtrl == KESI_UART_FLOW_CTRL_HARDWARE || FlowCtrl == KESI_UART_FLOW_CTRL_SOFTWARE) ? 1 : 0;
    pUartReg->ModemCtrl.Data = ModemCtrl.Data;
}

extern "C" void KesiCSL_UartSetDataBits(KESI_UART_REG_s *pUartReg, KESI_UART_DATA_BIT_e DataBits)
{
    KESI_UART_LINE_CTRL_REG_u LineCtrl;
    LineCtrl.Data = pUartReg->LineCtrl.Data;
    LineCtrl.Bits.DataBits = DataBits;
    pUartReg->LineCtrl.Data = LineCtrl.Data;
}

extern "C" void KesiCSL_UartSetStopBits(KESI_UART_REG_s *pUartReg, KESI_UART_STOP_BIT_e StopBits)
{
    KESI_UART_LINE_CTRL_REG_u LineCtrl;
    LineCtrl.Data = pUartReg->LineCtrl.Data;
    LineCtrl.Bits.StopBits = StopBits == KESI_UART_STOP_1_BIT ? 0 : 1;
    pUartReg->LineCtrl.Data = LineCtrl.Data;
}
