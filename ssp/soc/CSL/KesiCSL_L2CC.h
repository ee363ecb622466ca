// Level-2 cache controller at 0xF0002000, laid out as an L2C-310. The program reads its
// Control word and uses the by-PA line operations, Invalidate by Way and Cache Sync.
// Shared with the board's model.
#ifndef KESI_CSL_L2CC_H
#define KESI_CSL_L2CC_H

#include "KesiTypes.h"

#define KESI_L2CC_BASE_ADDR 0xF0002000U
#define KESI_L2CC_ALL_WAYS 0xFFFFU  // 16 ways

typedef union {
    UINT32 Data;
    struct {
        UINT32 Enable : 1;  // [0] 0: the level-2 cache is off
        UINT32 Reserved : 31;
    } Bits;
} KESI_L2CC_CTRL_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Busy : 1;  // [0] reads 1 while the sync is in progress
        UINT32 Reserved : 31;
    } Bits;
} KESI_L2CC_SYNC_REG_u;

// Operand of a line operation by physical address.
typedef union {
    UINT32 Data;
    struct {
        UINT32 Reserved : 5;
        UINT32 LineAddr : 27;  // [31:5] physical address of the 32-byte line
    } Bits;
} KESI_L2CC_PA_REG_u;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Way : 16;  // [15:0] one bit per way; reads 0 once the ways are invalidated
        UINT32 Reserved : 16;
    } Bits;
} KESI_L2CC_WAY_REG_u;

typedef struct {
    volatile UINT32 CacheId;                            // 0x000
    volatile UINT32 CacheType;                          // 0x004
    volatile UINT32 Reserved0[62];                      // 0x008
    volatile KESI_L2CC_CTRL_REG_u Control;              // 0x100
    volatile UINT32 Reserved1[395];                     // 0x104
    volatile KESI_L2CC_SYNC_REG_u CacheSync;            // 0x730
    volatile UINT32 Reserved2[15];                      // 0x734
    volatile KESI_L2CC_PA_REG_u InvalidateLinePa;       // 0x770
    volatile UINT32 Reserved3[2];                       // 0x774
    volatile KESI_L2CC_WAY_REG_u InvalidateByWay;       // 0x77C
    volatile UINT32 Reserved4[12];                      // 0x780
    volatile KESI_L2CC_PA_REG_u CleanLinePa;            // 0x7B0
    volatile UINT32 Reserved5[15];                      // 0x7B4
    volatile KESI_L2CC_PA_REG_u CleanInvalidateLinePa;  // 0x7F0
} KESI_L2CC_REG_s;

static_assert(sizeof(KESI_L2CC_CTRL_REG_u) == 4 && sizeof(KESI_L2CC_SYNC_REG_u) == 4, "L2CC words");
static_assert(sizeof(KESI_L2CC_PA_REG_u) == 4 && sizeof(KESI_L2CC_WAY_REG_u) == 4, "L2CC words");
static_assert(sizeof(KESI_L2CC_REG_s) == 0x7F4, "L2CC block up to Clean and Invalidate Line by PA");
static_assert(offsetof(KESI_L2CC_REG_s, Control) == 0x100, "Control");
static_assert(offsetof(KESI_L2CC_REG_s, CacheSync) == 0x730, "Cache Sync");
static_assert(offsetof(KESI_L2CC_REG_s, InvalidateLinePa) == 0x770, "Invalidate Line by PA");
static_assert(offsetof(KESI_L2CC_REG_s, InvalidateByWay) == 0x77C, "Invalidate by Way");
static_assert(offsetof(KESI_L2CC_REG_s, CleanLinePa) == 0x7B0, "Clean Line by PA");
static_assert(offsetof(KESI_L2CC_REG_s, CleanInvalidateLinePa) == 0x7F0, "Clean and Invalidate Line by PA");

extern "C" KESI_L2CC_REG_s *const _pKesiL2CC_Reg;

#endif
