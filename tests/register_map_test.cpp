// The register map every block model is declared in: what each access kind does to the
// stored word, and what each policy does with an access the block does not serve.
#include <functional>

#include "FwTest.h"
#include "models/RegisterMap.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

// One register of each kind, at offsets of their own.
struct Probe : RegisterMap {
    Probe(Board& b, Unserved policy) : RegisterMap(b, "PROBE", 0xE00F0000, 0x100, policy) {
        // A write of 0xFFFFFFFF reads back as 0x0FFFFFFF, because the reserved mask 0xF0000000 is
        // dropped from the stored word without an error under either policy.
        define({.offset = 0x00, .name = "Plain", .reset = 0x12, .reserved = 0xF0000000});
        define({.offset = 0x04, .name = "Latch", .access = Register::ReadOnly, .reset = 0xA5});
        // Writing 0x5 over the reset value leaves 0xF & ~0x5 = 0xA.
        define({.offset = 0x08, .name = "Pending", .access = Register::WriteOneToClear, .reset = 0xF});
        // The bits written as 1 survive here: 0x3 & 0x2 = 0x2.
        define({.offset = 0x0C, .name = "Done", .access = Register::WriteZeroToClear, .reset = 0x3});
        // The lambda holds this, so it appends to the list of the Probe that was constructed, and
        // that object has to stay in place while its handler can run.
        define({
            .offset = 0x10,
            .name = "Command",
            .access = Register::Handler,
            .write = [this](uint32_t, uint32_t v) { commands.push_back(v); },
        });
        define({.offset = 0x14, .name = "Named", .access = Register::Unmodelled});
        // Only bit 0 is modelled, so writing 0x3 also sets bit 1, which is reported; the logging
        // policy still stores 0x3, the stopping one leaves 0.
        define({.offset = 0x18, .name = "Partial", .modelled = 0x1});
        define({
            .offset = 0x1C,
            .name = "View",
            .access = Register::ReadOnly,
            .read = [] { return 0x77u; },
        });
    }
    std::vector<uint32_t> commands;
};

struct Outcome {
    uint32_t word;  // stored at the offset afterwards (peek)
    size_t errors;  // guest errors the access made
};

}  // namespace

TEST(RegisterMap, AccessKindsAndTheTwoPoliciesForWhatABlockDoesNotServe) {
    struct Case {
        const char* what;
        uint32_t offset;
        unsigned size;
        uint32_t value;
        Outcome log, stop;
    };
    // Each row ends with the outcome under Log, then under Stop. In the byte row, 0xAB at offset 1
    // lands in bits 8 to 15 of the reset value 0x12, giving 0xAB12 when logged; Stop leaves 0x12.
    const Case cases[] = {
        {"read-write keeps the word; reserved bits read 0", 0x00, 4, 0xFFFFFFFF, {0x0FFFFFFF, 0}, {0x0FFFFFFF, 0}},
        {"write 1 to clear", 0x08, 4, 0x5, {0xA, 0}, {0xA, 0}},
        {"write 0 to clear", 0x0C, 4, 0x2, {0x2, 0}, {0x2, 0}},
        {"a handler register stores nothing", 0x10, 4, 0x33, {0, 0}, {0, 0}},
        {"a read-only register keeps its word", 0x04, 4, 0, {0xA5, 1}, {0xA5, 1}},
        {"a register named for the trace", 0x14, 4, 7, {7, 1}, {0, 1}},
        {"an offset without a register", 0x40, 4, 7, {7, 1}, {0, 1}},
        {"a byte written into a word", 0x01, 1, 0xAB, {0xAB12, 1}, {0x12, 1}},
        {"a bit outside the modelled fields", 0x18, 4, 0x3, {0x3, 1}, {0, 1}},
    };
    Board b(fwElf());
    b.expectGuestErrors();
    for (const Case& c : cases) {
        for (const Unserved policy : {Unserved::Log, Unserved::Stop}) {
            const bool log = policy == Unserved::Log;
            SCOPED_TRACE(std::string(c.what) + (log ? ", logged" : ", stopping"));
            // A new Probe per policy starts each access from the reset values. The board outlives
            // them and its errors add up, so the count is taken as a difference from before.
            Probe probe(b, policy);
            const size_t before = b.guestErrors().size();
            probe.write(c.offset, c.size, c.value);
            const Outcome& want = log ? c.log : c.stop;
            // The offset is rounded down to its word, so the byte write at 0x01 is checked in the
            // word at 0x00.
            EXPECT_EQ(probe.peek(c.offset & ~3u), want.word);
            // This has to be an ASSERT, since back() below needs a non-empty list.
            ASSERT_EQ(b.guestErrors().size() - before, want.errors);
            if (want.errors) {
                EXPECT_EQ(b.guestErrors().back().kind, log ? GuestErrorKind::Unmodelled : GuestErrorKind::Model);
            }
            // Only the row at 0x10 may reach the write handler.
            EXPECT_EQ(probe.commands, c.offset == 0x10 ? std::vector<uint32_t>{0x33} : std::vector<uint32_t>{});
        }
    }
}

TEST(RegisterMap, ReadsGiveTheStoredWordTheHandlerOrZeroAndStopOnWhatIsNotServed) {
    Board b(fwElf());
    b.expectGuestErrors();
    // Both probes report to the same board, so the error counts below run on from one probe to the
    // other.
    Probe log(b, Unserved::Log), stop(b, Unserved::Stop);
    for (Probe* p : {&log, &stop}) {
        EXPECT_EQ(p->read(0x00, 4), 0x12u) << "reset value";
        EXPECT_EQ(p->read(0x1C, 4), 0x77u) << "read handler";
        EXPECT_EQ(p->read(0x10, 4), 0u) << "a handler register without a read handler";
    }
    EXPECT_TRUE(b.guestErrors().empty());

    // Byte 1 of 0x00000012 is 0, and this read is reported as well, which makes two errors with
    // the next one.
    EXPECT_EQ(log.read(0x01, 1), 0x00u);
    EXPECT_EQ(log.read(0x00, 2), 0x12u) << "a half-word read is served on its lanes, and reported";
    EXPECT_EQ(b.guestErrors().size(), 2u);
    EXPECT_EQ(stop.read(0x00, 2), 0u) << "not served under the stopping policy";
    ASSERT_EQ(b.guestErrors().size(), 3u);
    EXPECT_NE(b.guestErrors().back().what.find("PROBE: read of offset 0x00000000 (Plain) as a 2-byte access"),
              std::string::npos)
        << b.guestErrors().back().what;

    // The messages of the stopping policy name the block, the offset, the register and why.
    stop.write(0x04, 4, 1);
    // Were the write not reported, back() would still be the earlier half-word read and the text
    // would not match.
    EXPECT_NE(
        b.guestErrors().back().what.find("write of 0x00000001 to offset 0x00000004 (Latch), a read-only register"),
        std::string::npos)
        << b.guestErrors().back().what;
    stop.read(0x40, 4);
    EXPECT_NE(b.guestErrors().back().what.find("read of offset 0x00000040, a register the board does not model"),
              std::string::npos)
        << b.guestErrors().back().what;
    stop.write(0x18, 4, 2);
    EXPECT_NE(b.guestErrors().back().what.find("setting bits 0x00000002 the board does not model"), std::string::npos)
        << b.guestErrors().back().what;
}
