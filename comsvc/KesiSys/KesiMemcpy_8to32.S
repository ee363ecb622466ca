/* KesiMemcpy_8to32 (dst word-aligned, src any alignment, Size). */
#include "KesiMemcpy.inc"
    COPY_ENTRY KesiMemcpy_8to32
Octcopy:
    PACK_BYTES r3
    PACK_BYTES r4
    PACK_BYTES r5
    PACK_BYTES r6
    PACK_BYTES r7
    PACK_BYTES r8
    PACK_BYTES r9
    PACK_BYTES r10
    stmia   r0!, {r3-r10}
    COPY_EXIT KesiMemcpy_8to32
