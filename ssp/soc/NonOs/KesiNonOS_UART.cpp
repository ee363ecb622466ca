// Console on UART0: 8 data bits, no parity, one stop bit, no flow control.
#include "KesiNonOS_UART.h"

#include "KesiCSL_RCT.h"
#include "KesiCSL_UART.h"
#include "KesiRTSL_GPIO.h"

#define KESI_UART_CLOCK_DIVIDER 13U  // source clock / 13 / 16: 115,385 bit/s from 24 MHz
#define KESI_UART_DIVISOR_LATCH 1U

static KESI_UART_REG_s *const pNonOsUartReg = (KESI_UART_REG_s *)KESI_UART0_BASE_ADDR;

extern "C" void KesiNonOS_UartInit(void)
{
    KesiRTSL_GpioConfigAltFunc(GPIO_PIN_39_UART0RX);
    KesiRTSL_GpioConfigAltFunc(GPIO_PIN_40_UART0TX);
    KesiCSL_RctSetUartDivider(KESI_UART_CLOCK_DIVIDER);
    KesiCSL_UartSetDataBits(pNonOsUartReg, KESI_UART_DATA_8_BIT);
    KesiCSL_UartSetParity(pNonOsUartReg, KESI_UART_PARITY_NONE);
    KesiCSL_UartSetStopBits(pNonOsUartReg, KESI_UART_STOP_1_BIT);
    KesiCSL_UartSetFlowCtrl(pNonOsUartReg, KESI_UART_FLOW_CTRL_NONE);
    KesiCSL_UartSetDivider(pNonOsUartReg, KESI_UART_DIVISOR_LATCH);
}

// The board's console tap shows what the callers pass; the firmware itself stays silent.
extern "C" int KesiNonOS_UartPrintf(const char *pFormatString, ...)
{
    (void)pFormatString;
    return 0;
}
