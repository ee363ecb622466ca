// Flash DMA engine: moves NAND data between its FIFO and memory under two descriptors
// (main and spare area). The offsets are channel 0's in the chip's eight-channel layout.
// Shared with the board's model.
#ifndef KESI_CSL_FDMA_H
#define KESI_CSL_FDMA_H

#include "KesiTypes.h"

#define KESI_FDMA_BASE_ADDR 0xE0012000U
#define KESI_FDMA_FIFO_ADDR 0xE0000000U  // the engine's data FIFO port

typedef enum {
    KESI_DMA_CHANNEL_FDMA = 0,
    KESI_NUM_DMA_CHANNEL = 8,
} KESI_DMA_CHANNEL_e;

typedef enum {
    KESI_DMA_BUS_DATA_1BYTE = 0,
    KESI_DMA_BUS_DATA_2BYTE,
    KESI_DMA_BUS_DATA_4BYTE,
    KESI_DMA_BUS_DATA_8BYTE,
} KESI_DMA_BUS_DATA_SIZE_e;

typedef enum {
    KESI_DMA_BUS_BLOCK_8BYTE = 0,
    KESI_DMA_BUS_BLOCK_16BYTE,
    KESI_DMA_BUS_BLOCK_32BYTE,
    KESI_DMA_BUS_BLOCK_64BYTE,
    KESI_DMA_BUS_BLOCK_128BYTE,
    KESI_DMA_BUS_BLOCK_256BYTE,
    KESI_DMA_BUS_BLOCK_512BYTE,
    KESI_DMA_BUS_BLOCK_1024BYTE,
} KESI_DMA_BUS_REQUEST_SIZE_e;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Count : 22;        // [21:0]
        UINT32 BusDataSize : 2;   // [23:22]
        UINT32 BusBlockSize : 3;  // [26:24]
        UINT32 NoBusAddrInc : 1;  // [27]
        UINT32 ReadMem : 1;       // [28]
        UINT32 WriteMem : 1;      // [29]
        UINT32 DescMode : 1;      // [30]
        UINT32 Enable : 1;        // [31]
    } Bits;
} KESI_DMA_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Count : 22;             // [21:0]
        UINT32 DmaDone : 1;            // [22]
        UINT32 AddrError : 1;          // [23]
        UINT32 BusReadWriteError : 1;  // [24]
        UINT32 BusError : 1;           // [25]
        UINT32 MemError : 1;           // [26]
        UINT32 DescDmaDone : 1;        // [27]
        UINT32 DescChainDone : 1;      // [28]
        UINT32 DescAddrError : 1;      // [29]
        UINT32 DescDmaError : 1;       // [30]
        UINT32 DescMemError : 1;       // [31]
    } Bits;
} KESI_DMA_MAIN_STATUS_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Count : 22;         // [21:0]
        UINT32 DmaDone : 1;        // [22]
        UINT32 AddrError : 1;      // [23]
        UINT32 Reserved : 1;       // [24]
        UINT32 BusError : 1;       // [25]
        UINT32 MemError : 1;       // [26]
        UINT32 DescDmaDone : 1;    // [27]
        UINT32 DescChainDone : 1;  // [28]
        UINT32 DescAddrError : 1;  // [29]
        UINT32 DescDmaError : 1;   // [30]
        UINT32 DescMemError : 1;   // [31]
    } Bits;
} KESI_DMA_SPARE_STATUS_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Count : 22;  // [21:0]
        UINT32 Reserved : 10;
    } Bits;
} KESI_DMA_SPARE_COUNT_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 SrcAddr : 22;  // [21:0]
        UINT32 Reserved : 10;
    } Bits;
} KESI_DMA_SPARE_SRC_ADDR_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 SpareJumpSize : 4;  // [3:0]
        UINT32 MainJumpSize : 4;   // [7:4]
        UINT32 Reserved : 23;
        UINT32 DsmEnable : 1;  // [31]
    } Bits;
} KESI_DMA_DSM_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Channel0 : 1;  // [0] the channel-0 transfer has finished
        UINT32 Channel1 : 1;
        UINT32 Channel2 : 1;
        UINT32 Channel3 : 1;
        UINT32 Channel4 : 1;
        UINT32 Channel5 : 1;
        UINT32 Channel6 : 1;
        UINT32 Channel7 : 1;
        UINT32 Reserved : 24;
    } Bits;
} KESI_DMA_IRQ_STATUS_REG_u;

typedef struct {
    volatile KESI_DMA_SPARE_COUNT_REG_u Count;    // +0x0
    volatile KESI_DMA_SPARE_SRC_ADDR_REG_u Src;   // +0x4
    volatile UINT32 Dest;                         // +0x8
    volatile KESI_DMA_SPARE_STATUS_REG_u Status;  // +0xC
} KESI_DMA_SPARE_REG_s;

typedef struct {
    volatile KESI_DMA_CTRL_REG_u Ctrl;           // +0x0
    volatile UINT32 Src;                         // +0x4
    volatile UINT32 Dest;                        // +0x8
    volatile KESI_DMA_MAIN_STATUS_REG_u Status;  // +0xC
} KESI_DMA_MAIN_REG_s;

typedef struct {
    volatile UINT32 Reserved0[128];                // 0x000
    KESI_DMA_SPARE_REG_s Spare;                    // 0x200
    volatile UINT32 Reserved1[28];                 // 0x210
    volatile UINT32 SpareDesc;                     // 0x280 bus address of the spare descriptor
    volatile UINT32 Reserved2[31];                 // 0x284
    KESI_DMA_MAIN_REG_s Main;                      // 0x300
    volatile UINT32 Reserved3[28];                 // 0x310
    volatile UINT32 MainDesc;                      // 0x380 bus address of the main descriptor
    volatile UINT32 Reserved4[7];                  // 0x384
    volatile KESI_DMA_DSM_CTRL_REG_u DsmCtrl;      // 0x3A0
    volatile UINT32 Reserved5[19];                 // 0x3A4
    volatile KESI_DMA_IRQ_STATUS_REG_u IrqStatus;  // 0x3F0
} KESI_FDMA_REG_s;

// Control word of a descriptor. A register-style union in spite of its suffix.
typedef union {
    UINT32 Data;
    struct {
        UINT32 StopOnError : 1;  // [0]
        UINT32 IrqOnError : 1;   // [1]
        UINT32 IrqOnDone : 1;    // [2]
        UINT32 Reserved0 : 13;
        UINT32 BusBlockSize : 3;  // [18:16] KESI_DMA_BUS_REQUEST_SIZE_e
        UINT32 BusDataSize : 2;   // [20:19] KESI_DMA_BUS_DATA_SIZE_e
        UINT32 NoBusAddrInc : 1;  // [21] the FIFO side stays at one address
        UINT32 ReadMem : 1;       // [22]
        UINT32 WriteMem : 1;      // [23]
        UINT32 EndOfChain : 1;    // [24]
        UINT32 Reserved1 : 7;
    } Bits;
} KESI_DMA_DESC_CTRL_s;

// Descriptor as the engine reads it from memory: 24 bytes, bus addresses as 32-bit words.
typedef struct {
    UINT32 pSrcAddr;            // +0
    UINT32 pDestAddr;           // +4
    UINT32 pNextDesc;           // +8 0: no chain
    UINT32 pStatus;             // +12 bus address of the word the engine reports into
    UINT32 DataSize;            // +16 bytes
    KESI_DMA_DESC_CTRL_s Ctrl;  // +20
} KESI_DMA_DESC_s;

static_assert(sizeof(KESI_DMA_CTRL_REG_u) == 4 && sizeof(KESI_DMA_MAIN_STATUS_REG_u) == 4, "DMA words");
static_assert(sizeof(KESI_DMA_SPARE_STATUS_REG_u) == 4 && sizeof(KESI_DMA_IRQ_STATUS_REG_u) == 4, "DMA words");
static_assert(sizeof(KESI_DMA_DSM_CTRL_REG_u) == 4 && sizeof(KESI_DMA_DESC_CTRL_s) == 4, "DMA words");
static_assert(sizeof(KESI_DMA_SPARE_REG_s) == 16 && sizeof(KESI_DMA_MAIN_REG_s) == 16, "register groups");
static_assert(sizeof(KESI_FDMA_REG_s) == 1012, "flash DMA block is 1012 bytes");
static_assert(offsetof(KESI_FDMA_REG_s, Spare) == 0x200, "Spare");
static_assert(offsetof(KESI_FDMA_REG_s, Spare.Status) == 0x20C, "Spare.Status");
static_assert(offsetof(KESI_FDMA_REG_s, SpareDesc) == 0x280, "SpareDesc");
static_assert(offsetof(KESI_FDMA_REG_s, Main) == 0x300, "Main");
static_assert(offsetof(KESI_FDMA_REG_s, Main.Ctrl) == 0x300, "Main.Ctrl");
static_assert(offsetof(KESI_FDMA_REG_s, Main.Status) == 0x30C, "Main.Status");
static_assert(offsetof(KESI_FDMA_REG_s, MainDesc) == 0x380, "MainDesc");
static_assert(offsetof(KESI_FDMA_REG_s, DsmCtrl) == 0x3A0, "DsmCtrl");
static_assert(offsetof(KESI_FDMA_REG_s, IrqStatus) == 0x3F0, "IrqStatus");
static_assert(sizeof(KESI_DMA_DESC_s) == 24, "descriptor is 24 bytes");
static_assert(offsetof(KESI_DMA_DESC_s, DataSize) == 16 && offsetof(KESI_DMA_DESC_s, Ctrl) == 20, "descriptor");

extern "C" KESI_FDMA_REG_s *const _pKesiFDMA_Reg;

extern "C" {
// Address of the data FIFO port, the engine's device side in a descriptor.
UINT32 KesiCSL_FDmaGetFiFoBase(void);
// Arms the main channel in descriptor mode with the bus addresses of both descriptors.
void KesiCSL_FDmaDescReqDsm(KESI_DMA_DESC_s *pMainDmaReq, KESI_DMA_DESC_s *pSpareDmaReq);
}

#endif
