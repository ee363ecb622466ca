// Power controller: the delay-time word.
#include "KesiCSL_PWC.h"

UINT32 PwcDelayMS;

extern "C" void KesiCSL_PwcSetDelayTime(UINT32 Frequency)
{
    PwcDelayMS = Frequency / 1000;
}
