// Clock and reset controller at 0xEC170000: PLLs, dividers, drive strengths and soft resets.
// Shared with the board's model.
#ifndef KESI_CSL_RCT_H
#define KESI_CSL_RCT_H

#include "KesiTypes.h"

// Describes the clock and reset block as one struct of volatile words, with unions giving a raw
// view (Data) and a field view (Bits) of registers that have fields. Registers of the same kind
// share a union, so the PLL code can treat all PLLs alike. One PLL's registers are scattered over
// the block, which is why that code finds them through an address table built with offsetof from
// KESI_RCT_REG_s. Reserved arrays fill the gaps, and the static_asserts check every named offset
// at compile time, since both the struct pointer and the table depend on it.
#define KESI_RCT_BASE_ADDR 0xEC170000U

// The named resets are single bits: 0x1 for FlashReset, 0x2 for CfReset and 0x8 for FioReset1,
// with bit 2 reserved between them. Change one by read-modify-write so that the others keep their
// state.
typedef union {
    UINT32 Data;
    struct {
        UINT32 FlashReset : 1;  // [0]
        UINT32 CfReset : 1;     // [1]
        UINT32 Reserved0 : 1;
        UINT32 FioReset1 : 1;  // [3]
        UINT32 Reserved1 : 28;
    } Bits;
} KESI_PLL_SOFT_RESET1_REG_u;

// PLL control word: the multiplier and dividers take effect on a WriteEnable pulse.
typedef union {
    // IntProg 39, Sdiv 0 and Sout 1 make the word 0x27010000: times 40, times 1, divided by 2, a
    // factor of 20 leaving the separate scalers aside. The programming sequence stores such a word
    // with WriteEnable 0, then 1 (0x27010001), then 0 again.
    UINT32 Data;
    struct {
        UINT32 WriteEnable : 1;         // [0]
        UINT32 EnableFastlock : 1;      // [1]
        UINT32 Bypass : 1;              // [2] output = reference
        // Puts the fraction register to use. KesiCSL_PllSetRegsVal clears this bit when the new
        // fraction is 0.
        UINT32 FractionalMode : 1;      // [3]
        // The programming sequence pulses this bit 0, 1, 0, but skips the pulse for a Cortex PLL
        // that was already running. In that case the bit is written as the new record has it, so
        // it must be 0 there.
        UINT32 ForcePllReset : 1;       // [4]
        UINT32 PowerDown : 1;           // [5]
        UINT32 HaltVCO : 1;             // [6]
        UINT32 TristateLoopFilter : 1;  // [7]
        UINT32 PllToutAsync : 4;        // [11:8]
        // Stores one less than the factor: 0 means 1 and 15 means 16. Sout follows the same rule.
        UINT32 Sdiv : 4;                // [15:12] reference multiplier - 1
        UINT32 Sout : 4;                // [19:16] output divider - 1
        UINT32 ForcePllLock : 1;        // [20]
        UINT32 ForcePllBypass : 1;      // [21]
        UINT32 DsmReset : 1;            // [22]
        UINT32 Reserved2 : 1;           // [23]
        // Seven bits, so the integer multiplier runs from 1 (stored as 0) to 128 (stored as 127).
        UINT32 IntProg : 7;             // [30:24] integer multiplier - 1
        UINT32 Reserved3 : 1;           // [31]
    } Bits;
} KESI_PLL_CTRL_REG_u;

// CtrlAbility is the only field of this word that the programming sequence changes: 0x10 while it
// runs, 0 when it ends. The charge pump current is written as the caller's record has it.
typedef union {
    UINT32 Data;
    struct {
        UINT32 CtrlAbility : 16;       // [15:0]
        UINT32 ChargePumpCurrent : 8;  // [23:16]
        UINT32 Reserved : 8;           // [31:24]
    } Bits;
} KESI_PLL_CTRL2_REG_u;

// During programming the caller's word goes out with VcoClamp and BypassJDiv both 1, the bits
// 0x00100008. The other fields pass through unchanged, so a new record is best derived from one
// read back, or their settings are lost.
typedef union {
    UINT32 Data;
    struct {
        UINT32 VcoSlow : 1;          // [0]
        UINT32 VcoRange : 2;         // [2:1]
        // Two bits wide, but the PLL code uses only the values 1 and 0. The clamp is lifted after
        // the divider bypass and after the reset pulse.
        UINT32 VcoClamp : 2;         // [4:3]
        UINT32 DsmDitherEnable : 1;  // [5]
        UINT32 Reserved0 : 1;        // [6]
        UINT32 DsmDitherGain : 2;    // [8:7]
        UINT32 Reserved1 : 4;        // [12:9]
        UINT32 LpfRz : 4;            // [16:13]
        UINT32 IrefCtrl : 3;         // [19:17]
        UINT32 BypassJDiv : 1;       // [20]
        UINT32 BypassJDout : 1;      // [21]
        UINT32 SelI15UB : 1;         // [22]
        UINT32 Reserved2 : 9;        // [31:23]
    } Bits;
} KESI_PLL_CTRL3_REG_u;

// Pre- and post-divider of a PLL: divides by IntDivValue + 1 once WriteEnable is pulsed.
typedef union {
    // To divide by 4, IntDivValue is 3 and the word 0x30; the pulse then writes 0x30, 0x31, 0x30
    // with delays between the writes.
    UINT32 Data;
    struct {
        UINT32 WriteEnable : 1;  // [0]
        UINT32 Reserved0 : 3;    // [3:1]
        // Holds 0 to 15, dividing by 1 to 16. For a PLL without the scaler register, readback
        // reports 0 here, which is divide by 1.
        UINT32 IntDivValue : 4;  // [7:4]
        UINT32 Reserved1 : 24;   // [31:8]
    } Bits;
} KESI_JDIV_SCALER_REG_u;

// HdmiRefClkCtrl, VoutLcdRefClkCtrl0, AudioRefClkCtrl0.
typedef union {
    UINT32 Data;
    struct {
        // Which external source is meant is held apart, in ExtClkSrcFromVIN of the matching Ctrl1
        // register; for HDMI that is VoutTvRefClkCtrl1.
        UINT32 ClkRefSel : 1;  // [0] 1: external reference
        UINT32 Reserved : 31;
    } Bits;
} KESI_PLL_REF_CLK_SEL_REG_u;

// VoutTvRefClkCtrl1, VoutLcdRefClkCtrl1, AudioRefClkCtrl1.
typedef union {
    UINT32 Data;
    struct {
        UINT32 ExtClkSrcFromVIN : 2;  // [1:0] external source (KESI_PLL_VA_EXT_CLK_e)
        UINT32 Reserved : 30;
    } Bits;
} KESI_PLL_EXT_CLK_SRC_REG_u;

typedef union {
    UINT32 Data;
    struct {
        // While this is 1, the LCD PLL's own settings do not describe the clock the LCD runs on.
        UINT32 UseCommonVOClk : 1;  // [0] the LCD runs on the TV video-out clock
        UINT32 Reserved : 31;
    } Bits;
} KESI_PLL_USE_COMMON_VO_CLK_REG_u;

typedef union {
    UINT32 Data;
    struct {
        // A separate switch from AudioRefClkCtrl0, which selects the reference of the audio PLL.
        UINT32 ExtClkSrc : 1;  // [0] the audio clock comes from outside
        UINT32 Reserved : 31;
    } Bits;
} KESI_PLL_AUDIO_EXT_CLK_REG_u;

// Divides the UART source clock.
typedef union {
    // KesiCSL_RctSetUartDivider writes this whole word without masking, so the divider must not
    // exceed 0xFFFFFF or it reaches the reserved bits.
    UINT32 Data;
    struct {
        UINT32 Divider : 24;  // [23:0]
        UINT32 Reserved : 8;
    } Bits;
} KESI_UART_DIVIDER_REG_u;

// Drive strength of one GPIO group's 32 pins.
typedef struct {
    // KesiCSL_RctSetGpioDriveStrength writes DS0 first and DS1 second, so for a moment the group
    // holds the new DS0 with the old DS1.
    volatile UINT32 DS0;  // 0x0
    volatile UINT32 DS1;  // 0x4
} KESI_GPIO_DS_CTRL_REG_s;

// To name a register inside a gap, split the Reserved array and keep its total: a word at 0x080
// would turn Reserved6[11], which starts at 0x078, into two reserved words, the register and eight
// reserved words.
typedef struct {
    volatile KESI_PLL_CTRL_REG_u CoreCtrl;                          // 0x000
    // Signed, in units of 2^-32: 0x40000000 is 0.25 and 0xC0000000 is -0.25, so the range is -0.5
    // to just under 0.5. The PLL code moves it as a raw UINT32.
    volatile INT32 CoreFraction;                                    // 0x004
    volatile UINT32 Reserved0[7];                                   // 0x008
    volatile KESI_PLL_CTRL_REG_u SensorCtrl;                        // 0x024
    volatile INT32 SensorFraction;                                  // 0x028
    volatile UINT32 Reserved1[1];                                   // 0x02C
    volatile KESI_JDIV_SCALER_REG_u SensorPostscaler;               // 0x030
    volatile UINT32 Reserved2[1];                                   // 0x034
    volatile KESI_UART_DIVIDER_REG_u UartDivider;                   // 0x038
    volatile UINT32 Reserved3[4];                                   // 0x03C
    volatile KESI_JDIV_SCALER_REG_u SensorPrescaler;                // 0x04C
    volatile UINT32 Reserved4[1];                                   // 0x050
    volatile KESI_PLL_CTRL_REG_u AudioCtrl;                         // 0x054
    volatile INT32 AudioFraction;                                   // 0x058
    volatile KESI_JDIV_SCALER_REG_u AudioPostscaler;                // 0x05C
    volatile KESI_JDIV_SCALER_REG_u AudioPrescaler;                 // 0x060
    volatile UINT32 Reserved5[4];                                   // 0x064
    volatile KESI_PLL_SOFT_RESET1_REG_u SoftReset1;                 // 0x074
    volatile UINT32 Reserved6[11];                                  // 0x078
    volatile KESI_PLL_REF_CLK_SEL_REG_u AudioRefClkCtrl0;           // 0x0A4
    volatile KESI_PLL_AUDIO_EXT_CLK_REG_u AudioExtClkCtrl;          // 0x0A8
    volatile KESI_PLL_REF_CLK_SEL_REG_u HdmiRefClkCtrl;             // 0x0AC
    volatile UINT32 Reserved7[1];                                   // 0x0B0
    volatile KESI_PLL_EXT_CLK_SRC_REG_u AudioRefClkCtrl1;           // 0x0B4
    volatile KESI_PLL_EXT_CLK_SRC_REG_u VoutTvRefClkCtrl1;          // 0x0B8
    volatile UINT32 Reserved8[1];                                   // 0x0BC
    volatile KESI_PLL_CTRL_REG_u VoutLcdCtrl;                       // 0x0C0
    volatile INT32 VoutLcdFraction;                                 // 0x0C4
    volatile KESI_JDIV_SCALER_REG_u VoutLcdPrescaler;               // 0x0C8
    volatile KESI_JDIV_SCALER_REG_u VoutLcdPostscaler;              // 0x0CC
    volatile KESI_PLL_EXT_CLK_SRC_REG_u VoutLcdRefClkCtrl1;         // 0x0D0
    volatile UINT32 Reserved9[1];                                   // 0x0D4
    volatile KESI_PLL_REF_CLK_SEL_REG_u VoutLcdRefClkCtrl0;         // 0x0D8
    // The DDR PLL has no scalers, so the address table holds 0 in those two columns; the same goes
    // for the SD, core and Cortex PLLs.
    volatile KESI_PLL_CTRL_REG_u DdrCtrl;                           // 0x0DC
    volatile INT32 DdrFraction;                                     // 0x0E0
    volatile KESI_PLL_CTRL_REG_u IdspCtrl;                          // 0x0E4
    volatile INT32 IdspFraction;                                    // 0x0E8
    volatile UINT32 Reserved10[5];                                  // 0x0EC
    // Here begin Ctrl2 and Ctrl3 pairs that lie away from their Ctrl words. No fixed distance
    // links them: for the core PLL Ctrl2 is 0x100 above Ctrl, for the image DSP 0x24.
    volatile KESI_PLL_CTRL2_REG_u CoreCtrl2;                        // 0x100
    volatile KESI_PLL_CTRL3_REG_u CoreCtrl3;                        // 0x104
    volatile KESI_PLL_CTRL2_REG_u IdspCtrl2;                        // 0x108
    volatile KESI_PLL_CTRL3_REG_u IdspCtrl3;                        // 0x10C
    volatile KESI_PLL_CTRL2_REG_u DdrCtrl2;                         // 0x110
    volatile KESI_PLL_CTRL3_REG_u DdrCtrl3;                         // 0x114
    volatile UINT32 Reserved11[1];                                  // 0x118
    volatile KESI_PLL_CTRL2_REG_u SensorCtrl2;                      // 0x11C
    volatile KESI_PLL_CTRL3_REG_u SensorCtrl3;                      // 0x120
    volatile KESI_PLL_CTRL2_REG_u AudioCtrl2;                       // 0x124
    volatile UINT32 Reserved12[1];                                  // 0x128
    // Not directly behind AudioCtrl2: one reserved word lies between them, unlike the Ctrl2 and
    // Ctrl3 of the other PLLs.
    volatile KESI_PLL_CTRL3_REG_u AudioCtrl3;                       // 0x12C
    volatile UINT32 Reserved13[3];                                  // 0x130
    volatile KESI_PLL_CTRL2_REG_u VoutLcdCtrl2;                     // 0x13C
    volatile KESI_PLL_CTRL3_REG_u VoutLcdCtrl3;                     // 0x140
    volatile UINT32 Reserved14[3];                                  // 0x144
    volatile KESI_PLL_CTRL2_REG_u HdmiCtrl2;                        // 0x150
    volatile KESI_PLL_CTRL3_REG_u HdmiCtrl3;                        // 0x154
    volatile UINT32 Reserved15[3];                                  // 0x158
    // For HDMI the Ctrl word lies above Ctrl2 and Ctrl3, the reverse of the other PLLs.
    volatile KESI_PLL_CTRL_REG_u HdmiCtrl;                          // 0x164
    volatile INT32 HdmiFraction;                                    // 0x168
    volatile UINT32 Reserved16[1];                                  // 0x16C
    volatile KESI_JDIV_SCALER_REG_u HdmiPrescaler;                  // 0x170
    volatile UINT32 Reserved17[24];                                 // 0x174
    volatile KESI_PLL_USE_COMMON_VO_CLK_REG_u VoutLcdUseVoutTvClk;  // 0x1D4
    volatile UINT32 Reserved18[7];                                  // 0x1D8
    volatile KESI_JDIV_SCALER_REG_u IdspPostscaler;                 // 0x1F4
    volatile UINT32 Reserved19[27];                                 // 0x1F8
    volatile KESI_PLL_CTRL_REG_u CortexCtrl;                        // 0x264
    volatile INT32 CortexFraction;                                  // 0x268
    volatile KESI_PLL_CTRL2_REG_u CortexCtrl2;                      // 0x26C
    volatile KESI_PLL_CTRL3_REG_u CortexCtrl3;                      // 0x270
    volatile UINT32 Reserved20[40];                                 // 0x274
    // Groups 0 to 3, eight bytes each: DS1 of group 2 is at 0x314 + 2 * 8 + 4 = 0x328. The setter
    // uses its group index as given, so it must be below 4.
    volatile KESI_GPIO_DS_CTRL_REG_s IoCtrlGpioDS[4];               // 0x314
    volatile UINT32 Reserved21[94];                                 // 0x334
    volatile KESI_PLL_CTRL_REG_u SdCtrl;                            // 0x4AC
    volatile INT32 SdFraction;                                      // 0x4B0
    volatile KESI_PLL_CTRL2_REG_u SdCtrl2;                          // 0x4B4
    volatile KESI_PLL_CTRL3_REG_u SdCtrl3;                          // 0x4B8
    volatile UINT32 Reserved22[25];                                 // 0x4BC
    volatile KESI_PLL_CTRL_REG_u EnetCtrl;                          // 0x520
    volatile INT32 EnetFraction;                                    // 0x524
    volatile KESI_PLL_CTRL2_REG_u EnetCtrl2;                        // 0x528
    volatile KESI_PLL_CTRL3_REG_u EnetCtrl3;                        // 0x52C
    volatile UINT32 Reserved23[1];                                  // 0x530
    volatile KESI_JDIV_SCALER_REG_u EnetPostscaler;                 // 0x534
} KESI_RCT_REG_s;

// Bit fields adding up to more than 32 bits would make a union grow and shift every register
// behind it; these size checks catch that.
static_assert(sizeof(KESI_PLL_SOFT_RESET1_REG_u) == 4, "SoftReset1 is one word");
static_assert(sizeof(KESI_PLL_CTRL_REG_u) == 4 && sizeof(KESI_PLL_CTRL2_REG_u) == 4, "PLL control words");
static_assert(sizeof(KESI_PLL_CTRL3_REG_u) == 4 && sizeof(KESI_JDIV_SCALER_REG_u) == 4, "PLL control words");
static_assert(sizeof(KESI_PLL_REF_CLK_SEL_REG_u) == 4 && sizeof(KESI_PLL_EXT_CLK_SRC_REG_u) == 4, "reference words");
static_assert(sizeof(KESI_PLL_USE_COMMON_VO_CLK_REG_u) == 4 && sizeof(KESI_PLL_AUDIO_EXT_CLK_REG_u) == 4,
              "clock words");
static_assert(sizeof(KESI_UART_DIVIDER_REG_u) == 4, "UartDivider is one word");
static_assert(sizeof(KESI_GPIO_DS_CTRL_REG_s) == 8, "two drive-strength words per group");
// The size is the offset of EnetPostscaler, 0x534, plus its four bytes, so nothing follows the
// last named register.
static_assert(sizeof(KESI_RCT_REG_s) == 0x538, "clock and reset controller registers");
// One check per named register: a gap of the wrong size fails for the registers behind it, and the
// lowest failing offset points to the mistake.
static_assert(offsetof(KESI_RCT_REG_s, CoreCtrl) == 0x000, "CoreCtrl");
static_assert(offsetof(KESI_RCT_REG_s, CoreFraction) == 0x004, "CoreFraction");
static_assert(offsetof(KESI_RCT_REG_s, SensorCtrl) == 0x024, "SensorCtrl");
static_assert(offsetof(KESI_RCT_REG_s, SensorFraction) == 0x028, "SensorFraction");
static_assert(offsetof(KESI_RCT_REG_s, SensorPostscaler) == 0x030, "SensorPostscaler");
static_assert(offsetof(KESI_RCT_REG_s, UartDivider) == 0x038, "UartDivider");
static_assert(offsetof(KESI_RCT_REG_s, SensorPrescaler) == 0x04C, "SensorPrescaler");
static_assert(offsetof(KESI_RCT_REG_s, AudioCtrl) == 0x054, "AudioCtrl");
static_assert(offsetof(KESI_RCT_REG_s, AudioFraction) == 0x058, "AudioFraction");
static_assert(offsetof(KESI_RCT_REG_s, AudioPostscaler) == 0x05C, "AudioPostscaler");
static_assert(offsetof(KESI_RCT_REG_s, AudioPrescaler) == 0x060, "AudioPrescaler");
static_assert(offsetof(KESI_RCT_REG_s, SoftReset1) == 0x074, "SoftReset1");
static_assert(offsetof(KESI_RCT_REG_s, AudioRefClkCtrl0) == 0x0A4, "AudioRefClkCtrl0");
static_assert(offsetof(KESI_RCT_REG_s, AudioExtClkCtrl) == 0x0A8, "AudioExtClkCtrl");
static_assert(offsetof(KESI_RCT_REG_s, HdmiRefClkCtrl) == 0x0AC, "HdmiRefClkCtrl");
static_assert(offsetof(KESI_RCT_REG_s, AudioRefClkCtrl1) == 0x0B4, "AudioRefClkCtrl1");
static_assert(offsetof(KESI_RCT_REG_s, VoutTvRefClkCtrl1) == 0x0B8, "VoutTvRefClkCtrl1");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdCtrl) == 0x0C0, "VoutLcdCtrl");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdFraction) == 0x0C4, "VoutLcdFraction");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdPrescaler) == 0x0C8, "VoutLcdPrescaler");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdPostscaler) == 0x0CC, "VoutLcdPostscaler");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdRefClkCtrl1) == 0x0D0, "VoutLcdRefClkCtrl1");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdRefClkCtrl0) == 0x0D8, "VoutLcdRefClkCtrl0");
static_assert(offsetof(KESI_RCT_REG_s, DdrCtrl) == 0x0DC, "DdrCtrl");
static_assert(offsetof(KESI_RCT_REG_s, DdrFraction) == 0x0E0, "DdrFraction");
static_assert(offsetof(KESI_RCT_REG_s, IdspCtrl) == 0x0E4, "IdspCtrl");
static_assert(offsetof(KESI_RCT_REG_s, IdspFraction) == 0x0E8, "IdspFraction");
static_assert(offsetof(KESI_RCT_REG_s, CoreCtrl2) == 0x100, "CoreCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, CoreCtrl3) == 0x104, "CoreCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, IdspCtrl2) == 0x108, "IdspCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, IdspCtrl3) == 0x10C, "IdspCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, DdrCtrl2) == 0x110, "DdrCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, DdrCtrl3) == 0x114, "DdrCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, SensorCtrl2) == 0x11C, "SensorCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, SensorCtrl3) == 0x120, "SensorCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, AudioCtrl2) == 0x124, "AudioCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, AudioCtrl3) == 0x12C, "AudioCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdCtrl2) == 0x13C, "VoutLcdCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdCtrl3) == 0x140, "VoutLcdCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, HdmiCtrl2) == 0x150, "HdmiCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, HdmiCtrl3) == 0x154, "HdmiCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, HdmiCtrl) == 0x164, "HdmiCtrl");
static_assert(offsetof(KESI_RCT_REG_s, HdmiFraction) == 0x168, "HdmiFraction");
static_assert(offsetof(KESI_RCT_REG_s, HdmiPrescaler) == 0x170, "HdmiPrescaler");
static_assert(offsetof(KESI_RCT_REG_s, VoutLcdUseVoutTvClk) == 0x1D4, "VoutLcdUseVoutTvClk");
static_assert(offsetof(KESI_RCT_REG_s, IdspPostscaler) == 0x1F4, "IdspPostscaler");
static_assert(offsetof(KESI_RCT_REG_s, CortexCtrl) == 0x264, "CortexCtrl");
static_assert(offsetof(KESI_RCT_REG_s, CortexFraction) == 0x268, "CortexFraction");
static_assert(offsetof(KESI_RCT_REG_s, CortexCtrl2) == 0x26C, "CortexCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, CortexCtrl3) == 0x270, "CortexCtrl3");
// Holds only while Reserved20 spans 40 words: 0x274 + 0xA0 = 0x314.
static_assert(offsetof(KESI_RCT_REG_s, IoCtrlGpioDS) == 0x314, "IoCtrlGpioDS");
static_assert(offsetof(KESI_RCT_REG_s, SdCtrl) == 0x4AC, "SdCtrl");
static_assert(offsetof(KESI_RCT_REG_s, SdFraction) == 0x4B0, "SdFraction");
static_assert(offsetof(KESI_RCT_REG_s, SdCtrl2) == 0x4B4, "SdCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, SdCtrl3) == 0x4B8, "SdCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, EnetCtrl) == 0x520, "EnetCtrl");
static_assert(offsetof(KESI_RCT_REG_s, EnetFraction) == 0x524, "EnetFraction");
static_assert(offsetof(KESI_RCT_REG_s, EnetCtrl2) == 0x528, "EnetCtrl2");
static_assert(offsetof(KESI_RCT_REG_s, EnetCtrl3) == 0x52C, "EnetCtrl3");
static_assert(offsetof(KESI_RCT_REG_s, EnetPostscaler) == 0x534, "EnetPostscaler");

// Defined in KesiCSL_RCT.cpp with the fixed base address. The pointer itself is constant, while
// the registers behind it are volatile and writable.
extern "C" KESI_RCT_REG_s *const pKesiRCT_Reg;

// UART source clock divider.
extern "C" void KesiCSL_RctSetUartDivider(UINT32 Divider);
// Drive strength of one GPIO group, the two words as given.
extern "C" void KesiCSL_RctSetGpioDriveStrength(UINT32 PinGroup, UINT32 DS0, UINT32 DS1);

#endif
