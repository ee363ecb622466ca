/* KesiMemcpy_32to8 (src word-aligned, dst any alignment, Size): the source comes first. */
#include "KesiMemcpy.inc"
    COPY_ENTRY KesiMemcpy_32to8
Octcopy:
    ldmia   r0!, {r3-r10}
    UNPACK_BYTES r3
    UNPACK_BYTES r4
    UNPACK_BYTES r5
    UNPACK_BYTES r6
    UNPACK_BYTES r7
    UNPACK_BYTES r8
    UNPACK_BYTES r9
    UNPACK_BYTES r10
    COPY_EXIT KesiMemcpy_32to8
