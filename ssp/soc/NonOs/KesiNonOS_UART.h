// The console: UART0 on pins 39 and 40, and the print routine.
#ifndef KESI_NONOS_UART_H
#define KESI_NONOS_UART_H

#include "KesiTypes.h"

extern "C" void KesiNonOS_UartInit(void);
// Composes nothing and emits nothing in this build; always 0.
extern "C" int KesiNonOS_UartPrintf(const char *pFormatString, ...);

#endif
