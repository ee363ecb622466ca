// The bad-block table: two bits per block in memory, a main and a mirror copy in page 0 of two
// blocks near the top of the device, told apart by a four-byte pattern in spare bytes 1-4.
// Until the table is loaded, a block's status comes from its bad-block markers on flash.
#include "KesiNonOS_NandBBT.h"

#include <string.h>

#include "KesiNonOS_NAND.h"
#include "KesiNonOS_UART.h"
#include "KesiRTSL_Cache.h"
#include "KesiRTSL_NAND.h"

// Two-bit codes of the table.
static constexpr UINT32 kCodeGood = 0;
static constexpr UINT32 kCodeLate = 1;
static constexpr UINT32 kCodeFactory = 3;
static constexpr UINT32 kCodeMask = 3;

static constexpr UINT32 kBlocksPerByte = 4;
static constexpr UINT32 kBbtCapacity = KESI_NAND_BBT_SIZE * kBlocksPerByte;  // 8192 blocks
static constexpr UINT32 kMaxMainSize = 2048;                                 // PageBuf and CheckBuf hold one main area
static constexpr UINT32 kMaxSpareSize = 128;                                 // SpareBuf holds one spare area

// Pages 0 to 3 carry the bad-block markers: 0 and 1 the maker's, 2 and 3 the late ones.
static constexpr UINT32 kMarkerPages = 4;

extern "C" {
UINT8 g_Bbt[KESI_NAND_BBT_SIZE];
int BBT_EXIST = -1;
const UINT8 g_MainBbtPattern[KESI_NAND_BBT_PATTERN_LEN] = {'B', 'b', 't', '2'};
const UINT8 g_MirrBbtPattern[KESI_NAND_BBT_PATTERN_LEN] = {'3', 't', 'b', 'B'};
KESI_NAND_BBT_DESC_s g_MainBbtDesc = {0, KESI_NAND_BBT_NO_BLOCK, 1, KESI_NAND_BBT_PATTERN_LEN, 64, g_MainBbtPattern};
KESI_NAND_BBT_DESC_s g_MirrBbtDesc = {0, KESI_NAND_BBT_NO_BLOCK, 1, KESI_NAND_BBT_PATTERN_LEN, 64, g_MirrBbtPattern};
}

// On cache-line boundaries: 8-byte aligned, so that page transfers never pass through the
// bounce buffer, and the invalidate after a read discards no neighbouring data.
static UINT8 PageBuf[kMaxMainSize] __attribute__((aligned(KESI_CACHE_LINE_SIZE)));  // page written; page read at load
static UINT8 SpareBuf[kMaxSpareSize]
    __attribute__((aligned(KESI_CACHE_LINE_SIZE)));  // spare written; spare read by a search
static UINT8 CheckBuf[kMaxMainSize]
    __attribute__((aligned(KESI_CACHE_LINE_SIZE)));  // read-back; the four marker spares

// Set while both copies are rewritten: an update from inside the rewrite (a copy's block
// erased or failing its program) changes memory only, so the buffers are never refilled
// under the copy being written. The next rewrite carries the change.
static bool g_BbtRewriting;

static __attribute__((noipa)) void NandBbtNullHostHalt(void)
{
    for (;;) {
    }
}

// The table, the buffers and the markers cover at most 8192 blocks, a 2048-byte main area and
// a 128-byte spare area.
static __attribute__((noipa)) void NandBbtDeviceTooLargeHalt(void)
{
    for (;;) {
    }
}

static const KESI_NAND_DEV_LOGIC_INFO_s *NandBbtGeometry(void)
{
    KESI_NAND_HOST_s *pHost = KesiRTSL_NandGetHost();

    if (pHost == NULL) {
        NandBbtNullHostHalt();
    }
    return &pHost->Device.DevLogicInfo;
}

static inline UINT32 NandBbtShift(UINT32 Block)
{
    return 2U * (Block % kBlocksPerByte);
}

// Spare offset of the bad-block byte of page p when the spares of consecutive pages lie back
// to back from page 0; -1 for a spare size without a known layout.
extern "C" int NandBbtMarkerOffset(UINT32 SpareSize, UINT32 Page)
{
    switch (SpareSize) {
    case 64:
    case 128:
        return (int)(SpareSize * Page + offsetof(NAND_SPARE_LAYOUT_LARGE_s, BI));
    case 16:
        return (int)(SpareSize * Page + offsetof(NAND_SPARE_LAYOUT_SMALL_s, BI));
    default:
        return -1;
    }
}

// The markers of pages 0 to 3 as they stand on flash: 0 with *pStatus set, -1 when their spare
// areas cannot be read, -2 for a spare size without a known layout.
static int NandBbtReadMarkers(UINT32 Block, int *pStatus)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = NandBbtGeometry();

    if (KesiNonOS_NandRead(Block, 0, kMarkerPages, NULL, CheckBuf, KESI_NAND_AREA_SPARE) < 0) {
        return -1;
    }
    if (NandBbtMarkerOffset(pGeo->SpareSize, 0) < 0) {
        return -2;
    }
    *pStatus = KESI_NAND_BLOCK_GOOD;
    for (UINT32 p = 0; p < kMarkerPages; p++) {
        if (CheckBuf[NandBbtMarkerOffset(pGeo->SpareSize, p)] != 0xFFU) {
            *pStatus = (p < 2U) ? KESI_NAND_BLOCK_FACTORY_BAD : KESI_NAND_BLOCK_LATE_BAD;
            break;
        }
    }
    return 0;
}

extern "C" int NandBbtCheckBlock(UINT32 Block)
{
    int Status = KESI_NAND_BLOCK_GOOD;

    switch (NandBbtReadMarkers(Block, &Status)) {
    case -1:
        KesiNonOS_UartPrintf("KesiNand_Read failed, treat this block as bad block!");
        return KESI_NAND_BLOCK_FACTORY_BAD;
    case -2:
        KesiNonOS_UartPrintf("Unknown spare size, treat this block as bad block");
        return KESI_NAND_BLOCK_FACTORY_BAD;
    default:
        return Status;
    }
}

extern "C" bool NandBbtCheckPattern(const UINT8 *pStr, const KESI_NAND_BBT_DESC_s *pMainDesc)
{
    if (pMainDesc->PatternLen == 0U) {
        return true;
    }
    return memcmp(pStr + pMainDesc->PatternOffset, pMainDesc->pPattern, pMainDesc->PatternLen) == 0;
}

extern "C" int NandBbtSearch(KESI_NAND_BBT_DESC_s *pMainDesc)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = NandBbtGeometry();
    UINT32 Start = 0;

    // The window starts at the highest good block; block 0 itself is never examined.
    for (UINT32 b = pGeo->TotalBlocks; b > 1U; b--) {
        if (KesiNonOS_NandBbtIsBadBlock(b - 1U) == KESI_NAND_BLOCK_GOOD) {
            Start = b - 1U;
            break;
        }
    }
    pMainDesc->Block = KESI_NAND_BBT_NO_BLOCK;
    if (pMainDesc->MaxSearchBlks == 0U) {
        return -1;
    }
    // The window ends at block 0; its blocks are read whatever their status.
    for (UINT32 k = 0; k < pMainDesc->MaxSearchBlks && k <= Start; k++) {
        UINT32 Block = Start - k;
        if (KesiNonOS_NandRead(Block, 0, 1, NULL, SpareBuf, KESI_NAND_AREA_SPARE) < 0) {
            KesiNonOS_UartPrintf("Read spare failed <block %d, page 0>, try next block.", (int)Block);
            continue;
        }
        if (NandBbtCheckPattern(SpareBuf, pMainDesc)) {
            pMainDesc->Block = Block;
            return 0;
        }
    }
    return -1;
}

extern "C" int NandBbtWrite(KESI_NAND_BBT_DESC_s *pMainDesc, KESI_NAND_BBT_DESC_s *pMirrDesc)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = NandBbtGeometry();
    UINT32 Block = pMainDesc->Block;
    int Ret;

    // A copy stays in its block once placed; an unset one takes the highest block of the top
    // MaxSearchBlks that is not factory bad and does not hold the other copy.
    if (Block == KESI_NAND_BBT_NO_BLOCK) {
        for (UINT32 i = 0; i < pMainDesc->MaxSearchBlks && i < pGeo->TotalBlocks; i++) {
            UINT32 Cand = pGeo->TotalBlocks - 1U - i;
            if (KesiNonOS_NandBbtIsBadBlock(Cand) == KESI_NAND_BLOCK_FACTORY_BAD) {
                continue;
            }
            if (pMirrDesc != NULL && Cand == pMirrDesc->Block) {
                continue;
            }
            Block = Cand;
            break;
        }
        if (Block == KESI_NAND_BBT_NO_BLOCK) {
            KesiNonOS_UartPrintf("No space left to write bad block table.");
            return -1;
        }
    }

    // Stored complemented: an erased page reads as a table of good blocks.
    memset(PageBuf, 0xFF, pGeo->MainSize);
    memset(SpareBuf, 0xFF, pGeo->SpareSize);
    for (UINT32 i = 0; i < pGeo->TotalBlocks; i += kBlocksPerByte) {
        PageBuf[i / kBlocksPerByte] = (UINT8)~g_Bbt[i / kBlocksPerByte];
    }
    memcpy(SpareBuf + pMainDesc->PatternOffset, pMainDesc->pPattern, pMainDesc->PatternLen);

    Ret = KesiNonOS_NandErase(Block);
    if (Ret < 0) {
        KesiNonOS_UartPrintf("Erase failed. <block %d>.", (int)Block);
        return Ret;
    }
    Ret = KesiNonOS_NandProgram(Block, 0, 1, PageBuf, SpareBuf, KESI_NAND_AREA_ALL_ECC);
    if (Ret < 0) {
        KesiNonOS_UartPrintf("Program failed. <block %d, page 0>.", (int)Block);
        return Ret;
    }
    Ret = KesiNonOS_NandRead(Block, 0, 1, CheckBuf, NULL, KESI_NAND_AREA_MAIN_ECC);
    if (Ret < 0) {
        KesiNonOS_UartPrintf("Read failed. <block %d, page 0>.", (int)Block);
        return Ret;
    }
    if (memcmp(PageBuf, CheckBuf, pGeo->MainSize) != 0) {
        KesiNonOS_UartPrintf("Check failed. <block %d, page 0>.", (int)Block);
        return -1;
    }
    Ret = KesiNonOS_NandRead(Block, 0, 1, NULL, CheckBuf, KESI_NAND_AREA_SPARE_ECC);
    if (Ret < 0) {
        KesiNonOS_UartPrintf("Read failed. <block %d, page 0>.", (int)Block);
        return Ret;
    }
    if (!NandBbtCheckPattern(CheckBuf, pMainDesc)) {
        KesiNonOS_UartPrintf("Check spare failed. <block %d, page 0>.", (int)Block);
        return -1;
    }
    pMainDesc->Block = Block;
    return 0;
}

extern "C" int NandBbtRead(KESI_NAND_BBT_DESC_s *pMainDesc, UINT8 *pBBT)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = NandBbtGeometry();
    int Ret = KesiNonOS_NandRead(pMainDesc->Block, 0, 1, PageBuf, NULL, KESI_NAND_AREA_MAIN_ECC);

    if (Ret < 0) {
        KesiNonOS_UartPrintf("Read failed. <block %d, page 0>.", (int)pMainDesc->Block);
        return Ret;
    }
    // Every byte the copy holds, the last partly filled one included.
    UINT32 Bytes = (pGeo->TotalBlocks + kBlocksPerByte - 1U) / kBlocksPerByte;
    for (UINT32 i = 0; i < Bytes; i++) {
        pBBT[i] = (UINT8)~PageBuf[i];
    }
    return 0;
}

extern "C" void NandBbtCreate(void)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = NandBbtGeometry();
    bool AnyBad = false;

    KesiNonOS_UartPrintf("\r\nScanning device to create bad blocks table.");
    memset(g_Bbt, 0, sizeof(g_Bbt));
    for (UINT32 Block = 0; Block < pGeo->TotalBlocks; Block++) {
        UINT32 Code = kCodeGood;
        switch (NandBbtCheckBlock(Block)) {
        case KESI_NAND_BLOCK_FACTORY_BAD:
            KesiNonOS_UartPrintf("\r\nInitial bad block found at %d.", (int)Block);
            Code = kCodeFactory;
            break;
        case KESI_NAND_BLOCK_LATE_BAD:
            KesiNonOS_UartPrintf("\r\nLate developed bad block found at %d.", (int)Block);
            Code = kCodeLate;
            break;
        default:
            break;
        }
        if (Code != kCodeGood) {
            g_Bbt[Block / kBlocksPerByte] |= (UINT8)(Code << NandBbtShift(Block));
            AnyBad = true;
        }
    }
    if (!AnyBad) {
        KesiNonOS_UartPrintf("\r\nNo bad block found.");
    }
}

// Write operations of a load or build: bit 0 the main copy, bit 1 the mirror.
static constexpr UINT32 kWriteMain = 1U;
static constexpr UINT32 kWriteMirr = 2U;

extern "C" int NandBbtCheckCreate(KESI_NAND_BBT_DESC_s *pMainDesc, KESI_NAND_BBT_DESC_s *pMirrDesc)
{
    UINT32 WriteOps;
    int Ret = 0;

    if (pMainDesc->Block != KESI_NAND_BBT_NO_BLOCK) {
        Ret = NandBbtRead(pMainDesc, g_Bbt);
        WriteOps = (pMirrDesc->Block == KESI_NAND_BBT_NO_BLOCK) ? kWriteMirr : 0U;
    } else if (pMirrDesc->Block != KESI_NAND_BBT_NO_BLOCK) {
        Ret = NandBbtRead(pMirrDesc, g_Bbt);
        WriteOps = kWriteMain;
    } else {
        NandBbtCreate();
        WriteOps = kWriteMain | kWriteMirr;
    }
    if (Ret < 0) {
        return Ret;
    }
    if ((WriteOps & kWriteMain) != 0U) {
        Ret = NandBbtWrite(pMainDesc, pMirrDesc);
        if (Ret < 0) {
            return Ret;
        }
    }
    if ((WriteOps & kWriteMirr) != 0U) {
        return NandBbtWrite(pMirrDesc, pMainDesc);
    }
    return Ret;
}

// Both copies, main first. The mirror is written even when the main copy failed: the main
// copy's block was erased on the way, so skipping the mirror would leave on flash at most a
// stale mirror, or none where its block was erased too. The main copy's failure is still the
// result.
static int NandBbtRewrite(void)
{
    int Ret = NandBbtWrite(&g_MainBbtDesc, &g_MirrBbtDesc);
    int MirrRet = NandBbtWrite(&g_MirrBbtDesc, &g_MainBbtDesc);

    return (Ret < 0) ? Ret : MirrRet;
}

extern "C" int KesiNonOS_NandBbtIsBadBlock(UINT32 Block)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = NandBbtGeometry();

    // A block beyond the device is never used.
    if (Block >= pGeo->TotalBlocks) {
        return KESI_NAND_BLOCK_FACTORY_BAD;
    }
    if (BBT_EXIST < 0) {
        return NandBbtCheckBlock(Block);
    }
    switch ((g_Bbt[Block / kBlocksPerByte] >> NandBbtShift(Block)) & kCodeMask) {
    case kCodeGood:
        return KESI_NAND_BLOCK_GOOD;
    case kCodeFactory:
        return KESI_NAND_BLOCK_FACTORY_BAD;
    default:
        return KESI_NAND_BLOCK_LATE_BAD;  // code 1, and code 2 that nothing writes
    }
}

// BadBlock not 0 marks it (late with Type bit 1, else factory; the codes are ORed in, so a
// late mark leaves a factory-bad block factory bad); BadBlock 0 clears GoodBlock.
extern "C" int KesiNonOS_NandBbtUpdate(UINT32 BadBlock, UINT32 GoodBlock, UINT32 Type)
{
    if (BadBlock != 0U) {
        if (BadBlock < kBbtCapacity) {
            UINT32 Code = ((Type & 2U) != 0U) ? kCodeLate : kCodeFactory;
            g_Bbt[BadBlock / kBlocksPerByte] |= (UINT8)(Code << NandBbtShift(BadBlock));
        }
    } else if (GoodBlock < kBbtCapacity) {
        g_Bbt[GoodBlock / kBlocksPerByte] &= (UINT8) ~(kCodeMask << NandBbtShift(GoodBlock));
    }
    return KesiNonOS_NandBbtStore();
}

extern "C" int KesiNonOS_NandBbtStore(void)
{
    if (BBT_EXIST <= 0 || g_BbtRewriting) {
        return 0;
    }
    g_BbtRewriting = true;
    int Ret = NandBbtRewrite();
    g_BbtRewriting = false;
    return Ret;
}

// Whether a reader of the flash can tell that the block is bad: its markers say so, or the
// first table copy a reader finds (main first, recognised by its pattern) holds it bad.
extern "C" int KesiNonOS_NandBbtRecorded(UINT32 Block)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = NandBbtGeometry();
    KESI_NAND_BBT_DESC_s *Copies[] = {&g_MainBbtDesc, &g_MirrBbtDesc};

    // Markers that cannot be read here prove nothing to a reader: the table copy must say it.
    int Status = KESI_NAND_BLOCK_GOOD;
    if (NandBbtReadMarkers(Block, &Status) == 0 && Status != KESI_NAND_BLOCK_GOOD) {
        return 1;
    }
    for (KESI_NAND_BBT_DESC_s *pDesc : Copies) {
        if (pDesc->Block == KESI_NAND_BBT_NO_BLOCK ||
            KesiNonOS_NandRead(pDesc->Block, 0, 1, NULL, SpareBuf, KESI_NAND_AREA_SPARE) < 0 ||
            !NandBbtCheckPattern(SpareBuf, pDesc)) {
            continue;
        }
        if (KesiNonOS_NandRead(pDesc->Block, 0, 1, PageBuf, NULL, KESI_NAND_AREA_MAIN_ECC) < 0 ||
            Block / kBlocksPerByte >= pGeo->MainSize) {
            return 0;
        }
        return (((UINT8)~PageBuf[Block / kBlocksPerByte] >> NandBbtShift(Block)) & kCodeMask) != kCodeGood;
    }
    return 0;
}

extern "C" int KesiNonOS_NandBbtExist(void)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = NandBbtGeometry();

    if (pGeo->TotalBlocks > kBbtCapacity || pGeo->MainSize > kMaxMainSize || pGeo->SpareSize > kMaxSpareSize) {
        NandBbtDeviceTooLargeHalt();
    }
    // The descriptors carry what the searches found.
    (void)NandBbtSearch(&g_MainBbtDesc);
    (void)NandBbtSearch(&g_MirrBbtDesc);

    int Ret = NandBbtCheckCreate(&g_MainBbtDesc, &g_MirrBbtDesc);
    if (Ret < 0) {
        // A copy found but unreadable, or one that could not be written: scan and place both afresh.
        g_MainBbtDesc.Block = KESI_NAND_BBT_NO_BLOCK;
        g_MirrBbtDesc.Block = KESI_NAND_BBT_NO_BLOCK;
        Ret = NandBbtCheckCreate(&g_MainBbtDesc, &g_MirrBbtDesc);
    }
    BBT_EXIST = 1;
    return Ret;
}
