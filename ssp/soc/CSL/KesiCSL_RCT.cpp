// Clock and reset controller: the block pointer and its divider and drive-strength words.
#include "KesiCSL_RCT.h"

KESI_RCT_REG_s *const pKesiRCT_Reg = (KESI_RCT_REG_s *)KESI_RCT_BASE_ADDR;

extern "C" void KesiCSL_RctSetUartDivider(UINT32 Divider)
{
    pKesiRCT_Reg->UartDivider.Data = Divider;
}

extern "C" void KesiCSL_RctSetGpioDriveStrength(UINT32 PinGroup, UINT32 DS0, UINT32 DS1)
{
    pKesiRCT_Reg->IoCtrlGpioDS[PinGroup].DS0 = DS0;
    pKesiRCT_Reg->IoCtrlGpioDS[PinGroup].DS1 = DS1;
}
