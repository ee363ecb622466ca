// NAND device layer: configuration of the device record from a description row (geometry,
// ECC set-up, interface timing), the host record, the command wrappers, and the firmware
// partition block layout with the reserve-block rule.
#include "KesiRTSL_NAND.h"

#include <string.h>

#include "KesiCSL_NAND.h"
#include "KesiRTSL_FIO.h"
#include "KesiRTSL_PLL.h"

extern "C" {
KESI_NAND_FW_PART_s KesiNAND_FwPartInfo;
KESI_NAND_NFTL_PART_s KesiNAND_NftlPartInfo;
}

// Dummy-write buffers hung on the host record; nothing else reads them.
static UINT8 DummyWriteMainBuffer[2048];
static UINT8 DummyWriteSpareBuffer[128];

static constexpr UINT32 kDefaultNandCtrl = 0x03E00300U;  // interrupt, write protect, confirms, ID and address cycles
static constexpr UINT32 kSectorSize = 512;
static constexpr UINT32 kMainSize = 2048;  // the only main-area size served

// Precondition halts, one per condition; noipa keeps identical ones apart so the board
// reports each by name.
static __attribute__((noipa)) void NandNotPresentHalt(void)
{
    for (;;) {
    }
}

static __attribute__((noipa)) void NandMainSizeHalt(void)
{
    for (;;) {
    }
}

static __attribute__((noipa)) void NandEcc8SpareHalt(void)
{
    for (;;) {
    }
}

static __attribute__((noipa)) void NandNoRowHalt(void)
{
    for (;;) {
    }
}

static __attribute__((noipa)) void NandNullDevHalt(void)
{
    for (;;) {
    }
}

static __attribute__((noipa)) void NandZoneSizeHalt(void)
{
    for (;;) {
    }
}

// ---- records --------------------------------------------------------------------------------

extern "C" KESI_NAND_HOST_s *KesiRTSL_NandGetHost(void)
{
    return &g_KesiRTSL_FioCtrl.NandHost;
}

extern "C" KESI_NAND_DEV_s *KesiRTSL_NandGetDev(void)
{
    return &g_KesiRTSL_FioCtrl.NandHost.Device;
}

// ---- configuration --------------------------------------------------------------------------

// Nanoseconds to NAND clock cycles, rounded up; the fields hold the count modulo 256.
static UINT32 NandCycles(UINT32 Ns, UINT32 NandClkMHz)
{
    return (Ns * NandClkMHz + 999U) / 1000U;
}

static void NandConfigTiming(KESI_NAND_DEV_s *pDev, KESI_NAND_DEV_INFO_s *pNandDB)
{
    KESI_NAND_TIMING_CTRL_s T;

    if (pNandDB == NULL) {
        NandNoRowHalt();
    }
    // The NAND clock is half the core PLL output, in whole MHz.
    UINT32 F = (KesiClkDomainCtrl.PllOutClkFreq[KESI_PLL_CORE] / 2U) / 1000000U;

    T.Timing0.Bits.TCls = NandCycles(pNandDB->tCLS, F);
    T.Timing0.Bits.TAls = NandCycles(pNandDB->tALS, F);
    T.Timing0.Bits.TCS = NandCycles(pNandDB->tCS, F);
    T.Timing0.Bits.TDS = NandCycles(pNandDB->tDS, F);

    T.Timing1.Bits.TClh = NandCycles(pNandDB->tCLH, F);
    T.Timing1.Bits.TAlh = NandCycles(pNandDB->tALH, F);
    T.Timing1.Bits.TCH = NandCycles(pNandDB->tCH, F);
    T.Timing1.Bits.TDH = NandCycles(pNandDB->tDH, F);

    T.Timing2.Bits.TWP = NandCycles(pNandDB->tWP, F);
    T.Timing2.Bits.TWH = NandCycles(pNandDB->tWH, F);
    T.Timing2.Bits.TWB = NandCycles(pNandDB->tWB, F);
    T.Timing2.Bits.TRR = NandCycles(pNandDB->tRR, F);

    T.Timing3.Bits.TRP = NandCycles(pNandDB->tRP, F);
    T.Timing3.Bits.TReh = NandCycles(pNandDB->tREH, F);
    T.Timing3.Bits.TRB = NandCycles(pNandDB->tRB, F);
    T.Timing3.Bits.TCeh = NandCycles(pNandDB->tCEH, F);

    T.Timing4.Bits.TRDelay = NandCycles(pNandDB->tRP, F) + NandCycles(pNandDB->tREH, F);
    T.Timing4.Bits.TClr = NandCycles(pNandDB->tCLR, F);
    T.Timing4.Bits.TWhr = NandCycles(pNandDB->tWHR, F);
    T.Timing4.Bits.TIR = NandCycles(pNandDB->tIR, F);

    T.Timing5.Bits.Reserved = 0;
    T.Timing5.Bits.TWW = NandCycles(pNandDB->tWW, F);
    T.Timing5.Bits.TRhz = (pNandDB->tRHZ * F) / 1000U;  // rounded down
    T.Timing5.Bits.TAR = NandCycles(pNandDB->tAR, F);

    pDev->Timing.Tim0 = T.Timing0.Data;
    pDev->Timing.Tim1 = T.Timing1.Data;
    pDev->Timing.Tim2 = T.Timing2.Data;
    pDev->Timing.Tim3 = T.Timing3.Data;
    pDev->Timing.Tim4 = T.Timing4.Data;
    pDev->Timing.Tim5 = T.Timing5.Data;
    KesiRTSL_NandSetTiming(pDev);
}

extern "C" void KesiRTSL_NandDBDevConfig(KESI_NAND_DEV_s *pDev, KESI_NAND_DEV_INFO_s *pNandDB)
{
    KESI_NAND_DEV_LOGIC_INFO_s *pGeo = &pDev->DevLogicInfo;
    KESI_NAND_CTRL_REG_u Ctrl;

    if (pDev->Present == 0U) {
        NandNotPresentHalt();
    }
    pDev->pNandInfo = pNandDB;
    strncpy(pDev->Name, pNandDB->pDevName, sizeof(pDev->Name));

    Ctrl.Data = kDefaultNandCtrl;
    Ctrl.Bits.FlashChipSize = pNandDB->ChipSize & 7U;
    pDev->Ctrl = Ctrl.Data;

    UINT32 MainSize = (UINT32)pNandDB->PageSize - (UINT32)pNandDB->SpareSize;
    pGeo->SectorsPerPage = (UINT16)(MainSize / kSectorSize);
    pGeo->SectorSize = kSectorSize;
    pGeo->SectorsPerBlock = (UINT16)(pGeo->SectorsPerPage * pNandDB->PagesPerBlock);
    pGeo->Cap = 0xFFFC;

    // ECC rule: anything from 1 to 5 bits runs as 6-bit BCH.
    if (pNandDB->EccBits >= 1U && pNandDB->EccBits <= 5U) {
        pNandDB->EccBits = 6;
    }
    if (MainSize != kMainSize) {
        NandMainSizeHalt();
    }

    UINT32 EccBits = pDev->pNandInfo->EccBits;
    if (EccBits == 8U) {
        if (pNandDB->SpareSize != 128U) {
            NandEcc8SpareHalt();
        }
        KesiCSL_NandEnableBch(8, 128);
    } else if (EccBits > 1U) {
        KesiCSL_NandEnableBch(EccBits, pNandDB->SpareSize);
    }

    pGeo->Intlve = 1;
    pGeo->MainSize = (UINT16)MainSize;
    pGeo->SpareSize = pNandDB->SpareSize;
    pGeo->PageSize = pNandDB->PageSize;
    pGeo->SectorSize = kSectorSize;
    pGeo->PagesPerBlock = pNandDB->PagesPerBlock;
    pGeo->BlocksPerPlane = pNandDB->BlocksPerPlane;
    pGeo->TotalBlocks = (UINT16)(pNandDB->TotalPlanes * pNandDB->BlocksPerPlane);
    pGeo->TotalPlanes = (UINT16)(pGeo->TotalBlocks / pNandDB->BlocksPerPlane);
    pGeo->TotalZones = (UINT16)(pGeo->TotalBlocks / pNandDB->BlocksPerZone);
    pGeo->PlaneMap = 1;

    NandConfigTiming(pDev, pNandDB);
}

extern "C" int KesiRTSL_NandSetDevInfo(KESI_NAND_DEV_s *pDev, KESI_NAND_DEV_INFO_s *pNandDevInfo)
{
    pDev->Present = 1;
    KesiRTSL_NandDBDevConfig(pDev, pNandDevInfo);
    return 0;
}

extern "C" int KesiRTSL_NandInit(KESI_NAND_HOST_s *pHost, KESI_NAND_DEV_s *pDev)
{
    pDev->Format[0] = -1;
    pDev->Format[1] = -1;

    pHost->pDWriteMain = DummyWriteMainBuffer;
    pHost->pDWriteSpare = DummyWriteSpareBuffer;
    memset(DummyWriteMainBuffer, 0xFF, sizeof(DummyWriteMainBuffer));
    memset(pHost->pDWriteSpare, 0xFF, sizeof(DummyWriteSpareBuffer));

    if (pDev->pNandInfo->EccBits > 1U) {
        // Page 16 of the second-highest block: page number in 32 bits, byte address in 64.
        UINT32 DummyWrBlk = (UINT32)pDev->DevLogicInfo.TotalBlocks - 2U;
        UINT32 Page = DummyWrBlk * pDev->DevLogicInfo.PagesPerBlock + 16U;
        pDev->DsmDWAddr64 = (UINT64)Page * pDev->DevLogicInfo.MainSize;
    }
    return 0;
}

// ---- command wrappers -----------------------------------------------------------------------

extern "C" void KesiRTSL_NandWaitInt(void)
{
    KesiCSL_NandWaitInt();
}

extern "C" void KesiRTSL_NandReset(void)
{
    KesiCSL_NandReset();
}

// Before configuration the record has no row: the four-byte form.
extern "C" void KesiRTSL_NandReadIDCmd(KESI_NAND_DEV_s *pDev)
{
    if (pDev->pNandInfo != NULL && pDev->pNandInfo->IdCycles == 5U) {
        KesiCSL_NandReadID5Cmd();
    } else {
        KesiCSL_NandReadID4Cmd();
    }
}

extern "C" void KesiRTSL_NandReadIDResult(KESI_NAND_DEV_s *pDev)
{
    pDev->ID = KesiCSL_NandReadID4Result();
}

extern "C" UINT32 KesiRTSL_NandReadStatusResult(void)
{
    return KesiCSL_NandReadStatusResult();
}

extern "C" void KesiRTSL_NandErase(KESI_NAND_DEV_s *pDev, UINT32 AddrHi, UINT32 Addr)
{
    if (pDev == NULL) {
        NandNullDevHalt();
    }
    KesiCSL_NandErase(pDev->Ctrl, AddrHi, Addr);
}

extern "C" void KesiRTSL_NandSetTiming(KESI_NAND_DEV_s *pDev)
{
    if (pDev == NULL) {
        NandNullDevHalt();
    }
    KesiCSL_NandSetTiming(pDev->Timing.Tim0, pDev->Timing.Tim1, pDev->Timing.Tim2, pDev->Timing.Tim3, pDev->Timing.Tim4,
                          pDev->Timing.Tim5);
}

// ---- firmware partition layout --------------------------------------------------------------

// Partitions follow one another from block 0 in id order, each size up to whole blocks, with
// no allowance for bad blocks. The media partitions get provisional values here.
extern "C" void KesiRTSL_NandCalFWPartInfo(KESI_NAND_DEV_s *pDev)
{
    const KESI_NAND_DEV_INFO_s *pInfo = pDev->pNandInfo;
    int BlockSize = ((int)pInfo->PageSize - (int)pInfo->SpareSize) * (int)pInfo->PagesPerBlock;
    int StartBlk = 0;
    int NumBlks = 0;

    for (int i = 0; i < (int)KESI_NUM_FW_PARTITION; i++) {
        StartBlk += NumBlks;
        NumBlks = KesiFW_PartitionSize[i] / BlockSize;
        if ((KesiFW_PartitionSize[i] % BlockSize) != 0) {
            NumBlks++;
        }
        UINT32 Start = (NumBlks != 0) ? (UINT32)StartBlk : 0U;
        if (i < (int)KESI_NUM_NAND_FW_PART) {
            KesiNAND_FwPartInfo.NumBlks[i] = (UINT32)NumBlks;
            KesiNAND_FwPartInfo.StartBlk[i] = Start;
        } else {
            KesiNAND_NftlPartInfo.NumBlks[i - KESI_NUM_NAND_FW_PART] = (UINT32)NumBlks;
            KesiNAND_NftlPartInfo.StartBlk[i - KESI_NUM_NAND_FW_PART] = Start;
        }
    }
}

// Zones of at most ZoneT blocks; RsvPerZone reserve blocks per ZoneT blocks of a zone, rounded
// up, at least MinRsv. A non-positive zone size with blocks to split would never end the zone
// count: it halts.
extern "C" void KesiRTSL_NandGetRsvBlks(int NumBlk, int ZoneT, int RsvPerZone, int MinRsv, int *pZones,
                                        int *pRsvPerZone)
{
    int Zones = 0;
    int Rsv;

    if (NumBlk > 0) {
        if (ZoneT <= 0) {
            NandZoneSizeHalt();
        }
        for (int Sum = 0; Sum < NumBlk; Sum += ZoneT) {
            Zones++;
        }
    }
    if (Zones == 0) {
        Rsv = (MinRsv > 0) ? MinRsv : 0;
    } else {
        int BlksPerZone = NumBlk / Zones;
        int Scaled = BlksPerZone * RsvPerZone;
        Rsv = Scaled / ZoneT;
        if ((Scaled % ZoneT) != 0) {
            Rsv++;
        }
        if (Rsv < MinRsv) {
            Rsv = MinRsv;
        }
    }
    *pZones = Zones;
    *pRsvPerZone = Rsv;
}
