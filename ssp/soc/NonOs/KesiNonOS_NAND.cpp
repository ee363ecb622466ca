// The NAND flash manager over the flash drivers: page operations, bad-block marking, the
// verified block writer, the partition table access, initialisation and the media layout.
#include "KesiNonOS_NAND.h"
#include "KesiNonOS_NandBBT.h"

#include <string.h>

#include "KesiFW_Partition.h"
#include "KesiNAND_PartitionTable.h"
#include "KesiNonOS_UART.h"
#include "KesiRTSL_Cache.h"
#include "KesiRTSL_DMA.h"
#include "KesiRTSL_FIO.h"
#include "KesiRTSL_GPIO.h"

// ---------------------------------------------------------------------------------------------
// Page layer: block erase, page read and program, chip status, controller reset, marking.
// ---------------------------------------------------------------------------------------------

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

// Inlined into its two callers: the record then stays in registers instead of being
// returned through the stack on every page transfer.
static inline __attribute__((always_inline)) NAND_PAGE_XFER_s NandPageXfer(const KESI_NAND_DEV_s *pDev, UINT32 Block,
                                                                           UINT32 StartPage, UINT32 Pages, UINT8 *pMain,
                                                                           UINT8 *pSpare, UINT32 Area)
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
    bool HasMain =
        (Area == KESI_NAND_AREA_MAIN) || (Area == KESI_NAND_AREA_MAIN_ECC) || (Area == KESI_NAND_AREA_ALL_ECC);
    bool HasSpare =
        (Area == KESI_NAND_AREA_SPARE) || (Area == KESI_NAND_AREA_SPARE_ECC) || (Area == KESI_NAND_AREA_ALL_ECC);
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
// programs usually refuses that one too), so the block is not taken for good until an erase
// of it passes; the marker write's failure is still returned so that the caller reports the
// incomplete marking.
extern "C" int NandMarkBlock(UINT32 Block)
{
    KESI_NAND_HOST_s *pHost = NandHost();
    alignas(8) UINT8 Spare[kMarkBufSize];
    UINT32 SpareSize = pHost->Device.DevLogicInfo.SpareSize;
    int Mark0 = NandBbtMarkerOffset(SpareSize, 0);  // page 2's marker
    int Mark1 = NandBbtMarkerOffset(SpareSize, 1);  // page 3's

    memset(Spare, 0xFF, sizeof(Spare));
    if (Mark0 < 0) {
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

// Read-back of one page (pages up to 16 KiB).
static UINT8 CheckBuf[16384] __attribute__((aligned(KESI_CACHE_LINE_SIZE)));
// The last page of an image that ends inside it: its remaining bytes, then 0xFF, so that
// nothing past the image's end is read. Its size is the only page size the drivers serve.
static UINT8 LastPageBuf[2048] __attribute__((aligned(KESI_CACHE_LINE_SIZE)));

static __attribute__((noipa)) void NandLastPageSizeHalt(void)
{
    for (;;) {
    }
}

// Whether the page read back holds the bytes programmed; only equal or not matters. The
// writer compares every page it writes, so word-aligned buffers are compared 64 bytes per
// step with four-word loads (LDM); the bytes past the last whole step, and buffers of other
// alignments, go through memcmp.
static bool NandBytesEqual(const UINT8 *pA, const UINT8 *pB, UINT32 Len)
{
    static constexpr UINT32 kStepBytes = 64;
    const bool WordAligned = ((NandAddrOf(pA) | NandAddrOf(pB)) & 3U) == 0U;
    UINT32 Steps = WordAligned ? Len / kStepBytes : 0U;

    if (Steps != 0U) {
        register const UINT8 *pX __asm__("r0") = pA;
        register const UINT8 *pY __asm__("r1") = pB;
        register UINT32 Count __asm__("r2") = Steps;
        UINT32 Same = 1;
        // A step has no branch but the loop's own. From an unequal word on, the conditional
        // loads and compares are skipped, Same is cleared and the count ends the loop.
        __asm__ volatile("1:\n\t"
                         "ldmia   %[x]!, {r4-r7}\n\t"
                         "ldmia   %[y]!, {r8-r10, r12}\n\t"
                         "cmp     r4, r8\n\t"
                         "cmpeq   r5, r9\n\t"
                         "cmpeq   r6, r10\n\t"
                         "cmpeq   r7, r12\n\t"
                         ".rept   3\n\t"
                         "ldmeq   %[x]!, {r4-r7}\n\t"
                         "ldmeq   %[y]!, {r8-r10, r12}\n\t"
                         "cmpeq   r4, r8\n\t"
                         "cmpeq   r5, r9\n\t"
                         "cmpeq   r6, r10\n\t"
                         "cmpeq   r7, r12\n\t"
                         ".endr\n\t"
                         "movne   %[n], #1\n\t"
                         "movne   %[same], #0\n\t"
                         "subs    %[n], %[n], #1\n\t"
                         "bne     1b\n\t"
                         : [x] "+r"(pX), [y] "+r"(pY), [n] "+r"(Count), [same] "+r"(Same)
                         :
                         : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "cc", "memory");
        if (Same == 0U) {
            return false;
        }
        pA = pX;
        pB = pY;
        Len -= Steps * kStepBytes;
    }
    return Len == 0U || memcmp(pA, pB, Len) == 0;
}

// Percentage of the image safely written: 100 once complete, 0 for an image under 100 bytes.
static int NandProgress(UINT32 PreOffset, UINT32 RawSize, UINT32 Step)
{
    if (PreOffset >= RawSize) {
        return 100;
    }
    return (Step != 0) ? (int)(PreOffset / Step) : 0;
}

// The blocks an image skipped before it was complete, StartBlk up to its last block, must read
// as bad to anyone who reads the partition later: by their markers, or by the table copy on
// flash. 1 (with a message for each) when one does not, so that the write is not reported done.
static int NandSkippedUnrecorded(UINT32 StartBlk, UINT32 LastBlk)
{
    int Unrecorded = 0;

    for (UINT32 Block = StartBlk; Block < LastBlk; Block++) {
        if (KesiNonOS_NandBbtIsBadBlock(Block) != KESI_NAND_BLOCK_GOOD && !KesiNonOS_NandBbtRecorded(Block)) {
            KesiNonOS_UartPrintf("\r\nbad block not recorded on flash. <block %d>", (int)Block);
            Unrecorded = 1;
        }
    }
    return Unrecorded;
}

extern "C" int KesiNonOS_NandProgBlock(UINT8 *pRaw, UINT32 RawSize, UINT32 StartBlk, UINT32 NumBlks,
                                       KESI_NAND_PROG_PROGRESS_f OutputProgress, void *pArg)
{
    KESI_NAND_DEV_s *pDev = KesiRTSL_NandGetDev();
    const UINT32 EndBlk = StartBlk + NumBlks;
    (void)pArg;

    if (StartBlk >= EndBlk) {
        return -1;
    }

    const UINT32 MainSize = pDev->DevLogicInfo.MainSize;
    const UINT32 Step = RawSize / 100U;
    UINT32 PreOffset = 0;
    int FirmOK = 0;
    int RetVal = 0;
    int Unrecorded = 0;  // a block the image skipped that a reader of the flash would take for good

    for (UINT32 Block = StartBlk; Block < EndBlk; Block++) {
        int Status = KesiNonOS_NandBbtIsBadBlock(Block);
        if ((Status & 1) != 0) {
            RetVal = 0;
            KesiNonOS_NandOutputBadBlock(Block, Status);
            continue;
        }

        RetVal = KesiNonOS_NandErase(Block);
        if (RetVal < 0) {
            KesiNonOS_UartPrintf("\r\nerase failed. <block %d>", (int)Block);
            if (NandMarkBlock(Block) != 0) {
                KesiNonOS_UartPrintf("\r\nmark bad block failed. <block %d>...", (int)Block);
            }
            KesiNonOS_UartPrintf("\r\nTry next block...");
            continue;
        }

        if (FirmOK) {
            continue;  // the image is complete: the block stays erased
        }

        const UINT32 PagesPerBlock = pDev->pNandInfo->PagesPerBlock;
        if (PagesPerBlock == 0) {
            if (OutputProgress != NULL) {
                OutputProgress(NandProgress(PreOffset, RawSize, Step), NULL);
            }
            continue;
        }

        // Every page is programmed and read back before the next; a failure starts the same
        // data again in the next block, from PreOffset.
        UINT32 Offset = PreOffset;
        int Failed = 0;
        for (UINT32 Page = 0;;) {
            UINT8 *pPage;
            if (RawSize - Offset >= MainSize) {
                pPage = pRaw + Offset;
            } else {
                const UINT32 Remain = RawSize - Offset;
                if (MainSize > sizeof(LastPageBuf)) {
                    NandLastPageSizeHalt();
                }
                memcpy(LastPageBuf, pRaw + Offset, Remain);
                memset(LastPageBuf + Remain, 0xFF, MainSize - Remain);
                pPage = LastPageBuf;
            }

            if (KesiNonOS_NandProgram(Block, Page, 1, pPage, NULL, KESI_NAND_AREA_MAIN_ECC) < 0) {
                KesiNonOS_UartPrintf("\r\nprogram failed. <block %d, page %d>", (int)Block, (int)Page);
                Failed = 1;
                break;
            }
            if (KesiNonOS_NandRead(Block, Page, 1, CheckBuf, NULL, KESI_NAND_AREA_MAIN_ECC) < 0) {
                KesiNonOS_UartPrintf("\r\nread failed. <block %d, page %d>", (int)Block, (int)Page);
                Failed = 1;
                break;
            }
            if (!NandBytesEqual(pPage, CheckBuf, MainSize)) {
                KesiNonOS_UartPrintf("\r\ncheck failed. <block %d, page %d>", (int)Block, (int)Page);
                Failed = 1;
                break;
            }

            Offset += MainSize;
            if (Offset >= RawSize) {
                FirmOK = 1;
                Unrecorded = NandSkippedUnrecorded(StartBlk, Block);
                PreOffset = Offset;
                RetVal = 0;
                if (OutputProgress != NULL) {
                    OutputProgress(100, NULL);
                }
                break;
            }
            Page++;
            if (Page >= PagesPerBlock) {
                PreOffset = Offset;
                RetVal = 0;
                if (OutputProgress != NULL) {
                    OutputProgress(NandProgress(PreOffset, RawSize, Step), NULL);
                }
                break;
            }
        }

        if (Failed) {
            // Marked even when the page program has marked it already.
            if (NandMarkBlock(Block) != 0) {
                KesiNonOS_UartPrintf("\r\nmark bad block failed. <block %d>...", (int)Block);
            }
            RetVal = 0;
            KesiNonOS_NandOutputBadBlock(Block, KesiNonOS_NandBbtIsBadBlock(Block));
        }
    }

    // An image laid around a bad block that the flash does not record as bad is not the image
    // a reader finds there, so it does not count as written.
    return (FirmOK && RetVal >= 0 && !Unrecorded) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Partition table and meta record access.
// ---------------------------------------------------------------------------------------------

// The table writer's page buffer; only the first 4096 bytes carry the table.
static UINT8 PageData[16384] __attribute__((aligned(KESI_CACHE_LINE_SIZE)));

static constexpr UINT32 kPtbBytes = sizeof(KESI_NAND_PART_TABLE_s);
static constexpr UINT32 kMetaBytes = sizeof(KESI_NAND_PART_META_s);

// The first block of partition 1 whose status is good: the table and the meta record live
// there. 0 with *pBlock set, or -1 when the partition has none.
static int NandPtbBlock(UINT32 *pBlock)
{
    const UINT32 StartBlk = KesiNAND_FwPartInfo.StartBlk[KESI_NAND_PARTITION_TABLE];
    const UINT32 EndBlk = StartBlk + KesiNAND_FwPartInfo.NumBlks[KESI_NAND_PARTITION_TABLE];

    for (UINT32 Block = StartBlk; Block < EndBlk; Block++) {
        if (KesiNonOS_NandBbtIsBadBlock(Block) == KESI_NAND_BLOCK_GOOD) {
            *pBlock = Block;
            return 0;
        }
    }
    return -1;
}

extern "C" int KesiNonOS_NandGetPartTable(KESI_NAND_PART_TABLE_s *pTable)
{
    const UINT32 MainSize = KesiRTSL_NandGetDev()->DevLogicInfo.MainSize;
    const UINT32 Pages = kPtbBytes / MainSize + ((kPtbBytes % MainSize != 0) ? 1U : 0U);
    UINT32 Block;

    if (Pages * MainSize > sizeof(PageData)) {
        KesiNonOS_UartPrintf("\r\nOut of buf");
    }
    // A failed read is not retried in a later good block.
    if (NandPtbBlock(&Block) == 0 &&
        KesiNonOS_NandRead(Block, 0, Pages, (UINT8 *)pTable, NULL, KESI_NAND_AREA_MAIN_ECC) >= 0) {
        return 0;
    }
    KesiNonOS_UartPrintf("\r\nGet ptb failed");
    memset(pTable, 0xFF, kPtbBytes);
    return -2;
}

extern "C" int KesiNonOS_NandGetMeta(KESI_NAND_PART_META_s *pMeta)
{
    const UINT32 MainSize = KesiRTSL_NandGetHost()->Device.DevLogicInfo.MainSize;
    const UINT32 StartPage = kPtbBytes / MainSize;
    const UINT32 Pages = kMetaBytes / MainSize + ((kMetaBytes % MainSize != 0) ? 1U : 0U);
    UINT32 Block;

    if (NandPtbBlock(&Block) == 0 &&
        KesiNonOS_NandRead(Block, StartPage, Pages, (UINT8 *)pMeta, NULL, KESI_NAND_AREA_MAIN_ECC) >= 0) {
        return 0;
    }
    KesiNonOS_UartPrintf("\r\nGet meta failed");
    memset(pMeta, 0xFF, kMetaBytes);
    return -5;
}

extern "C" int KesiNonOS_NandSetPartTable(KESI_NAND_PART_TABLE_s *pTable)
{
    // The caller's copy is repaired in place: a wrong magic zeroes what it guards.
    if (pTable->Param.Magic != KESI_NAND_PTB_MAGIC) {
        memset(&pTable->Param, 0, sizeof(pTable->Param));
        pTable->Param.Magic = KESI_NAND_PTB_MAGIC;
    }
    for (UINT32 i = 0; i < KESI_NUM_NAND_FW_PART; i++) {
        if (pTable->Part[i].Magic != KESI_NAND_PTB_MAGIC) {
            memset(&pTable->Part[i], 0, sizeof(pTable->Part[i]));
            pTable->Part[i].Magic = KESI_NAND_PTB_MAGIC;
        }
    }

    memset(PageData, 0, sizeof(PageData));
    memcpy(PageData, pTable, kPtbBytes);
    // The writer erases the table block and leaves the partition's later blocks erased; the
    // meta record is programmed behind the table without an erase of its own.
    if (KesiNonOS_NandProgBlock(PageData, kPtbBytes, KesiNAND_FwPartInfo.StartBlk[KESI_NAND_PARTITION_TABLE],
                                KesiNAND_FwPartInfo.NumBlks[KESI_NAND_PARTITION_TABLE], NULL, NULL) < 0) {
        KesiNonOS_UartPrintf("\r\nSet ptb failed");
        return -3;
    }
    return KesiNonOS_NandSetMeta();
}

// Hook before every table write; this build keeps the parameters as they are.
extern "C" void KesiNonOS_NandGetDevParam(KESI_NAND_PART_TABLE_s *pTable)
{
    (void)pTable;
}

// ---------------------------------------------------------------------------------------------
// Initialisation.
// ---------------------------------------------------------------------------------------------

extern "C" void KesiNonOS_NandReadID(KESI_NAND_DEV_s *pDev)
{
    KesiRTSL_NandReadIDCmd(pDev);  // five-byte form once the record holds a row asking for it
    KesiRTSL_NandWaitInt();
    KesiRTSL_FioWaitCmdInt();
    KesiRTSL_NandReadIDResult(pDev);
}

extern "C" int KesiNonOS_NandInit(KESI_NAND_DEV_INFO_s *pNandDevInfo)
{
    KESI_NAND_HOST_s *pHost = NandHost();
    KESI_NAND_DEV_s *pDev = &pHost->Device;

    KesiNonOS_NandReset();
    KesiNonOS_NandReadID(pDev);  // no row yet: the four-byte form
    if (KesiRTSL_NandSetDevInfo(pDev, pNandDevInfo) < 0) {
        return -1;
    }
    // Pin 54 carries the chip's write-protect line only in its NAND function.
    (void)KesiRTSL_GpioConfigAltFunc(GPIO_PIN_54_NAND_WP);
    if (KesiRTSL_NandInit(pHost, pDev) < 0) {
        return -1;
    }
    if (pDev->pNandInfo->IdCycles == 5) {
        KesiNonOS_NandReadID(pDev);
    }
    (void)KesiNonOS_NandBbtExist();
    // The media layout reads the live table and starts above the firmware partitions.
    KesiRTSL_NandCalFWPartInfo(pDev);
    NandCalNftlPart(pDev);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Media partition layout.
// ---------------------------------------------------------------------------------------------

static constexpr int kMediaZoneBlocks = 1000;  // blocks per zone
static constexpr int kMediaRsvPerZone = 24;    // reserve blocks per 1000 blocks of a zone

// The media partitions placed from the top down, in this order.
typedef struct {
    KESI_MEDIA_PARTITION_LAYOUT_e Index;
    KESI_FW_PARTITION_ID_e PartID;
    int MinRsv;
    UINT32 NumTrlBlks;
    const char *pShortMsg;  // shortfall in blocks and in bytes
} KESI_NAND_MEDIA_PLACE_s;

static const KESI_NAND_MEDIA_PLACE_s NandMediaPlace[] = {
    {MP_CalibrationData, KESI_PARTITION_CALIBRATION_DATA, 5, 0, "Need %d blocks (%d bytes) for CAL partition."},
    {MP_UserSetting, KESI_PARTITION_USER_SETTING, 5, 0, "Need %d blocks (%d bytes) for PRF partition."},
    {MP_IndexForVideoRecording, KESI_PARTITION_VIDEO_REC_INDEX, 24, 16, "Need %d blocks (%d bytes) for IDX partition."},
    {MP_Storage1, KESI_PARTITION_STORAGE1, 24, 16, "Need %d blocks (%d bytes) for STG2 partition."},
};

// Blocks at and below the top block kept for the two table copies: two, plus one for every
// bad block (factory or late) met on the way down.
extern "C" int NandGetBbtRsvBlks(UINT32 EndBlk)
{
    int BbtBlks = 2;
    for (UINT32 i = 0; i < (UINT32)BbtBlks && i <= EndBlk; i++) {
        if (KesiNonOS_NandBbtIsBadBlock(EndBlk - i) != KESI_NAND_BLOCK_GOOD) {
            BbtBlks++;
        }
    }
    return BbtBlks;
}

// Grows *NumBlks by one for every factory-bad block among the *NumBlks blocks from StartBlk
// down, the added blocks walked too; late-bad blocks are not made up for.
extern "C" void NandCheckBlockAlloc(UINT32 StartBlk, int *NumBlks)
{
    for (UINT32 i = 0; i < (UINT32)*NumBlks && i <= StartBlk; i++) {
        if (KesiNonOS_NandBbtIsBadBlock(StartBlk - i) == KESI_NAND_BLOCK_FACTORY_BAD) {
            (*NumBlks)++;
        }
    }
}

extern "C" void NandCalNftlPart(KESI_NAND_DEV_s *pDev)
{
    KESI_NAND_NFTL_PART_s *pPart = &KesiNAND_NftlPartInfo;
    int FwEnd = 0;  // the first block after the firmware partitions
    for (UINT32 i = 0; i < KESI_NUM_NAND_FW_PART; i++) {
        FwEnd += (int)KesiNAND_FwPartInfo.NumBlks[i];
    }
    const int TotalBlocks = pDev->DevLogicInfo.TotalBlocks;
    int EndBlk = TotalBlocks - NandGetBbtRsvBlks((UINT32)(TotalBlocks - 1));
    const int BlockSize = (int)pDev->DevLogicInfo.PagesPerBlock * (int)pDev->DevLogicInfo.MainSize;
    int Zones = 0;
    int Rsv = 0;

    memset(pPart, 0, sizeof(*pPart));
    if (EndBlk <= FwEnd) {
        KesiNonOS_UartPrintf("Exceed %d blocks. No space for media partition!", FwEnd - EndBlk);
        return;
    }

    for (const KESI_NAND_MEDIA_PLACE_s &Place : NandMediaPlace) {
        const int Size = KesiFW_PartitionSize[Place.PartID];
        const int N = Size / BlockSize + ((Size % BlockSize != 0) ? 1 : 0);
        int Count = 0;
        if (N > 0) {
            KesiRTSL_NandGetRsvBlks(N, kMediaZoneBlocks, kMediaRsvPerZone, Place.MinRsv, &Zones, &Rsv);
            pPart->RsvBlk[Place.Index] = (UINT32)Rsv;
            pPart->NumZones[Place.Index] = (UINT32)Zones;
            pPart->NumTrlBlks[Place.Index] = Place.NumTrlBlks;
            Count = Rsv * Zones + N;
            NandCheckBlockAlloc((UINT32)(EndBlk - 1), &Count);
            pPart->NumBlks[Place.Index] = (UINT32)Count;
        }
        EndBlk -= Count;
        pPart->StartBlk[Place.Index] = (UINT32)EndBlk;
        if (EndBlk < FwEnd) {
            const int Short = FwEnd - EndBlk;
            KesiNonOS_UartPrintf(Place.pShortMsg, Short, (int)((UINT32)Short * (UINT32)BlockSize));
            KesiNonOS_UartPrintf("Warning: This partition overlaps the next partition.");
            return;
        }
    }

    // Storage 10 takes the span above the firmware partitions, its top cut back to a
    // multiple of the zone count.
    const int Remain = EndBlk - FwEnd;
    if (Remain == 0) {
        return;
    }
    KesiRTSL_NandGetRsvBlks(Remain, kMediaZoneBlocks, kMediaRsvPerZone, kMediaRsvPerZone, &Zones, &Rsv);
    const int Count = ((EndBlk % Zones) == 0) ? Remain : EndBlk - (EndBlk % Zones) - FwEnd;
    if (Rsv * Zones >= Count) {
        return;
    }
    pPart->StartBlk[MP_Storage0] = (UINT32)FwEnd;
    pPart->NumBlks[MP_Storage0] = (UINT32)Count;
    pPart->RsvBlk[MP_Storage0] = (UINT32)Rsv;
    pPart->NumZones[MP_Storage0] = (UINT32)Zones;
    pPart->NumTrlBlks[MP_Storage0] = 16;
}
