// The bad-block table: two bits per block in memory, kept on flash in a main and a mirror copy
// near the top of the device, loaded at initialisation or built from the blocks' markers.
#ifndef KESI_NONOS_NAND_BBT_H
#define KESI_NONOS_NAND_BBT_H

#include "KesiTypes.h"

// Block status as the NAND manager and the programmer test it.
#define KESI_NAND_BLOCK_GOOD 0
#define KESI_NAND_BLOCK_FACTORY_BAD 1
#define KESI_NAND_BLOCK_LATE_BAD 2

// Where one copy of the table lives and how it is recognised.
typedef struct {
    UINT32 Options;       // 0: unused
    UINT32 Block;         // 4: block of the copy; 0xFFFFFFFF while unset
    UINT8 PatternOffset;  // 8: first spare byte of the pattern
    UINT8 PatternLen;     // 9: 0 matches any spare
    UINT8 MaxSearchBlks;  // 10: blocks a search or a placement tries
    const UINT8 *pPattern;  // 12
} KESI_NAND_BBT_DESC_s;

static_assert(sizeof(KESI_NAND_BBT_DESC_s) == 16, "table copy descriptor");
static_assert(offsetof(KESI_NAND_BBT_DESC_s, Block) == 4 && offsetof(KESI_NAND_BBT_DESC_s, PatternOffset) == 8 &&
                  offsetof(KESI_NAND_BBT_DESC_s, MaxSearchBlks) == 10 &&
                  offsetof(KESI_NAND_BBT_DESC_s, pPattern) == 12,
              "table copy descriptor");

extern "C" {
extern UINT8 g_Bbt[2048];
extern int BBT_EXIST;
extern KESI_NAND_BBT_DESC_s g_MainBbtDesc;
extern KESI_NAND_BBT_DESC_s g_MirrBbtDesc;

int KesiNonOS_NandBbtIsBadBlock(UINT32 Block);
int KesiNonOS_NandBbtUpdate(UINT32 BadBlock, UINT32 GoodBlock, UINT32 Type);
int KesiNonOS_NandBbtExist(void);
}

#endif
