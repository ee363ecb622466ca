#include "models/Vic.h"

#include "Board.h"

namespace kesi::board {

#define VIC_REG(Name) static_cast<uint32_t>(offsetof(KESI_VIC_REG_s, Name))

namespace {

struct ByNumber {
    uint32_t offset;
    const char* name;
    VicModel::State state;
    bool set;
};

const ByNumber kByNumber[] = {
    {VIC_REG(VicIntSelectInt), "VicIntSelectInt", VicModel::Select, true},
    {VIC_REG(VicIntSelectClrInt), "VicIntSelectClrInt", VicModel::Select, false},
    {VIC_REG(VicIntEnINT), "VicIntEnINT", VicModel::Enable, true},
    {VIC_REG(VicIntEnClrINT), "VicIntEnClrINT", VicModel::Enable, false},
    {VIC_REG(VicSoftIntInt), "VicSoftIntInt", VicModel::SoftInt, true},
    {VIC_REG(VicSoftIntClrInt), "VicSoftIntClrInt", VicModel::SoftInt, false},
    {VIC_REG(VicIntSenseInt), "VicIntSenseInt", VicModel::Sense, true},
    {VIC_REG(VicIntSenseClrInt), "VicIntSenseClrInt", VicModel::Sense, false},
    {VIC_REG(VicIntBothEdgeInt), "VicIntBothEdgeInt", VicModel::BothEdge, true},
    {VIC_REG(VicIntBothEdgeClrInt), "VicIntBothEdgeClrInt", VicModel::BothEdge, false},
    {VIC_REG(VicIntEvtInt), "VicIntEvtInt", VicModel::Event, true},
    {VIC_REG(VicIntEvtClrInt), "VicIntEvtClrInt", VicModel::Event, false},
};

struct View {
    uint32_t offset;
    const char* name;
    VicModel::State state;
};

const View kViews[] = {
    {VIC_REG(VicIntSelect), "VicIntSelect", VicModel::Select}, {VIC_REG(VicIntEnable), "VicIntEnable", VicModel::Enable},
    {VIC_REG(VicSoftInt), "VicSoftInt", VicModel::SoftInt},    {VIC_REG(VicSense), "VicSense", VicModel::Sense},
    {VIC_REG(VicBothEdge), "VicBothEdge", VicModel::BothEdge}, {VIC_REG(VicEvent), "VicEvent", VicModel::Event},
};

}  // namespace

VicModel::VicModel(Board& board, std::string name, uint32_t base) : RegisterBlock(board, std::move(name), base, 0x1000) {
    define(VIC_REG(VicIrqStatus), "VicIrqStatus", 0);
    define(VIC_REG(VicFiqStatus), "VicFiqStatus", 0);
    define(VIC_REG(VicRawIntr), "VicRawIntr", 0);
    for (const auto& v : kViews) define(v.offset, v.name, 0);
    defineUnmodelled(VIC_REG(VicIntEnClear), "VicIntEnClear");
    defineUnmodelled(VIC_REG(VicSoftIntClear), "VicSoftIntClear");
    define(VIC_REG(VicProtection), "VicProtection", 1);
    defineUnmodelled(VIC_REG(VicIntPtr0Reg), "VicIntPtr0Reg");
    defineUnmodelled(VIC_REG(VicEdgeClear), "VicEdgeClear");
    for (const auto& b : kByNumber) define(b.offset, b.name, 0x1F);
    defineUnmodelled(VIC_REG(VicIntPending), "VicIntPending");
    define(VIC_REG(VicIntRePrioritizeEn), "VicIntRePrioritizeEn", 1);
    for (uint32_t w = 0; w < 6; w++)
        define(VIC_REG(VicIntPriority) + 4 * w, "VicIntPriority" + std::to_string(w), w < 5 ? 0x3FFFFFFF : 0x3FF);
    defineUnmodelled(VIC_REG(VicDelayEn), "VicDelayEn");
    defineUnmodelled(VIC_REG(VicIntDelay), "VicIntDelay");
}

unsigned VicModel::priority(unsigned number) const {
    return (priorities_[number / 6] >> ((number % 6) * 5)) & 0x1F;
}

uint32_t VicModel::readRegister(uint32_t offset) {
    for (const auto& v : kViews)
        if (v.offset == offset) return state_[v.state];
    for (const auto& b : kByNumber)
        if (b.offset == offset) return 0;
    const uint32_t raw = state_[SoftInt];
    if (offset == VIC_REG(VicRawIntr)) return raw;
    if (offset == VIC_REG(VicIrqStatus)) return raw & state_[Enable] & ~state_[Select];
    if (offset == VIC_REG(VicFiqStatus)) return raw & state_[Enable] & state_[Select];
    return peek(offset);
}

void VicModel::wroteRegister(uint32_t offset, uint32_t old, uint32_t value) {
    for (const auto& b : kByNumber) {
        if (b.offset != offset) continue;
        uint32_t bit = 1u << (value & 0x1F);
        state_[b.state] = b.set ? state_[b.state] | bit : state_[b.state] & ~bit;
        poke(offset, 0);
        return;
    }
    if (offset == VIC_REG(VicIntRePrioritizeEn) && (old & 1) && !(value & 1))
        for (uint32_t w = 0; w < 6; w++) priorities_[w] = peek(VIC_REG(VicIntPriority) + 4 * w);
}

}  // namespace kesi::board
