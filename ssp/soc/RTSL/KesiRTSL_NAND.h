// NAND device layer of the flash drivers: the device description row, the device and host
// records, device configuration and interface timing, the command wrappers over the
// controller, and the firmware partition block layout.
#ifndef KESI_RTSL_NAND_H
#define KESI_RTSL_NAND_H

#include "KesiFW_Partition.h"
#include "KesiTypes.h"

// Chip-size code of a device row, copied into the controller's FlashChipSize field.
typedef enum : UINT8 {
    KESI_NAND_SIZE_64M_BITS = 0,
    KESI_NAND_SIZE_128M_BITS,
    KESI_NAND_SIZE_256M_BITS,
    KESI_NAND_SIZE_512M_BITS,
    KESI_NAND_SIZE_1G_BITS,
    KESI_NAND_SIZE_2G_BITS,
    KESI_NAND_SIZE_4G_BITS,
    KESI_NAND_SIZE_8G_BITS,
} KESI_NAND_SIZE_e;

// One NAND part. Timings in ns. EccBits: 6 selects 6-bit BCH, 8 (with a 128-byte spare) 8-bit
// BCH; 1 to 5 are raised to 6 in the row itself at configuration, 0 switches no BCH on.
typedef struct {
    const char *pDevName;
    KESI_NAND_SIZE_e ChipSize;
    UINT16 PageSize;  // main and spare area together
    UINT16 SpareSize;
    UINT16 PagesPerBlock;
    UINT16 BlocksPerPlane;
    UINT16 BlocksPerZone;
    UINT8 TotalZones;
    UINT8 TotalPlanes;
    UINT8 ColumnCycles;
    UINT8 PageCycles;
    UINT8 IdCycles;  // 5 selects the five-byte read ID
    UINT8 EccBits;
    UINT32 PlaneAddrMask;
    UINT8 tCLS, tALS, tCS, tDS, tCLH, tALH, tCH, tDH, tWP, tWH, tWB, tRR, tRP, tREH, tRB, tCEH, tREA, tCLR, tWHR, tIR,
        tWW, tRHZ, tAR;
} KESI_NAND_DEV_INFO_s;

static_assert(offsetof(KESI_NAND_DEV_INFO_s, ChipSize) == 4 && offsetof(KESI_NAND_DEV_INFO_s, PageSize) == 6,
              "device row");
static_assert(offsetof(KESI_NAND_DEV_INFO_s, EccBits) == 21 && offsetof(KESI_NAND_DEV_INFO_s, PlaneAddrMask) == 24,
              "device row");
static_assert(offsetof(KESI_NAND_DEV_INFO_s, tCLS) == 28 && offsetof(KESI_NAND_DEV_INFO_s, tAR) == 50, "device row");

// Geometry derived from the row at configuration.
typedef struct {
    UINT16 Cap;
    UINT16 PlaneMap;
    UINT16 Intlve;
    UINT16 MainSize;
    UINT16 SpareSize;
    UINT16 PageSize;
    UINT16 SectorSize;
    UINT16 PagesPerBlock;
    UINT16 SectorsPerPage;
    UINT16 SectorsPerBlock;
    UINT16 BlocksPerPlane;
    UINT16 TotalBlocks;
    UINT16 TotalPlanes;
    UINT16 TotalZones;
} KESI_NAND_DEV_LOGIC_INFO_s;

// Per media partition; this program never reads or writes them.
typedef struct {
    INT32 StartBlock;
    INT32 StartTrlTbl;
    INT32 TrlBlocks;
    INT32 PagesPerTchunk;
    INT32 PartStartBlk;
    INT32 FtlBlocks;
    INT32 TotalZones;
    INT32 TotalBlocks;
    INT32 PBlksPerZone;
    INT32 LBlksPerZone;
    INT32 RBlksPerZone;
} KESI_NAND_DEV_PART_INFO_s;

// The six timing register words.
typedef struct {
    UINT32 Tim0;
    UINT32 Tim1;
    UINT32 Tim2;
    UINT32 Tim3;
    UINT32 Tim4;
    UINT32 Tim5;
} KESI_NAND_DEV_TIMING_s;

typedef struct {
    KESI_NAND_DEV_INFO_s *pNandInfo;  // null until configuration
    UINT32 Ctrl;                      // default controller word
    UINT32 ID;                        // the four ID bytes of the last read ID
    char Name[128];
    UINT8 Present;
    int Format[2];
    UINT32 Status;
    UINT64 DsmDWAddr64;  // byte address of the dummy-write page
    KESI_NAND_DEV_LOGIC_INFO_s DevLogicInfo;
    KESI_NAND_DEV_PART_INFO_s DevPartInfo[KESI_NUM_FW_MEDIA_PARTITION];
    KESI_NAND_DEV_TIMING_s Timing;
} KESI_NAND_DEV_s;

// The device record comes first: the host and its device share one address.
typedef struct {
    KESI_NAND_DEV_s Device;
    UINT32 LastCmd;
    UINT8 *pDWriteMain;
    UINT8 *pDWriteSpare;
} KESI_NAND_HOST_s;

static_assert(offsetof(KESI_NAND_HOST_s, Device) == 0, "host and device share one address");

#define KESI_NUM_NAND_FW_PART (KESI_NUM_FW_PARTITION - KESI_NUM_FW_MEDIA_PARTITION)  // partitions 0 to 9

// Firmware partitions 0 to 9 by partition id; a partition without blocks starts at 0.
typedef struct {
    UINT32 StartBlk[KESI_NUM_NAND_FW_PART];
    UINT32 NumBlks[KESI_NUM_NAND_FW_PART];
} KESI_NAND_FW_PART_s;

// Media partitions 10 to 14 by KESI_MEDIA_PARTITION_LAYOUT_e.
typedef struct {
    UINT32 StartBlk[KESI_NUM_FW_MEDIA_PARTITION];
    UINT32 NumBlks[KESI_NUM_FW_MEDIA_PARTITION];
    UINT32 RsvBlk[KESI_NUM_FW_MEDIA_PARTITION];  // reserve blocks per zone
    UINT32 NumZones[KESI_NUM_FW_MEDIA_PARTITION];
    UINT32 NumTrlBlks[KESI_NUM_FW_MEDIA_PARTITION];  // translation blocks
} KESI_NAND_NFTL_PART_s;

extern "C" {
extern KESI_NAND_FW_PART_s KesiNAND_FwPartInfo;
extern KESI_NAND_NFTL_PART_s KesiNAND_NftlPartInfo;

// Records; never null.
KESI_NAND_HOST_s *KesiRTSL_NandGetHost(void);
KESI_NAND_DEV_s *KesiRTSL_NandGetDev(void);

// Configuration from a device row; both always return 0.
int KesiRTSL_NandSetDevInfo(KESI_NAND_DEV_s *pDev, KESI_NAND_DEV_INFO_s *pNandDevInfo);
void KesiRTSL_NandDBDevConfig(KESI_NAND_DEV_s *pDev, KESI_NAND_DEV_INFO_s *pNandDB);
int KesiRTSL_NandInit(KESI_NAND_HOST_s *pHost, KESI_NAND_DEV_s *pDev);

// Command wrappers; none of them waits.
void KesiRTSL_NandWaitInt(void);
void KesiRTSL_NandReset(void);
void KesiRTSL_NandReadIDCmd(KESI_NAND_DEV_s *pDev);
void KesiRTSL_NandReadIDResult(KESI_NAND_DEV_s *pDev);
UINT32 KesiRTSL_NandReadStatusResult(void);
void KesiRTSL_NandErase(KESI_NAND_DEV_s *pDev, UINT32 AddrHi, UINT32 Addr);
void KesiRTSL_NandSetTiming(KESI_NAND_DEV_s *pDev);

// Page transfers: record and start; the caller waits for completion.
void KesiRTSL_NandRead(KESI_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain, UINT8 *pSpare, UINT32 MainLen,
                       UINT32 SpareLen, UINT32 Area);
void KesiRTSL_NandProgram(KESI_NAND_HOST_s *pHost, UINT32 AddrHi, UINT32 Addr, UINT8 *pMain, UINT8 *pSpare,
                          UINT32 MainLen, UINT32 SpareLen, UINT32 Area);

// Firmware partition layout and reserve blocks.
void KesiRTSL_NandCalFWPartInfo(KESI_NAND_DEV_s *pDev);
void KesiRTSL_NandGetRsvBlks(int NumBlk, int ZoneT, int RsvPerZone, int MinRsv, int *pZones, int *pRsvPerZone);
}

#endif
