// The NAND bus timing arithmetic.
#include "NandBusTiming.h"

#include <algorithm>

namespace kesi::board {

namespace {

// Index 0 is the lowest byte: byteOf(0x04030201, 2) shifts by 16 and gives 0x03.
uint32_t byteOf(uint32_t word, unsigned index) { return (word >> (8 * index)) & 0xFFu; }
uint32_t atLeastOne(uint32_t cycles) { return std::max<uint32_t>(cycles, 1); }

}  // namespace

NandBusCycles NandBusCycles::fromRegisters(std::span<const uint32_t, 6> t) {
    NandBusCycles c;
    // Timing0: TDS, TCS, TAls, TCls (lowest byte first); Timing1: TDH, TCH, TAlh, TClh.
    c.tDS = byteOf(t[0], 0), c.tCS = byteOf(t[0], 1), c.tALS = byteOf(t[0], 2), c.tCLS = byteOf(t[0], 3);
    c.tDH = byteOf(t[1], 0), c.tCH = byteOf(t[1], 1), c.tALH = byteOf(t[1], 2), c.tCLH = byteOf(t[1], 3);
    // Timing2: TRR, TWB, TWH, TWP; Timing3: TCeh, TRB, TReh, TRP.
    c.tRR = byteOf(t[2], 0), c.tWB = byteOf(t[2], 1), c.tWH = byteOf(t[2], 2), c.tWP = byteOf(t[2], 3);
    c.tCEH = byteOf(t[3], 0), c.tRB = byteOf(t[3], 1), c.tREH = byteOf(t[3], 2), c.tRP = byteOf(t[3], 3);
    // Timing4: TIR, TWhr, TClr, TRDelay; Timing5: TAR, TRhz, TWW.
    c.tIR = byteOf(t[4], 0), c.tWHR = byteOf(t[4], 1), c.tCLR = byteOf(t[4], 2), c.tRDelay = byteOf(t[4], 3);
    // Timing5 holds three fields; its top byte is not read.
    c.tAR = byteOf(t[5], 0), c.tRHZ = byteOf(t[5], 1), c.tWW = byteOf(t[5], 2);
    return c;
}

// Each half is raised to one clock on its own before the sum: tWP 3 with tWH 0 gives 4 clocks, not
// 3.
uint32_t NandBusCycles::writeCycle() const { return atLeastOne(tWP) + atLeastOne(tWH); }
uint32_t NandBusCycles::readCycle() const { return atLeastOne(tRP) + atLeastOne(tREH); }

uint64_t NandBusTiming::cyclesPs(uint64_t cycles) const {
    // A clock of 0 Hz would divide by zero. Bus phases then take no time, and only the chip's busy
    // time is left in the sums below.
    if (hz_ == 0) return 0;
    // The product outgrows 64 bits from about 18.4 million cycles on, hence the 128-bit step. The
    // division drops the fraction: 100 cycles at 133 MHz give 751,879 ps. Callers add up their
    // cycles first, so this loss occurs once per phase.
    const unsigned __int128 ps = static_cast<unsigned __int128>(cycles) * 1'000'000'000'000ull;
    return static_cast<uint64_t>(ps / hz_);
}

uint64_t NandBusTiming::statusReadCycles() const {
    // One write cycle for the status command, the turnaround wait, then one status byte.
    return uint64_t{c_.writeCycle()} + atLeastOne(c_.tWHR) + c_.readCycle();
}

uint64_t NandBusTiming::resetPs(uint64_t chipNs) const {
    // The chip's time is added after the conversion, as it does not depend on the bus clock; 1000
    // turns ns into ps.
    return cyclesPs(uint64_t{c_.writeCycle()} + atLeastOne(c_.tWB)) + chipNs * 1000;
}

uint64_t NandBusTiming::readIdPs(unsigned bytes) const {
    return cyclesPs(2ull * c_.writeCycle() + atLeastOne(c_.tWHR) + uint64_t{bytes} * c_.readCycle());
}

uint64_t NandBusTiming::erasePs(unsigned rowCycles, uint64_t chipNs, bool readStatus) const {
    // The 2 stands for the command and its confirm: three row cycles make five write cycles.
    uint64_t cycles = (2ull + rowCycles) * c_.writeCycle() + atLeastOne(c_.tWB);
    if (readStatus) cycles += statusReadCycles();
    return cyclesPs(cycles) + chipNs * 1000;
}

uint64_t NandBusTiming::readPagePs(unsigned addressCycles, uint64_t chipNs, uint32_t bytes) const {
    const uint64_t cycles = (2ull + addressCycles) * c_.writeCycle() + atLeastOne(c_.tWB) + atLeastOne(c_.tRR) +
                            uint64_t{bytes} * c_.readCycle();
    return cyclesPs(cycles) + chipNs * 1000;
}

uint64_t NandBusTiming::programDataPs(unsigned addressCycles, uint32_t bytes) const {
    // Only the first command is counted here. The confirm cycle belongs to programFinishPs, so the
    // two parts add up without overlap.
    return cyclesPs((1ull + addressCycles + bytes) * c_.writeCycle());
}

uint64_t NandBusTiming::programFinishPs(uint64_t chipNs, bool readStatus) const {
    uint64_t cycles = uint64_t{c_.writeCycle()} + atLeastOne(c_.tWB);
    if (readStatus) cycles += statusReadCycles();
    return cyclesPs(cycles) + chipNs * 1000;
}

}  // namespace kesi::board
