// Interrupt controller (one of three blocks of 32 sources).
//
// Per source the block keeps select (FIQ), enable, software-interrupt, sense (level),
// both-edge and event (high or rising) state. The by-number registers (VicIntSelectInt ...
// VicIntEvtClrInt) set or clear the state bit of the source number written in bits 0-4;
// they are write-only and read 0. VicIntSelect, VicIntEnable, VicSoftInt, VicSense,
// VicBothEdge and VicEvent read the state as a bit mask; VicIrqStatus, VicFiqStatus and
// VicRawIntr show the software interrupts, the only sources the board raises. Priority words
// take effect on a pulse of VicIntRePrioritizeEn bit 0 (applied when the bit falls). Direct
// writes of the bit-mask views, the vector pointer, the edge clear, the pending number and
// the delay registers are not modelled.
#pragma once

#include <array>

#include "KesiCSL_VIC.h"
#include "models/RegisterMap.h"

namespace kesi::board {

class VicModel : public RegisterMap {
public:
    enum State { Select, Enable, SoftInt, Sense, BothEdge, Event, kStates };

    VicModel(Board& board, std::string name, uint32_t base);
    uint32_t state(State s) const { return state_[s]; }
    // The priority of a source number (0-31) in effect since the last re-prioritise pulse.
    unsigned priority(unsigned number) const;

private:
    static constexpr uint32_t kPriorityWords = 6;  // VicIntPriority[6]

    std::array<uint32_t, kStates> state_{};
    std::array<uint32_t, kPriorityWords> priorities_{};
};

}  // namespace kesi::board
