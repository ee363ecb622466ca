// Address translation for DMA: the fixed I/O windows, an optional user map, and the
// level-2 cacheability query of the cache range operations.
#ifndef KESI_RTSL_MMU_H
#define KESI_RTSL_MMU_H

#include "KesiTypes.h"

typedef union {
    UINT32 Data;
    struct {
        UINT32 DescType : 2;  // [1:0]
        UINT32 Buffered : 1;  // [2]
        UINT32 Cached : 1;    // [3]
        UINT32 ExeNever : 1;  // [4]
        UINT32 Domain : 4;    // [8:5]
        UINT32 AP : 3;        // [11:9]
        UINT32 TEX : 3;       // [14:12]
        UINT32 Reserved1 : 1;
        UINT32 Shared : 1;     // [16]
        UINT32 NotGlobal : 1;  // [17]
        UINT32 Reserved2 : 1;
        UINT32 NonSecure : 1;  // [19]
        UINT32 Reserved3 : 12;
    } Bits;
} KESI_MMU_MAP_ATTR_u;

// One window: VirtAddr up to VirtAddr + Size - 1 maps to PhysAddr onward.
typedef struct {
    UINT32 VirtAddr;
    UINT32 PhysAddr;
    UINT32 Size;
    KESI_MMU_MAP_ATTR_u Attr;
} KESI_MMU_MAP_INFO_s;

typedef struct {
    void (*MemMapInit)(void);
    KESI_MMU_MAP_INFO_s *pMemMapInfo;  // user windows, or NULL
    int MemMapNumRegion;
    UINT8 HighVectFlag;
} KESI_MMU_USER_CTRL_s;

static_assert(sizeof(KESI_MMU_MAP_ATTR_u) == 4 && sizeof(KESI_MMU_MAP_INFO_s) == 16, "map rows");

extern "C" {
extern KESI_MMU_USER_CTRL_s KesiMmuUserCtrl;

// The bus address of a virtual address.
UINT32 KesiRTSL_MmuVirtToPhys(void *pVirtAddr);
// 0 when the MMU and data cache are on and a window covering the address is outer
// cacheable, else -1.
int KesiRTSL_MmuIsL2Cacheable(UINT32 VirtAddr);
}

#endif
