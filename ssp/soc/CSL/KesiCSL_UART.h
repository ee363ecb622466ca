// UART registers (16550 model). Shared with the board's model.
#ifndef KESI_CSL_UART_H
#define KESI_CSL_UART_H

#include "KesiTypes.h"

// Lays the UART's registers out as a C struct, so that a field access through a pointer at the
// base address becomes a load or store at the right offset. Unions name the offsets whose meaning
// depends on DLAB or on the direction of the access, and smaller unions split a control word into
// bit fields. The setters declared at the end take the enums and translate them into those fields.
// The static asserts stop the build if an edit moves a register.
#define KESI_UART0_BASE_ADDR 0xE8005000U

// These values are stored unchanged in the two-bit LineCtrl.DataBits field, so the order is part
// of the hardware encoding: 8 data bits is 3.
typedef enum {
    KESI_UART_DATA_5_BIT = 0,
    KESI_UART_DATA_6_BIT,
    KESI_UART_DATA_7_BIT,
    KESI_UART_DATA_8_BIT
} KESI_UART_DATA_BIT_e;

// Not a register encoding: the setter writes 0 for one stop bit and 1 for both other values. On a
// 16550 the word length then decides between 1.5 (5 data bits) and 2.
typedef enum { KESI_UART_STOP_1_BIT = 0, KESI_UART_STOP_1D5_BIT, KESI_UART_STOP_2_BIT } KESI_UART_STOP_BIT_e;

// Translated into two bits, ParityEnable and EvenParity, rather than stored as a number.
typedef enum { KESI_UART_PARITY_NONE = 0, KESI_UART_PARITY_EVEN, KESI_UART_PARITY_ODD } KESI_UART_PARITY_e;

// Hardware sets AutoFlowCtrl and RTS, software sets RTS alone, and none clears both.
typedef enum {
    KESI_UART_FLOW_CTRL_NONE = 0,
    KESI_UART_FLOW_CTRL_HARDWARE,
    KESI_UART_FLOW_CTRL_SOFTWARE
} KESI_UART_FLOW_CTRL_e;

// Divisor latch bytes (offsets 0 and 4 while LineCtrl.DLAB is set).
typedef union {
    UINT32 Data;
    struct {
        UINT32 Value : 8;  // [7:0]
        UINT32 Reserved : 24;
    } Bits;
} KESI_UART_DIVIDER_BYTE_REG_u;

// The positions rely on the compiler allocating bit fields from bit 0 upwards. 8 data bits, one
// stop bit and even parity give 3 + 0x08 + 0x10 = 0x1B in Data.
typedef union {
    UINT32 Data;
    struct {
        UINT32 DataBits : 2;      // [1:0] 5 to 8 data bits
        UINT32 StopBits : 1;      // [2] 0: one stop bit
        UINT32 ParityEnable : 1;  // [3]
        UINT32 EvenParity : 1;    // [4]
        UINT32 Reserved0 : 1;     // [5]
        UINT32 BreakCtrl : 1;     // [6]
        UINT32 DLAB : 1;          // [7] offsets 0 and 4 reach the divisor latch
        UINT32 Reserved1 : 24;
    } Bits;
} KESI_UART_LINE_CTRL_REG_u;

// Hardware flow control sets bits 1 and 5, which add 0x22 to Data.
typedef union {
    UINT32 Data;
    struct {
        UINT32 DTR : 1;           // [0]
        UINT32 RTS : 1;           // [1]
        UINT32 OUT1 : 1;          // [2]
        UINT32 OUT2 : 1;          // [3]
        UINT32 LoopBack : 1;      // [4]
        UINT32 AutoFlowCtrl : 1;  // [5]
        UINT32 Reserved : 26;
    } Bits;
} KESI_UART_MODEM_CTRL_REG_u;

// Members must stay in address order, and the reserved arrays fill the gaps: Reserved[2] at 0x20
// takes 8 bytes, which puts DmaCtrl at 0x28.
typedef struct {
    union {
        volatile UINT32 DataBuf;                           // 0x00 DLAB clear
        volatile KESI_UART_DIVIDER_BYTE_REG_u DividerLow;  // 0x00 DLAB set
    };
    union {
        volatile UINT32 IrqEnable;                          // 0x04 DLAB clear
        volatile KESI_UART_DIVIDER_BYTE_REG_u DividerHigh;  // 0x04 DLAB set
    };
    // Reading this offset returns IrqID, not the last FifoCtrl value, so FifoCtrl can't be updated
    // by read-modify-write.
    union {
        volatile UINT32 IrqID;     // 0x08 read
        volatile UINT32 FifoCtrl;  // 0x08 write
    };
    volatile KESI_UART_LINE_CTRL_REG_u LineCtrl;    // 0x0C
    volatile KESI_UART_MODEM_CTRL_REG_u ModemCtrl;  // 0x10
    volatile UINT32 LineStatus;                     // 0x14
    volatile UINT32 ModemStatus;                    // 0x18
    volatile UINT32 Scratchpad;                     // 0x1C
    volatile UINT32 Reserved[2];                    // 0x20
    volatile UINT32 DmaCtrl;                        // 0x28
    volatile UINT32 Reserved1[5];                   // 0x2C
    // Eight words, 0x40 to 0x5F, that share addresses in the same way: a value written to TxHold
    // isn't what RxBuf reads back.
    union {
        volatile UINT32 TxHold[8];  // 0x40 write
        volatile UINT32 RxBuf[8];   // 0x40 read
    };
    volatile UINT32 Reserved2[7];    // 0x60
    volatile UINT32 Status;          // 0x7C
    volatile UINT32 TxFifoDataSize;  // 0x80
    volatile UINT32 RxFifoDataSize;  // 0x84
    volatile UINT32 ResetCtrl;       // 0x88
    volatile UINT32 Reserved3[6];    // 0x8C
    volatile UINT32 HaltTx;          // 0xA4
    volatile UINT32 Reserved4[19];   // 0xA8
    volatile UINT32 Info;            // 0xF4
    volatile UINT32 Version;         // 0xF8
    volatile UINT32 PeripheralID;    // 0xFC
} KESI_UART_REG_s;

// A bit field added without shrinking the reserved bits would push a union past one word and shift
// every register after it.
static_assert(sizeof(KESI_UART_DIVIDER_BYTE_REG_u) == 4 && sizeof(KESI_UART_LINE_CTRL_REG_u) == 4, "UART words");
static_assert(sizeof(KESI_UART_MODEM_CTRL_REG_u) == 4, "ModemCtrl is one word");
// The last register is at 0xFC, so the block ends at 0x100.
static_assert(sizeof(KESI_UART_REG_s) == 256, "UART registers");
static_assert(offsetof(KESI_UART_REG_s, DataBuf) == 0 && offsetof(KESI_UART_REG_s, DividerLow) == 0, "DataBuf");
static_assert(offsetof(KESI_UART_REG_s, IrqEnable) == 4 && offsetof(KESI_UART_REG_s, DividerHigh) == 4, "IrqEnable");
static_assert(offsetof(KESI_UART_REG_s, IrqID) == 8 && offsetof(KESI_UART_REG_s, FifoCtrl) == 8, "IrqID");
static_assert(offsetof(KESI_UART_REG_s, LineCtrl) == 12, "LineCtrl");
static_assert(offsetof(KESI_UART_REG_s, ModemCtrl) == 16, "ModemCtrl");
static_assert(offsetof(KESI_UART_REG_s, LineStatus) == 20, "LineStatus");
static_assert(offsetof(KESI_UART_REG_s, ModemStatus) == 24, "ModemStatus");
static_assert(offsetof(KESI_UART_REG_s, Scratchpad) == 28, "Scratchpad");
static_assert(offsetof(KESI_UART_REG_s, DmaCtrl) == 40, "DmaCtrl");
static_assert(offsetof(KESI_UART_REG_s, TxHold) == 64 && offsetof(KESI_UART_REG_s, RxBuf) == 64, "TxHold");
static_assert(offsetof(KESI_UART_REG_s, Status) == 124, "Status");
static_assert(offsetof(KESI_UART_REG_s, TxFifoDataSize) == 128, "TxFifoDataSize");
static_assert(offsetof(KESI_UART_REG_s, RxFifoDataSize) == 132, "RxFifoDataSize");
static_assert(offsetof(KESI_UART_REG_s, ResetCtrl) == 136, "ResetCtrl");
static_assert(offsetof(KESI_UART_REG_s, HaltTx) == 164, "HaltTx");
static_assert(offsetof(KESI_UART_REG_s, Info) == 244, "Info");
static_assert(offsetof(KESI_UART_REG_s, Version) == 248, "Version");
static_assert(offsetof(KESI_UART_REG_s, PeripheralID) == 252, "PeripheralID");

// The 16-bit divisor latch.
extern "C" void KesiCSL_UartSetDivider(KESI_UART_REG_s *pUartReg, UINT32 Value);
// Values other than even and odd turn parity off.
extern "C" void KesiCSL_UartSetParity(KESI_UART_REG_s *pUartReg, KESI_UART_PARITY_e Parity);
extern "C" void KesiCSL_UartSetFlowCtrl(KESI_UART_REG_s *pUartReg, KESI_UART_FLOW_CTRL_e FlowCtrl);
extern "C" void KesiCSL_UartSetDataBits(KESI_UART_REG_s *pUartReg, KESI_UART_DATA_BIT_e DataBits);
extern "C" void KesiCSL_UartSetStopBits(KESI_UART_REG_s *pUartReg, KESI_UART_STOP_BIT_e StopBits);

#endif
