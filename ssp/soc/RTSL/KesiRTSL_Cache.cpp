// Data-cache maintenance for DMA. Level 1: 32-byte lines, 4 ways of 256 sets, maintained by
// CP15 operations to the point of coherency. Level 2 (when its controller is enabled): by
// physical line address, in chunks of at most 512 bytes between the critical-section hooks.
#include "KesiRTSL_Cache.h"

#include "KesiCSL_L2CC.h"
#include "KesiRTSL_MMU.h"

static constexpr UINT32 kLineSize = KESI_CACHE_LINE_SIZE;
static constexpr UINT32 kL1Ways = 4;
static constexpr UINT32 kL1Sets = 256;
static constexpr UINT32 kPageSize = 4096;    // granularity of the level-2 walk
static constexpr UINT32 kL2ChunkLast = 511;  // a level-2 chunk covers at most 512 bytes

extern "C" int CacheEnterCriticalSectionNonOS(UINT32 *pState)
{
    (void)pState;
    return 0;
}

extern "C" int CacheExitCriticalSectionNonOs(UINT32 State)
{
    (void)State;
    return 0;
}

extern "C" {
KESI_CACHE_ENTER_CRITICAL_SECTION_f _KesiRTSL_CacheEnterCriticalSectionCallBack = CacheEnterCriticalSectionNonOS;
KESI_CACHE_EXIT_CRITICAL_SECTION_f _KesiRTSL_CacheExitCriticalSectionCallBack = CacheExitCriticalSectionNonOs;
}

typedef enum {
    CACHE_OP_INVALIDATE,  // DCIMVAC
    CACHE_OP_CLEAN,       // DCCMVAC
    CACHE_OP_FLUSH,       // DCCIMVAC
} CACHE_OP_e;

static inline void CacheDsb(void)
{
    __asm__ volatile("dsb sy" ::: "memory");
}

static inline void CacheL1Line(CACHE_OP_e Op, UINT32 Mva)
{
    switch (Op) {
    case CACHE_OP_INVALIDATE:
        __asm__ volatile("mcr p15, 0, %0, c7, c6, 1" ::"r"(Mva) : "memory");
        break;
    case CACHE_OP_CLEAN:
        __asm__ volatile("mcr p15, 0, %0, c7, c10, 1" ::"r"(Mva) : "memory");
        break;
    case CACHE_OP_FLUSH:
        __asm__ volatile("mcr p15, 0, %0, c7, c14, 1" ::"r"(Mva) : "memory");
        break;
    }
}

// Lines (at least 1) consecutive lines from Line, then the DSB that completes them. One loop
// of one maintenance instruction per operation, shared by every caller: the emulated board
// hooks each maintenance instruction of the image, and every further copy would slow each
// line operation it runs.
template <CACHE_OP_e Op> static __attribute__((noinline)) void CacheL1Lines(UINT32 Line, UINT32 Lines)
{
    do {
        CacheL1Line(Op, Line);
        Line += kLineSize;
    } while (--Lines != 0U);
    CacheDsb();
}

// Every line that holds a byte of [From, To], then a DSB. Counted, so a range at the top of
// the address space cannot wrap into an endless walk.
static inline void CacheL1Range(CACHE_OP_e Op, UINT32 From, UINT32 To)
{
    UINT32 Line = From & ~(kLineSize - 1U);
    UINT32 Lines = ((To - Line) / kLineSize) + 1U;

    switch (Op) {
    case CACHE_OP_INVALIDATE:
        CacheL1Lines<CACHE_OP_INVALIDATE>(Line, Lines);
        break;
    case CACHE_OP_CLEAN:
        CacheL1Lines<CACHE_OP_CLEAN>(Line, Lines);
        break;
    case CACHE_OP_FLUSH:
        CacheL1Lines<CACHE_OP_FLUSH>(Line, Lines);
        break;
    }
}

static bool CacheL2Enabled(void)
{
    return _pKesiL2CC_Reg->Control.Data != 0U;
}

// Level-2 step on [From, To] with one of the by-PA line registers. An enter hook that does
// not enter skips the step.
static void CacheL2Range(volatile KESI_L2CC_PA_REG_u *pLineReg, UINT32 From, UINT32 To)
{
    UINT32 Pa = KesiRTSL_MmuVirtToPhys((void *)(uintptr_t)From);
    UINT32 PaEnd = KesiRTSL_MmuVirtToPhys((void *)(uintptr_t)To);
    UINT32 State;

    if (_KesiRTSL_CacheEnterCriticalSectionCallBack(&State) != 0) {
        return;
    }
    while (Pa <= PaEnd) {
        UINT32 ChunkEnd = (PaEnd - Pa <= kL2ChunkLast) ? PaEnd : Pa + kL2ChunkLast;
        while (Pa <= ChunkEnd) {
            pLineReg->Data = Pa;
            Pa += kLineSize;
        }
        _KesiRTSL_CacheExitCriticalSectionCallBack(State);
        (void)_KesiRTSL_CacheEnterCriticalSectionCallBack(&State);
    }
    _pKesiL2CC_Reg->CacheSync.Data = 1;
    _KesiRTSL_CacheExitCriticalSectionCallBack(State);
}

// One page of a range with level 2 on: invalidate level 2 before level 1, clean level 1
// before level 2, and flush by cleaning level 1 into level 2, flushing level 2, then
// flushing level 1.
static void CachePageStep(CACHE_OP_e Op, UINT32 From, UINT32 To)
{
    switch (Op) {
    case CACHE_OP_INVALIDATE:
        if (KesiRTSL_MmuIsL2Cacheable(From) == 0) {
            CacheL2Range(&_pKesiL2CC_Reg->InvalidateLinePa, From, To);
        }
        CacheL1Range(CACHE_OP_INVALIDATE, From, To);
        break;
    case CACHE_OP_CLEAN:
        CacheL1Range(CACHE_OP_CLEAN, From, To);
        if (KesiRTSL_MmuIsL2Cacheable(From) == 0) {
            CacheL2Range(&_pKesiL2CC_Reg->CleanLinePa, From, To);
        }
        break;
    case CACHE_OP_FLUSH:
        if (KesiRTSL_MmuIsL2Cacheable(From) == 0) {
            CacheL1Range(CACHE_OP_CLEAN, From, To);
            CacheL2Range(&_pKesiL2CC_Reg->CleanInvalidateLinePa, From, To);
        }
        CacheL1Range(CACHE_OP_FLUSH, From, To);
        break;
    }
}

// Level 2 on: the range page by page.
static __attribute__((noinline)) void CacheRangeByPage(CACHE_OP_e Op, UINT32 Start, UINT32 Last)
{
    UINT32 Line = Start & ~(kLineSize - 1U);
    UINT32 PageEnd = Start | (kPageSize - 1U);
    while (Last > PageEnd) {
        CachePageStep(Op, Line, PageEnd);
        Line = PageEnd + 1U;
        PageEnd += kPageSize;
    }
    CachePageStep(Op, Line, Last);
}

// The level-1 walk is the common case, around every DMA transfer: it is reached with nothing
// saved on the stack.
static inline void CacheRange(CACHE_OP_e Op, UINT32 Start, UINT32 Size)
{
    if (Size == 0U) {
        return;
    }
    UINT32 Last = Start + Size - 1U;

    if (!CacheL2Enabled()) {
        CacheL1Range(Op, Start, Last);
        return;
    }
    CacheRangeByPage(Op, Start, Last);
}

extern "C" void KesiRTSL_CacheInvalidateDataCacheRange(UINT32 VirtAddr, UINT32 Size)
{
    CacheRange(CACHE_OP_INVALIDATE, VirtAddr, Size);
}

extern "C" void KesiRTSL_CacheCleanDataCacheRange(UINT32 VirtAddr, UINT32 Size)
{
    CacheRange(CACHE_OP_CLEAN, VirtAddr, Size);
}

extern "C" void KesiRTSL_CacheFlushDataCacheRange(UINT32 VirtAddr, UINT32 Size)
{
    CacheRange(CACHE_OP_FLUSH, VirtAddr, Size);
}

extern "C" int CACHE_InvalidateLevel2DataCacheAll(void)
{
    KESI_L2CC_WAY_REG_u Ways;
    UINT32 State;
    int Entered = _KesiRTSL_CacheEnterCriticalSectionCallBack(&State);

    if (Entered != 0) {
        return Entered;
    }
    Ways.Data = 0;
    Ways.Bits.Way = KESI_L2CC_ALL_WAYS;
    _pKesiL2CC_Reg->InvalidateByWay.Data = Ways.Data;
    do {
        Ways.Data = _pKesiL2CC_Reg->InvalidateByWay.Data;
    } while (Ways.Data != 0U);
    _pKesiL2CC_Reg->CacheSync.Data = 1;
    _KesiRTSL_CacheExitCriticalSectionCallBack(State);
    return 0;
}

// Level 2 first, then every level-1 line by set and way; nothing is written back.
extern "C" void KesiRTSL_CacheInvalidateEntireDataCache(void)
{
    if (CacheL2Enabled()) {
        (void)CACHE_InvalidateLevel2DataCacheAll();
    }
    for (UINT32 Way = 0; Way < kL1Ways; Way++) {
        for (UINT32 Set = 0; Set < kL1Sets; Set++) {
            UINT32 SetWay = (Way << 30) | (Set << 5);
            __asm__ volatile("mcr p15, 0, %0, c7, c6, 2" ::"r"(SetWay) : "memory");
        }
    }
    CacheDsb();
}
