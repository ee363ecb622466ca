// GPIO group and pin-multiplexer registers.
#include "KesiCSL_GPIO.h"

// Drives the pin groups and the pin multiplexer through fixed register pointers indexed by group
// number, which must be 0 to 3. Choosing a pin function takes two steps: the group's function
// words are written, then GpioLatchFunc makes them take effect. Single-bit changes go through
// GpioSetBit, whose read and write are separate accesses, so two contexts changing the same
// register must not overlap.
KESI_GPIO_REG_s *const pKesiGPIO_Reg[KESI_GPIO_NUM_GROUP] = {
    (KESI_GPIO_REG_s *)KESI_GPIO0_BASE_ADDR,
    (KESI_GPIO_REG_s *)KESI_GPIO1_BASE_ADDR,
    (KESI_GPIO_REG_s *)KESI_GPIO2_BASE_ADDR,
    (KESI_GPIO_REG_s *)KESI_GPIO3_BASE_ADDR,
};

KESI_IOMUX_REG_s *const pKesiIOMUX_Reg = (KESI_IOMUX_REG_s *)KESI_IOMUX_BASE_ADDR;

// Sets or clears one bit of a register with a read-modify-write.
static void GpioSetBit(volatile UINT32 *pReg, UINT32 BitPos, UINT32 Value)
{
    // BitPos must be 0 to 31, since a larger shift of a 32-bit word is undefined. A non-zero Value
    // sets the bit.
    UINT32 Word = *pReg;
    if (Value)
        Word |= 1U << BitPos;
    else
        Word &= ~(1U << BitPos);
    *pReg = Word;
}

// The function words take effect on a pulse of RegCtrl.Enable.
static void GpioLatchFunc(void)
{
    KESI_IOMUX_REG_CTRL_REG_u Ctrl;
    Ctrl.Data = pKesiIOMUX_Reg->RegCtrl.Data;
    Ctrl.Bits.Enable = 1;
    pKesiIOMUX_Reg->RegCtrl.Data = Ctrl.Data;
    // The word is read again for the falling edge, so the other bits go back as the register now
    // holds them.
    Ctrl.Data = pKesiIOMUX_Reg->RegCtrl.Data;
    Ctrl.Bits.Enable = 0;
    pKesiIOMUX_Reg->RegCtrl.Data = Ctrl.Data;
}

extern "C" int KesiCSL_GpioEnableAltFunc(UINT32 PinGroup, UINT32 BitPos, UINT32 AltFunc)
{
    // AltFunc is spread over three words: 5 (binary 101) gives Low 1, Mid 0, Hi 1. Bits above bit
    // 2 are dropped, so 8 selects function 0.
    KESI_IOMUX_PIN_CONFIG_REG_s *pSet = &pKesiIOMUX_Reg->RegSet[PinGroup];
    GpioSetBit(&pSet->RegValLow, BitPos, AltFunc & 1U);
    GpioSetBit(&pSet->RegValHi, BitPos, 0);
    GpioSetBit(&pSet->RegValMid, BitPos, (AltFunc >> 1) & 1U);
    GpioSetBit(&pSet->RegValHi, BitPos, (AltFunc >> 2) & 1U);
    GpioLatchFunc();
    return 0;
}

extern "C" int KesiCSL_GpioSetPinGrpFunc(UINT32 PinGroup, const UINT32 *pPinFuncs)
{
    // Replaces the function of all 32 pins at once; pPinFuncs must point to three words in the
    // order low, mid, high.
    KESI_IOMUX_PIN_CONFIG_REG_s *pSet = &pKesiIOMUX_Reg->RegSet[PinGroup];
    pSet->RegValLow = pPinFuncs[0];
    pSet->RegValMid = pPinFuncs[1];
    pSet->RegValHi = pPinFuncs[2];
    GpioLatchFunc();
    return 0;
}

extern "C" void KesiCSL_GpioEnableGroup(UINT32 PinGroup)
{
    KESI_GPIO_ENABLE_REG_u Enable;
    Enable.Data = pKesiGPIO_Reg[PinGroup]->Enable.Data;
    Enable.Bits.Enable = 1;
    pKesiGPIO_Reg[PinGroup]->Enable.Data = Enable.Data;
}

extern "C" void KesiCSL_GpioSetPinGroup(UINT32 PinGroup, UINT32 Direction, UINT32 Mask, UINT32 State)
{
    KESI_GPIO_REG_s *pGpio = pKesiGPIO_Reg[PinGroup];
    pGpio->PinDirection = Direction;
    pGpio->PinMask = Mask;
    pGpio->PinLevel = State;
}

extern "C" void KesiCSL_GpioClearPinMask(UINT32 PinGroup, UINT32 BitPos)
{
    GpioSetBit(&pKesiGPIO_Reg[PinGroup]->PinMask, BitPos, 0);
}

extern "C" void KesiCSL_GpioSetReserved(UINT32 PinGroup, UINT32 Value)
{
    pKesiGPIO_Reg[PinGroup]->Reserved = Value;
}

extern "C" UINT32 KesiCSL_GpioGetIntStatus(UINT32 PinGroup)
{
    return pKesiGPIO_Reg[PinGroup]->IntStatus;
}

extern "C" void KesiCSL_GpioClearAllInt(UINT32 PinGroup, UINT32 Bits)
{
    pKesiGPIO_Reg[PinGroup]->IntClear = Bits;
}

extern "C" void KesiCSL_GpioClearInt(UINT32 PinGroup, UINT32 BitPos)
{
    GpioSetBit(&pKesiGPIO_Reg[PinGroup]->IntClear, BitPos, 1);
}
