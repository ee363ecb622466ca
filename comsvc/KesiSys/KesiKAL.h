// Kernel abstraction layer: the semaphore calls the standard library's lock hooks use.
// This program links no kernel; weak defaults that do nothing stand in.
#ifndef KESI_KAL_H
#define KESI_KAL_H

#include "KesiTypes.h"

typedef struct {
    UINT32 Handle;
} KESI_KAL_SEM_t;

#define KESI_KAL_WAIT_FOREVER 0xFFFFFFFFU

extern "C" {
int KesiKAL_SemTake(KESI_KAL_SEM_t *pSem, UINT32 Timeout);
int KesiKAL_SemGive(KESI_KAL_SEM_t *pSem);
}

#endif
