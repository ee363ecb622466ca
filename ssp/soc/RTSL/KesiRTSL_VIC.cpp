// Interrupt sources: one handler per source, installed once with its priority and trigger.
#include "KesiRTSL_VIC.h"

// Keeps one handler per interrupt source; hooking sets priority and trigger and fills the slot,
// while enabling is a separate call.
KESI_VIC_ISR_f KesiVIC_IsrTable[KESI_NUM_VIC_INTERRUPT];

extern "C" int KesiRTSL_VicIsrHook(KESI_VIC_INT_ID_e IntID, UINT32 Priority, KESI_VIC_INT_CONFIG_e IntConfig,
                                   KESI_VIC_ISR_f IsrEntry)
{
    if (IntID >= KESI_NUM_VIC_INTERRUPT || IsrEntry == NULL)
        return -1;
    // An occupied slot is refused before the priority or trigger of the installed source is
    // touched.
    if (KesiVIC_IsrTable[IntID] != NULL)
        return -1;
    KesiCSL_VicIntSetPriority(IntID, Priority);
    KesiCSL_VicIntConfig(IntID, IntConfig);
    KesiVIC_IsrTable[IntID] = IsrEntry;
    return 0;
}

extern "C" int KesiRTSL_VicIntEnable(KESI_VIC_INT_ID_e IntID)
{
    if (IntID >= KESI_NUM_VIC_INTERRUPT)
        return -1;
    KesiCSL_VicIntEnable(IntID);
    return 0;
}
