// Interrupt controllers: three blocks of 32 sources each. Shared with the board's model.
#ifndef KESI_CSL_VIC_H
#define KESI_CSL_VIC_H

#include "KesiTypes.h"

// Maps the interrupt controller blocks and names the ids, trigger types and packing constants used
// to program them. The blocks share one register layout but sit at unrelated addresses, so code
// reaches them through the pointer table declared below instead of computing an address. A caller
// passes a global source id, from which the functions derive the block and the number within it.
// Setting a source's priority and trigger before enabling it keeps it from firing under old
// settings.
#define KESI_VIC0_BASE_ADDR 0xE0003000U  // sources 0-31
#define KESI_VIC1_BASE_ADDR 0xE0010000U  // sources 32-63
#define KESI_VIC2_BASE_ADDR 0xE001C000U  // sources 64-95
#define KESI_NUM_VIC 3
#define KESI_VIC_SOURCES_PER_BLOCK 32
// Six 5-bit fields use 30 bits of a word, leaving the top two unused. The 32 sources of a block
// therefore need six words, the last holding only sources 30 and 31.
#define KESI_VIC_PRIORITIES_PER_WORD 6
#define KESI_VIC_PRIORITY_BITS 5

// Interrupt sources; a source's block is id / 32, its number there id % 32.
typedef enum : UINT8 {
    KESI_VIC_INT_ID10_GPIO0 = 10,
    KESI_VIC_INT_ID11_GPIO1 = 11,
    // GPIO3 comes before GPIO2 here, so an id can't be computed from the GPIO group number.
    KESI_VIC_INT_ID29_GPIO3 = 29,
    KESI_VIC_INT_ID30_GPIO2 = 30,
    // A count, not a source: 96 / 32 = 3 is one past the last block. It equals KESI_NUM_VIC times
    // the sources per block, and has to change with them.
    KESI_NUM_VIC_INTERRUPT = 96
} KESI_VIC_INT_ID_e;

// Software values only: the config function turns each into writes to the sense, both-edge and
// event registers, so the numbers never reach the hardware.
typedef enum : UINT8 {
    KESI_VIC_INT_HIGH_LEVEL_TRIGGER = 0,
    KESI_VIC_INT_LOW_LEVEL_TRIGGER,
    KESI_VIC_INT_RISING_EDGE_TRIGGER,
    KESI_VIC_INT_FALLING_EDGE_TRIGGER,
    KESI_VIC_INT_BOTH_EDGE_TRIGGER
} KESI_VIC_INT_CONFIG_e;

// A by-number register: writing a source number sets or clears that source's state bit.
typedef union {
    UINT32 Data;
    struct {
        // Five bits cover 0 to 31, so a global id has to be reduced first: id 40 is number 8 in
        // the second block.
        UINT32 IntID : 5;  // [4:0] source number within the block
        UINT32 Reserved : 27;
    } Bits;
} KESI_VIC_INT_NUM_REG_u;

// Writing 1 and then 0 to Enable makes the pulse; the setter carries the reserved bits over from
// the value it reads.
typedef union {
    UINT32 Data;
    struct {
        UINT32 Enable : 1;  // [0] pulsed after a priority change
        UINT32 Reserved : 31;
    } Bits;
} KESI_VIC_REPRIORITIZE_REG_u;

// Every block is accessed through this one layout, so a member added, removed or resized moves the
// registers for all of them.
typedef struct {
    volatile UINT32 VicIrqStatus;                               // 0x00
    volatile UINT32 VicFiqStatus;                               // 0x04
    volatile UINT32 VicRawIntr;                                 // 0x08
    volatile UINT32 VicIntSelect;                               // 0x0C
    volatile UINT32 VicIntEnable;                               // 0x10
    volatile UINT32 VicIntEnClear;                              // 0x14
    volatile UINT32 VicSoftInt;                                 // 0x18
    volatile UINT32 VicSoftIntClear;                            // 0x1C
    volatile UINT32 VicProtection;                              // 0x20
    volatile UINT32 VicSense;                                   // 0x24
    volatile UINT32 VicBothEdge;                                // 0x28
    volatile UINT32 VicEvent;                                   // 0x2C
    volatile UINT32 VicIntPtr0Reg;                              // 0x30
    // Holds the gap open so that VicEdgeClear stays at 0x38.
    volatile UINT32 Reserved;                                   // 0x34
    volatile UINT32 VicEdgeClear;                               // 0x38
    // From here to VicIntEvtClrInt the registers come in pairs, one to set and one to clear. A
    // write names a single source, so other sources' settings need not be read and written back.
    volatile KESI_VIC_INT_NUM_REG_u VicIntSelectInt;            // 0x3C
    volatile KESI_VIC_INT_NUM_REG_u VicIntSelectClrInt;         // 0x40
    volatile KESI_VIC_INT_NUM_REG_u VicIntEnINT;                // 0x44
    volatile KESI_VIC_INT_NUM_REG_u VicIntEnClrINT;             // 0x48
    volatile KESI_VIC_INT_NUM_REG_u VicSoftIntInt;              // 0x4C
    volatile KESI_VIC_INT_NUM_REG_u VicSoftIntClrInt;           // 0x50
    // Sense, both-edge and event together describe a trigger. A falling edge, for example, is
    // written as sense clear, both-edge clear and event clear.
    volatile KESI_VIC_INT_NUM_REG_u VicIntSenseInt;             // 0x54
    volatile KESI_VIC_INT_NUM_REG_u VicIntSenseClrInt;          // 0x58
    volatile KESI_VIC_INT_NUM_REG_u VicIntBothEdgeInt;          // 0x5C
    volatile KESI_VIC_INT_NUM_REG_u VicIntBothEdgeClrInt;       // 0x60
    volatile KESI_VIC_INT_NUM_REG_u VicIntEvtInt;               // 0x64
    volatile KESI_VIC_INT_NUM_REG_u VicIntEvtClrInt;            // 0x68
    volatile KESI_VIC_INT_NUM_REG_u VicIntPending;              // 0x6C
    volatile KESI_VIC_REPRIORITIZE_REG_u VicIntRePrioritizeEn;  // 0x70
    // Source 29 is in word 4, at 0x84, bits 25 to 29.
    volatile UINT32 VicIntPriority[6];                          // 0x74 5 bits per source, six per word
    volatile UINT32 VicDelayEn;                                 // 0x8C
    volatile UINT32 VicIntDelay;                                // 0x90
} KESI_VIC_REG_s;

// Both unions must stay one word, or the registers after them would shift.
static_assert(sizeof(KESI_VIC_INT_NUM_REG_u) == 4 && sizeof(KESI_VIC_REPRIORITIZE_REG_u) == 4, "VIC words");
// The last register is at 0x90, so the block ends at 0x94, which is 148.
static_assert(sizeof(KESI_VIC_REG_s) == 148, "interrupt controller registers");
static_assert(offsetof(KESI_VIC_REG_s, VicIrqStatus) == 0, "VicIrqStatus");
static_assert(offsetof(KESI_VIC_REG_s, VicFiqStatus) == 4, "VicFiqStatus");
static_assert(offsetof(KESI_VIC_REG_s, VicRawIntr) == 8, "VicRawIntr");
static_assert(offsetof(KESI_VIC_REG_s, VicIntSelect) == 12, "VicIntSelect");
static_assert(offsetof(KESI_VIC_REG_s, VicIntEnable) == 16, "VicIntEnable");
static_assert(offsetof(KESI_VIC_REG_s, VicIntEnClear) == 20, "VicIntEnClear");
static_assert(offsetof(KESI_VIC_REG_s, VicSoftInt) == 24, "VicSoftInt");
static_assert(offsetof(KESI_VIC_REG_s, VicSoftIntClear) == 28, "VicSoftIntClear");
static_assert(offsetof(KESI_VIC_REG_s, VicProtection) == 32, "VicProtection");
static_assert(offsetof(KESI_VIC_REG_s, VicSense) == 36, "VicSense");
static_assert(offsetof(KESI_VIC_REG_s, VicBothEdge) == 40, "VicBothEdge");
static_assert(offsetof(KESI_VIC_REG_s, VicEvent) == 44, "VicEvent");
static_assert(offsetof(KESI_VIC_REG_s, VicIntPtr0Reg) == 48, "VicIntPtr0Reg");
static_assert(offsetof(KESI_VIC_REG_s, VicEdgeClear) == 56, "VicEdgeClear");
static_assert(offsetof(KESI_VIC_REG_s, VicIntSelectInt) == 60, "VicIntSelectInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntSelectClrInt) == 64, "VicIntSelectClrInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntEnINT) == 68, "VicIntEnINT");
static_assert(offsetof(KESI_VIC_REG_s, VicIntEnClrINT) == 72, "VicIntEnClrINT");
static_assert(offsetof(KESI_VIC_REG_s, VicSoftIntInt) == 76, "VicSoftIntInt");
static_assert(offsetof(KESI_VIC_REG_s, VicSoftIntClrInt) == 80, "VicSoftIntClrInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntSenseInt) == 84, "VicIntSenseInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntSenseClrInt) == 88, "VicIntSenseClrInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntBothEdgeInt) == 92, "VicIntBothEdgeInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntBothEdgeClrInt) == 96, "VicIntBothEdgeClrInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntEvtInt) == 100, "VicIntEvtInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntEvtClrInt) == 104, "VicIntEvtClrInt");
static_assert(offsetof(KESI_VIC_REG_s, VicIntPending) == 108, "VicIntPending");
static_assert(offsetof(KESI_VIC_REG_s, VicIntRePrioritizeEn) == 112, "VicIntRePrioritizeEn");
// Six words from 116 take 24 bytes, so VicDelayEn must follow at 140.
static_assert(offsetof(KESI_VIC_REG_s, VicIntPriority) == 116, "VicIntPriority");
static_assert(offsetof(KESI_VIC_REG_s, VicDelayEn) == 140, "VicDelayEn");
static_assert(offsetof(KESI_VIC_REG_s, VicIntDelay) == 144, "VicIntDelay");

// A const object at file scope has internal linkage in C++ by default; this extern declaration,
// seen before the definition, makes the table visible to other sources.
extern "C" KESI_VIC_REG_s *const _pKesiVIC_Reg[KESI_NUM_VIC];

// Priority is 0 to 31. The call also pulses the re-prioritise register, so callers needn't do so,
// and the result is 0 in every case.
extern "C" int KesiCSL_VicIntSetPriority(KESI_VIC_INT_ID_e IntID, UINT32 Priority);
// Changes the trigger only and doesn't enable the source. An unknown IntConfig writes no register
// and still returns 0.
extern "C" int KesiCSL_VicIntConfig(KESI_VIC_INT_ID_e IntID, KESI_VIC_INT_CONFIG_e IntConfig);
// Enables one source at its block (ids below 96).
extern "C" void KesiCSL_VicIntEnable(KESI_VIC_INT_ID_e IntID);

#endif
