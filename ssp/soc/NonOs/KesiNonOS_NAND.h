// The NAND flash manager: block erase, page read and program with bounce buffers and status
// checks, bad-block marking, the verified multi-block writer, the partition table and meta
// record access, the manager's initialisation and the layout of the media partitions.
#ifndef KESI_NONOS_NAND_H
#define KESI_NONOS_NAND_H

#include "KesiFWPROG.h"
#include "KesiRTSL_NAND.h"
#include "KesiTypes.h"

// Area codes of a page read or program.
#define KESI_NAND_AREA_MAIN 0u       // main area, ECC off
#define KESI_NAND_AREA_SPARE 1u      // spare area, ECC off
#define KESI_NAND_AREA_MAIN_ECC 2u   // main area, ECC on
#define KESI_NAND_AREA_SPARE_ECC 3u  // spare area, ECC on
#define KESI_NAND_AREA_ALL_ECC 4u    // main and spare areas, ECC on

// Magic of a valid partition table entry and of a valid parameter block (bytes E6 DF 32 87).
#define KESI_NAND_PTB_MAGIC 0x8732DFE6u

// One partition's entry of the partition table: the first six words of the image header of
// the image written there, and the entry magic.
typedef struct {
    UINT32 Crc32;    // 0
    UINT32 VerNum;   // 4
    UINT32 VerDate;  // 8
    UINT32 ImgLen;   // 12
    UINT32 MemAddr;  // 16
    UINT32 Flag;     // 20
    UINT32 Magic;    // 24: KESI_NAND_PTB_MAGIC when the entry is valid
} KESI_NAND_PART_s;

static_assert(sizeof(KESI_NAND_PART_s) == 28, "partition table entry");
static_assert(offsetof(KESI_NAND_PART_s, Crc32) == 0 && offsetof(KESI_NAND_PART_s, VerNum) == 4 &&
                  offsetof(KESI_NAND_PART_s, VerDate) == 8 && offsetof(KESI_NAND_PART_s, ImgLen) == 12,
              "partition table entry");
static_assert(offsetof(KESI_NAND_PART_s, MemAddr) == 16 && offsetof(KESI_NAND_PART_s, Flag) == 20 &&
                  offsetof(KESI_NAND_PART_s, Magic) == 24,
              "partition table entry");

typedef struct {
    UINT8 Mac[6];    // 0
    UINT8 Rsv[2];    // 6
    UINT32 IP;       // 8
    UINT32 Mask;     // 12
    UINT32 Gateway;  // 16
} KESI_NET_DEV_s;

static_assert(sizeof(KESI_NET_DEV_s) == 20, "network device record");
static_assert(offsetof(KESI_NET_DEV_s, Rsv) == 6 && offsetof(KESI_NET_DEV_s, IP) == 8 &&
                  offsetof(KESI_NET_DEV_s, Mask) == 12 && offsetof(KESI_NET_DEV_s, Gateway) == 16,
              "network device record");

// Device parameters behind the entries; this program keeps them as read or zeroes them.
typedef struct {
    char SN[32];             // 0
    UINT8 UsbDlMode;         // 32
    UINT8 AutoBoot;          // 33
    UINT8 Rsv[2];            // 34
    char CmdLine[1024];      // 36
    UINT32 SplashID;         // 1060
    KESI_NET_DEV_s Wifi[2];  // 1064
    UINT32 Magic;            // 1104: KESI_NAND_PTB_MAGIC when the block is valid
} KESI_NAND_PARAM_s;

static_assert(sizeof(KESI_NAND_PARAM_s) == 1108, "parameter block");
static_assert(offsetof(KESI_NAND_PARAM_s, UsbDlMode) == 32 && offsetof(KESI_NAND_PARAM_s, AutoBoot) == 33 &&
                  offsetof(KESI_NAND_PARAM_s, Rsv) == 34 && offsetof(KESI_NAND_PARAM_s, CmdLine) == 36,
              "parameter block");
static_assert(offsetof(KESI_NAND_PARAM_s, SplashID) == 1060 && offsetof(KESI_NAND_PARAM_s, Wifi) == 1064,
              "parameter block");
static_assert(offsetof(KESI_NAND_PARAM_s, Magic) == 1104, "parameter block");

// The partition table: byte 0 of the first good block of partition 1.
typedef struct {
    KESI_NAND_PART_s Part[KESI_NUM_FW_PARTITION];  // 0: one entry per partition id 0 to 14
    KESI_NAND_PARAM_s Param;                       // 420
    UINT8 Rsv[2568];                               // 1528
} KESI_NAND_PART_TABLE_s;

static_assert(sizeof(KESI_NAND_PART_TABLE_s) == 4096, "partition table");
static_assert(offsetof(KESI_NAND_PART_TABLE_s, Part) == 0 && offsetof(KESI_NAND_PART_TABLE_s, Param) == 420 &&
                  offsetof(KESI_NAND_PART_TABLE_s, Rsv) == 1528,
              "partition table");
static_assert(offsetof(KESI_NAND_PART_TABLE_s, Param.Magic) == 1524, "parameter block magic");

// The progress callback of the verified block writer: percentage, argument (always null).
typedef int (*KESI_NAND_PROG_PROGRESS_f)(int Percentage, void *pArg);

extern "C" {
// Page layer. Results: 0, -1 transfer (ECC or DMA), -3 chip reported failure, -6 not ready or
// write-protected.
int KesiNonOS_NandErase(UINT32 Block);
int KesiNonOS_NandRead(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain, UINT8 *pSpare, UINT32 Area);
int KesiNonOS_NandProgram(UINT32 Block, UINT32 StartPage, UINT32 Pages, UINT8 *pMain, UINT8 *pSpare, UINT32 Area);
void KesiNonOS_NandOutputBadBlock(UINT32 Block, int Type);
void KesiNonOS_NandReset(void);
// Routines of the manager's own source file, kept external so the board can call them alone.
int NandStatusParse(UINT32 Status);
int NandMarkBlock(UINT32 Block);

// Verified block writer: 0, or -1 when the image did not fit or the range's last block failed.
int KesiNonOS_NandProgBlock(UINT8 *pRaw, UINT32 RawSize, UINT32 StartBlk, UINT32 NumBlks,
                            KESI_NAND_PROG_PROGRESS_f OutputProgress, void *pArg);

// Partition table and meta record.
int KesiNonOS_NandGetPartTable(KESI_NAND_PART_TABLE_s *pTable);
int KesiNonOS_NandGetMeta(KESI_NAND_PART_META_s *pMeta);
int KesiNonOS_NandSetPartTable(KESI_NAND_PART_TABLE_s *pTable);
void KesiNonOS_NandGetDevParam(KESI_NAND_PART_TABLE_s *pTable);

// Initialisation.
int KesiNonOS_NandInit(KESI_NAND_DEV_INFO_s *pNandDevInfo);
void KesiNonOS_NandReadID(KESI_NAND_DEV_s *pDev);

// Media partition layout.
void NandCalNftlPart(KESI_NAND_DEV_s *pDev);
int NandGetBbtRsvBlks(UINT32 EndBlk);
void NandCheckBlockAlloc(UINT32 StartBlk, int *NumBlks);
}

#endif
