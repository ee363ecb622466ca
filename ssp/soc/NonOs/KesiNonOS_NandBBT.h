// The bad-block table: two bits per block in memory, kept on flash in a main and a mirror copy
// near the top of the device, loaded at initialisation or built from the blocks' markers.
#ifndef KESI_NONOS_NAND_BBT_H
#define KESI_NONOS_NAND_BBT_H

#include "KesiTypes.h"

// Block status as the NAND manager and the programmer test it.
#define KESI_NAND_BLOCK_GOOD 0
#define KESI_NAND_BLOCK_FACTORY_BAD 1
#define KESI_NAND_BLOCK_LATE_BAD 2

#define KESI_NAND_BBT_SIZE 2048u            // bytes of the in-memory table: 8192 blocks
#define KESI_NAND_BBT_NO_BLOCK 0xFFFFFFFFu  // a copy without a block yet
#define KESI_NAND_BBT_PATTERN_LEN 4u

// Spare-area layouts of the hardware, 16 bytes each: one per 512-byte sector of a large page,
// and the spare of a small page. Only the bad-block byte BI is read here (0xFF good); the
// table pattern lies over bytes 1 to 4 and the erased-page test reads byte 6.
typedef struct __attribute__((packed)) {
    UINT8 BI;       // 0
    UINT8 Rsv1;     // 1
    UINT8 Lsn[3];   // 2
    UINT8 Pub;      // 5
    UINT16 Rsv2;    // 6
    UINT8 Ecc[3];   // 8
    UINT16 LsnEcc;  // 11
    UINT8 Rsv3[3];  // 13
} NAND_SPARE_LAYOUT_LARGE_s;

static_assert(sizeof(NAND_SPARE_LAYOUT_LARGE_s) == 16, "large-page spare layout");
static_assert(offsetof(NAND_SPARE_LAYOUT_LARGE_s, Pub) == 5 && offsetof(NAND_SPARE_LAYOUT_LARGE_s, Rsv2) == 6 &&
                  offsetof(NAND_SPARE_LAYOUT_LARGE_s, Ecc) == 8 && offsetof(NAND_SPARE_LAYOUT_LARGE_s, LsnEcc) == 11 &&
                  offsetof(NAND_SPARE_LAYOUT_LARGE_s, Rsv3) == 13,
              "large-page spare layout");

typedef struct __attribute__((packed)) {
    UINT8 Lsn[3];   // 0
    UINT16 Rsv1;    // 3
    UINT8 BI;       // 5
    UINT8 Ecc[3];   // 6
    UINT16 LsnEcc;  // 9
    UINT32 UspBlk;  // 11
    UINT8 Rsv2;     // 15
} NAND_SPARE_LAYOUT_SMALL_s;

static_assert(sizeof(NAND_SPARE_LAYOUT_SMALL_s) == 16, "small-page spare layout");
static_assert(offsetof(NAND_SPARE_LAYOUT_SMALL_s, Rsv1) == 3 && offsetof(NAND_SPARE_LAYOUT_SMALL_s, BI) == 5 &&
                  offsetof(NAND_SPARE_LAYOUT_SMALL_s, Ecc) == 6 && offsetof(NAND_SPARE_LAYOUT_SMALL_s, LsnEcc) == 9 &&
                  offsetof(NAND_SPARE_LAYOUT_SMALL_s, UspBlk) == 11 && offsetof(NAND_SPARE_LAYOUT_SMALL_s, Rsv2) == 15,
              "small-page spare layout");

// Where one copy of the table lives and how it is recognised.
typedef struct {
    UINT32 Options;         // 0: unused
    UINT32 Block;           // 4: block of the copy; 0xFFFFFFFF while unset
    UINT8 PatternOffset;    // 8: first spare byte of the pattern
    UINT8 PatternLen;       // 9: 0 matches any spare
    UINT8 MaxSearchBlks;    // 10: blocks a search or a placement tries
    const UINT8 *pPattern;  // 12
} KESI_NAND_BBT_DESC_s;

static_assert(sizeof(KESI_NAND_BBT_DESC_s) == 16, "table copy descriptor");
static_assert(offsetof(KESI_NAND_BBT_DESC_s, Block) == 4 && offsetof(KESI_NAND_BBT_DESC_s, PatternOffset) == 8 &&
                  offsetof(KESI_NAND_BBT_DESC_s, MaxSearchBlks) == 10 && offsetof(KESI_NAND_BBT_DESC_s, pPattern) == 12,
              "table copy descriptor");

extern "C" {
extern UINT8 g_Bbt[KESI_NAND_BBT_SIZE];
extern int BBT_EXIST;
extern KESI_NAND_BBT_DESC_s g_MainBbtDesc;
extern KESI_NAND_BBT_DESC_s g_MirrBbtDesc;
extern const UINT8 g_MainBbtPattern[KESI_NAND_BBT_PATTERN_LEN];  // "Bbt2"
extern const UINT8 g_MirrBbtPattern[KESI_NAND_BBT_PATTERN_LEN];  // "3tbB"

int KesiNonOS_NandBbtIsBadBlock(UINT32 Block);
int KesiNonOS_NandBbtUpdate(UINT32 BadBlock, UINT32 GoodBlock, UINT32 Type);
int KesiNonOS_NandBbtExist(void);
// Writes both copies of the live table to flash, as an update does; 0 while the table is not
// kept on flash, or from inside a rewrite (memory only then).
int KesiNonOS_NandBbtStore(void);
// 1 when a reader of the flash can tell the block is bad (its markers, or the first table copy
// found on flash), else 0.
int KesiNonOS_NandBbtRecorded(UINT32 Block);

// Routines of the table's own source file, kept external so the board can call them alone.
int NandBbtCheckBlock(UINT32 Block);
// Offset of page p's bad-block byte in the spares of consecutive pages; -1 for an unknown size.
int NandBbtMarkerOffset(UINT32 SpareSize, UINT32 Page);
int NandBbtSearch(KESI_NAND_BBT_DESC_s *pMainDesc);
int NandBbtWrite(KESI_NAND_BBT_DESC_s *pMainDesc, KESI_NAND_BBT_DESC_s *pMirrDesc);
int NandBbtCheckCreate(KESI_NAND_BBT_DESC_s *pMainDesc, KESI_NAND_BBT_DESC_s *pMirrDesc);
int NandBbtRead(KESI_NAND_BBT_DESC_s *pMainDesc, UINT8 *pBBT);
void NandBbtCreate(void);
bool NandBbtCheckPattern(const UINT8 *pStr, const KESI_NAND_BBT_DESC_s *pMainDesc);
}

#endif
