// NAND controller register block (KESI_NAND_REG_s at 0xE0001100). Commands written to
// `Command` run on the chip through the FlashUnit; page transfers are started by the FIO.
//
// Register behaviour (where the hardware is not spelt out, what a typical controller does):
// - Reset values: every register 0.
// - `Ctrl`: stored whole (reserved bits read 0); its `WriteProtect` bit drives the chip's
//   write-protect input live (0 releases it), `WriteStatusUpdate` makes an erase or program
//   latch the chip's status byte into `Status` at its end, `AddressHi` gives flash address
//   bits 32-33, `ColumnAddrTwo` and `PageAddrThree` the address cycles the bus time counts.
// - `Command`: a write stores the word; a non-zero code starts reset (2), erase (9) or read ID
//   (0xA); the `Command` field reads the code while the command runs and 0 once it is done.
// - `Interrupt`: `CmdDoneInt` is set when a command or transfer finishes; writing 0 to it
//   clears it, writing 1 leaves it.
// - `Status`, `ID` and `ID5` are read-only latches. Read ID returns two bytes (maker and
//   device), four with `ReadIDFour`, five with `ReadIDFive` of `ExtCtrl` (the fifth in `ID5`);
//   bytes not read stay 0.
// - `ExtCtrl` keeps `SpareDouble` and `ReadIDFive`; the timing registers are plain storage
//   whose fields time the bus (NandBusTiming).
// - `CopyAddr`, `Length`, `RdCmdWord` and `PgCmdWord` are not modelled: an access is a model error.
#pragma once

#include <memory>

#include "Device.h"
#include "KesiCSL_NAND.h"

namespace kesi::board {

class FlashUnit;

class NandController : public Device {
public:
    NandController(Board& board, std::shared_ptr<FlashUnit> unit);

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, unsigned size, uint32_t value) override;
    std::string regName(uint32_t offset) const override;

    void reset();  // every register to its reset value

    KESI_NAND_CTRL_REG_u ctrl() const { return {ctrl_}; }
    KESI_NAND_EXT_CTRL_REG_u extCtrl() const { return {extCtrl_}; }
    const uint32_t (&timing() const)[6] { return timing_; }
    uint32_t commandWord() const { return command_; }
    bool cmdDoneInt() const { return (interrupt_ & 1u) != 0; }

    // Completion effects, applied by the FlashUnit at an operation's end.
    void commandDone() {
        command_ &= ~0xFu;
        interrupt_ |= 1u;
    }
    void latchStatus(uint8_t status) { status_ = status; }
    void latchId(uint32_t id, uint32_t id5) {
        id_ = id;
        id5_ = id5;
    }

private:
    std::shared_ptr<FlashUnit> unit_;
    uint32_t ctrl_ = 0;
    uint32_t command_ = 0;
    uint32_t timing_[6] = {};
    uint32_t status_ = 0;
    uint32_t id_ = 0;
    uint32_t interrupt_ = 0;
    uint32_t extCtrl_ = 0;
    uint32_t id5_ = 0;
};

}  // namespace kesi::board
