// Root-task stubs: the heap lock hooks of newlib over the kernel abstraction layer's
// semaphore. Without a kernel the weak semaphore routines return at once, so the hooks
// give no exclusion; a build with a kernel supplies real ones and gets locking unchanged.
#include "KesiKAL.h"

struct _reent;

KESI_KAL_SEM_t _KesiNewlibSemaphore;

extern "C" __attribute__((weak)) int KesiKAL_SemTake(KESI_KAL_SEM_t *pSem, UINT32 Timeout)
{
    (void)pSem;
    (void)Timeout;
    return 0;
}

extern "C" __attribute__((weak)) int KesiKAL_SemGive(KESI_KAL_SEM_t *pSem)
{
    (void)pSem;
    return 0;
}

extern "C" void __malloc_lock(struct _reent *pReent)
{
    (void)pReent;
    (void)KesiKAL_SemTake(&_KesiNewlibSemaphore, KESI_KAL_WAIT_FOREVER);
}

extern "C" void __malloc_unlock(struct _reent *pReent)
{
    (void)pReent;
    (void)KesiKAL_SemGive(&_KesiNewlibSemaphore);
}
