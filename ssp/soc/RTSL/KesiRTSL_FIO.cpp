// Flash I/O service layer: the DMA bounce buffer.
#include "KesiTypes.h"

// 512 KiB bounce buffer for DMA transfers whose caller buffer is misaligned: main bytes from
// offset 0 (at most 128 KiB), spare bytes from offset 0x20000. Start-up does not zero it.
__attribute__((section(".bss.noinit"), aligned(8192))) UINT8 g_FioBuf[0x80000];

extern "C" UINT8 *KesiRTSL_FioGetBuf(void)
{
    return g_FioBuf;
}
