// The NAND controller's register map.
#include "models/NandController.h"

#include <iterator>

#include "models/FlashUnit.h"

namespace kesi::board {

#define NAND_REG(Name) BOARD_REG_OFFSET(KESI_NAND_REG_s, Name)

NandController::NandController(Board& board, std::shared_ptr<FlashUnit> flashUnit)
    : FlashBlock(board, "NAND", KESI_NAND_BASE_ADDR, sizeof(KESI_NAND_REG_s), std::move(flashUnit)) {
    // RegisterMap stores the new word before it runs the write callback, so ctrl() already returns
    // the new bits when applyWriteProtect() is called.
    define({
        .offset = NAND_REG(Ctrl),
        .name = "Ctrl",
        .reserved = bitsOf<KESI_NAND_CTRL_REG_u>([](auto& f, uint32_t all) {
            f.Reserved = all;
            f.Reserved1 = all;
        }),
        .write = [this](uint32_t, uint32_t) { unit().applyWriteProtect(); },
    });
    define({
        .offset = NAND_REG(Command),
        .name = "Command",
        .read =
            [this] {
                // The poll comes before the peek, so if it completes the command through
                // commandDone(), this same read already shows the Command field as 0.
                unit().pollCommand("NAND Command");
                return peek(NAND_REG(Command));
            },
        .write =
            [this](uint32_t, uint32_t value) {
                // The word is stored before this test. A zero code therefore changes the other
                // fields without starting anything.
                if (KESI_NAND_CMD_REG_u{value}.Bits.Command != 0) unit().startCommand(value);
            },
    });
    static const char* const kTiming[] = {"Timing0", "Timing1", "Timing2", "Timing3", "Timing4", "Timing5"};
    // The timing registers sit 4 bytes apart, so Timing5 is at Timing0 + 20; timing() relies on
    // the same spacing.
    for (uint32_t i = 0; i < std::size(kTiming); i++) define({.offset = NAND_REG(Timing0) + 4 * i, .name = kTiming[i]});
    define({.offset = NAND_REG(Status), .name = "Status", .access = Register::ReadOnly});
    define({.offset = NAND_REG(ID), .name = "ID", .access = Register::ReadOnly});
    define({.offset = NAND_REG(CopyAddr), .name = "CopyAddr", .access = Register::Unmodelled});
    define({.offset = NAND_REG(Length), .name = "Length", .access = Register::Unmodelled});
    // The stored word becomes old AND written: with CmdDoneInt at 1, writing 1 keeps it and
    // writing 0 clears it, and a CPU write cannot set it.
    define({
        .offset = NAND_REG(Interrupt),
        .name = "Interrupt",
        .access = Register::WriteZeroToClear,
        .reserved = bitsOf<KESI_NAND_INT_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; }),
        .read =
            [this] {
                unit().pollCommand("NAND Interrupt");
                return peek(NAND_REG(Interrupt));
            },
    });
    define({.offset = NAND_REG(RdCmdWord), .name = "RdCmdWord", .access = Register::Unmodelled});
    define({.offset = NAND_REG(PgCmdWord), .name = "PgCmdWord", .access = Register::Unmodelled});
    define({
        .offset = NAND_REG(ExtCtrl),
        .name = "ExtCtrl",
        .reserved = bitsOf<KESI_NAND_EXT_CTRL_REG_u>([](auto& f, uint32_t all) {
            f.Reserved0 = all;
            f.Reserved1 = all;
        }),
    });
    define({.offset = NAND_REG(ID5), .name = "ID5", .access = Register::ReadOnly});
}

// The base reset refills the stored words without running write callbacks, so the write-protect
// input has to be refreshed here, after Ctrl is back at its reset value.
void NandController::reset() {
    RegisterMap::reset();
    unit().applyWriteProtect();
}

KESI_NAND_CTRL_REG_u NandController::ctrl() const { return {peek(NAND_REG(Ctrl))}; }
KESI_NAND_EXT_CTRL_REG_u NandController::extCtrl() const { return {peek(NAND_REG(ExtCtrl))}; }
uint32_t NandController::commandWord() const { return peek(NAND_REG(Command)); }
bool NandController::cmdDoneInt() const { return KESI_NAND_INT_REG_u{peek(NAND_REG(Interrupt))}.Bits.CmdDoneInt; }

std::array<uint32_t, 6> NandController::timing() const {
    std::array<uint32_t, 6> t{};
    for (uint32_t i = 0; i < t.size(); i++) t[i] = peek(NAND_REG(Timing0) + 4 * i);
    return t;
}

// Both words are changed with poke(), which runs no callback and ignores the access kind. An
// ordinary write to Interrupt could clear CmdDoneInt but not set it. The other fields of Command
// and Interrupt keep their values.
void NandController::commandDone() {
    KESI_NAND_CMD_REG_u command{commandWord()};
    command.Bits.Command = 0;
    poke(NAND_REG(Command), command.Data);
    KESI_NAND_INT_REG_u interrupt{peek(NAND_REG(Interrupt))};
    interrupt.Bits.CmdDoneInt = 1;
    poke(NAND_REG(Interrupt), interrupt.Data);
}

// Status is read-only to the CPU, so it is filled by poke(). The word starts from zero, so nothing
// of an earlier latch remains.
void NandController::latchStatus(uint8_t status) {
    KESI_NAND_STATUS_REG_u s{};
    s.Bits.Status0 = status;
    poke(NAND_REG(Status), s.Data);
}

// Both words are replaced whole, so bytes the caller leaves at 0 do not keep values from an
// earlier, longer ID read.
void NandController::latchId(KESI_NAND_ID_REG_u id, KESI_NAND_EXT_ID_REG_u id5) {
    poke(NAND_REG(ID), id.Data);
    poke(NAND_REG(ID5), id5.Data);
}

}  // namespace kesi::board
