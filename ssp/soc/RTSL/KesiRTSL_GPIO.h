// GPIO pins: board set-up from the pin-group table and alternate functions of single pins.
#ifndef KESI_RTSL_GPIO_H
#define KESI_RTSL_GPIO_H

#include "KesiCSL_GPIO.h"
#include "KesiRTSL_VIC.h"

// Packs a pin and its alternate function into one 16-bit id, and describes each pin group by ten
// configuration words. A board table carries these words for the four groups; KesiRTSL_GpioInit
// copies them to the front of the group's control record and sets up the hardware from there. The
// rest of the record, the interrupt source and the handlers, is not part of the board table. The
// group values double as indexes into both arrays, so they must stay consecutive from 0.
typedef enum {
    KESI_GPIO_GROUP0 = 0,
    KESI_GPIO_GROUP1,
    KESI_GPIO_GROUP2,
    KESI_GPIO_GROUP3,
    KESI_NUM_GPIO_GROUP
} KESI_GPIO_GROUP_e;

// Pin id: the pin number in bits 0-11, the alternate function in bits 12-15 (0: plain GPIO).
typedef enum : UINT16 {
    // Plain ids have function 0, so the value equals the pin number; pins 0 to 31 are bits 0 to 31
    // of group 0.
    GPIO_PIN_0 = 0,
    GPIO_PIN_1 = 1,
    GPIO_PIN_2 = 2,
    GPIO_PIN_3 = 3,
    GPIO_PIN_4 = 4,
    GPIO_PIN_5 = 5,
    GPIO_PIN_6 = 6,
    GPIO_PIN_7 = 7,
    GPIO_PIN_8 = 8,
    GPIO_PIN_9 = 9,
    GPIO_PIN_10 = 10,
    GPIO_PIN_11 = 11,
    GPIO_PIN_12 = 12,
    GPIO_PIN_13 = 13,
    GPIO_PIN_14 = 14,
    GPIO_PIN_15 = 15,
    GPIO_PIN_16 = 16,
    GPIO_PIN_17 = 17,
    GPIO_PIN_18 = 18,
    GPIO_PIN_19 = 19,
    GPIO_PIN_20 = 20,
    GPIO_PIN_21 = 21,
    GPIO_PIN_22 = 22,
    GPIO_PIN_23 = 23,
    GPIO_PIN_24 = 24,
    GPIO_PIN_25 = 25,
    GPIO_PIN_26 = 26,
    GPIO_PIN_27 = 27,
    GPIO_PIN_28 = 28,
    GPIO_PIN_29 = 29,
    GPIO_PIN_30 = 30,
    GPIO_PIN_31 = 31,
    // Group 1 starts here: 32 / 32 = 1, bit 0.
    GPIO_PIN_32 = 32,
    GPIO_PIN_33 = 33,
    GPIO_PIN_34 = 34,
    GPIO_PIN_35 = 35,
    GPIO_PIN_36 = 36,
    GPIO_PIN_37 = 37,
    GPIO_PIN_38 = 38,
    GPIO_PIN_39 = 39,
    GPIO_PIN_40 = 40,
    GPIO_PIN_41 = 41,
    GPIO_PIN_42 = 42,
    GPIO_PIN_43 = 43,
    GPIO_PIN_44 = 44,
    GPIO_PIN_45 = 45,
    GPIO_PIN_46 = 46,
    GPIO_PIN_47 = 47,
    GPIO_PIN_48 = 48,
    GPIO_PIN_49 = 49,
    GPIO_PIN_50 = 50,
    GPIO_PIN_51 = 51,
    GPIO_PIN_52 = 52,
    GPIO_PIN_53 = 53,
    GPIO_PIN_54 = 54,
    GPIO_PIN_55 = 55,
    GPIO_PIN_56 = 56,
    GPIO_PIN_57 = 57,
    GPIO_PIN_58 = 58,
    GPIO_PIN_59 = 59,
    GPIO_PIN_60 = 60,
    GPIO_PIN_61 = 61,
    GPIO_PIN_62 = 62,
    GPIO_PIN_63 = 63,
    // Group 2 starts here, at bit 0.
    GPIO_PIN_64 = 64,
    GPIO_PIN_65 = 65,
    GPIO_PIN_66 = 66,
    GPIO_PIN_67 = 67,
    GPIO_PIN_68 = 68,
    GPIO_PIN_69 = 69,
    GPIO_PIN_70 = 70,
    GPIO_PIN_71 = 71,
    GPIO_PIN_72 = 72,
    GPIO_PIN_73 = 73,
    GPIO_PIN_74 = 74,
    GPIO_PIN_75 = 75,
    GPIO_PIN_76 = 76,
    GPIO_PIN_77 = 77,
    GPIO_PIN_78 = 78,
    GPIO_PIN_79 = 79,
    GPIO_PIN_80 = 80,
    GPIO_PIN_81 = 81,
    GPIO_PIN_82 = 82,
    GPIO_PIN_83 = 83,
    GPIO_PIN_84 = 84,
    GPIO_PIN_85 = 85,
    GPIO_PIN_86 = 86,
    GPIO_PIN_87 = 87,
    GPIO_PIN_88 = 88,
    GPIO_PIN_89 = 89,
    GPIO_PIN_90 = 90,
    GPIO_PIN_91 = 91,
    GPIO_PIN_92 = 92,
    GPIO_PIN_93 = 93,
    GPIO_PIN_94 = 94,
    GPIO_PIN_95 = 95,
    // Group 3 starts here and is only partly used: pins 96 to 113 are its bits 0 to 17.
    GPIO_PIN_96 = 96,
    GPIO_PIN_97 = 97,
    GPIO_PIN_98 = 98,
    GPIO_PIN_99 = 99,
    GPIO_PIN_100 = 100,
    GPIO_PIN_101 = 101,
    GPIO_PIN_102 = 102,
    GPIO_PIN_103 = 103,
    GPIO_PIN_104 = 104,
    GPIO_PIN_105 = 105,
    GPIO_PIN_106 = 106,
    GPIO_PIN_107 = 107,
    GPIO_PIN_108 = 108,
    GPIO_PIN_109 = 109,
    GPIO_PIN_110 = 110,
    GPIO_PIN_111 = 111,
    GPIO_PIN_112 = 112,
    GPIO_PIN_113 = 113,
    // A count, not a pin: KesiRTSL_GpioConfigAltFunc returns -1 for it. The limit there is a
    // separate constant, 113, which has to change together with this one.
    KESI_NUM_GPIO_PIN = 114,

    // function 1
    GPIO_PIN_1_EHCI_APP_PRT_OVCURR0 = 0x1001,
    GPIO_PIN_2_EHCI_APP_PRT_OVCURR1 = 0x1002,
    GPIO_PIN_3_EHCI_PRT_PWR_0 = 0x1003,
    GPIO_PIN_4_EHCI_PRT_PWR_1 = 0x1004,
    // 0x101B is function 1 in the top four bits and 0x01B = 27 below, the pin named in the
    // identifier.
    GPIO_PIN_27_IDC0CLK = 0x101B,
    GPIO_PIN_28_IDC0DATA = 0x101C,
    GPIO_PIN_29_IDC1CLK = 0x101D,
    GPIO_PIN_30_IDC1DATA = 0x101E,
    GPIO_PIN_31_IDC2CLK = 0x101F,
    GPIO_PIN_32_IDC2DATA = 0x1020,
    GPIO_PIN_33_IR_IN = 0x1021,
    GPIO_PIN_34_SSI0_SCLK = 0x1022,
    GPIO_PIN_35_SSI0_TXD = 0x1023,
    GPIO_PIN_36_SSI0_RXD = 0x1024,
    GPIO_PIN_37_SSI0_EN0 = 0x1025,
    GPIO_PIN_38_SSI0_EN1 = 0x1026,
    GPIO_PIN_39_UART0RX = 0x1027,
    GPIO_PIN_40_UART0TX = 0x1028,
    GPIO_PIN_41_I2S_CLK = 0x1029,
    GPIO_PIN_42_I2S_SI = 0x102A,
    GPIO_PIN_43_I2S_SO = 0x102B,
    GPIO_PIN_44_I2S_WS = 0x102C,
    GPIO_PIN_45_CLK_AU = 0x102D,
    GPIO_PIN_46_RMII_ENET_TXEN = 0x102E,
    GPIO_PIN_47_RMII_ENET_TXD_0 = 0x102F,
    GPIO_PIN_48_RMII_ENET_TXD_1 = 0x1030,
    GPIO_PIN_49_RMII_ENET_RXD_0 = 0x1031,
    // The value skips 0x1032, as pin 50 has no alternate function id in this list.
    GPIO_PIN_51_RMII_ENET_RXER = 0x1033,
    GPIO_PIN_89_HDMITX_HPD = 0x1059,
    GPIO_PIN_90_HDMITX_CEC = 0x105A,
    GPIO_PIN_91_VIN_SVSYNC = 0x105B,
    GPIO_PIN_92_VIN_SHSYNC = 0x105C,
    GPIO_PIN_93_VD0_OUT_0 = 0x105D,
    GPIO_PIN_94_VD0_OUT_1 = 0x105E,
    GPIO_PIN_95_VD0_OUT_2 = 0x105F,
    GPIO_PIN_96_VD0_OUT_3 = 0x1060,
    GPIO_PIN_97_VD0_OUT_4 = 0x1061,
    GPIO_PIN_98_VD0_OUT_5 = 0x1062,
    GPIO_PIN_99_VD0_OUT_6 = 0x1063,
    GPIO_PIN_100_VD0_OUT_7 = 0x1064,
    GPIO_PIN_101_VD0_OUT_8 = 0x1065,
    GPIO_PIN_102_VD0_OUT_9 = 0x1066,
    GPIO_PIN_103_VD0_OUT_10 = 0x1067,
    GPIO_PIN_104_VD0_OUT_11 = 0x1068,
    GPIO_PIN_105_VD0_OUT_12 = 0x1069,
    GPIO_PIN_106_VD0_OUT_13 = 0x106A,
    GPIO_PIN_107_VD0_OUT_14 = 0x106B,
    GPIO_PIN_108_VD0_OUT_15 = 0x106C,
    GPIO_PIN_109_VD0_CLK = 0x106D,
    GPIO_PIN_110_VD0_VSYNC = 0x106E,
    GPIO_PIN_111_VD0_HSYNC = 0x106F,
    GPIO_PIN_112_VD0_HVLD = 0x1070,
    GPIO_PIN_113_PWM_0 = 0x1071,
    // function 2
    GPIO_PIN_15_UART_AHB_RX = 0x200F,
    GPIO_PIN_16_UART_AHB_TX = 0x2010,
    GPIO_PIN_18_UART_AHB_RTS_N = 0x2012,
    // The third SSI0 enable is function 2 on pin 23, while the first two are function 1 on pins 37
    // and 38.
    GPIO_PIN_23_SSI0_EN2 = 0x2017,
    GPIO_PIN_54_NAND_WP = 0x2036,
    GPIO_PIN_55_NAND_CE = 0x2037,
    GPIO_PIN_56_NAND_RB = 0x2038,
    GPIO_PIN_57_SD_CLK = 0x2039,
    GPIO_PIN_58_SD_CMD = 0x203A,
    GPIO_PIN_59_SD_CD = 0x203B,
    GPIO_PIN_60_SD_WP = 0x203C,
    GPIO_PIN_61_NAND_RE = 0x203D,
    GPIO_PIN_62_NAND_WE = 0x203E,
    GPIO_PIN_63_NAND_ALE = 0x203F,
    GPIO_PIN_64_NAND_D_0 = 0x2040,
    GPIO_PIN_65_NAND_D_1 = 0x2041,
    GPIO_PIN_66_NAND_D_2 = 0x2042,
    GPIO_PIN_67_NAND_D_3 = 0x2043,
    GPIO_PIN_68_NAND_D_4 = 0x2044,
    GPIO_PIN_69_NAND_D_5 = 0x2045,
    GPIO_PIN_70_NAND_D_6 = 0x2046,
    GPIO_PIN_71_NAND_D_7 = 0x2047,
    // The NAND signals span two groups: pins 54 to 63 are in group 1, pins 64 to 72 in group 2.
    GPIO_PIN_72_NAND_CLE = 0x2048,
    GPIO_PIN_73_SD_D_0 = 0x2049,
    GPIO_PIN_74_SD_D_1 = 0x204A,
    GPIO_PIN_75_SD_D_2 = 0x204B,
    GPIO_PIN_76_SD_D_3 = 0x204C,
    GPIO_PIN_77_SD_D_4 = 0x204D,
    GPIO_PIN_78_SD_D_5 = 0x204E,
    GPIO_PIN_79_SD_D_6 = 0x204F,
    GPIO_PIN_80_SD_D_7 = 0x2050,
    GPIO_PIN_81_SDIO_CLK = 0x2051,
    GPIO_PIN_82_SDIO_CMD = 0x2052,
    GPIO_PIN_83_SDIO_D_0 = 0x2053,
    GPIO_PIN_84_SDIO_D_1 = 0x2054,
    GPIO_PIN_85_SDIO_D_2 = 0x2055,
    GPIO_PIN_86_SDIO_D_3 = 0x2056,
    GPIO_PIN_87_SDIO_CD = 0x2057,
    GPIO_PIN_88_SDIO_WP = 0x2058,
    // function 4
    GPIO_PIN_24_ENET_2ND_REF_CLK = 0x4018,
    // 0x4019 is function 4 on pin 25. The list has no function 3 ids.
    GPIO_PIN_25_ENET_MDC = 0x4019,
    GPIO_PIN_26_ENET_MDIO = 0x401A,
} KESI_GPIO_PIN_ID_e;

// Keeps the low 12 bits, which can hold up to 4095, so the result still needs a range check before
// it is used as a group and bit.
#define KESI_GPIO_PIN_NUMBER(PinID) ((UINT32)(PinID)&0xFFFU)
// GPIO_PIN_57_SD_CLK (0x2039) gives 2; a plain id gives 0.
#define KESI_GPIO_PIN_ALT_FUNC(PinID) (((UINT32)(PinID) >> 12) & 0xFU)

// The id passed in is the plain one, without function bits: group 2, bit 3 arrives as 2 * 32 + 3 =
// 67. The interrupt is cleared after the handler returns.
typedef void (*KESI_GPIO_ISR_f)(KESI_GPIO_PIN_ID_e GpioPinID);

// The configuration of one group: one bit per pin in every word but the drive strengths.
typedef struct {
    // Bit n of the three words fits a three-bit function number, low word first: the built-in
    // group 2 row has 0x06000000 in the first word alone, which selects function 1 for bits 25 and
    // 26, pins 89 and 90.
    UINT32 Function[3];  // RegValLow, RegValMid, RegValHi
    // Written in one call together with Mask and State, after the functions of the group are set.
    UINT32 Direction;
    // The built-in rows have all 32 bits set. Switching a single pin to an alternate function does
    // not change this copy.
    UINT32 Mask;
    UINT32 State;  // output levels
    // The two pull words go to the RTC block, not to the GPIO block.
    UINT32 PullEnable;
    UINT32 PullSelect;
    // Both words go to the clock and reset block.
    UINT32 DriveStrength[2];
} KESI_GPIO_PIN_GROUP_s;

// Indexed by group number, so the rows must be in group order; all four are copied, and a group
// left at zero overwrites its defaults with zeros.
typedef struct {
    KESI_GPIO_PIN_GROUP_s PinGroup[KESI_NUM_GPIO_GROUP];
} KESI_GPIO_PIN_GROUP_CONFIG_s;

// The first ten words must match KESI_GPIO_PIN_GROUP_s in order and size, because the init copies
// that structure over them as raw bytes.
typedef struct {
    UINT32 Function[3];
    UINT32 Direction;
    UINT32 Mask;
    UINT32 State;
    UINT32 PullEnable;
    UINT32 PullSelect;
    UINT32 DriveStrength[2];
    // Also used as the interrupt priority. The order does not follow the groups throughout: group
    // 2 has source 30 and group 3 has source 29.
    UINT16 IntID;                                             // the group's interrupt source
    KESI_VIC_ISR_f pISR;                                      // the group's interrupt handler
    // Indexed by the bit within the group; a NULL entry means the interrupt is just cleared. Fill
    // it after KesiRTSL_GpioInit, which resets every entry.
    KESI_GPIO_ISR_f GPIO_IsrTable[KESI_GPIO_PINS_PER_GROUP];  // per pin, called with the pin id
} KESI_RTSL_GPIO_CTRL_s;

static_assert(sizeof(KESI_GPIO_PIN_GROUP_s) == 40, "ten words per group");
static_assert(sizeof(KESI_GPIO_PIN_GROUP_CONFIG_s) == 160, "four groups");
// Guards the raw copy in the init: a field placed before IntID in one structure alone would shift
// the words or overwrite the interrupt source.
static_assert(offsetof(KESI_RTSL_GPIO_CTRL_s, IntID) == sizeof(KESI_GPIO_PIN_GROUP_s), "the ten words come first");
// IntID takes bytes 40 and 41, then two bytes of padding align the pointer.
static_assert(offsetof(KESI_RTSL_GPIO_CTRL_s, pISR) == 44, "pISR");
static_assert(offsetof(KESI_RTSL_GPIO_CTRL_s, GPIO_IsrTable) == 48, "GPIO_IsrTable");
// 48 bytes plus 32 handlers of 4 bytes each; this holds only with 32-bit pointers.
static_assert(sizeof(KESI_RTSL_GPIO_CTRL_s) == 176, "GPIO control record");

extern "C" KESI_RTSL_GPIO_CTRL_s KesiRTSL_GpioCtrl[KESI_NUM_GPIO_GROUP];
extern "C" KESI_GPIO_ISR_f KesiRTSL_GpioIsrCallBack;

extern "C" void KesiRTSL_GpioInit(const KESI_GPIO_PIN_GROUP_CONFIG_s *pGpioGroupConfig);
// Returns 0, or -1 with nothing changed when the pin number is above 113. The function bits are
// passed on unchecked.
extern "C" int KesiRTSL_GpioConfigAltFunc(KESI_GPIO_PIN_ID_e GpioPinID);

// Hooked by KesiRTSL_GpioInit through pISR. Each call serves at most one pin, the lowest pending.
extern "C" void GPIO_Group0Isr(int IntID);
extern "C" void GPIO_Group1Isr(int IntID);
extern "C" void GPIO_Group2Isr(int IntID);
extern "C" void GPIO_Group3Isr(int IntID);

#endif
