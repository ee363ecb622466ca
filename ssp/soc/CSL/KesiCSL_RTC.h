// RTC and power-controller block at 0xE8015020: this program writes only the GPIO pull
// registers. Shared with the board's model.
#ifndef KESI_CSL_RTC_H
#define KESI_CSL_RTC_H

#include "KesiTypes.h"

#define KESI_RTC_BASE_ADDR 0xE8015020U

typedef struct {
    volatile UINT32 Pseq1Delay;         // 0x00
    volatile UINT32 Pseq2Delay;         // 0x04
    volatile UINT32 Pseq3Delay;         // 0x08
    volatile UINT32 AlarmWrite;         // 0x0C
    volatile UINT32 CurTimeWrite;       // 0x10
    volatile UINT32 CurTimeRead;        // 0x14
    volatile UINT32 AlarmRead;          // 0x18
    volatile UINT32 RtcStatus;          // 0x1C
    volatile UINT32 RtcReset;           // 0x20
    volatile UINT32 Reserved1[14];      // 0x24
    volatile UINT32 ExtraWakeUpStatus;  // 0x5C
    volatile UINT32 GpioPullEn[4];      // 0x60 one bit per pin, by group
    volatile UINT32 Reserved2;          // 0x70
    volatile UINT32 GpioPullDir[4];     // 0x74 one bit per pin, by group
    volatile UINT32 Reserved3;          // 0x84
    volatile UINT32 ForcePwcOff;        // 0x88
    volatile UINT32 LowBattery;         // 0x8C
    volatile UINT32 Reserved4;          // 0x90
    volatile UINT32 PwcStatusRead;      // 0x94
    volatile UINT32 ForcePseq2Low;      // 0x98
    volatile UINT32 ForcePseq3Low;      // 0x9C
    volatile UINT32 PwcStatusWrite;     // 0xA0
    volatile UINT32 Reserved5[3];       // 0xA4
    volatile UINT32 Pseq4Delay;         // 0xB0
    volatile UINT32 Reserved6[3];       // 0xB4
    volatile UINT32 ForcePseq1High;     // 0xC0
    volatile UINT32 ForcePseq2High;     // 0xC4
    volatile UINT32 ForcePseq3High;     // 0xC8
    volatile UINT32 Reserved7[3];       // 0xCC
    volatile UINT32 ForcePseq1Low;      // 0xD8
    volatile UINT32 RtcCtrl;            // 0xDC
} KESI_RTC_REG_s;

static_assert(sizeof(KESI_RTC_REG_s) == 224, "RTC and power-controller registers");
static_assert(offsetof(KESI_RTC_REG_s, Pseq1Delay) == 0, "Pseq1Delay");
static_assert(offsetof(KESI_RTC_REG_s, Pseq2Delay) == 4, "Pseq2Delay");
static_assert(offsetof(KESI_RTC_REG_s, Pseq3Delay) == 8, "Pseq3Delay");
static_assert(offsetof(KESI_RTC_REG_s, AlarmWrite) == 12, "AlarmWrite");
static_assert(offsetof(KESI_RTC_REG_s, CurTimeWrite) == 16, "CurTimeWrite");
static_assert(offsetof(KESI_RTC_REG_s, CurTimeRead) == 20, "CurTimeRead");
static_assert(offsetof(KESI_RTC_REG_s, AlarmRead) == 24, "AlarmRead");
static_assert(offsetof(KESI_RTC_REG_s, RtcStatus) == 28, "RtcStatus");
static_assert(offsetof(KESI_RTC_REG_s, RtcReset) == 32, "RtcReset");
static_assert(offsetof(KESI_RTC_REG_s, ExtraWakeUpStatus) == 92, "ExtraWakeUpStatus");
static_assert(offsetof(KESI_RTC_REG_s, GpioPullEn) == 96, "GpioPullEn");
static_assert(offsetof(KESI_RTC_REG_s, GpioPullDir) == 116, "GpioPullDir");
static_assert(offsetof(KESI_RTC_REG_s, ForcePwcOff) == 136, "ForcePwcOff");
static_assert(offsetof(KESI_RTC_REG_s, LowBattery) == 140, "LowBattery");
static_assert(offsetof(KESI_RTC_REG_s, PwcStatusRead) == 148, "PwcStatusRead");
static_assert(offsetof(KESI_RTC_REG_s, ForcePseq2Low) == 152, "ForcePseq2Low");
static_assert(offsetof(KESI_RTC_REG_s, ForcePseq3Low) == 156, "ForcePseq3Low");
static_assert(offsetof(KESI_RTC_REG_s, PwcStatusWrite) == 160, "PwcStatusWrite");
static_assert(offsetof(KESI_RTC_REG_s, Pseq4Delay) == 176, "Pseq4Delay");
static_assert(offsetof(KESI_RTC_REG_s, ForcePseq1High) == 192, "ForcePseq1High");
static_assert(offsetof(KESI_RTC_REG_s, ForcePseq2High) == 196, "ForcePseq2High");
static_assert(offsetof(KESI_RTC_REG_s, ForcePseq3High) == 200, "ForcePseq3High");
static_assert(offsetof(KESI_RTC_REG_s, ForcePseq1Low) == 216, "ForcePseq1Low");
static_assert(offsetof(KESI_RTC_REG_s, RtcCtrl) == 220, "RtcCtrl");

extern "C" KESI_RTC_REG_s *const _pKesiRTC_Reg;

// Cortex clock cycles per millisecond, for the RTC unit's delay loops.
extern "C" UINT32 RtcDelayMS;

extern "C" void KesiCSL_RtcSetDelayTime(UINT32 Frequency);
// Pull resistors of one GPIO group: enable bits, then direction bits.
extern "C" void KesiCSL_RtcSetGpioPull(UINT32 PinGroup, UINT32 PullEnable, UINT32 PullSelect);

#endif
