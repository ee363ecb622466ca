// Audio serial (I2S) block: this program uses only the two flash-DMA bits of BitmuxMode24.
#ifndef KESI_CSL_I2S_H
#define KESI_CSL_I2S_H

#include "KesiTypes.h"

#define KESI_I2S_BASE_ADDR 0xE001A000U
#define KESI_NUM_I2S_CHANNEL 1

typedef union {
    UINT32 Data;
    struct {
        UINT32 Multi24En : 1;   // [0]
        UINT32 FdmaBurst : 1;   // [1]
        UINT32 Reset_0 : 1;     // [2]
        UINT32 DmaBootSel : 1;  // [3]
        UINT32 Reserved : 28;
    } Bits;
} KESI_I2S_24BITMUX_MODE_REG_u;

typedef struct {
    volatile UINT32 Reserved[20];                        // 0x00
    volatile KESI_I2S_24BITMUX_MODE_REG_u BitmuxMode24;  // 0x50
} KESI_I2S_REG_s;

static_assert(sizeof(KESI_I2S_24BITMUX_MODE_REG_u) == 4, "BitmuxMode24 is one word");
static_assert(offsetof(KESI_I2S_REG_s, BitmuxMode24) == 0x50, "BitmuxMode24");

extern "C" KESI_I2S_REG_s *const pKesiI2S_Reg[KESI_NUM_I2S_CHANNEL];

// Clears the two flash-DMA bits (FdmaBurst, then DmaBootSel) of BitmuxMode24.
extern "C" void KesiCSL_I2sEnableFdma(KESI_I2S_REG_s *pI2sReg);

#endif
