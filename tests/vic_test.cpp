// Interrupt controller set-up: handler hook, priority words with the re-prioritise pulse,
// trigger-type writes and source enables, on the three controller blocks.
#include "models/Vic.h"
#include "FwTest.h"
#include "KesiCSL_VIC.h"
#include "RegTrace.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

// Keeps the write accesses whose block name starts with "VIC", in trace order. rfind with position
// 0 can match only at the very start, so it serves as a prefix test.
std::vector<BusAccess> vicWrites(const std::vector<BusAccess>& trace) {
    std::vector<BusAccess> out;
    for (const auto& a : trace)
        if (a.write && a.block.rfind("VIC", 0) == 0) out.push_back(a);
    return out;
}

using Writes = std::vector<std::pair<std::string, uint32_t>>;

}  // namespace

// The rows show how an id maps to hardware. The block is id / 32 and the number within it id % 32.
// Each priority word holds six 5-bit fields, so the word is number / 6 and the shift 5 * (number %
// 6). For id 95 the number is 31: word 5, shift 5, hence 31u << 5 in VicIntPriority5 of VIC2.
TEST(VicHook, PriorityWordPulseAndTriggerWrites) {
    struct Case {
        uint32_t id, priority;
        const char* block;
        unsigned number;
        std::string word;
        uint32_t wordValue;  // the priority word written, from a zero word
    } cases[] = {
        {30, 30, "VIC0", 30, "VicIntPriority5", 30u},       {11, 11, "VIC0", 11, "VicIntPriority1", 11u << 25},
        {10, 10, "VIC0", 10, "VicIntPriority1", 10u << 20}, {29, 29, "VIC0", 29, "VicIntPriority4", 29u << 25},
        {64, 7, "VIC2", 0, "VicIntPriority0", 7u},          {95, 31, "VIC2", 31, "VicIntPriority5", 31u << 5},
        {33, 3, "VIC1", 1, "VicIntPriority0", 3u << 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh board for each case, so the priority word starts from zero and the Sense and
        // Event states below can be compared with a single bit.
        auto b = startedBoard();
        uint32_t handler = b->symbol("GPIO_Group0Isr");
        // Tracing begins after start-up, so only accesses made by the hook call are recorded.
        b->startTrace();
        EXPECT_EQ(callOk(*b, "KesiRTSL_VicIsrHook", {c.id, c.priority, KESI_VIC_INT_HIGH_LEVEL_TRIGGER, handler}), 0u);
        auto writes = vicWrites(b->stopTrace());
        for (const auto& w : writes) EXPECT_EQ(w.block, c.block);
        // The comparison is ordered: the priority word comes first, then the pulse 1 and 0, then
        // the trigger set-up. The trigger registers take the source number, not a mask: writing 11
        // is what sets bit 11 in the states checked below.
        EXPECT_EQ(namedValues(writes), (Writes{{c.word, c.wordValue},
                                               {"VicIntRePrioritizeEn", 1},
                                               {"VicIntRePrioritizeEn", 0},
                                               {"VicIntSenseInt", c.number},
                                               {"VicIntEvtInt", c.number}}));
        auto& vic = b->deviceAs<VicModel>(c.block);
        EXPECT_EQ(vic.priority(c.number), c.priority);
        EXPECT_EQ(vic.state(VicModel::Sense), 1u << c.number);
        EXPECT_EQ(vic.state(VicModel::Event), 1u << c.number);
        // The handler table is indexed by the full id with 4 bytes an entry, not by the number
        // within a block: id 64 is found at offset 256.
        EXPECT_EQ(b->read32(b->symbol("KesiVIC_IsrTable") + 4 * c.id), handler);
        EXPECT_TRUE(b->unmodelledAccesses().empty());
    }
}

// Sources 10 and 11 share priority word 1, so hooking 11 must keep the field of 10. Sources 29 and
// 30 lie on either side of a word boundary: the last field of word 4 and the first of word 5.
TEST(VicHook, PriorityChangeKeepsTheNeighbours) {
    auto b = startedBoard();
    uint32_t handler = b->symbol("GPIO_Group0Isr");
    callOk(*b, "KesiRTSL_VicIsrHook", {10, 10, 0, handler});
    callOk(*b, "KesiRTSL_VicIsrHook", {11, 11, 0, handler});
    callOk(*b, "KesiRTSL_VicIsrHook", {29, 29, 0, handler});
    callOk(*b, "KesiRTSL_VicIsrHook", {30, 30, 0, handler});
    auto& vic = b->deviceAs<VicModel>("VIC0");
    // Byte offsets 4, 16 and 20 select words 1, 4 and 5. The shared word ends up as 0x00A00000 |
    // 0x16000000 = 0x16A00000.
    EXPECT_EQ(vic.peek(offsetof(KESI_VIC_REG_s, VicIntPriority) + 4), (10u << 20) | (11u << 25));
    EXPECT_EQ(vic.peek(offsetof(KESI_VIC_REG_s, VicIntPriority) + 16), 29u << 25);
    EXPECT_EQ(vic.peek(offsetof(KESI_VIC_REG_s, VicIntPriority) + 20), 30u);
    for (unsigned n : {10u, 11u, 29u, 30u}) EXPECT_EQ(vic.priority(n), n);
}

// Level types set the sense bit and then choose the polarity through the event set or clear
// register. Single-edge types clear both sense and both-edge before choosing the polarity, while
// the both-edge type leaves the event bit alone. The last row, type 5, returns 0 but writes
// nothing.
TEST(VicHook, TriggerTypes) {
    struct Case {
        uint32_t type;
        Writes writes;
    } cases[] = {
        {KESI_VIC_INT_HIGH_LEVEL_TRIGGER, {{"VicIntSenseInt", 5}, {"VicIntEvtInt", 5}}},
        {KESI_VIC_INT_LOW_LEVEL_TRIGGER, {{"VicIntSenseInt", 5}, {"VicIntEvtClrInt", 5}}},
        {KESI_VIC_INT_RISING_EDGE_TRIGGER,
         {{"VicIntSenseClrInt", 5}, {"VicIntBothEdgeClrInt", 5}, {"VicIntEvtInt", 5}}},
        {KESI_VIC_INT_FALLING_EDGE_TRIGGER,
         {{"VicIntSenseClrInt", 5}, {"VicIntBothEdgeClrInt", 5}, {"VicIntEvtClrInt", 5}}},
        {KESI_VIC_INT_BOTH_EDGE_TRIGGER, {{"VicIntSenseClrInt", 5}, {"VicIntBothEdgeInt", 5}}},
        {5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto b = startedBoard();
        b->startTrace();
        // 37 = 32 + 5, which is why the expected writes carry 5 and go to VIC1.
        EXPECT_EQ(callOk(*b, "KesiCSL_VicIntConfig", {37, c.type}), 0u);  // number 5 of the second block
        auto trace = b->stopTrace();
        auto writes = vicWrites(trace);
        EXPECT_EQ(namedValues(writes), c.writes);
        // Runs over the unfiltered trace, so a read, or an access to another block, fails the test
        // too. Separate set and clear registers make a read-modify-write unnecessary.
        for (const auto& a : trace) EXPECT_TRUE(a.write && a.block == "VIC1") << "plain writes, no reads: " << a.reg;
    }
}

// One board is kept through the three calls, because the bits left over from the previous type are
// what is being tested.
TEST(VicHook, TriggerStateAfterReconfiguration) {
    auto b = startedBoard();
    auto& vic = b->deviceAs<VicModel>("VIC0");
    callOk(*b, "KesiCSL_VicIntConfig", {3, KESI_VIC_INT_BOTH_EDGE_TRIGGER});
    EXPECT_EQ(vic.state(VicModel::Sense), 0u);
    EXPECT_EQ(vic.state(VicModel::BothEdge), 1u << 3);
    // The level path has no write to the both-edge clear register, so bit 3 set by the first call
    // survives next to the new sense and event bits.
    callOk(*b, "KesiCSL_VicIntConfig", {3, KESI_VIC_INT_HIGH_LEVEL_TRIGGER});
    EXPECT_EQ(vic.state(VicModel::Sense), 1u << 3);
    EXPECT_EQ(vic.state(VicModel::BothEdge), 1u << 3) << "the level types leave the both-edge bit";
    EXPECT_EQ(vic.state(VicModel::Event), 1u << 3);
    // Falling edge writes the clear register of each of the three states, so nothing remains of
    // the two earlier set-ups.
    callOk(*b, "KesiCSL_VicIntConfig", {3, KESI_VIC_INT_FALLING_EDGE_TRIGGER});
    EXPECT_EQ(vic.state(VicModel::Sense), 0u);
    EXPECT_EQ(vic.state(VicModel::BothEdge), 0u);
    EXPECT_EQ(vic.state(VicModel::Event), 0u);
}

TEST(VicHook, RejectedHooksChangeNothing) {
    auto b = startedBoard();
    uint32_t handler = b->symbol("GPIO_Group0Isr");
    uint32_t other = b->symbol("GPIO_Group1Isr");
    // This hook has to succeed first: it fills entry 12, which the "already hooked" case then runs
    // into.
    EXPECT_EQ(callOk(*b, "KesiRTSL_VicIsrHook", {12, 12, 0, handler}), 0u);
    struct Case {
        const char* what;
        uint32_t id, handler;
    } cases[] = {{"id above 95", 96, handler}, {"null handler", 13, 0}, {"already hooked", 12, other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        b->startTrace();
        // Priority 1 and the both-edge type differ from the first hook's 12 and 0, so a rejected
        // call that still reached the hardware would be visible.
        EXPECT_EQ(callOk(*b, "KesiRTSL_VicIsrHook", {c.id, 1, KESI_VIC_INT_BOTH_EDGE_TRIGGER, c.handler}), 0xFFFFFFFFu);
        // The trace must be empty, not merely free of VIC writes: the arguments are refused before
        // a traced access is made.
        EXPECT_TRUE(b->stopTrace().empty());
    }
    EXPECT_EQ(b->read32(b->symbol("KesiVIC_IsrTable") + 4 * 12), handler);
    EXPECT_EQ(b->deviceAs<VicModel>("VIC0").priority(12), 12u);
}

// The ids sit at the block edges: 31 and 32 are the last source of VIC0 and the first of VIC1, and
// 95 is the last of VIC2. As with the trigger registers, the value written is the number, so id 95
// writes 31 and bit 31 becomes enabled.
TEST(VicEnable, ByNumberAtTheSourcesBlock) {
    struct Case {
        uint32_t id;
        const char* block;
        unsigned number;
    } cases[] = {{10, "VIC0", 10}, {31, "VIC0", 31}, {32, "VIC1", 0}, {64, "VIC2", 0}, {95, "VIC2", 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto b = startedBoard();
        b->startTrace();
        EXPECT_EQ(callOk(*b, "KesiRTSL_VicIntEnable", {c.id}), 0u);
        auto writes = vicWrites(b->stopTrace());
        // ASSERT rather than EXPECT, since the lines below index writes[0].
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].block, c.block);
        EXPECT_EQ(writes[0].reg, "VicIntEnINT");
        EXPECT_EQ(writes[0].value, c.number);
        EXPECT_EQ(b->deviceAs<VicModel>(c.block).state(VicModel::Enable), 1u << c.number);
    }
    auto b = startedBoard();
    b->startTrace();
    // 96 is the first id past the three blocks of 32.
    EXPECT_EQ(callOk(*b, "KesiRTSL_VicIntEnable", {96}), 0xFFFFFFFFu);
    EXPECT_TRUE(b->stopTrace().empty());
}
