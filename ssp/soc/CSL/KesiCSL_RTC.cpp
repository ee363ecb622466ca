// RTC and power-controller block: GPIO pull registers and the RTC delay-time word.
#include "KesiCSL_RTC.h"

KESI_RTC_REG_s *const _pKesiRTC_Reg = (KESI_RTC_REG_s *)KESI_RTC_BASE_ADDR;

UINT32 RtcDelayMS;

extern "C" void KesiCSL_RtcSetDelayTime(UINT32 Frequency)
{
    RtcDelayMS = Frequency / 1000;
}

extern "C" void KesiCSL_RtcSetGpioPull(UINT32 PinGroup, UINT32 PullEnable, UINT32 PullSelect)
{
    _pKesiRTC_Reg->GpioPullEn[PinGroup] = PullEnable;
    _pKesiRTC_Reg->GpioPullDir[PinGroup] = PullSelect;
}
