// The programmer's main module: the run from main to the hand-back, the image-header
// print-out, the progress callback of the block writer, and the result record the host
// download tool reads after the run.
#ifndef KESI_TALVEN_H
#define KESI_TALVEN_H

#include "KesiImgHeader.h"
#include "KesiNAND_PartitionTable.h"
#include "KesiTypes.h"

#define KESI_FWPROG_RESULT_MAGIC 0xB0329AC3u

// Flag word of one partition: the stretch length modulo 2^24, and the partition writer's
// result as an absolute value in the top byte (0 = success).
#define KESI_FWPROG_FLAG_LEN_MASK 0x00FFFFFFu
#define KESI_FWPROG_FLAG_RESULT_SHIFT 24u

// The result record, stored once at __talven_result (0x042B0000) at the end of the run.
typedef struct {
    UINT32 Magic;                          // 0: KESI_FWPROG_RESULT_MAGIC
    UINT32 BadBlockInfo;                   // 4: bit n set when partition n's result was -6
    UINT32 Flag[KESI_NUM_NAND_PARTITION];  // 8 + 4 n, by partition id
} KESI_FWPROG_RESULT_s;

static_assert(sizeof(KESI_FWPROG_RESULT_s) == 68, "result record");
static_assert(offsetof(KESI_FWPROG_RESULT_s, Magic) == 0 && offsetof(KESI_FWPROG_RESULT_s, BadBlockInfo) == 4,
              "result record");
static_assert(offsetof(KESI_FWPROG_RESULT_s, Flag) == 8 && offsetof(KESI_FWPROG_RESULT_s, Flag[14]) == 64,
              "result record");

extern "C" {
// Run-time copies of the carried set's eighteen address words: the address of each stretch's
// header and the address just past its end, 0 for a kind the build did not carry.
extern UINT32 BstImageBegin, BldImageBegin, PbaImageBegin, SysImageBegin, RomImageBegin, DspImageBegin, LnxImageBegin,
    DtbImageBegin, RfsImageBegin;
extern UINT32 BstImageEnd, BldImageEnd, PbaImageEnd, SysImageEnd, RomImageEnd, DspImageEnd, LnxImageEnd, DtbImageEnd,
    RfsImageEnd;

int main(void);

// Steps of the run.
void KesiNonOS_NandForceEraseAll(void);
int KesiFWPROG_ProgPart(int PartID, UINT8 *pImage, UINT32 Len);
void OutputFailure(int RetVal);
// Prints one report line; -1 when the flag word holds a failure, else 0.
int OutputReport(const char *pName, UINT32 Flag);

// Prints the header's seven leading fields, one line each.
void OutputHeader(const KESI_IMG_HEADER *pHeader);
// The block writer's progress callback: prints the percentage, returns 0.
int NandOutputProgress(int Percentage, void *pArg);
}

#endif
