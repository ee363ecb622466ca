// GPIO set-up: the four pin groups from a pin-group table, single pins switched to an
// alternate function, and the group interrupt handlers.
#include "KesiRTSL_GPIO.h"

#include <string.h>

#include "KesiCSL_RCT.h"
#include "KesiCSL_RTC.h"

// Sets up the four pin groups from one control record each and dispatches pin interrupts through
// the same records. KesiRTSL_GpioInit has to run before a pin handler is stored, since it empties
// each handler table before enabling that group's interrupt source. A pin number splits into group
// (pin / 32) and bit (pin % 32), and the interrupt path joins the two again for the handler.
#define KESI_GPIO_LAST_PIN 113U
#define KESI_GPIO_GROUP1_RESERVED_VALUE 0x2000U  // bit 13 of group 1's reserved register

// Built-in defaults (used when no table is given), the groups' interrupt sources and handlers.
KESI_RTSL_GPIO_CTRL_s KesiRTSL_GpioCtrl[KESI_NUM_GPIO_GROUP] = {
    {{0, 0, 0x07FF0000}, 0, 0xFFFFFFFF, 0, 0, 0, {0, 0}, KESI_VIC_INT_ID10_GPIO0, GPIO_Group0Isr, {NULL}},
    {{0x003FC07C, 0x60BFC000, 0}, 0, 0xFFFFFFFF, 0, 0, 0, {0, 0}, KESI_VIC_INT_ID11_GPIO1, GPIO_Group1Isr, {NULL}},
    {{0x06000000, 0, 0}, 0, 0xFFFFFFFF, 0, 0, 0, {0, 0}, KESI_VIC_INT_ID30_GPIO2, GPIO_Group2Isr, {NULL}},
    {{0, 0, 0}, 0, 0xFFFFFFFF, 0, 0, 0, {0, 0}, KESI_VIC_INT_ID29_GPIO3, GPIO_Group3Isr, {NULL}},
};

KESI_GPIO_ISR_f KesiRTSL_GpioIsrCallBack;

extern "C" void KesiRTSL_GpioInit(const KESI_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig)
{
    UINT32 Group;
    int Pin;

    KesiRTSL_GpioIsrCallBack = NULL;
    // NULL keeps what the records hold: the built-in defaults on a first call, but the last table
    // given on a later one. The copy covers just the ten leading words, so IntID and pISR keep
    // their built-in values.
    if (pGpioGroupConfig != NULL) {
        for (Group = 0; Group < KESI_NUM_GPIO_GROUP; Group++)
            memcpy(&KesiRTSL_GpioCtrl[Group], &pGpioGroupConfig->PinGroup[Group], sizeof(KESI_GPIO_PIN_GROUP_s));
    }

    for (Group = 0; Group < KESI_NUM_GPIO_GROUP; Group++) {
        KESI_RTSL_GPIO_CTRL_s *pCtrl = &KesiRTSL_GpioCtrl[Group];
        KesiCSL_GpioEnableGroup(Group);
        KesiCSL_GpioSetPinGrpFunc(Group, pCtrl->Function);
        KesiCSL_GpioSetPinGroup(Group, pCtrl->Direction, pCtrl->Mask, pCtrl->State);
        KesiCSL_RtcSetGpioPull(Group, pCtrl->PullEnable, pCtrl->PullSelect);
        KesiCSL_RctSetGpioDriveStrength(Group, pCtrl->DriveStrength[0], pCtrl->DriveStrength[1]);
        KesiCSL_GpioClearAllInt(Group, 0xFFFFFFFFU);
        // Emptied while the source is not yet enabled by this pass; handlers stored before a
        // repeated init are lost.
        for (Pin = 0; Pin < KESI_GPIO_PINS_PER_GROUP; Pin++)
            pCtrl->GPIO_IsrTable[Pin] = NULL;
        // The priority equals the source id.
        KesiRTSL_VicIsrHook((KESI_VIC_INT_ID_e)pCtrl->IntID, pCtrl->IntID, KESI_VIC_INT_HIGH_LEVEL_TRIGGER,
                            pCtrl->pISR);
        KesiRTSL_VicIntEnable((KESI_VIC_INT_ID_e)pCtrl->IntID);
    }

    KesiCSL_GpioSetReserved(KESI_GPIO_GROUP1, KESI_GPIO_GROUP1_RESERVED_VALUE);
    KesiCSL_GpioEnableGroup(KESI_GPIO_GROUP1);
}

// Splits the id, so GPIO_PIN_39_UART0RX (0x1027) gives pin 39, group 1, bit 7, function 1. The
// control record is not updated, and a later KesiRTSL_GpioInit writes the group from that record
// again.
extern "C" int KesiRTSL_GpioConfigAltFunc(KESI_GPIO_PIN_ID_e GpioPinID)
{
    UINT32 Pin = KESI_GPIO_PIN_NUMBER(GpioPinID);
    UINT32 Group, BitPos;

    // Group 3 ends at bit 17 (pin 113), so a higher number is refused before a register call is
    // made.
    if (Pin > KESI_GPIO_LAST_PIN)
        return -1;
    Group = Pin / KESI_GPIO_PINS_PER_GROUP;
    BitPos = Pin % KESI_GPIO_PINS_PER_GROUP;
    KesiCSL_GpioClearPinMask(Group, BitPos);
    KesiCSL_GpioEnableAltFunc(Group, BitPos, KESI_GPIO_PIN_ALT_FUNC(GpioPinID));
    return 0;
}

// Serves the lowest pending pin of a group: its handler, if any, then its interrupt cleared.
static void GPIO_IntHandler(UINT32 PinGroup)
{
    UINT32 BitPos;
    KESI_GPIO_ISR_f pIsr;

    for (BitPos = 0; BitPos < KESI_GPIO_PINS_PER_GROUP; BitPos++) {
        if (KesiCSL_GpioGetIntStatus(PinGroup) & (1U << BitPos))
            break;
    }
    // Nothing pending: BitPos is 32 here, one past the end of the handler table.
    if (BitPos == KESI_GPIO_PINS_PER_GROUP)
        return;
    pIsr = KesiRTSL_GpioCtrl[PinGroup].GPIO_IsrTable[BitPos];
    if (pIsr != NULL)
        pIsr((KESI_GPIO_PIN_ID_e)(PinGroup * KESI_GPIO_PINS_PER_GROUP + BitPos));
    // Cleared even without a handler; otherwise this pin would stay the lowest pending one and
    // keep higher pins from being served.
    KesiCSL_GpioClearInt(PinGroup, BitPos);
}

// The handler receives just the interrupt source id, so each group has its own entry point that
// supplies the group number.
extern "C" void GPIO_Group0Isr(int IntID)
{
    (void)IntID;
    GPIO_IntHandler(KESI_GPIO_GROUP0);
}

extern "C" void GPIO_Group1Isr(int IntID)
{
    (void)IntID;
    GPIO_IntHandler(KESI_GPIO_GROUP1);
}

extern "C" void GPIO_Group2Isr(int IntID)
{
    (void)IntID;
    GPIO_IntHandler(KESI_GPIO_GROUP2);
}

extern "C" void GPIO_Group3Isr(int IntID)
{
    (void)IntID;
    GPIO_IntHandler(KESI_GPIO_GROUP3);
}
