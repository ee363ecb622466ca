// Flash I/O (FIO) block: moves NAND data between the chip and the flash DMA FIFO and
// generates or checks the BCH code on the way. Shared with the board's model.
#ifndef KESI_CSL_FIO_H
#define KESI_CSL_FIO_H

#include "KesiTypes.h"

#define KESI_FIO_BASE_ADDR 0xE0001000U

typedef union {
    UINT32 Data;
    struct {
        UINT32 Reserved0 : 1;
        UINT32 RandomReadMode : 1;   // [1]
        UINT32 EccEnable : 1;        // [2]
        UINT32 StopOnError : 1;      // [3]
        UINT32 SpareReadEnable : 1;  // [4]
        UINT32 Bch8Bits : 1;         // [5]
        UINT32 BchEnable : 1;        // [6]
        UINT32 Reserved1 : 1;
        UINT32 SDPresent : 1;  // [8]
        UINT32 Reserved2 : 7;
        UINT32 DmaRequest : 1;  // [16]
        UINT32 DmaAck : 1;      // [17]
        UINT32 Reserved3 : 14;
    } Bits;
} KESI_FIO_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 FlashCmdDoneInt : 1;  // [0]
        UINT32 Reserved : 31;
    } Bits;
} KESI_FIO_STATUS_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 TxByteCount : 22;    // [21:0] bytes of the whole transfer
        UINT32 BusXfrSize : 2;      // [23:22]
        UINT32 BurstBlockSize : 4;  // [27:24]
        UINT32 MemTarget : 2;       // [29:28]
        UINT32 ReadMem : 1;         // [30] 1: data come from memory (program)
        UINT32 DmaEnable : 1;       // [31] writing the word with this set starts the transfer
    } Bits;
} KESI_FIO_DMA_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 XfrByteCount : 22;  // [21:0]
        UINT32 Reserved0 : 2;
        UINT32 DmaDone : 1;    // [24]
        UINT32 AddrError : 1;  // [25]
        UINT32 ReadError : 1;  // [26]
        UINT32 Reserved1 : 5;
    } Bits;
} KESI_FIO_DMA_STATUS_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 SpareJumpSize : 4;  // [3:0] log2 of the spare bytes per sector
        UINT32 MainJumpSize : 4;   // [7:4] log2 of the main bytes per sector
        UINT32 Reserved : 23;
        UINT32 DsmEnable : 1;  // [31]
    } Bits;
} KESI_FIO_DSM_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 EccRptBlock : 15;  // [14:0]
        UINT32 Reserved : 15;
        UINT32 EccFailed : 1;     // [30] a sector was uncorrectable
        UINT32 EccCorrected : 1;  // [31] a sector was corrected
    } Bits;
} KESI_FIO_ECC_REPORT_REG_u;

typedef struct {
    volatile KESI_FIO_CTRL_REG_u FioCtrl;          // 0x00
    volatile KESI_FIO_STATUS_REG_u FioStatus;      // 0x04
    volatile UINT32 Reserved[30];                  // 0x08
    volatile KESI_FIO_DMA_CTRL_REG_u DmaCtrl;      // 0x80
    volatile UINT32 DmaAddr;                       // 0x84 flash byte address
    volatile UINT32 Reserved1;                     // 0x88
    volatile KESI_FIO_DMA_STATUS_REG_u DmaStatus;  // 0x8C
    volatile UINT32 Reserved2[4];                  // 0x90
    volatile KESI_FIO_DSM_CTRL_REG_u DsmCtrl;      // 0xA0
    volatile KESI_FIO_ECC_REPORT_REG_u EccRpt;     // 0xA4
} KESI_FIO_REG_s;

static_assert(sizeof(KESI_FIO_CTRL_REG_u) == 4, "FioCtrl is one word");
static_assert(sizeof(KESI_FIO_DMA_CTRL_REG_u) == 4 && sizeof(KESI_FIO_DMA_STATUS_REG_u) == 4, "DMA words");
static_assert(sizeof(KESI_FIO_DSM_CTRL_REG_u) == 4 && sizeof(KESI_FIO_ECC_REPORT_REG_u) == 4, "DSM/ECC words");
static_assert(sizeof(KESI_FIO_REG_s) == 168, "FIO block is 168 bytes");
static_assert(offsetof(KESI_FIO_REG_s, FioCtrl) == 0x00, "FioCtrl");
static_assert(offsetof(KESI_FIO_REG_s, FioStatus) == 0x04, "FioStatus");
static_assert(offsetof(KESI_FIO_REG_s, DmaCtrl) == 0x80, "DmaCtrl");
static_assert(offsetof(KESI_FIO_REG_s, DmaAddr) == 0x84, "DmaAddr");
static_assert(offsetof(KESI_FIO_REG_s, DmaStatus) == 0x8C, "DmaStatus");
static_assert(offsetof(KESI_FIO_REG_s, DsmCtrl) == 0xA0, "DsmCtrl");
static_assert(offsetof(KESI_FIO_REG_s, EccRpt) == 0xA4, "EccRpt");

extern "C" KESI_FIO_REG_s *const pKesiFIO_Reg;

extern "C" {
// DMA control of a descriptor transfer: ReadMem 0 moves flash to memory, non-zero memory to
// flash. Writes DmaAddr, then the control word, which starts the transfer.
void KesiCSL_FioDmaDsmSetup(UINT32 ReadMem, UINT32 Addr, UINT32 MainLen, UINT32 SpareLen);
// The same for a single-area (normal-mode) transfer.
void KesiCSL_FioDmaSetup(UINT32 ReadMem, UINT32 Addr, UINT32 Len);
// Decode a latched DMA status word: -1 read error, -2 address error, 0 neither.
int KesiCSL_FioDmaParseStatus(KESI_FIO_DMA_STATUS_REG_u *pStatus);
// Decode a latched ECC report word: -2 uncorrectable, -1 corrected, 0 neither.
int KesiCSL_FioParseEccRpt(KESI_FIO_ECC_REPORT_REG_u *pEccRpt);
}

#endif
