/* KesiMemcpy_16to32 (dst word-aligned, src halfword-aligned, Size). */
#include "KesiMemcpy.inc"
    COPY_ENTRY KesiMemcpy_16to32
Octcopy:
    PACK_HALVES r3
    PACK_HALVES r4
    PACK_HALVES r5
    PACK_HALVES r6
    PACK_HALVES r7
    PACK_HALVES r8
    PACK_HALVES r9
    PACK_HALVES r10
    stmia   r0!, {r3-r10}
    COPY_EXIT KesiMemcpy_16to32
