// The programmer's main module. Until the programmer's run is in place, main hands
// control straight back to the boot ROM.
#include "KesiTypes.h"

extern "C" void stop(void);
extern "C" int main(void);

// Branch to address 0 in ARM state: back into the boot ROM. Nothing is restored first.
static inline void KesiTALVEN_HandBack(void)
{
    __asm__ volatile("mov r0, #0\n\tbx r0" ::: "r0", "memory");
}

extern "C" int main(void)
{
    KesiTALVEN_HandBack();
    stop();
    for (;;) {
    }
}
