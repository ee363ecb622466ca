// Register accesses made by the emulated CPU: tiny ARM routines in harness scratch memory,
// called through the call harness, so the models and the register trace see real loads and
// stores.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "Board.h"
#include "FwTest.h"

namespace kesi::test {

class CpuBus {
public:
    explicit CpuBus(board::Board& b) : b_(b), code_(b.alloc(64, 8)) {
        const uint32_t words[] = {
            0xE5801000,  // +0x00 store:     str r1, [r0]
            0xE12FFF1E,  //                  bx lr
            0xE5900000,  // +0x08 load:      ldr r0, [r0]
            0xE12FFF1E,  //                  bx lr
            0xE5902000,  // +0x10 poll set:  ldr r2, [r0]
            0xE1120001,  //                  tst r2, r1
            0x0AFFFFFC,  //                  beq poll set
            0xE1A00002,  //                  mov r0, r2
            0xE12FFF1E,  //                  bx lr
            0xE5902000,  // +0x24 poll clear: ldr r2, [r0]
            0xE1120001,  //                  tst r2, r1
            0x1AFFFFFC,  //                  bne poll clear
            0xE1A00002,  //                  mov r0, r2
            0xE12FFF1E,  //                  bx lr
        };
        for (uint32_t i = 0; i < sizeof words / sizeof words[0]; i++) b_.write32(code_ + 4 * i, words[i]);
    }

    // Each access expects the routine to return; the try forms hand back how the call ended.
    void write(uint32_t address, uint32_t value) { expectReturned(tryWrite(address, value)); }
    uint32_t read(uint32_t address) { return expectReturned(tryRead(address)); }
    // Reads until (value & mask) != 0, or until it is 0 for pollClear; returns the last value.
    uint32_t pollSet(uint32_t address, uint32_t mask) {
        return expectReturned(b_.callAddress(code_ + 0x10, {address, mask}));
    }
    uint32_t pollClear(uint32_t address, uint32_t mask) {
        return expectReturned(b_.callAddress(code_ + 0x24, {address, mask}));
    }

    board::RunResult tryWrite(uint32_t address, uint32_t value) { return b_.callAddress(code_, {address, value}); }
    board::RunResult tryRead(uint32_t address) { return b_.callAddress(code_ + 8, {address}); }
    board::RunResult tryPollSet(uint32_t address, uint32_t mask) {
        return b_.callAddress(code_ + 0x10, {address, mask});
    }

private:
    uint32_t expectReturned(const board::RunResult& r) {
        EXPECT_EQ(r.exit, board::Exit::Returned) << describe(r);
        return b_.returnValue();
    }

    board::Board& b_;
    uint32_t code_;
};

}  // namespace kesi::test
