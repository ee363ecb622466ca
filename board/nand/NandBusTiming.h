// The NAND bus timing: the controller's timing registers in cycles, and the time of each bus phase.
#pragma once

#include <cstdint>
#include <span>

namespace kesi::board {

// Interface timing of the NAND bus as the controller's six timing registers give it, in
// NAND clock cycles, and the time each phase of an operation takes on the bus.
//
// The model, kept simple on purpose (the chip's own busy times dominate every operation):
// - A write cycle (one command, address or data-in byte on the bus) lasts tWP + tWH.
// - A read cycle (one data-out byte) lasts tRP + tREH.
// - After the command that starts array work (read confirm, program confirm, erase confirm,
//   reset) the chip goes busy after tWB and stays busy for its own tR, tPROG, tBERS or
//   tRST; data out of a read starts tRR after ready.
// - A status or ID read waits tWHR after the last write cycle, then reads its bytes.
// - Setup and hold times (tCLS, tALS, tCS, tDS, tCLH, tALH, tCH, tDH) overlap the write
//   pulse and are not added; tCEH, tCLR, tIR, tWW, tRHZ, tAR and tRB are not used.
// - Every counted phase lasts at least one NAND clock, so a controller whose timing
//   registers still hold their reset value 0 moves bytes at one per cycle.
// - The memory side of the DMA is taken to keep up with the NAND bus: it adds no time.
struct NandBusCycles {
    uint32_t tWP = 0, tWH = 0, tRP = 0, tREH = 0, tWB = 0, tRR = 0, tWHR = 0;
    uint32_t tCLS = 0, tALS = 0, tCS = 0, tDS = 0, tCLH = 0, tALH = 0, tCH = 0, tDH = 0;
    uint32_t tRB = 0, tCEH = 0, tRDelay = 0, tCLR = 0, tIR = 0, tAR = 0, tRHZ = 0, tWW = 0;

    // From the controller's Timing0 .. Timing5 words (field layout of the timing registers).
    static NandBusCycles fromRegisters(std::span<const uint32_t, 6> timing);

    uint32_t writeCycle() const;  // tWC
    uint32_t readCycle() const;   // tRC
};

// Bus and chip time of the controller's operations, in picoseconds. `chipNs` is the busy
// time the chip reported for the operation.
class NandBusTiming {
public:
    NandBusTiming(const NandBusCycles& cycles, uint64_t nandClockHz) : c_(cycles), hz_(nandClockHz) {}

    uint64_t cyclesPs(uint64_t cycles) const;

    // Reset: command, tWB, tRST.
    uint64_t resetPs(uint64_t chipNs) const;
    // Read ID: command, one address cycle, tWHR, `bytes` read cycles.
    uint64_t readIdPs(unsigned bytes) const;
    // Erase: command, row address cycles, confirm, tWB, tBERS; with the status read after it
    // when `readStatus`.
    uint64_t erasePs(unsigned rowCycles, uint64_t chipNs, bool readStatus) const;
    // One page read: command, column and row address cycles, confirm, tWB, tR, tRR, then
    // `bytes` read cycles.
    uint64_t readPagePs(unsigned addressCycles, uint64_t chipNs, uint32_t bytes) const;
    // One page program, in two parts: the data phase (command, address, `bytes` write
    // cycles) after which the DMA has delivered the page, and the rest (confirm, tWB, tPROG,
    // and the status read when `readStatus`).
    uint64_t programDataPs(unsigned addressCycles, uint32_t bytes) const;
    uint64_t programFinishPs(uint64_t chipNs, bool readStatus) const;

private:
    uint64_t statusReadCycles() const;

    NandBusCycles c_;
    uint64_t hz_;
};

}  // namespace kesi::board
