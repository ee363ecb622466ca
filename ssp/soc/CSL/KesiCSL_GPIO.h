// GPIO group blocks and the pin multiplexer. Shared with the board's models.
#ifndef KESI_CSL_GPIO_H
#define KESI_CSL_GPIO_H

#include "KesiTypes.h"

#define KESI_GPIO0_BASE_ADDR 0xE8009000U
#define KESI_GPIO1_BASE_ADDR 0xE800A000U
#define KESI_GPIO2_BASE_ADDR 0xE800E000U
#define KESI_GPIO3_BASE_ADDR 0xE8010000U
#define KESI_IOMUX_BASE_ADDR 0xE8016000U
#define KESI_GPIO_PINS_PER_GROUP 32
#define KESI_GPIO_NUM_GROUP 4

typedef union {
    UINT32 Data;
    struct {
        UINT32 Enable : 1;  // [0] the group runs
        UINT32 Reserved : 31;
    } Bits;
} KESI_GPIO_ENABLE_REG_u;

// One group of 32 pins; bit b of every per-pin register is pin group x 32 + b.
typedef struct {
    volatile UINT32 PinLevel;                // 0x00
    volatile UINT32 PinDirection;            // 0x04 1: output
    volatile UINT32 IntType;                 // 0x08
    volatile UINT32 IntDualEdge;             // 0x0C
    volatile UINT32 IntPolarity;             // 0x10
    volatile UINT32 IntEnable;               // 0x14
    volatile UINT32 Reserved;                // 0x18
    volatile UINT32 IntStatusRaw;            // 0x1C
    volatile UINT32 IntStatus;               // 0x20 pending and enabled
    volatile UINT32 IntClear;                // 0x24 write 1 to clear
    volatile UINT32 PinMask;                 // 0x28
    volatile KESI_GPIO_ENABLE_REG_u Enable;  // 0x2C
} KESI_GPIO_REG_s;

// A group's function select: a pin's function number has bit 0 in RegValLow, bit 1 in
// RegValMid and bit 2 in RegValHi.
typedef struct {
    volatile UINT32 RegValLow;  // 0x0
    volatile UINT32 RegValMid;  // 0x4
    volatile UINT32 RegValHi;   // 0x8
} KESI_IOMUX_PIN_CONFIG_REG_s;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Enable : 1;  // [0] a pulse latches the function words into effect
        UINT32 Reserved : 31;
    } Bits;
} KESI_IOMUX_REG_CTRL_REG_u;

typedef struct {
    KESI_IOMUX_PIN_CONFIG_REG_s RegSet[KESI_GPIO_NUM_GROUP];  // 0x00
    volatile UINT32 Reserved[48];                             // 0x30
    volatile KESI_IOMUX_REG_CTRL_REG_u RegCtrl;               // 0xF0
} KESI_IOMUX_REG_s;

static_assert(sizeof(KESI_GPIO_ENABLE_REG_u) == 4 && sizeof(KESI_IOMUX_REG_CTRL_REG_u) == 4, "GPIO words");
static_assert(sizeof(KESI_GPIO_REG_s) == 48, "GPIO group registers");
static_assert(offsetof(KESI_GPIO_REG_s, PinLevel) == 0, "PinLevel");
static_assert(offsetof(KESI_GPIO_REG_s, PinDirection) == 4, "PinDirection");
static_assert(offsetof(KESI_GPIO_REG_s, IntType) == 8, "IntType");
static_assert(offsetof(KESI_GPIO_REG_s, IntDualEdge) == 12, "IntDualEdge");
static_assert(offsetof(KESI_GPIO_REG_s, IntPolarity) == 16, "IntPolarity");
static_assert(offsetof(KESI_GPIO_REG_s, IntEnable) == 20, "IntEnable");
static_assert(offsetof(KESI_GPIO_REG_s, Reserved) == 24, "Reserved");
static_assert(offsetof(KESI_GPIO_REG_s, IntStatusRaw) == 28, "IntStatusRaw");
static_assert(offsetof(KESI_GPIO_REG_s, IntStatus) == 32, "IntStatus");
static_assert(offsetof(KESI_GPIO_REG_s, IntClear) == 36, "IntClear");
static_assert(offsetof(KESI_GPIO_REG_s, PinMask) == 40, "PinMask");
static_assert(offsetof(KESI_GPIO_REG_s, Enable) == 44, "Enable");
static_assert(sizeof(KESI_IOMUX_PIN_CONFIG_REG_s) == 12, "three function words per group");
static_assert(sizeof(KESI_IOMUX_REG_s) == 244, "pin multiplexer registers");
static_assert(offsetof(KESI_IOMUX_REG_s, RegSet) == 0, "RegSet");
static_assert(offsetof(KESI_IOMUX_REG_s, Reserved) == 48, "Reserved");
static_assert(offsetof(KESI_IOMUX_REG_s, RegCtrl) == 240, "RegCtrl");

extern "C" KESI_GPIO_REG_s *const pKesiGPIO_Reg[KESI_GPIO_NUM_GROUP];
extern "C" KESI_IOMUX_REG_s *const pKesiIOMUX_Reg;

// One pin's function, latched.
extern "C" int KesiCSL_GpioEnableAltFunc(UINT32 PinGroup, UINT32 BitPos, UINT32 AltFunc);
// A whole group's three function words, latched.
extern "C" int KesiCSL_GpioSetPinGrpFunc(UINT32 PinGroup, const UINT32 *pPinFuncs);

extern "C" void KesiCSL_GpioEnableGroup(UINT32 PinGroup);
// Direction, mask and output levels of a group, written in that order.
extern "C" void KesiCSL_GpioSetPinGroup(UINT32 PinGroup, UINT32 Direction, UINT32 Mask, UINT32 State);
extern "C" void KesiCSL_GpioClearPinMask(UINT32 PinGroup, UINT32 BitPos);
extern "C" void KesiCSL_GpioSetReserved(UINT32 PinGroup, UINT32 Value);
extern "C" UINT32 KesiCSL_GpioGetIntStatus(UINT32 PinGroup);
// Clears the given pending pin interrupts (a whole-word write of IntClear).
extern "C" void KesiCSL_GpioClearAllInt(UINT32 PinGroup, UINT32 Bits);
// Clears one pending pin interrupt (read-modify-write of IntClear).
extern "C" void KesiCSL_GpioClearInt(UINT32 PinGroup, UINT32 BitPos);

#endif
