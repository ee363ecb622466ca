// Power controller: the delay-time word of its delay loops.
#ifndef KESI_CSL_PWC_H
#define KESI_CSL_PWC_H

#include "KesiTypes.h"

// Cortex clock cycles per millisecond.
extern "C" UINT32 PwcDelayMS;

extern "C" void KesiCSL_PwcSetDelayTime(UINT32 Frequency);

#endif
