// Address translation for DMA through a fixed table of I/O windows, and the level-2
// cacheability of an address.
#include "KesiRTSL_MMU.h"

static constexpr int kNumMmioWindows = 5;

// Device windows: only the one at 0xEF000000 is not identity-mapped. None is cacheable.
static constexpr KESI_MMU_MAP_INFO_s MMU_MmioMap[kNumMmioWindows] = {
    {0xE0000000U, 0xE0000000U, 0x08000000U, {0x611U}},  // flash I/O, NAND, flash DMA and FIFO, I2S, VICs
    {0xE8000000U, 0xE8000000U, 0x01000000U, {0x611U}},  // GPIO, pin multiplexer, RTC, UART
    {0xEC000000U, 0xEC000000U, 0x01000000U, {0x611U}},  // clock and reset controller
    {0xEF000000U, 0xDFFE0000U, 0x00020000U, {0x613U}},
    {0xF0000000U, 0xF0000000U, 0x00100000U, {0x611U}},  // level-2 cache controller
};

// The lowest address a device window covers: every DMA buffer in DRAM lies below it, and
// the window search is skipped for it.
static constexpr UINT32 MmuLowestWindow(void)
{
    UINT32 Lowest = 0xFFFFFFFFU;
    for (const KESI_MMU_MAP_INFO_s &Row : MMU_MmioMap) {
        Lowest = Row.VirtAddr < Lowest ? Row.VirtAddr : Lowest;
    }
    return Lowest;
}
static constexpr UINT32 kLowestWindow = MmuLowestWindow();

static bool MmuCovers(const KESI_MMU_MAP_INFO_s *pRow, UINT32 Addr)
{
    return pRow->VirtAddr <= Addr && Addr < pRow->VirtAddr + pRow->Size;
}

static bool MmuUserMap(void)
{
    return KesiMmuUserCtrl.pMemMapInfo != NULL && KesiMmuUserCtrl.MemMapNumRegion != 0;
}

// The user map's translation of an address no device window covers.
static __attribute__((noinline)) UINT32 MmuUserVirtToPhys(UINT32 Addr)
{
    for (int i = 0; i < KesiMmuUserCtrl.MemMapNumRegion; i++) {
        const KESI_MMU_MAP_INFO_s *pRow = &KesiMmuUserCtrl.pMemMapInfo[i];
        if (MmuCovers(pRow, Addr)) {
            return Addr - pRow->VirtAddr + pRow->PhysAddr;
        }
    }
    return Addr;
}

// An address at or above the lowest device window: the windows, then the user map.
static __attribute__((noinline)) UINT32 MmuWindowVirtToPhys(UINT32 Addr)
{
    for (int i = 0; i < kNumMmioWindows; i++) {
        if (MmuCovers(&MMU_MmioMap[i], Addr)) {
            return Addr - MMU_MmioMap[i].VirtAddr + MMU_MmioMap[i].PhysAddr;
        }
    }
    return MmuUserMap() ? MmuUserVirtToPhys(Addr) : Addr;
}

// Every DMA set-up translates several DRAM addresses: that case saves and restores nothing.
extern "C" UINT32 KesiRTSL_MmuVirtToPhys(void *pVirtAddr)
{
    UINT32 Addr = (UINT32)(uintptr_t)pVirtAddr;

    if (Addr >= kLowestWindow) {
        return MmuWindowVirtToPhys(Addr);
    }
    return MmuUserMap() ? MmuUserVirtToPhys(Addr) : Addr;
}

// Outer cacheable: TEX bit 2 clear with Cached set, or TEX 5 to 7.
static bool MmuOuterCacheable(const KESI_MMU_MAP_INFO_s *pRow)
{
    UINT32 Attr = pRow->Attr.Data;

    return (Attr & 0x4008U) == 0x8U || (Attr & 0x7000U) > 0x4000U;
}

static UINT32 MmuReadSctlr(void)
{
    UINT32 Sctlr;

    __asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(Sctlr));
    return Sctlr;
}

extern "C" int KesiRTSL_MmuIsL2Cacheable(UINT32 VirtAddr)
{
    static constexpr UINT32 kSctlrMmu = 1U << 0;
    static constexpr UINT32 kSctlrDCache = 1U << 2;
    UINT32 Sctlr = MmuReadSctlr();

    if ((Sctlr & kSctlrMmu) == 0U || (Sctlr & kSctlrDCache) == 0U) {
        return -1;
    }
    // A covering row that is not cacheable does not end the search.
    for (int i = 0; i < kNumMmioWindows; i++) {
        if (MmuCovers(&MMU_MmioMap[i], VirtAddr) && MmuOuterCacheable(&MMU_MmioMap[i])) {
            return 0;
        }
    }
    if (MmuUserMap()) {
        for (int i = 0; i < KesiMmuUserCtrl.MemMapNumRegion; i++) {
            const KESI_MMU_MAP_INFO_s *pRow = &KesiMmuUserCtrl.pMemMapInfo[i];
            if (MmuCovers(pRow, VirtAddr) && MmuOuterCacheable(pRow)) {
                return 0;
            }
        }
    }
    return -1;
}
