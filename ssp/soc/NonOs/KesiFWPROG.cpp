// The partition writer of the programmer, the partition erase and the meta record writer.
#include "KesiFWPROG.h"

#include <stdio.h>
#include <string.h>

#include "KesiImgHeader.h"
#include "KesiNAND_PartitionTable.h"
#include "KesiNonOS_NAND.h"
#include "KesiNonOS_NandBBT.h"
#include "KesiNonOS_UART.h"
#include "KesiRTSL_Cache.h"
#include "KesiRTSL_NAND.h"
#include "KesiTALVEN.h"
#include "KesiUtility.h"

// ---------------------------------------------------------------------------------------------
// Partition writer.
// ---------------------------------------------------------------------------------------------

#define KESI_FWPROG_BST_MAX_LEN 0x800u        // the bootstrap partition's fixed limit
#define KESI_FWPROG_DTB_MAGIC_LE 0xEDFE0DD0u  // fdt_header magic D0 0D FE ED as read little-endian
#define KESI_FWPROG_DTB_MIN_VERSION 16u       // a device tree must be newer than this
#define KESI_FWPROG_DTB_VERSION_OFFSET 20u    // fdt_header version, big-endian

// Checks magic, version, date, the body's extent inside its carried stretch of Len bytes, and
// the body's CRC-32; 0 or the failing check's code.
static int NandValidateImage(const KESI_IMG_HEADER *pHeader, UINT32 Len)
{
    UINT32 Crc32;

    if (pHeader->Magic != KESI_IMG_HEADER_MAGIC) {
        KesiNonOS_UartPrintf("\r\nwrong magic!");
        return -1;
    }
    if (pHeader->VerNum == 0) {
        KesiNonOS_UartPrintf("\r\ninvalid version!");
        return -4;
    }
    if (pHeader->VerDate == 0) {
        KesiNonOS_UartPrintf("\r\ninvalid date!");
        return -5;
    }
    // The CRC runs over ImgLen bytes: a length past the carried stretch would read beyond it.
    if (Len < KESI_IMG_HEADER_SIZE || pHeader->ImgLen > Len - KESI_IMG_HEADER_SIZE) {
        KesiNonOS_UartPrintf("\r\nimage length is bigger than the carried image!");
        return -2;
    }
    KesiNonOS_UartPrintf("\r\nverifying image crc ...");
    Crc32 = KesiUtility_Crc32((const UINT8 *)pHeader + KESI_IMG_HEADER_SIZE, pHeader->ImgLen);
    if (Crc32 != pHeader->Crc32) {
        KesiNonOS_UartPrintf("0x%08x != 0x%08x failed!", (unsigned int)Crc32, (unsigned int)pHeader->Crc32);
        return -3;
    }
    KesiNonOS_UartPrintf(" Done\n");
    return 0;
}

static UINT32 NandReadBe32(const UINT8 *p)
{
    return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | (UINT32)p[3];
}

static UINT32 NandReadLe32(const UINT8 *p)
{
    return ((UINT32)p[3] << 24) | ((UINT32)p[2] << 16) | ((UINT32)p[1] << 8) | (UINT32)p[0];
}

// A carried device tree: a flattened tree newer than version 16 behind its image header. A
// stretch too short to hold the header's magic and version words carries none.
static int NandDtbFound(void)
{
    const UINT8 *pBody;

    if (DtbImageBegin == 0 ||
        DtbImageEnd - DtbImageBegin < KESI_IMG_HEADER_SIZE + KESI_FWPROG_DTB_VERSION_OFFSET + sizeof(UINT32)) {
        return 0;
    }
    pBody = (const UINT8 *)DtbImageBegin + KESI_IMG_HEADER_SIZE;
    return NandReadLe32(pBody) == KESI_FWPROG_DTB_MAGIC_LE &&
           NandReadBe32(pBody + KESI_FWPROG_DTB_VERSION_OFFSET) > KESI_FWPROG_DTB_MIN_VERSION;
}

// Writes the device tree's body into Block; negative when it did not reach the flash, or was
// not written because its length reaches past its carried stretch.
static int NandProgDtb(UINT32 Block)
{
    const KESI_IMG_HEADER *pDtb = (const KESI_IMG_HEADER *)DtbImageBegin;
    UINT32 Len = DtbImageEnd - DtbImageBegin;

    if (Len < KESI_IMG_HEADER_SIZE || pDtb->ImgLen > Len - KESI_IMG_HEADER_SIZE) {
        KesiNonOS_UartPrintf("\r\nDTB length is bigger than the carried DTB image!");
        return -1;
    }
    return KesiNonOS_NandProgBlock((UINT8 *)DtbImageBegin + KESI_IMG_HEADER_SIZE, pDtb->ImgLen, Block, 1,
                                   NandOutputProgress, NULL);
}

extern "C" int KesiFWPROG_NandPart(int PartID, UINT8 *pImage, UINT32 Len)
{
    const KESI_IMG_HEADER *pHeader = (const KESI_IMG_HEADER *)pImage;
    char Buf[64];
    // Read by DMA: whole cache lines, so the invalidate after the read spares the stack around it.
    alignas(KESI_CACHE_LINE_SIZE) KESI_NAND_PART_TABLE_s Ptb;
    KESI_NAND_PART_s Entry;
    UINT32 StartBlk, NumBlks;
    int DtbFailed = 0;
    int RetVal;

    if (PartID < 0 || PartID >= KESI_NUM_NAND_FW_PART || PartID == KESI_NAND_PARTITION_TABLE) {
        return -1;
    }

    snprintf(Buf, sizeof(Buf), "\r\nProgram %s to NAND flash ...", KesiNAND_PartitionName[PartID]);
    KesiNonOS_UartPrintf(Buf);
    StartBlk = KesiNAND_FwPartInfo.StartBlk[PartID];
    NumBlks = KesiNAND_FwPartInfo.NumBlks[PartID];

    RetVal = NandValidateImage(pHeader, Len);
    if (RetVal < 0) {
        return RetVal;
    }

    if (PartID == KESI_NAND_PARTITION_BOOTSTRAP) {
        if (pHeader->ImgLen > KESI_FWPROG_BST_MAX_LEN) {
            KesiNonOS_UartPrintf("BST length is bigger than 2KB");
            return -2;
        }
    } else if (pHeader->ImgLen > (UINT32)KesiFW_PartitionSize[PartID]) {
        snprintf(Buf, sizeof(Buf), "%s length is bigger than partition size", KesiNAND_PartitionName[PartID]);
        KesiNonOS_UartPrintf(Buf);
        return -2;
    }

    if (PartID == KESI_NAND_PARTITION_LINUX_KERNEL) {
        // The kernel's blocks and one more for the device tree; a partition without blocks
        // has no room for either.
        UINT32 BytesPerBlk = NumBlks ? (UINT32)KesiFW_PartitionSize[PartID] / NumBlks : 0;
        if (BytesPerBlk == 0 ||
            NumBlks < pHeader->ImgLen / BytesPerBlk + (pHeader->ImgLen % BytesPerBlk ? 1u : 0u) + 1u) {
            snprintf(Buf, sizeof(Buf), "Please reserve 1 block for Linux DTB! %s",
                     KesiNAND_PartitionName[KESI_NAND_PARTITION_LINUX_KERNEL]);
            KesiNonOS_UartPrintf(Buf);
            return -2;
        }
        if (NandDtbFound()) {
            KesiNonOS_UartPrintf("\r\nDTB found in firmware!");
            KesiNonOS_UartPrintf("\r\nProgram DTB to the last block of Linux partition!\r\n");
            if (NandProgDtb(StartBlk + NumBlks - 1) < 0) {
                KesiNonOS_UartPrintf("\r\nProgram DTB failed! Linux can't be booted!\r\n");
                DtbFailed = 1;
            }
            NumBlks--;
        } else {
            KesiNonOS_UartPrintf("\r\nDTB is not found in firmware!");
            KesiNonOS_UartPrintf("\r\nLinux can't be booted!\r\n");
        }
    }

    RetVal = KesiNonOS_NandProgBlock(pImage + KESI_IMG_HEADER_SIZE, pHeader->ImgLen, StartBlk, NumBlks,
                                     NandOutputProgress, NULL);

    if (RetVal >= 0) {
        Entry.Crc32 = pHeader->Crc32;
        Entry.VerNum = pHeader->VerNum;
        Entry.VerDate = pHeader->VerDate;
        Entry.ImgLen = pHeader->ImgLen;
        Entry.MemAddr = pHeader->MemAddr;
        Entry.Flag = pHeader->Flag;
        Entry.Magic = KESI_NAND_PTB_MAGIC;

        if (KesiNonOS_NandGetPartTable(&Ptb) < 0) {
            KesiNonOS_UartPrintf("\r\nCan't get ptb, erase it");
        }
        for (int i = 0; i < KESI_NUM_NAND_FW_PART; i++) {
            if (Ptb.Part[i].Magic == KESI_NAND_PTB_MAGIC) {
                continue;
            }
            KesiNonOS_UartPrintf("\r\nPTB on flash is outdated, sanitizing ...");
            if (Ptb.Param.Magic == KESI_NAND_PTB_MAGIC) {
                KesiNonOS_UartPrintf("\r\nKeep net device info ...");
                memset(Ptb.Part, 0, sizeof(Ptb.Part));
            } else {
                memset(&Ptb, 0, sizeof(Ptb));
            }
            for (int j = 0; j < KESI_NUM_NAND_FW_PART; j++) {
                Ptb.Part[j].Magic = KESI_NAND_PTB_MAGIC;
            }
            break;
        }
        Ptb.Part[PartID] = Entry;

        KesiNonOS_NandGetDevParam(&Ptb);
        RetVal = KesiNonOS_NandSetPartTable(&Ptb);
    }

    if (PartID == KESI_NAND_PARTITION_SYS_SOFTWARE || PartID == KESI_NAND_PARTITION_LINUX_KERNEL) {
        KesiFWPROG_EraseNandPart(KESI_NAND_PARTITION_LINUX_HIBERNATION_IMAGE);
    }

    // A kernel whose device tree did not reach the flash cannot boot, so the call reports a
    // failure even though the kernel itself was written and entered in the table. A failure of
    // the kernel's own table or meta write keeps its code, which tells the host what is missing.
    if (DtbFailed && RetVal >= 0) {
        RetVal = -1;
    }
    return RetVal;
}

// ---------------------------------------------------------------------------------------------
// Partition erase.
// ---------------------------------------------------------------------------------------------

// The record's magic is right and its CRC-32 (taken with its own Crc32 word as 0) checks.
static int NandMetaIsValid(KESI_NAND_PART_META_s *pMeta)
{
    UINT32 Stored = pMeta->Crc32;
    UINT32 Crc32;

    if (pMeta->Magic != KESI_NAND_META_MAGIC) {
        return 0;
    }
    pMeta->Crc32 = 0;
    Crc32 = KesiUtility_Crc32(pMeta, KESI_NAND_META_CRC_LEN);
    pMeta->Crc32 = Stored;
    return Crc32 == Stored;
}

extern "C" int KesiFWPROG_EraseNandPart(int PartID)
{
    // Read by DMA: whole cache lines, so the invalidate after the read spares the stack around them.
    alignas(KESI_CACHE_LINE_SIZE) KESI_NAND_PART_META_s Meta;
    alignas(KESI_CACHE_LINE_SIZE) KESI_NAND_PART_TABLE_s Ptb;
    UINT32 TotalBlocks = KesiRTSL_NandGetDev()->DevLogicInfo.TotalBlocks;
    UINT32 StartBlk, EndBlk;
    int RetVal;

    if (PartID < 0 || PartID > KESI_NUM_NAND_PARTITION) {
        return -1;
    }

    KesiNonOS_UartPrintf("\r\nerase %s ...", KesiNAND_PartitionName[PartID]);

    RetVal = KesiNonOS_NandGetMeta(&Meta);
    if (RetVal < 0) {
        return RetVal;
    }

    if (PartID == KESI_NUM_NAND_PARTITION) {
        StartBlk = 0;
        EndBlk = TotalBlocks;
    } else {
        // A record that fails its checks may name any blocks: the layout in memory is what a
        // record written by this run holds.
        if (NandMetaIsValid(&Meta)) {
            StartBlk = Meta.PartInfo[PartID].StartBlk;
            EndBlk = StartBlk + Meta.PartInfo[PartID].NumBlks;
        } else if (PartID < KESI_NUM_NAND_FW_PART) {
            StartBlk = KesiNAND_FwPartInfo.StartBlk[PartID];
            EndBlk = StartBlk + KesiNAND_FwPartInfo.NumBlks[PartID];
        } else {
            StartBlk = KesiNAND_NftlPartInfo.StartBlk[PartID - KESI_NUM_NAND_FW_PART];
            EndBlk = StartBlk + KesiNAND_NftlPartInfo.NumBlks[PartID - KESI_NUM_NAND_FW_PART];
        }
        if (EndBlk > TotalBlocks) {
            EndBlk = TotalBlocks;
        }
    }

    for (UINT32 Blk = StartBlk; Blk < EndBlk; Blk++) {
        int Status = KesiNonOS_NandBbtIsBadBlock(Blk);
        if (Status == KESI_NAND_BLOCK_FACTORY_BAD) {
            KesiNonOS_NandOutputBadBlock(Blk, Status);
            RetVal = 0;
            continue;
        }
        RetVal = KesiNonOS_NandErase(Blk);
        if (RetVal < 0) {
            KesiNonOS_UartPrintf(" failed! <block %d>", (int)Blk);
        }
    }

    if (RetVal == 0 && PartID != KESI_NUM_NAND_PARTITION && PartID != KESI_NAND_PARTITION_TABLE) {
        if (KesiNonOS_NandGetPartTable(&Ptb) < 0) {
            KesiNonOS_UartPrintf("Can't get ptb, erase it");
        }
        memset(&Ptb.Part[PartID], 0xFF, sizeof(Ptb.Part[PartID]));
        RetVal = KesiNonOS_NandSetPartTable(&Ptb);
        if (RetVal < 0) {
            KesiNonOS_UartPrintf("Unable to update PTB!");
            return RetVal;
        }
    }

    if (RetVal >= 0 && KesiNAND_FwPartInfo.NumBlks[KESI_NAND_PARTITION_BOOTSTRAP] != 0) {
        KesiNonOS_UartPrintf("Done");
    }
    return RetVal;
}

// ---------------------------------------------------------------------------------------------
// Meta record.
// ---------------------------------------------------------------------------------------------

// Load regions of the carried system software image, generated by the build.
extern "C" {
extern const UINT32 Region0RoBase, Region0RoLength, Region0RwBase, Region0RwLength;
extern const UINT32 Region5RoBase, Region5RoLength, Region5RwBase, Region5RwLength;
extern const UINT32 LinkerStubBase, LinkerStubLength, DspBufBase, DspBufLength;
}

// Carries the record to flash and back; only its first 2048 bytes are used.
static UINT8 PageData[16384] __attribute__((aligned(KESI_CACHE_LINE_SIZE)));

static constexpr UINT32 kMetaOffsetBytes = 4096;  // the record follows the 4096-byte table

// Builds the record from the layout in memory and the load-region values.
extern "C" void NandUpdateMeta(KESI_NAND_PART_META_s *pMeta)
{
    memset(pMeta, 0, sizeof(*pMeta));
    for (UINT32 i = 0; i < KESI_NUM_NAND_PARTITION; i++) {
        // Every name is shorter than the field, so the stored name ends in a zero byte.
        strncpy(pMeta->PartInfo[i].Name, KesiNAND_PartitionName[i], sizeof(pMeta->PartInfo[i].Name));
        pMeta->PartDev[i] = 0;
    }
    pMeta->Magic = KESI_NAND_META_MAGIC;
    for (UINT32 i = 0; i < KESI_NUM_NAND_PARTITION; i++) {
        if (i < KESI_NUM_NAND_FW_PART) {
            pMeta->PartInfo[i].StartBlk = KesiNAND_FwPartInfo.StartBlk[i];
            pMeta->PartInfo[i].NumBlks = KesiNAND_FwPartInfo.NumBlks[i];
        } else {
            pMeta->PartInfo[i].StartBlk = KesiNAND_NftlPartInfo.StartBlk[i - KESI_NUM_NAND_FW_PART];
            pMeta->PartInfo[i].NumBlks = KesiNAND_NftlPartInfo.NumBlks[i - KESI_NUM_NAND_FW_PART];
        }
    }
    KESI_PLOAD_PARTITION_s *pLoad = &pMeta->PloadInfo;
    pLoad->RegionRoStart[0] = Region0RoBase;
    pLoad->RegionRoSize[0] = Region0RoLength;
    pLoad->RegionRwStart[0] = Region0RwBase;
    pLoad->RegionRwSize[0] = Region0RwLength;
    pLoad->RegionRoStart[5] = Region5RoBase;
    pLoad->RegionRoSize[5] = Region5RoLength;
    pLoad->RegionRwStart[5] = Region5RwBase;
    pLoad->RegionRwSize[5] = Region5RwLength;
    pLoad->LinkerStubStart = LinkerStubBase;
    pLoad->LinkerStubSize = LinkerStubLength;
    pLoad->DspBufStart = DspBufBase;
    pLoad->DspBufSize = DspBufLength;
    // Last, while Crc32 and FwProgStatus still hold 0.
    pMeta->Crc32 = KesiUtility_Crc32(pMeta, KESI_NAND_META_CRC_LEN);
}

extern "C" int KesiNonOS_NandSetMeta(void)
{
    const UINT32 MainSize = KesiRTSL_NandGetDev()->DevLogicInfo.MainSize;
    const UINT32 StartBlk = KesiNAND_FwPartInfo.StartBlk[KESI_NAND_PARTITION_TABLE];
    const UINT32 NumBlk = KesiNAND_FwPartInfo.NumBlks[KESI_NAND_PARTITION_TABLE];
    const UINT32 Pages = (UINT32)sizeof(KESI_NAND_PART_META_s) / MainSize;
    const UINT32 Offset = kMetaOffsetBytes / MainSize;
    KESI_NAND_PART_META_s Meta;

    NandUpdateMeta(&Meta);
    memset(PageData, 0, sizeof(PageData));
    memcpy(PageData, &Meta, sizeof(Meta));

    UINT32 Block = StartBlk;
    while (Block < StartBlk + NumBlk && KesiNonOS_NandBbtIsBadBlock(Block) != KESI_NAND_BLOCK_GOOD) {
        Block++;
    }
    if (Block >= StartBlk + NumBlk) {
        KesiNonOS_UartPrintf("set meta failed");
        return -4;
    }

    // The table writer has just erased these pages. Neither result is examined: the compare
    // of what reads back decides.
    (void)KesiNonOS_NandProgram(Block, Offset, Pages, PageData, NULL, KESI_NAND_AREA_MAIN_ECC);
    memset(PageData, 0, sizeof(PageData));
    (void)KesiNonOS_NandRead(Block, Offset, Pages, PageData, NULL, KESI_NAND_AREA_MAIN_ECC);
    if (memcmp(PageData, &Meta, sizeof(Meta)) != 0) {
        KesiNonOS_UartPrintf("set meta failed");
        return -4;
    }
    return 0;
}
