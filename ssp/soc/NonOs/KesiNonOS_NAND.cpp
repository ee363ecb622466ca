// The NAND flash manager over the flash drivers: page operations, bad-block marking, the
// verified block writer, the partition table access, initialisation and the media layout.
#include "KesiNonOS_NAND.h"
#include "KesiNonOS_NandBBT.h"

// ---------------------------------------------------------------------------------------------
// Page layer: block erase, page read and program, chip status, controller reset, marking.
// ---------------------------------------------------------------------------------------------

#include <string.h>

#include "KesiNonOS_UART.h"
#include "KesiRTSL_Cache.h"
#include "KesiRTSL_DMA.h"
#include "KesiRTSL_FIO.h"

static constexpr UINT32 kDmaAlignMask = 7U;  // the flash DMA engine needs 8-byte-aligned buffers
static constexpr UINT32 kMaxArea = KESI_NAND_AREA_ALL_ECC;

// Chip status byte: bits 0 and 1 fail, bits 5 and 6 ready, bit 7 not write-protected.
static constexpr UINT32 kStatusFailMask = 0x03U;
static constexpr UINT32 kStatusReadyMask = 0x60U;
static constexpr UINT32 kStatusNotProtected = 0x80U;

// Late-developed bad blocks carry their markers in pages 2 and 3.
static constexpr UINT32 kMarkStartPage = 2;
static constexpr UINT32 kMarkPages = 2;
static constexpr UINT32 kMarkBufSize = 256;

static const char kNameRead[] = "KesiNonOS_NandRead";
static const char kNameProgram[] = "KesiNonOS_NandProgram";

// Precondition halts, one per condition; noipa keeps identical ones apart so the board
// reports each by name.
static __attribute__((noipa)) void NandNullHostHalt(void)
{
    for (;;) {
    }
}

static __attribute__((noipa)) void NandBadAreaHalt(void)
{
    for (;;) {
    }
}

static KESI_NAND_HOST_s *NandHost(void)
{
    KESI_NAND_HOST_s *pHost = KesiRTSL_NandGetHost();

    if (pHost == NULL) {
        NandNullHostHalt();
    }
    return pHost;
}

static inline UINT32 NandAddrOf(const void *p)
{
    return (UINT32)(uintptr_t)p;
}

// The buffers and lengths of one page transfer. A misaligned caller buffer goes through the
// bounce buffer; a transfer without spare bytes has its spare bytes there too, so the ECC
// check always sees the spare of the pages just moved.
typedef struct {
    UINT32 AddrHi;
    UINT32 Addr;
    UINT32 MainLen;
    UINT32 SpareLen;
    bool MainMisaligned;
    bool SpareMisaligned;
    UINT8 *pMainTmp;
    UINT8 *pSpareTmp;
} NAND_PAGE_XFER_s;

static NAND_PAGE_XFER_s NandPageXfer(const KESI_NAND_DEV_s *pDev, UINT32 Block, UINT32 StartPage, UINT32 Pages,
                                     UINT8 *pMain, UINT8 *pSpare, UINT32 Area)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = &pDev->DevLogicInfo;
    UINT32 Page = Block * pGeo->PagesPerBlock + StartPage;
    UINT64 ByteAddr = (UINT64)Page * pGeo->MainSize;
    NAND_PAGE_XFER_s X;

    X.AddrHi = (UINT32)(ByteAddr >> 32);
    X.Addr = (UINT32)ByteAddr;
    if (Area > kMaxArea) {
        NandBadAreaHalt();
    }
    bool HasMain = (Area == KESI_NAND_AREA_MAIN) || (Area == KESI_NAND_AREA_MAIN_ECC) || (Area == KESI_NAND_AREA_ALL_ECC);
    bool HasSpare = (Area == KESI_NAND_AREA_SPARE) || (Area == KESI_NAND_AREA_SPARE_ECC) || (Area == KESI_NAND_AREA_ALL_ECC);
    X.MainLen = HasMain ? Pages * pGeo->MainSize : 0U;
    X.SpareLen = HasSpare ? Pages * pGeo->SpareSize : 0U;

    UINT8 *pFioBuf = KesiRTSL_FioGetBuf();
    X.MainMisaligned = (X.MainLen != 0U) && ((NandAddrOf(pMain) & kDmaAlignMask) != 0U);
    X.SpareMisaligned = (X.SpareLen != 0U) && ((NandAddrOf(pSpare) & kDmaAlignMask) != 0U);
    X.pMainTmp = X.MainMisaligned ? pFioBuf : pMain;
    X.pSpareTmp = (X.SpareMisaligned || X.SpareLen == 0U) ? pFioBuf + KESI_FIO_BUF_SPARE_OFFSET : pSpare;
    return X;
}

// Either DMA status (FIO side first) reports an error.
static bool NandDmaFailed(void)
{
    return KesiRTSL_FioDmaParseStatus() < 0 || KesiRTSL_FDmaParseStatus() < 0;
}

extern "C" int NandStatusParse(UINT32 Status)
{
    if ((Status & kStatusFailMask) != 0U) {
        return -3;
    }
    if ((Status & kStatusReadyMask) == 0U) {
        return -6;
    }
    if ((Status & kStatusNotProtected) == 0U) {
        return -6;
    }
    return 0;
}

extern "C" void KesiNonOS_NandReset(void)
{
    KesiRTSL_NandReset();
    KesiRTSL_NandWaitInt();
    KesiRTSL_FioWaitCmdInt();
}

extern "C" int KesiNonOS_NandErase(UINT32 Block)
{
    KESI_NAND_HOST_s *pHost = NandHost();
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = &pHost->Device.DevLogicInfo;
    UINT64 ByteAddr = (UINT64)(Block * pGeo->PagesPerBlock) * pGeo->MainSize;

    KesiRTSL_NandErase(&pHost->Device, (UINT32)(ByteAddr >> 32), (UINT32)ByteAddr);
    KesiRTSL_NandWaitInt();
    KesiRTSL_FioWaitCmdInt();

    int RetStatus = NandStatusParse(KesiRTSL_NandReadStatusResult());
    if (RetStatus < 0) {
        KesiNonOS_NandReset();
        return RetStatus;
    }
    // The erase removed the markers: the block is good again, in the table too.
    if (KesiNonOS_NandBbtIsBadBlock(Block) != KESI_NAND_BLOCK_GOOD) {
        (void)KesiNonOS_NandBbtUpdate(0, Block, 0);
    }
    return 0;
}

extern "C" int KesiNonOS_NandRead(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain, UINT8 *pSpare,
                                  UINT32 Area)
{
    KESI_NAND_HOST_s *pHost = NandHost();
    NAND_PAGE_XFER_s X = NandPageXfer(&pHost->Device, Block, StartPage, Pages, pMain, pSpare, Area);

    KesiRTSL_NandRead(pHost, X.AddrHi, X.Addr, X.pMainTmp, X.pSpareTmp, X.MainLen, X.SpareLen, Area);
    KesiRTSL_FDmaWaitInt();
    KesiRTSL_FioWaitCmdInt();
    KesiRTSL_FioWaitDmaInt();
    KesiRTSL_NandWaitInt();

    // The engine wrote behind the cache; bounced bytes are copied out before any check.
    KesiRTSL_CacheInvalidateDataCacheRange(NandAddrOf(X.pMainTmp), X.MainLen);
    if (X.MainMisaligned) {
        KesiRTSL_FioMemcpyFromAlign(pMain, X.pMainTmp, X.MainLen);
        KesiRTSL_CacheCleanDataCacheRange(NandAddrOf(pMain), X.MainLen);
    }
    KesiRTSL_CacheInvalidateDataCacheRange(NandAddrOf(X.pSpareTmp), X.SpareLen);
    if (X.SpareMisaligned) {
        KesiRTSL_FioMemcpyFromAlign(pSpare, X.pSpareTmp, X.SpareLen);
        KesiRTSL_CacheCleanDataCacheRange(NandAddrOf(pSpare), X.SpareLen);
    }

    int RetStatus = 0;
    if (Area >= KESI_NAND_AREA_MAIN_ECC && KesiRTSL_FioParseEccRpt(&pHost->Device, X.pSpareTmp, Pages) < 0) {
        KesiNonOS_UartPrintf("\r\n%s ECC error", kNameRead);
        RetStatus = -1;
    }
    if (NandDmaFailed()) {
        KesiNonOS_UartPrintf("\r\n%s DMA error", kNameRead);
        return -1;
    }
    return RetStatus;
}

// A page program; MarkOnFailure is false only for the marker write of NandMarkBlock, so that
// a marker write never starts a marking of its own.
static int NandProgramPages(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain, UINT8 *pSpare, UINT32 Area,
                            bool MarkOnFailure)
{
    KESI_NAND_HOST_s *pHost = NandHost();
    NAND_PAGE_XFER_s X = NandPageXfer(&pHost->Device, Block, StartPage, Pages, pMain, pSpare, Area);

    if (X.MainMisaligned) {
        KesiRTSL_FioMemcpyToAlign(X.pMainTmp, pMain, X.MainLen);
    }
    if (X.SpareMisaligned) {
        KesiRTSL_FioMemcpyToAlign(X.pSpareTmp, pSpare, X.SpareLen);
    }
    // The service layer cleans both sources before it starts the DMA.
    KesiRTSL_NandProgram(pHost, X.AddrHi, X.Addr, X.pMainTmp, X.pSpareTmp, X.MainLen, X.SpareLen, Area);
    KesiRTSL_NandWaitInt();
    KesiRTSL_FioWaitCmdInt();
    KesiRTSL_FioWaitDmaInt();
    KesiRTSL_FDmaWaitInt();

    if (KesiRTSL_FioParseEccRpt(&pHost->Device, X.pSpareTmp, Pages) < 0) {
        KesiNonOS_UartPrintf("\r\n%s ECC error", kNameProgram);
        if (MarkOnFailure) {
            (void)NandMarkBlock(Block);
        }
        return -1;
    }
    if (NandDmaFailed()) {
        KesiNonOS_UartPrintf("\r\n%s DMA error", kNameProgram);
        return -1;
    }
    int RetStatus = NandStatusParse(KesiRTSL_NandReadStatusResult());
    if (RetStatus < 0) {
        KesiNonOS_UartPrintf("\r\n%s failed (block %d)!", kNameProgram, (int)Block);
        if (MarkOnFailure) {
            (void)NandMarkBlock(Block);
        }
        return RetStatus;
    }
    return 0;
}

extern "C" int KesiNonOS_NandProgram(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain, UINT8 *pSpare,
                                     UINT32 Area)
{
    return NandProgramPages(Block, StartPage, Pages, pMain, pSpare, Area, true);
}

extern "C" void KesiNonOS_NandOutputBadBlock(UINT32 Block, int Type)
{
    if ((Type & 1) != 0) {
        KesiNonOS_UartPrintf("\r\ninitial bad block found. <block %d>", (int)Block);
    } else if ((Type & 2) != 0) {
        KesiNonOS_UartPrintf("\r\nlate developed bad block found. <block %d>", (int)Block);
    } else {
        KesiNonOS_UartPrintf("\r\nother bad block found. <block %d>", (int)Block);
    }
}

// Makes the block late-developed bad: 0x00 in the bad-block byte of pages 2 and 3, and the
// table entry. The entry is recorded even when the marker write fails (a block that refuses
// programs usually refuses that one too), so the block is never taken for good again;
// the marker write's failure is still returned so that the caller reports the incomplete
// marking.
extern "C" int NandMarkBlock(UINT32 Block)
{
    KESI_NAND_HOST_s *pHost = NandHost();
    alignas(8) UINT8 Spare[kMarkBufSize];
    UINT32 Mark0, Mark1;

    memset(Spare, 0xFF, sizeof(Spare));
    switch (pHost->Device.DevLogicInfo.SpareSize) {
    case 64:
        Mark0 = 0;
        Mark1 = 64;
        break;
    case 128:
        Mark0 = 0;
        Mark1 = 128;
        break;
    case 16:
        Mark0 = 5;  // BI of the small-page spare layout
        Mark1 = 21;
        break;
    default:
        KesiNonOS_UartPrintf("Unknown spare size, treat this block as bad block");
        return -1;
    }
    Spare[Mark0] = 0x00;
    Spare[Mark1] = 0x00;

    int MarkRet = NandProgramPages(Block, kMarkStartPage, kMarkPages, NULL, Spare, KESI_NAND_AREA_SPARE, false);
    if (MarkRet < 0) {
        KesiNonOS_UartPrintf("Program failed. <block %d, page %d, pages %d>.", (int)Block, (int)kMarkStartPage,
                             (int)kMarkPages);
    }
    int Ret = KesiNonOS_NandBbtUpdate(Block, 0, 2);
    if (Ret < 0) {
        KesiNonOS_UartPrintf("Update BBT failed!");
    }
    if (MarkRet < 0) {
        return MarkRet;
    }
    if (Ret < 0) {
        return Ret;
    }
    return (KesiNonOS_NandBbtIsBadBlock(Block) == KESI_NAND_BLOCK_LATE_BAD) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Verified block writer.
// ---------------------------------------------------------------------------------------------

// (verified block writer)

// ---------------------------------------------------------------------------------------------
// Partition table and meta record access.
// ---------------------------------------------------------------------------------------------

// (partition table access)

// ---------------------------------------------------------------------------------------------
// Initialisation.
// ---------------------------------------------------------------------------------------------

// (initialisation)

// ---------------------------------------------------------------------------------------------
// Media partition layout.
// ---------------------------------------------------------------------------------------------

// (media layout)
