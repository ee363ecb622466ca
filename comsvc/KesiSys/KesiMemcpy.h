// 32-byte block copies between a word-aligned buffer and a buffer of another alignment.
// Each moves Size / 32 whole blocks; the word-aligned buffer is always the first argument.
#ifndef KESI_MEMCPY_H
#define KESI_MEMCPY_H

#include "KesiTypes.h"

extern "C" {
void KesiMemcpy_32to32(UINT32 Dst, UINT32 Src, UINT32 Size);
void KesiMemcpy_16to32(UINT32 Dst, UINT32 Src, UINT32 Size);
void KesiMemcpy_8to32(UINT32 Dst, UINT32 Src, UINT32 Size);
void KesiMemcpy_32to16(UINT32 Src, UINT32 Dst, UINT32 Size);
void KesiMemcpy_32to8(UINT32 Src, UINT32 Dst, UINT32 Size);
}

#endif
