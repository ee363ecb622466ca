// Interim stand-ins for the NAND manager so that the programmer links while the manager is
// built; the manager's own definitions replace them.
#include "KesiNonOS_NAND.h"
#include "KesiNonOS_NandBBT.h"

extern "C" {
__attribute__((weak)) int KesiNonOS_NandInit(KESI_NAND_DEV_INFO_s *) { return 0; }
__attribute__((weak)) int KesiNonOS_NandErase(UINT32) { return 0; }
__attribute__((weak)) int KesiNonOS_NandProgBlock(UINT8 *, UINT32, UINT32, UINT32, KESI_NAND_PROG_PROGRESS_f, void *)
{
    return 0;
}
__attribute__((weak)) int KesiNonOS_NandGetPartTable(KESI_NAND_PART_TABLE_s *) { return 0; }
__attribute__((weak)) int KesiNonOS_NandGetMeta(KESI_NAND_PART_META_s *) { return 0; }
__attribute__((weak)) int KesiNonOS_NandSetPartTable(KESI_NAND_PART_TABLE_s *) { return 0; }
__attribute__((weak)) void KesiNonOS_NandGetDevParam(KESI_NAND_PART_TABLE_s *) {}
__attribute__((weak)) int KesiNonOS_NandBbtIsBadBlock(UINT32) { return 0; }
__attribute__((weak)) void KesiNonOS_NandOutputBadBlock(UINT32, int) {}
}
