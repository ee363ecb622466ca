// The partition writer of the programmer: image validation and writing, the partition erase,
// and the meta record that describes the flash layout behind the partition table.
#ifndef KESI_FWPROG_H
#define KESI_FWPROG_H

#include "KesiFW_Partition.h"
#include "KesiTypes.h"

// Magic of the meta record (bytes BD 9F 21 33).
#define KESI_NAND_META_MAGIC 0x33219FBDu
// The meta record's CRC-32 covers its first 948 bytes, taken with the Crc32 word at 0.
#define KESI_NAND_META_CRC_LEN 948u

// Load regions of the system software image.
typedef struct {
    UINT32 RegionRoStart[6];  // 0
    UINT32 RegionRwStart[6];  // 24
    UINT32 RegionRoSize[6];   // 48
    UINT32 RegionRwSize[6];   // 72
    UINT32 LinkerStubStart;   // 96
    UINT32 LinkerStubSize;    // 100
    UINT32 DspBufStart;       // 104
    UINT32 DspBufSize;        // 108
} KESI_PLOAD_PARTITION_s;

static_assert(sizeof(KESI_PLOAD_PARTITION_s) == 112, "load-region record");
static_assert(offsetof(KESI_PLOAD_PARTITION_s, RegionRoStart) == 0 &&
                  offsetof(KESI_PLOAD_PARTITION_s, RegionRwStart) == 24 &&
                  offsetof(KESI_PLOAD_PARTITION_s, RegionRoSize) == 48 &&
                  offsetof(KESI_PLOAD_PARTITION_s, RegionRwSize) == 72,
              "load-region record");
static_assert(offsetof(KESI_PLOAD_PARTITION_s, LinkerStubStart) == 96 &&
                  offsetof(KESI_PLOAD_PARTITION_s, LinkerStubSize) == 100 &&
                  offsetof(KESI_PLOAD_PARTITION_s, DspBufStart) == 104 &&
                  offsetof(KESI_PLOAD_PARTITION_s, DspBufSize) == 108,
              "load-region record");

// One partition of the meta record.
typedef struct {
    UINT32 StartBlk;  // 0
    UINT32 NumBlks;   // 4
    char Name[32];    // 8: the display name, zero-padded
} KESI_NAND_META_PART_s;

static_assert(sizeof(KESI_NAND_META_PART_s) == 40 && offsetof(KESI_NAND_META_PART_s, NumBlks) == 4 &&
                  offsetof(KESI_NAND_META_PART_s, Name) == 8,
              "meta record partition");

// The meta record: byte 4096 of the first good block of partition 1, behind the table.
typedef struct {
    KESI_NAND_META_PART_s PartInfo[KESI_NUM_FW_PARTITION];  // 0
    UINT32 Magic;                                           // 600: KESI_NAND_META_MAGIC
    UINT32 PartDev[KESI_NUM_FW_PARTITION];                  // 604
    UINT8 ModelName[128];                                   // 664
    KESI_PLOAD_PARTITION_s PloadInfo;                       // 792
    UINT32 Crc32;                                           // 904: CRC-32 of bytes 0 to 947
    int FwProgStatus[10];                                   // 908
    UINT8 FwProgMagic[4];                                   // 948
    UINT8 Rsv[1096];                                        // 952
} KESI_NAND_PART_META_s;

static_assert(sizeof(KESI_NAND_PART_META_s) == 2048, "meta record");
static_assert(offsetof(KESI_NAND_PART_META_s, PartInfo) == 0 && offsetof(KESI_NAND_PART_META_s, Magic) == 600 &&
                  offsetof(KESI_NAND_PART_META_s, PartDev) == 604,
              "meta record");
static_assert(offsetof(KESI_NAND_PART_META_s, ModelName) == 664 && offsetof(KESI_NAND_PART_META_s, PloadInfo) == 792,
              "meta record");
static_assert(offsetof(KESI_NAND_PART_META_s, Crc32) == 904 && offsetof(KESI_NAND_PART_META_s, FwProgStatus) == 908,
              "meta record");
static_assert(offsetof(KESI_NAND_PART_META_s, FwProgMagic) == 948 && offsetof(KESI_NAND_PART_META_s, Rsv) == 952,
              "meta record");

extern "C" {
// Writes one carried image (header at pImage) into its partition; 0 or -1 to -5.
int KesiFWPROG_NandPart(int PartID, UINT8 *pImage, UINT32 Len);
// Erases one partition (0 to 14) or the whole device (15), then resets its table entry.
int KesiFWPROG_EraseNandPart(int PartID);
// Builds, writes and reads back the meta record; 0, or -4.
int KesiNonOS_NandSetMeta(void);
}

#endif
