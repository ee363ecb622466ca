// NAND controller inside the flash I/O unit: control word, commands (reset, read ID,
// erase), interface timing, chip status and ID. Shared with the board's model.
#ifndef KESI_CSL_NAND_H
#define KESI_CSL_NAND_H

#include "KesiTypes.h"

// Maps the NAND part of the flash I/O unit onto one struct of volatile 32-bit words, most of them
// unions of the raw word (Data) and its fields (Bits). An operation is prepared in Ctrl and the
// timing words and issued through Command; completion shows in Interrupt and in the command field
// falling back to 0, after which Status or the ID words hold the outcome. The layout relies on bit
// fields being allocated from bit 0 upwards, and the static_asserts stop the build if a checked
// size or offset changes.
#define KESI_NAND_BASE_ADDR 0xE0001100U

// Command codes of the Command register.
#define KESI_NAND_CMD_RESET 0x2U
// The code occupies the low four bits beside the address field: an Address field of 0x12345 with
// this code makes the word 0x00123459.
#define KESI_NAND_CMD_ERASE 0x9U
#define KESI_NAND_CMD_READ_ID 0xAU

// Writing Data stores the word in one access, while assigning a member of Bits on the volatile
// register reads the word and writes it back. Several fields are therefore better prepared in a
// local copy and stored once.
typedef union {
    UINT32 Data;
    struct {
        UINT32 DataBusWidth : 2;       // [1:0]
        UINT32 ExternalBanks : 2;      // [3:2]
        UINT32 FlashChipSize : 3;      // [6:4] KESI_NAND_SIZE_e
        UINT32 FlashDataBus : 1;       // [7]
        UINT32 InterruptEnable : 1;    // [8]
        // A NAND chip ignores erase and program commands while its write protect is asserted, so
        // this bit must be 0 for either to work.
        UINT32 WriteProtect : 1;       // [9] 1: the chip's write protect stays asserted
        UINT32 WriteStatusUpdate : 1;  // [10] latch the chip's status after the operation
        UINT32 Reserved : 5;
        UINT32 EccGenEnable : 2;    // [17:16]
        UINT32 EccCheckEnable : 2;  // [19:18]
        UINT32 CopyEnable : 1;      // [20]
        UINT32 CopyConfirm : 1;     // [21]
        UINT32 ReadConfirm : 1;     // [22]
        UINT32 ReadIDFour : 1;      // [23]
        UINT32 PageAddrThree : 1;   // [24]
        UINT32 ColumnAddrTwo : 1;   // [25]
        UINT32 SpareEnable : 1;     // [26]
        UINT32 SpareAddr : 1;       // [27]
        // These bits extend the 32-bit address to 34 bits: address 0x340000000 has 3 here and
        // 0x40000000 as its lower part.
        UINT32 AddressHi : 2;       // [29:28] flash address bits 32-33
        UINT32 Reserved1 : 2;
    } Bits;
} KESI_NAND_CTRL_REG_u;

// One store of Data hands over code and address together. Setting the fields one at a time would
// write the register twice, and the code could reach the controller with a stale address.
typedef union {
    UINT32 Data;
    struct {
        UINT32 Command : 4;   // [3:0] reads 0 once the controller has finished
        UINT32 Address : 28;  // [31:4]
    } Bits;
} KESI_NAND_CMD_REG_u;

// Each timing field is one byte, the first declared in the lowest: TDS 1, TCS 2, TAls 3 and TCls 4
// make 0x04030201. A value above 255 loses its upper bits, so 300 would be stored as 44.
typedef union {
    UINT32 Data;
    struct {
        UINT32 TDS : 8, TCS : 8, TAls : 8, TCls : 8;
    } Bits;
} KESI_NAND_TIMING0_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TDH : 8, TCH : 8, TAlh : 8, TClh : 8;
    } Bits;
} KESI_NAND_TIMING1_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TRR : 8, TWB : 8, TWH : 8, TWP : 8;
    } Bits;
} KESI_NAND_TIMING2_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TCeh : 8, TRB : 8, TReh : 8, TRP : 8;
    } Bits;
} KESI_NAND_TIMING3_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TIR : 8, TWhr : 8, TClr : 8, TRDelay : 8;
    } Bits;
} KESI_NAND_TIMING4_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TAR : 8, TRhz : 8, TWW : 8, Reserved : 8;
    } Bits;
} KESI_NAND_TIMING5_REG_u;

// Latched after an operation that ran with WriteStatusUpdate set in Ctrl; without that bit the
// word may still describe an earlier operation.
typedef union {
    UINT32 Data;
    struct {
        UINT32 Status0 : 8;  // [7:0] the chip's status byte of the last erase or program
        UINT32 Status1 : 8;
        UINT32 Status2 : 8;
        UINT32 Status3 : 8;
    } Bits;
} KESI_NAND_STATUS_REG_u;

// The bytes run from the top down: a chip answering 0x11, 0x22, 0x33, 0x44 reads as 0x11223344.
typedef union {
    UINT32 Data;
    struct {
        UINT32 ID4 : 8;       // [7:0] fourth byte
        UINT32 ID3 : 8;       // [15:8] third byte
        UINT32 DeviceID : 8;  // [23:16] second byte
        UINT32 MakerID : 8;   // [31:24] first byte
    } Bits;
} KESI_NAND_ID_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Command : 4;  // [3:0]
        UINT32 Reserved0 : 12;
        // Fifteen bits allow at most 32767; a length of 2048 puts 0x08000000 into the word.
        UINT32 Length : 15;  // [30:16]
        UINT32 Reserved1 : 1;
    } Bits;
} KESI_NAND_LENGTH_REG_u;

typedef union {
    UINT32 Data;
    struct {
        // The flag stays set until it is cleared, so one left over from an earlier command would
        // make a wait for the next command end at once.
        UINT32 CmdDoneInt : 1;  // [0] set when a command or transfer has finished; cleared by writing 0
        UINT32 Reserved : 31;
    } Bits;
} KESI_NAND_INT_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 ReadCmdWord2 : 8;
        UINT32 Reserved0 : 8;
        UINT32 ReadCmdWord1 : 8;
        UINT32 Reserved1 : 8;
    } Bits;
} KESI_NAND_READ_CMD_WORD_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 ProgCmdWord2 : 8;
        UINT32 Reserved0 : 8;
        UINT32 ProgCmdWord1 : 8;
        UINT32 Reserved1 : 8;
    } Bits;
} KESI_NAND_PROG_CMD_WORD_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 SpareDouble : 1;  // [0] 128-byte spare areas
        UINT32 Reserved0 : 22;
        UINT32 ReadIDFive : 1;  // [23] read ID returns five bytes
        UINT32 Reserved1 : 8;
    } Bits;
} KESI_NAND_EXT_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 ID5 : 8;  // [7:0] fifth byte
        UINT32 Reserved : 24;
    } Bits;
} KESI_NAND_EXT_ID_REG_u;

// The eight reserved words put Ctrl at 0x20, which is 0xE0001120 from the base address. Members
// must keep their order and size, because every later offset depends on them.
typedef struct {
    volatile UINT32 Reserved[8];                       // 0x00
    volatile KESI_NAND_CTRL_REG_u Ctrl;                // 0x20
    volatile KESI_NAND_CMD_REG_u Command;              // 0x24
    volatile KESI_NAND_TIMING0_REG_u Timing0;          // 0x28
    volatile KESI_NAND_TIMING1_REG_u Timing1;          // 0x2C
    volatile KESI_NAND_TIMING2_REG_u Timing2;          // 0x30
    volatile KESI_NAND_TIMING3_REG_u Timing3;          // 0x34
    volatile KESI_NAND_TIMING4_REG_u Timing4;          // 0x38
    volatile KESI_NAND_TIMING5_REG_u Timing5;          // 0x3C
    volatile KESI_NAND_STATUS_REG_u Status;            // 0x40
    volatile KESI_NAND_ID_REG_u ID;                    // 0x44
    volatile UINT32 CopyAddr;                          // 0x48
    volatile KESI_NAND_LENGTH_REG_u Length;            // 0x4C
    volatile KESI_NAND_INT_REG_u Interrupt;            // 0x50
    volatile KESI_NAND_READ_CMD_WORD_REG_u RdCmdWord;  // 0x54
    volatile KESI_NAND_PROG_CMD_WORD_REG_u PgCmdWord;  // 0x58
    volatile KESI_NAND_EXT_CTRL_REG_u ExtCtrl;         // 0x5C
    volatile KESI_NAND_EXT_ID_REG_u ID5;               // 0x60
} KESI_NAND_REG_s;

static_assert(sizeof(KESI_NAND_CTRL_REG_u) == 4 && sizeof(KESI_NAND_CMD_REG_u) == 4, "NAND words");
static_assert(sizeof(KESI_NAND_TIMING0_REG_u) == 4 && sizeof(KESI_NAND_TIMING5_REG_u) == 4, "timing words");
static_assert(sizeof(KESI_NAND_EXT_CTRL_REG_u) == 4 && sizeof(KESI_NAND_INT_REG_u) == 4, "NAND words");
static_assert(sizeof(KESI_NAND_REG_s) == 0x64, "NAND controller block is 100 bytes");
static_assert(offsetof(KESI_NAND_REG_s, Ctrl) == 0x20, "Ctrl");
static_assert(offsetof(KESI_NAND_REG_s, Command) == 0x24, "Command");
// With Timing0 at 0x28 and Timing5 at 0x3C, exactly four words fit between them; the order of
// those four rests on the declaration alone.
static_assert(offsetof(KESI_NAND_REG_s, Timing0) == 0x28, "Timing0");
static_assert(offsetof(KESI_NAND_REG_s, Timing5) == 0x3C, "Timing5");
static_assert(offsetof(KESI_NAND_REG_s, Status) == 0x40, "Status");
static_assert(offsetof(KESI_NAND_REG_s, ID) == 0x44, "ID");
static_assert(offsetof(KESI_NAND_REG_s, CopyAddr) == 0x48, "CopyAddr");
static_assert(offsetof(KESI_NAND_REG_s, Length) == 0x4C, "Length");
static_assert(offsetof(KESI_NAND_REG_s, Interrupt) == 0x50, "Interrupt");
static_assert(offsetof(KESI_NAND_REG_s, RdCmdWord) == 0x54, "RdCmdWord");
static_assert(offsetof(KESI_NAND_REG_s, PgCmdWord) == 0x58, "PgCmdWord");
static_assert(offsetof(KESI_NAND_REG_s, ExtCtrl) == 0x5C, "ExtCtrl");
static_assert(offsetof(KESI_NAND_REG_s, ID5) == 0x60, "ID5");

extern "C" KESI_NAND_REG_s *const pKesiNAND_Reg;

// The six timing register words, as the device record keeps and the controller takes them.
typedef struct {
    // Not volatile, unlike the register block: these are ordinary copies in memory, in the order
    // of offsets 0x28 to 0x3C.
    KESI_NAND_TIMING0_REG_u Timing0;
    KESI_NAND_TIMING1_REG_u Timing1;
    KESI_NAND_TIMING2_REG_u Timing2;
    KESI_NAND_TIMING3_REG_u Timing3;
    KESI_NAND_TIMING4_REG_u Timing4;
    KESI_NAND_TIMING5_REG_u Timing5;
} KESI_NAND_TIMING_CTRL_s;

static_assert(sizeof(KESI_NAND_TIMING_CTRL_s) == 24, "six timing words");

extern "C" {
void KesiCSL_NandEnableBch(UINT32 EccBits, UINT32 SpareSize);
void KesiCSL_NandDisableBch(void);
void KesiCSL_NandWaitInt(void);
void KesiCSL_NandReset(void);
void KesiCSL_NandReadID4Cmd(void);
void KesiCSL_NandReadID5Cmd(void);
UINT32 KesiCSL_NandReadID4Result(void);
UINT32 KesiCSL_NandReadStatusResult(void);
void KesiCSL_NandErase(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr);
void KesiCSL_NandReadDsm(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr);
void KesiCSL_NandProgramDsm(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr);
void KesiCSL_NandReadNormal(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr, UINT32 Area);
void KesiCSL_NandProgramNormal(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr, UINT32 Area);
// All six parameters have the same type, so the compiler cannot notice two swapped words; keep
// them in register order.
void KesiCSL_NandSetTiming(UINT32 Timing0, UINT32 Timing1, UINT32 Timing2, UINT32 Timing3, UINT32 Timing4,
                           UINT32 Timing5);
}

#endif
