// Data-cache maintenance: the whole-cache invalidate and the operations by address range,
// level 2 included when its controller is enabled. Ranges work on whole 32-byte lines.
#ifndef KESI_RTSL_CACHE_H
#define KESI_RTSL_CACHE_H

#include "KesiTypes.h"

// Data-cache line size. A buffer a device writes by DMA starts and ends on a line boundary, so
// the invalidate after the transfer discards no other data that shares a line with it.
#define KESI_CACHE_LINE_SIZE 32

// Critical-section hooks around each level-2 chunk: the enter hook returns 0 when entered.
typedef int (*KESI_CACHE_ENTER_CRITICAL_SECTION_f)(UINT32 *pState);
typedef int (*KESI_CACHE_EXIT_CRITICAL_SECTION_f)(UINT32 State);

extern "C" {
extern KESI_CACHE_ENTER_CRITICAL_SECTION_f _KesiRTSL_CacheEnterCriticalSectionCallBack;
extern KESI_CACHE_EXIT_CRITICAL_SECTION_f _KesiRTSL_CacheExitCriticalSectionCallBack;

int CacheEnterCriticalSectionNonOS(UINT32 *pState);
int CacheExitCriticalSectionNonOs(UINT32 State);

// Discards the whole data cache, level 2 first, without writing anything back.
void KesiRTSL_CacheInvalidateEntireDataCache(void);
int CACHE_InvalidateLevel2DataCacheAll(void);

// After a device has written memory.
void KesiRTSL_CacheInvalidateDataCacheRange(UINT32 VirtAddr, UINT32 Size);
// Before a device reads memory.
void KesiRTSL_CacheCleanDataCacheRange(UINT32 VirtAddr, UINT32 Size);
// Before a device writes memory: clean and invalidate.
void KesiRTSL_CacheFlushDataCacheRange(UINT32 VirtAddr, UINT32 Size);
}

#endif
