// Interim stand-ins for the page layer and the bad-block table until they are merged.
#include "KesiNonOS_NAND.h"
#include "KesiNonOS_NandBBT.h"

extern "C" {
// Weak, so an ordinary definition of the same name wins at link time without a duplicate-symbol
// error.
__attribute__((weak)) int KesiNonOS_NandErase(UINT32) { return -1; }
// Neither buffer is written, so their contents mean nothing after the -1.
__attribute__((weak)) int KesiNonOS_NandRead(UINT32, UINT32, UINT32, UINT8 *, UINT8 *, UINT32) { return -1; }
__attribute__((weak)) int KesiNonOS_NandProgram(UINT32, UINT32, UINT32, UINT8 *, UINT8 *, UINT32) { return -1; }
__attribute__((weak)) void KesiNonOS_NandOutputBadBlock(UINT32, int) {}
__attribute__((weak)) void KesiNonOS_NandReset(void) {}
__attribute__((weak)) int NandMarkBlock(UINT32) { return -1; }
// 0 is KESI_NAND_BLOCK_GOOD, so any block number passes as good.
__attribute__((weak)) int KesiNonOS_NandBbtIsBadBlock(UINT32) { return 0; }
// Records nothing: a block passed as bad still tests good above.
__attribute__((weak)) int KesiNonOS_NandBbtUpdate(UINT32, UINT32, UINT32) { return 0; }
__attribute__((weak)) int KesiNonOS_NandBbtExist(void) { return 0; }
}
