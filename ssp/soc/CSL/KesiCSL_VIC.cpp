// Interrupt controller registers: priority, trigger type and enable of one source.
#include "KesiCSL_VIC.h"

// Sets up single interrupt sources across the controller blocks. A global source id is split in
// two: id / 32 picks a block from this table, so its entries must stay in source order, and id %
// 32 is the number used inside that block. Priorities are packed fields changed by
// read-modify-write, while trigger type and enable go through registers that take a source number.
KESI_VIC_REG_s *const _pKesiVIC_Reg[KESI_NUM_VIC] = {
    (KESI_VIC_REG_s *)KESI_VIC0_BASE_ADDR,
    (KESI_VIC_REG_s *)KESI_VIC1_BASE_ADDR,
    (KESI_VIC_REG_s *)KESI_VIC2_BASE_ADDR,
};

// The id must be below 96, as the table has no entry for a higher one.
static inline KESI_VIC_REG_s *VicBlock(KESI_VIC_INT_ID_e IntID)
{
    return _pKesiVIC_Reg[IntID / KESI_VIC_SOURCES_PER_BLOCK];
}

extern "C" int KesiCSL_VicIntSetPriority(KESI_VIC_INT_ID_e IntID, UINT32 Priority)
{
    KESI_VIC_REG_s *pVic = VicBlock(IntID);
    UINT32 Number = IntID % KESI_VIC_SOURCES_PER_BLOCK;
    // Source 29 has 29 % 6 = 5, so its field starts at bit 25 of word 29 / 6 = 4.
    UINT32 Shift = (Number % KESI_VIC_PRIORITIES_PER_WORD) * KESI_VIC_PRIORITY_BITS;
    volatile UINT32 *pWord = &pVic->VicIntPriority[Number / KESI_VIC_PRIORITIES_PER_WORD];
    KESI_VIC_REPRIORITIZE_REG_u Reprioritize;
    UINT32 Word;

    Word = *pWord;
    Word &= ~(((1U << KESI_VIC_PRIORITY_BITS) - 1) << Shift);
    // Priority must be 0 to 31; it isn't masked, so a larger value would reach the neighbouring
    // field.
    Word |= Priority << Shift;
    *pWord = Word;

    // The new priority takes effect on a re-prioritise pulse.
    Reprioritize.Data = pVic->VicIntRePrioritizeEn.Data;
    Reprioritize.Bits.Enable = 1;
    pVic->VicIntRePrioritizeEn.Data = Reprioritize.Data;
    Reprioritize.Data = pVic->VicIntRePrioritizeEn.Data;
    Reprioritize.Bits.Enable = 0;
    pVic->VicIntRePrioritizeEn.Data = Reprioritize.Data;
    return 0;
}

extern "C" int KesiCSL_VicIntConfig(KESI_VIC_INT_ID_e IntID, KESI_VIC_INT_CONFIG_e IntConfig)
{
    KESI_VIC_REG_s *pVic = VicBlock(IntID);
    UINT32 Number = IntID % KESI_VIC_SOURCES_PER_BLOCK;

    // Sense set: level; cleared: edge. Event set: high level or rising edge.
    switch (IntConfig) {
    case KESI_VIC_INT_HIGH_LEVEL_TRIGGER:
        pVic->VicIntSenseInt.Data = Number;
        pVic->VicIntEvtInt.Data = Number;
        break;
    case KESI_VIC_INT_LOW_LEVEL_TRIGGER:
        pVic->VicIntSenseInt.Data = Number;
        pVic->VicIntEvtClrInt.Data = Number;
        break;
    // Single-edge modes clear both-edge as well, so that an earlier both-edge setting doesn't
    // linger.
    case KESI_VIC_INT_RISING_EDGE_TRIGGER:
        pVic->VicIntSenseClrInt.Data = Number;
        pVic->VicIntBothEdgeClrInt.Data = Number;
        pVic->VicIntEvtInt.Data = Number;
        break;
    case KESI_VIC_INT_FALLING_EDGE_TRIGGER:
        pVic->VicIntSenseClrInt.Data = Number;
        pVic->VicIntBothEdgeClrInt.Data = Number;
        pVic->VicIntEvtClrInt.Data = Number;
        break;
    // Polarity is left alone, since both edges count.
    case KESI_VIC_INT_BOTH_EDGE_TRIGGER:
        pVic->VicIntSenseClrInt.Data = Number;
        pVic->VicIntBothEdgeInt.Data = Number;
        break;
    default:
        break;
    }
    return 0;
}

extern "C" void KesiCSL_VicIntEnable(KESI_VIC_INT_ID_e IntID)
{
    KESI_VIC_REG_s *pVic = VicBlock(IntID);
    KESI_VIC_INT_NUM_REG_u Enable;
    Enable.Data = pVic->VicIntEnINT.Data;
    // Only the number within the block fits this five-bit field.
    Enable.Bits.IntID = IntID % KESI_VIC_SOURCES_PER_BLOCK;
    pVic->VicIntEnINT.Data = Enable.Data;
}
