// The interrupt controllers' register map.
#include "models/Vic.h"

#include <algorithm>

#include "Board.h"

namespace kesi::board {

// Models one interrupt controller block as six 32-bit state masks, one bit per source. Writes to
// the by-number registers change single bits, and the views and status registers compute their
// value from the masks at every read, so the two sides cannot drift apart. Priorities take a
// separate path: firmware fills the priority words, then raises and drops the re-prioritise
// enable, and only then does priority() return the new values.
#define VIC_REG(Name) BOARD_REG_OFFSET(KESI_VIC_REG_s, Name)

namespace {

// One write-only register: which mask it changes, and whether it sets or clears the bit.
struct ByNumber {
    uint32_t offset;
    const char* name;
    VicModel::State state;
    bool set;
};

// Each state has a set row and a clear row; a state without its clear row could never be switched
// off by firmware.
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

// These are read-only, so a write to one leaves the mask as it was.
const View kViews[] = {
    {VIC_REG(VicIntSelect), "VicIntSelect", VicModel::Select},
    {VIC_REG(VicIntEnable), "VicIntEnable", VicModel::Enable},
    {VIC_REG(VicSoftInt), "VicSoftInt", VicModel::SoftInt},
    {VIC_REG(VicSense), "VicSense", VicModel::Sense},
    {VIC_REG(VicBothEdge), "VicBothEdge", VicModel::BothEdge},
    {VIC_REG(VicEvent), "VicEvent", VicModel::Event},
};

}  // namespace

VicModel::VicModel(Board& board, std::string name, uint32_t base)
    : RegisterMap(board, std::move(name), base, 0x1000, Unserved::Log) {
    // The software interrupts are the only sources the board raises.
    define({
        .offset = VIC_REG(VicIrqStatus),
        .name = "VicIrqStatus",
        .access = Register::ReadOnly,
        .read = [this] { return state_[SoftInt] & state_[Enable] & ~state_[Select]; },
    });
    define({
        .offset = VIC_REG(VicFiqStatus),
        .name = "VicFiqStatus",
        .access = Register::ReadOnly,
        .read = [this] { return state_[SoftInt] & state_[Enable] & state_[Select]; },
    });
    // Ignores enable and select, so a raised source that is disabled still shows here.
    define({
        .offset = VIC_REG(VicRawIntr),
        .name = "VicRawIntr",
        .access = Register::ReadOnly,
        .read = [this] { return state_[SoftInt]; },
    });
    // The handler copies the state index and reads the mask when called, so it returns the current
    // value, not the one at construction.
    for (const auto& v : kViews)
        define({
            .offset = v.offset,
            .name = v.name,
            .access = Register::ReadOnly,
            .read = [this, s = v.state] { return state_[s]; },
        });
    define({.offset = VIC_REG(VicIntEnClear), .name = "VicIntEnClear", .access = Register::Unmodelled});
    define({.offset = VIC_REG(VicSoftIntClear), .name = "VicSoftIntClear", .access = Register::Unmodelled});
    define({.offset = VIC_REG(VicProtection), .name = "VicProtection", .modelled = 1});  // bit 0: protection on
    define({.offset = VIC_REG(VicIntPtr0Reg), .name = "VicIntPtr0Reg", .access = Register::Unmodelled});
    define({.offset = VIC_REG(VicEdgeClear), .name = "VicEdgeClear", .access = Register::Unmodelled});
    const uint32_t number = ~bitsOf<KESI_VIC_INT_NUM_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; });
    // With no read handler these read 0. Each handler holds its own copy of the table row.
    for (const auto& b : kByNumber)
        define({
            .offset = b.offset,
            .name = b.name,
            .access = Register::Handler,
            .modelled = number,
            .write =
                [this, b](uint32_t, uint32_t value) {
                    // IntID is five bits wide, so the shift stays within 0 to 31, and the unsigned
                    // 1 keeps source 31 valid. Writing 5 gives the mask 0x20.
                    const uint32_t bit = 1u << KESI_VIC_INT_NUM_REG_u{value}.Bits.IntID;
                    // Only the named source changes, so firmware needs no read-modify-write;
                    // repeating a set or a clear has no further effect.
                    state_[b.state] = b.set ? state_[b.state] | bit : state_[b.state] & ~bit;
                },
        });
    define({.offset = VIC_REG(VicIntPending), .name = "VicIntPending", .access = Register::Unmodelled});
    // The word is stored and the handler compares it with the one before: 1 then 0 applies the
    // priorities, while 0 written over 0 does nothing.
    define({
        .offset = VIC_REG(VicIntRePrioritizeEn),
        .name = "VicIntRePrioritizeEn",
        .modelled = ~bitsOf<KESI_VIC_REPRIORITIZE_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
        .write =
            [this](uint32_t old, uint32_t value) {
                // The priority words take effect when Enable falls.
                if (KESI_VIC_REPRIORITIZE_REG_u{old}.Bits.Enable && !KESI_VIC_REPRIORITIZE_REG_u{value}.Bits.Enable)
                    for (uint32_t w = 0; w < kPriorityWords; w++)
                        priorities_[w] = peek(VIC_REG(VicIntPriority) + 4 * w);
            },
    });
    // Plain stored words without a handler: a write here waits for the pulse above.
    for (uint32_t w = 0; w < kPriorityWords; w++) {
        // Five bits for each of the word's sources: six, and two in the last word.
        const uint32_t sources = std::min<uint32_t>(KESI_VIC_PRIORITIES_PER_WORD,
                                                    KESI_VIC_SOURCES_PER_BLOCK - w * KESI_VIC_PRIORITIES_PER_WORD);
        // Six sources give 30 bits, 0x3FFFFFFF; the last word has 32 - 5 * 6 = 2 sources, so 10
        // bits, 0x3FF. The shift never reaches 32, which would be undefined.
        define({
            .offset = VIC_REG(VicIntPriority) + 4 * w,
            .name = "VicIntPriority" + std::to_string(w),
            .modelled = (1u << (sources * KESI_VIC_PRIORITY_BITS)) - 1,
        });
    }
    define({.offset = VIC_REG(VicDelayEn), .name = "VicDelayEn", .access = Register::Unmodelled});
    define({.offset = VIC_REG(VicIntDelay), .name = "VicIntDelay", .access = Register::Unmodelled});
}

// Reads the applied copy, which is 0 for every source until the first pulse. The number must be 0
// to 31.
unsigned VicModel::priority(unsigned number) const {
    const uint32_t word = priorities_[number / KESI_VIC_PRIORITIES_PER_WORD];
    // Source 13 is in word 2 at position 1, so its priority is bits 5 to 9 of that word.
    return (word >> ((number % KESI_VIC_PRIORITIES_PER_WORD) * KESI_VIC_PRIORITY_BITS)) &
           ((1u << KESI_VIC_PRIORITY_BITS) - 1);
}

}  // namespace kesi::board
