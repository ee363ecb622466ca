// Clock and reset controller at 0xEC170000: PLLs, dividers, drive strengths and soft resets.
// Shared with the board's model.
#ifndef KESI_CSL_RCT_H
#define KESI_CSL_RCT_H

#include "KesiTypes.h"

#define KESI_RCT_BASE_ADDR 0xEC170000U

typedef union {
    UINT32 Data;
    struct {
        UINT32 FlashReset : 1;  // [0]
        UINT32 CfReset : 1;     // [1]
        UINT32 Reserved0 : 1;
        UINT32 FioReset1 : 1;   // [3]
        UINT32 Reserved1 : 28;
    } Bits;
} KESI_PLL_SOFT_RESET1_REG_u;

typedef struct {
    volatile UINT32 Reserved0[29];                    // 0x000
    volatile KESI_PLL_SOFT_RESET1_REG_u SoftReset1;   // 0x074
} KESI_RCT_REG_s;

static_assert(sizeof(KESI_PLL_SOFT_RESET1_REG_u) == 4, "SoftReset1 is one word");
static_assert(offsetof(KESI_RCT_REG_s, SoftReset1) == 0x74, "SoftReset1");

extern "C" KESI_RCT_REG_s *const pKesiRCT_Reg;

#endif
