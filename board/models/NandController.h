// NAND controller register block (KESI_NAND_REG_s at KESI_NAND_BASE_ADDR). Commands written to
// `Command` run on the chip through the FlashUnit; page transfers are started by the FIO.
//
// Register behaviour (where the hardware is not spelt out, what a typical controller does):
// - Reset values: every register 0. Reserved bits read 0.
// - `Ctrl`: stored whole (reserved bits read 0); its `WriteProtect` bit drives the chip's
//   write-protect input live (0 releases it), `WriteStatusUpdate` makes an erase or program
//   latch the chip's status byte into `Status` at its end, `AddressHi` gives flash address
//   bits 32-33, `ColumnAddrTwo` and `PageAddrThree` the address cycles the bus time counts.
// - `Command`: a write stores the word; a non-zero code starts reset (2), erase (9) or read ID
//   (0xA); the `Command` field reads the code while the command runs and 0 once it is done.
// - `Interrupt`: `CmdDoneInt` is set when a command or transfer finishes; it is write 0 to
//   clear (writing 1 leaves it).
// - `Status`, `ID` and `ID5` are read-only latches. Read ID returns two bytes (maker and
//   device), four with `ReadIDFour`, five with `ReadIDFive` of `ExtCtrl` (the fifth in `ID5`);
//   bytes not read stay 0.
// - `ExtCtrl` keeps `SpareDouble` and `ReadIDFive`; the timing registers are plain storage
//   whose fields time the bus (NandBusTiming).
// - `CopyAddr`, `Length`, `RdCmdWord` and `PgCmdWord` are not modelled: an access is a model error.
#pragma once

#include <array>

#include "KesiCSL_NAND.h"
#include "models/FlashBlock.h"

namespace kesi::board {

class NandController : public FlashBlock {
public:
    NandController(Board& board, std::shared_ptr<FlashUnit> unit);

    void reset();  // every register to its reset value, the write-protect input with it

    KESI_NAND_CTRL_REG_u ctrl() const;
    KESI_NAND_EXT_CTRL_REG_u extCtrl() const;
    std::array<uint32_t, 6> timing() const;  // Timing0 to Timing5
    uint32_t commandWord() const;
    bool cmdDoneInt() const;

    // Completion effects, applied by the FlashUnit at an operation's end.
    void commandDone();
    void latchStatus(uint8_t status);
    void latchId(KESI_NAND_ID_REG_u id, KESI_NAND_EXT_ID_REG_u id5);
};

}  // namespace kesi::board
