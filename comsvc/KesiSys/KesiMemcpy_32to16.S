/* KesiMemcpy_32to16 (src word-aligned, dst halfword-aligned, Size): the source comes first. */
#include "KesiMemcpy.inc"
    COPY_ENTRY KesiMemcpy_32to16
Octcopy:
    ldmia   r0!, {r3-r10}
    UNPACK_HALVES r3
    UNPACK_HALVES r4
    UNPACK_HALVES r5
    UNPACK_HALVES r6
    UNPACK_HALVES r7
    UNPACK_HALVES r8
    UNPACK_HALVES r9
    UNPACK_HALVES r10
    COPY_EXIT KesiMemcpy_32to16
