// Common utilities: the standard CRC-32.
#ifndef KESI_UTILITY_H
#define KESI_UTILITY_H

#include "KesiTypes.h"

extern "C" {
// CRC-32/ISO-HDLC (reflected 0xEDB88320, preset and final complement 0xFFFFFFFF); 0 for Size 0.
UINT32 KesiUtility_Crc32(const void *pBuf, UINT32 Size);
}

#endif
