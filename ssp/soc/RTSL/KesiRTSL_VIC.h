// Interrupt handler table and source set-up.
#ifndef KESI_RTSL_VIC_H
#define KESI_RTSL_VIC_H

#include "KesiCSL_VIC.h"

// Declares the handler type and table, and the calls that first hook a source and then enable it.
typedef void (*KESI_VIC_ISR_f)(int IntID);

extern "C" KESI_VIC_ISR_f KesiVIC_IsrTable[KESI_NUM_VIC_INTERRUPT];

extern "C" int KesiRTSL_VicIsrHook(KESI_VIC_INT_ID_e IntID, UINT32 Priority, KESI_VIC_INT_CONFIG_e IntConfig,
                                   KESI_VIC_ISR_f IsrEntry);
extern "C" int KesiRTSL_VicIntEnable(KESI_VIC_INT_ID_e IntID);

#endif
