// Modelled time of a run: instructions advance it at the Cortex clock, devices move it
// forward to the end of an operation a poll is waiting for. No model ever sleeps.
#pragma once

#include <cstdint>

namespace kesi::board {

class Clock {
public:
    static constexpr uint64_t kDefaultCpuHz = 504000000;  // Cortex clock until a clock model sets it

    uint64_t instructions() const { return instructions_; }
    void addInstructions(uint64_t n) { instructions_ += n; }

    // Picoseconds since the start of the run.
    uint64_t nowPs() const {
        unsigned __int128 ran = static_cast<unsigned __int128>(instructions_ - baseInstructions_) * 1000000000000ull;
        return basePs_ + static_cast<uint64_t>(ran / cpuHz_);
    }
    uint64_t nowNs() const { return nowPs() / 1000; }
    double seconds() const { return static_cast<double>(nowPs()) * 1e-12; }

    // Moves time forward to `ps` (a device that becomes ready then); never backward.
    void advanceToPs(uint64_t ps) {
        uint64_t now = nowPs();
        if (ps > now) {
            waitedPs_ += ps - now;
            rebase(ps);
        }
    }

    uint64_t cpuHz() const { return cpuHz_; }
    void setCpuHz(uint64_t hz) {
        if (hz == 0 || hz == cpuHz_) return;
        rebase(nowPs());
        cpuHz_ = hz;
    }
    // Time that polls skipped while waiting for devices.
    uint64_t waitedPs() const { return waitedPs_; }
    // The firmware's own time: its instructions at the Cortex clock, without the waits.
    uint64_t firmwarePs() const { return nowPs() - waitedPs_; }

    // The instruction count up to which time stays at or below `ps` at the current rate; it
    // holds until epoch() changes (time jumps or the rate changes). A cheap test per block.
    uint64_t instructionsUntilPs(uint64_t ps) const {
        if (ps <= basePs_) return baseInstructions_;
        unsigned __int128 n = static_cast<unsigned __int128>(ps - basePs_) * cpuHz_ / 1000000000000ull;
        n += baseInstructions_;
        return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
    }
    uint64_t epoch() const { return epoch_; }

private:
    void rebase(uint64_t ps) {
        basePs_ = ps;
        baseInstructions_ = instructions_;
        epoch_++;
    }

    uint64_t instructions_ = 0;
    uint64_t baseInstructions_ = 0;
    uint64_t basePs_ = 0;
    uint64_t cpuHz_ = kDefaultCpuHz;
    uint64_t waitedPs_ = 0;
    uint64_t epoch_ = 0;
};

}  // namespace kesi::board
