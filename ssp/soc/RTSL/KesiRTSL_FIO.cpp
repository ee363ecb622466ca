// Flash I/O service layer: page transfers in descriptor mode (main and spare area under two
// flash DMA descriptors), the DMA bounce buffer and its copies, the FIO status latches and
// parsers, and the flash I/O start-up.
#include "KesiRTSL_FIO.h"

#include <string.h>

#include "KesiCSL_FDMA.h"
#include "KesiCSL_FIO.h"
#include "KesiCSL_NAND.h"
#include "KesiCSL_RCT.h"
#include "KesiMemcpy.h"
#include "KesiRTSL_Cache.h"
#include "KesiRTSL_MMU.h"

// 512 KiB bounce buffer for DMA transfers whose caller buffer is misaligned: main bytes from
// offset 0 (at most 128 KiB), spare bytes from offset 0x20000. Start-up does not zero it.
__attribute__((section(".bss.noinit"), aligned(8192))) UINT8 g_FioBuf[KESI_FIO_BUF_SIZE];

extern "C" {
KESI_RTSL_FIO_CTRL_s g_KesiRTSL_FioCtrl;
}

// Each descriptor starts a 32-byte cache line, so its 24-byte clean covers exactly one line.
static KESI_DMA_DESC_s g_MainDmaReq __attribute__((aligned(32)));
static KESI_DMA_DESC_s g_SpareDmaReq __attribute__((aligned(32)));
// The engine reports each descriptor's status here; the program never reads them.
static UINT32 g_MainDmaRpt;
static UINT32 g_SpareDmaRpt;

static constexpr UINT32 kMaxArea = 4;
static constexpr UINT32 kFioResetDelayCount = 0x1FFFF;  // soft-reset hold and settle, in counter steps

// Precondition halts, one per condition; noipa keeps identical ones apart so the board
// reports each by name.
static __attribute__((noipa)) void FioNullHostHalt(void)
{
    for (;;) {
    }
}

static __attribute__((noipa)) void FioBadAreaHalt(void)
{
    for (;;) {
    }
}

static __attribute__((noipa)) void FioNoLengthHalt(void)
{
    for (;;) {
    }
}

static inline UINT32 FioAddr(const void *p)
{
    return (UINT32)(uintptr_t)p;
}

static inline UINT32 FioBusAddr(const void *p)
{
    return KesiRTSL_MmuVirtToPhys(const_cast<void *>(p));
}

extern "C" UINT8 *KesiRTSL_FioGetBuf(void)
{
    return g_FioBuf;
}

// ---- page transfers -------------------------------------------------------------------------

// Records the arguments of a transfer; Area only when it is valid (a bad one halts).
static KESI_FLASH_TX_s *FioRecordTx(UINT32 Cmd, KESI_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain,
                                    UINT8 *pSpare, UINT32 MainLen, UINT32 SpareLen, UINT32 Area)
{
    KESI_FLASH_TX_s *pTx = &g_KesiRTSL_FioCtrl.FlashTx;

    pTx->FlashType = 0;
    pTx->Arg.pNandHost = pHost;
    pTx->Arg.pNandDev = &pHost->Device;
    pTx->Arg.AddrHi = AddrHi;
    pTx->Arg.Addr = Addr;
    pTx->Arg.pMain = pMain;
    pTx->Arg.pSpare = pSpare;
    pTx->Arg.MainLen = MainLen;
    pTx->Arg.SpareLen = SpareLen;
    pTx->Cmd = Cmd;
    if (Area > kMaxArea) {
        FioBadAreaHalt();
    }
    pTx->Arg.Area = Area;
    return pTx;
}

// Areas 0 and 1 run without BCH, 2 to 4 with it.
static void FioSetBch(const KESI_NAND_DEV_INFO_s *pInfo, UINT32 Area)
{
    if (Area <= 1U) {
        KesiCSL_NandDisableBch();
    } else {
        KesiCSL_NandEnableBch(pInfo->EccBits, pInfo->SpareSize);
    }
}

extern "C" void KesiRTSL_NandRead(KESI_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain, UINT8 *pSpare,
                                  UINT32 MainLen, UINT32 SpareLen, UINT32 Area)
{
    if (pHost == NULL) {
        FioNullHostHalt();
    }
    UINT32 NandCtrl = pHost->Device.Ctrl;
    KESI_FLASH_TX_s *pTx =
        FioRecordTx(KESI_FLASH_CMD_READ, pHost, AddrHi, Addr, pMain, pSpare, MainLen, SpareLen, Area);
    const KESI_NAND_DEV_INFO_s *pInfo = pHost->Device.pNandInfo;

    if (pInfo->EccBits == 1U) {
        KesiCSL_NandReadNormal(NandCtrl, AddrHi, Addr, Area);
        KesiRTSL_FioDmaSetupDev2Mem(pTx);
        return;
    }
    FioSetBch(pInfo, Area);
    KesiCSL_NandReadDsm(NandCtrl, AddrHi, Addr);
    KesiRTSL_FioDmaSetupDev2MemDsm(pTx);
}

extern "C" void KesiRTSL_NandProgram(KESI_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain, UINT8 *pSpare,
                                     UINT32 MainLen, UINT32 SpareLen, UINT32 Area)
{
    if (pHost == NULL) {
        FioNullHostHalt();
    }
    UINT32 NandCtrl = pHost->Device.Ctrl;
    KESI_FLASH_TX_s *pTx =
        FioRecordTx(KESI_FLASH_CMD_PROGRAM, pHost, AddrHi, Addr, pMain, pSpare, MainLen, SpareLen, Area);
    const KESI_NAND_DEV_INFO_s *pInfo = pHost->Device.pNandInfo;

    if (pInfo->EccBits == 1U) {
        KesiCSL_NandProgramNormal(NandCtrl, AddrHi, Addr, Area);
        KesiRTSL_FioDmaSetupMem2Dev(pTx);
        return;
    }
    FioSetBch(pInfo, Area);
    KesiCSL_NandProgramDsm(NandCtrl, AddrHi, Addr);
    KesiRTSL_FioDmaSetupMem2DevDsm(pTx);
}

// The main and spare buffers and lengths of a descriptor transfer. A missing area is derived
// for the same whole number of pages, in the bounce buffer.
typedef struct {
    UINT8 *pMain;
    UINT8 *pSpare;
    UINT32 MainLen;
    UINT32 SpareLen;
    bool MainDerived;
    bool SpareDerived;
} FIO_DSM_AREAS_s;

// Inlined into its two callers, so that the record stays in registers.
static inline __attribute__((always_inline)) FIO_DSM_AREAS_s FioDsmAreas(const KESI_FLASH_TX_s *pFlashTx)
{
    const KESI_NAND_DEV_LOGIC_INFO_s *pGeo = &pFlashTx->Arg.pNandDev->DevLogicInfo;
    FIO_DSM_AREAS_s A;

    A.pMain = pFlashTx->Arg.pMain;
    A.pSpare = pFlashTx->Arg.pSpare;
    A.MainLen = pFlashTx->Arg.MainLen;
    A.SpareLen = pFlashTx->Arg.SpareLen;
    A.MainDerived = false;
    A.SpareDerived = false;

    if (A.MainLen == 0U && A.SpareLen == 0U) {
        FioNoLengthHalt();
    }
    if (A.MainLen == 0U) {
        UINT32 Pages = A.SpareLen / pGeo->SpareSize;
        A.MainLen = Pages * pGeo->MainSize;
        A.pMain = g_FioBuf;
        A.MainDerived = true;
    } else if (A.SpareLen == 0U) {
        UINT32 Pages = A.MainLen / pGeo->MainSize;
        A.SpareLen = Pages * pGeo->SpareSize;
        A.pSpare = g_FioBuf + KESI_FIO_BUF_SPARE_OFFSET;
        A.SpareDerived = true;
    }
    return A;
}

static void FioFillDesc(KESI_DMA_DESC_s *pDesc, UINT32 SrcAddr, UINT32 DestAddr, const UINT32 *pRpt, UINT32 DataSize,
                        UINT32 Ctrl)
{
    pDesc->pSrcAddr = SrcAddr;
    pDesc->pDestAddr = DestAddr;
    pDesc->pNextDesc = 0;
    pDesc->pStatus = FioBusAddr(pRpt);
    pDesc->DataSize = DataSize;
    pDesc->Ctrl.Data = Ctrl;
}

// Main-descriptor control: 512-byte bus blocks, the FIFO side at one address, one descriptor.
static UINT32 FioMainDescCtrl(bool ReadMem)
{
    KESI_DMA_DESC_CTRL_s Ctrl;

    Ctrl.Data = 0;
    Ctrl.Bits.StopOnError = 1;
    Ctrl.Bits.IrqOnError = 1;
    Ctrl.Bits.IrqOnDone = 1;
    Ctrl.Bits.BusBlockSize = KESI_DMA_BUS_BLOCK_512BYTE;
    Ctrl.Bits.BusDataSize = ReadMem ? KESI_DMA_BUS_DATA_8BYTE : KESI_DMA_BUS_DATA_4BYTE;
    Ctrl.Bits.NoBusAddrInc = 1;
    Ctrl.Bits.ReadMem = ReadMem ? 1U : 0U;
    Ctrl.Bits.WriteMem = ReadMem ? 0U : 1U;
    Ctrl.Bits.EndOfChain = 1;
    return Ctrl.Data;
}

// The engine reads the descriptors from memory: clean them, then hand them over.
static void FioArmDescriptors(void)
{
    KesiRTSL_CacheCleanDataCacheRange(FioAddr(&g_MainDmaReq), sizeof(KESI_DMA_DESC_s));
    KesiRTSL_CacheCleanDataCacheRange(FioAddr(&g_SpareDmaReq), sizeof(KESI_DMA_DESC_s));
    KesiCSL_FDmaDescReqDsm((KESI_DMA_DESC_s *)(uintptr_t)FioBusAddr(&g_MainDmaReq),
                           (KESI_DMA_DESC_s *)(uintptr_t)FioBusAddr(&g_SpareDmaReq));
}

extern "C" void KesiRTSL_FioDmaSetupDev2MemDsm(KESI_FLASH_TX_s *pFlashTx)
{
    FIO_DSM_AREAS_s A = FioDsmAreas(pFlashTx);
    UINT32 Fifo = FioBusAddr((void *)(uintptr_t)KesiCSL_FDmaGetFiFoBase());

    // The engine writes behind the cache: flush the destinations first.
    KesiRTSL_CacheFlushDataCacheRange(FioAddr(A.pMain), A.MainLen);
    KesiRTSL_CacheFlushDataCacheRange(FioAddr(A.pSpare), A.SpareLen);

    FioFillDesc(&g_MainDmaReq, Fifo, FioBusAddr(A.pMain), &g_MainDmaRpt, A.MainLen, FioMainDescCtrl(false));
    FioFillDesc(&g_SpareDmaReq, Fifo, FioBusAddr(A.pSpare), &g_SpareDmaRpt, A.SpareLen, 0);
    FioArmDescriptors();

    KesiCSL_FioDmaDsmSetup(0, pFlashTx->Arg.Addr, A.MainLen, A.SpareLen);
}

extern "C" void KesiRTSL_FioDmaSetupMem2DevDsm(KESI_FLASH_TX_s *pFlashTx)
{
    FIO_DSM_AREAS_s A = FioDsmAreas(pFlashTx);
    UINT32 Fifo = FioBusAddr((void *)(uintptr_t)KesiCSL_FDmaGetFiFoBase());

    // A derived area is programmed as 0xFF bytes, which leave the flash as it was.
    if (A.MainDerived) {
        memset(A.pMain, 0xFF, A.MainLen);
    }
    if (A.SpareDerived) {
        memset(A.pSpare, 0xFF, A.SpareLen);
    }
    // The engine reads the sources from memory.
    KesiRTSL_CacheCleanDataCacheRange(FioAddr(A.pMain), A.MainLen);
    KesiRTSL_CacheCleanDataCacheRange(FioAddr(A.pSpare), A.SpareLen);

    FioFillDesc(&g_MainDmaReq, FioBusAddr(A.pMain), Fifo, &g_MainDmaRpt, A.MainLen, FioMainDescCtrl(true));
    FioFillDesc(&g_SpareDmaReq, FioBusAddr(A.pSpare), Fifo, &g_SpareDmaRpt, A.SpareLen, 0);
    FioArmDescriptors();

    KesiCSL_FioDmaDsmSetup(1, pFlashTx->Arg.Addr, A.MainLen, A.SpareLen);
}

// Normal mode moves one area: the main buffer, or the spare buffer when no main bytes are asked.
static UINT8 *FioNormalArea(const KESI_FLASH_TX_s *pFlashTx, UINT32 *pLen)
{
    if (pFlashTx->Arg.MainLen != 0U) {
        *pLen = pFlashTx->Arg.MainLen;
        return pFlashTx->Arg.pMain;
    }
    if (pFlashTx->Arg.SpareLen == 0U) {
        FioNoLengthHalt();
    }
    *pLen = pFlashTx->Arg.SpareLen;
    return pFlashTx->Arg.pSpare;
}

extern "C" void KesiRTSL_FioDmaSetupDev2Mem(KESI_FLASH_TX_s *pFlashTx)
{
    UINT32 Len;
    UINT8 *pBuf = FioNormalArea(pFlashTx, &Len);

    KesiRTSL_CacheFlushDataCacheRange(FioAddr(pBuf), Len);
    KesiCSL_FioDmaSetup(0, pFlashTx->Arg.Addr, Len);
}

extern "C" void KesiRTSL_FioDmaSetupMem2Dev(KESI_FLASH_TX_s *pFlashTx)
{
    UINT32 Len;
    UINT8 *pBuf = FioNormalArea(pFlashTx, &Len);

    KesiRTSL_CacheCleanDataCacheRange(FioAddr(pBuf), Len);
    KesiCSL_FioDmaSetup(1, pFlashTx->Arg.Addr, Len);
}

// ---- aligned copies -------------------------------------------------------------------------

// The block copiers need a non-zero multiple of 32 bytes; other lengths go through memcpy,
// and a length of 0 copies nothing. The caller's side picks word, halfword or byte accesses.
extern "C" void KesiRTSL_FioMemcpyToAlign(UINT8 *pDst, UINT8 *pSrc, UINT32 Len)
{
    UINT32 Src = FioAddr(pSrc);

    if (Len == 0U) {
        return;
    }
    if ((Len % 32U) != 0U) {
        memcpy(pDst, pSrc, Len);
    } else if ((Src & 7U) == 4U) {
        KesiMemcpy_32to32(FioAddr(pDst), Src, Len);
    } else if ((Src & 3U) == 2U) {
        KesiMemcpy_16to32(FioAddr(pDst), Src, Len);
    } else {
        KesiMemcpy_8to32(FioAddr(pDst), Src, Len);
    }
}

extern "C" void KesiRTSL_FioMemcpyFromAlign(UINT8 *pDst, UINT8 *pSrc, UINT32 Len)
{
    UINT32 Dst = FioAddr(pDst);

    if (Len == 0U) {
        return;
    }
    if ((Len % 32U) != 0U) {
        memcpy(pDst, pSrc, Len);
    } else if ((Dst & 7U) == 4U) {
        KesiMemcpy_32to32(Dst, FioAddr(pSrc), Len);
    } else if ((Dst & 3U) == 2U) {
        KesiMemcpy_32to16(FioAddr(pSrc), Dst, Len);
    } else {
        KesiMemcpy_32to8(FioAddr(pSrc), Dst, Len);
    }
}

// ---- status latches and parsers -------------------------------------------------------------

extern "C" void KesiRTSL_FioWaitCmdInt(void)
{
    g_KesiRTSL_FioCtrl.FlashTx.EccRpt = pKesiFIO_Reg->EccRpt.Data;
    pKesiFIO_Reg->EccRpt.Data = 0;
}

extern "C" void KesiRTSL_FioWaitDmaInt(void)
{
    g_KesiRTSL_FioCtrl.FlashTx.FioDmaStatus = pKesiFIO_Reg->DmaStatus.Data;
    pKesiFIO_Reg->DmaStatus.Data = 0;
}

// Every DMA status code passes through unchanged.
static int FioDmaStatusErParse(int Status)
{
    return Status;
}

extern "C" int KesiRTSL_FioDmaParseStatus(void)
{
    KESI_FIO_DMA_STATUS_REG_u Status;

    Status.Data = g_KesiRTSL_FioCtrl.FlashTx.FioDmaStatus;
    return FioDmaStatusErParse(KesiCSL_FioDmaParseStatus(&Status));
}

// A corrected error counts as success.
static int FioEccRptErParse(int Rpt)
{
    return (Rpt == -1) ? 0 : Rpt;
}

// Spare bytes of a sector in the large-page layout, and its byte that reads 0xFF on a page
// that was never programmed.
static constexpr UINT32 kSpareBytesPerSector = 16;
static constexpr UINT32 kErasedCheckByte = 6;

// An uncorrectable report on a page that looks erased is forgiven: one sector whose check
// byte reads 0xFF suffices.
static int FioBchSpareCmp(const KESI_NAND_DEV_s *pDev, const UINT8 *pSpare, UINT32 Pages)
{
    UINT32 Secs = Pages * pDev->DevLogicInfo.SectorsPerPage;

    if (Secs == 0U) {
        return 0;  // nothing transferred, nothing to hold against it
    }
    for (UINT32 i = 0; i < Secs; i++) {
        if (pSpare[kSpareBytesPerSector * i + kErasedCheckByte] == 0xFFU) {
            return 0;
        }
    }
    return -2;
}

extern "C" int KesiRTSL_FioParseEccRpt(KESI_NAND_DEV_s *pDev, UINT8 *pSpare, UINT32 Pages)
{
    KESI_FIO_ECC_REPORT_REG_u Rpt;
    int Status;

    Rpt.Data = g_KesiRTSL_FioCtrl.FlashTx.EccRpt;
    Status = FioEccRptErParse(KesiCSL_FioParseEccRpt(&Rpt));
    if (Status == -2) {
        Status = FioBchSpareCmp(pDev, pSpare, Pages);
    }
    return Status;
}

// ---- start-up -------------------------------------------------------------------------------

static void FioResetDelay(void)
{
    volatile UINT32 Count = kFioResetDelayCount;

    while (Count-- != 0U) {
    }
}

// Pulses the soft reset of the flash blocks: FlashReset, CfReset and FioReset1.
extern "C" void KesiRTSL_FioResetAll(void)
{
    KESI_PLL_SOFT_RESET1_REG_u Reset;

    Reset.Data = 0;
    Reset.Bits.FlashReset = 1;
    Reset.Bits.CfReset = 1;
    Reset.Bits.FioReset1 = 1;
    pKesiRCT_Reg->SoftReset1.Data = Reset.Data;
    FioResetDelay();
    pKesiRCT_Reg->SoftReset1.Data = 0;
    FioResetDelay();
}

extern "C" void KesiRTSL_FioExitRandomMode(void)
{
    KESI_FIO_CTRL_REG_u FioCtrl;

    FioCtrl.Data = pKesiFIO_Reg->FioCtrl.Data;
    FioCtrl.Bits.RandomReadMode = 0;
    pKesiFIO_Reg->FioCtrl.Data = FioCtrl.Data;
}
