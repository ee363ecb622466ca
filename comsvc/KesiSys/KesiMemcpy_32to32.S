/* KesiMemcpy_32to32 (dst word-aligned, src word-aligned, Size): one LDM and one STM per block. */
#include "KesiMemcpy.inc"
    COPY_ENTRY KesiMemcpy_32to32
Octcopy:
    ldmia   r1!, {r3-r10}
    stmia   r0!, {r3-r10}
    COPY_EXIT KesiMemcpy_32to32
