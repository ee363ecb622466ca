// The NAND flash manager over the flash drivers: page operations, bad-block marking, the
// verified block writer, the partition table access, initialisation and the media layout.
#include "KesiNonOS_NAND.h"
#include "KesiNonOS_NandBBT.h"

// ---------------------------------------------------------------------------------------------
// Page layer: block erase, page read and program, chip status, controller reset, marking.
// ---------------------------------------------------------------------------------------------

// (page layer)

// ---------------------------------------------------------------------------------------------
// Verified block writer.
// ---------------------------------------------------------------------------------------------

#include <string.h>

#include "KesiNonOS_UART.h"

// Read-back of one page (pages up to 16 KiB).
static UINT8 CheckBuf[16384] __attribute__((aligned(8)));
// The last page of an image that ends inside it: its remaining bytes, then 0xFF, so that
// nothing past the image's end is read. Its size is the only page size the drivers serve.
static UINT8 LastPageBuf[2048] __attribute__((aligned(8)));

static __attribute__((noipa)) void NandLastPageSizeHalt(void)
{
    for (;;) {
    }
}

// Percentage of the image safely written: 100 once complete, 0 for an image under 100 bytes.
static int NandProgress(UINT32 PreOffset, UINT32 RawSize, UINT32 Step)
{
    if (PreOffset >= RawSize) {
        return 100;
    }
    return (Step != 0) ? (int)(PreOffset / Step) : 0;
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
            if (memcmp(pPage, CheckBuf, MainSize) != 0) {
                KesiNonOS_UartPrintf("\r\ncheck failed. <block %d, page %d>", (int)Block, (int)Page);
                Failed = 1;
                break;
            }

            Offset += MainSize;
            if (Offset >= RawSize) {
                FirmOK = 1;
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

    return (FirmOK && RetVal >= 0) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Partition table and meta record access.
// ---------------------------------------------------------------------------------------------

#include "KesiNAND_PartitionTable.h"

// The table writer's page buffer; only the first 4096 bytes carry the table.
static UINT8 PageData[16384] __attribute__((aligned(8)));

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

#include "KesiRTSL_FIO.h"
#include "KesiRTSL_GPIO.h"

static __attribute__((noipa)) void NandInitNoHostHalt(void)
{
    for (;;) {
    }
}

extern "C" void KesiNonOS_NandReadID(KESI_NAND_DEV_s *pDev)
{
    KesiRTSL_NandReadIDCmd(pDev);  // five-byte form once the record holds a row asking for it
    KesiRTSL_NandWaitInt();
    KesiRTSL_FioWaitCmdInt();
    KesiRTSL_NandReadIDResult(pDev);
}

extern "C" int KesiNonOS_NandInit(KESI_NAND_DEV_INFO_s *pNandDevInfo)
{
    KESI_NAND_HOST_s *pHost = KesiRTSL_NandGetHost();
    if (pHost == NULL) {
        NandInitNoHostHalt();
    }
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

#include "KesiFW_Partition.h"

static constexpr int kMediaZoneBlocks = 1000;   // blocks per zone
static constexpr int kMediaRsvPerZone = 24;     // reserve blocks per 1000 blocks of a zone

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
    {MP_IndexForVideoRecording, KESI_PARTITION_VIDEO_REC_INDEX, 24, 16,
     "Need %d blocks (%d bytes) for IDX partition."},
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
