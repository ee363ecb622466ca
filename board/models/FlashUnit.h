// The flash side of the chip as one unit: the NAND chip on its bus, the NAND controller, the
// flash I/O block (FIO) with its BCH engine, and the flash DMA engine. The register blocks
// are separate models (NandController, Fio, FlashDma, I2s); this class owns what they share:
// the chip, the operation in flight and its completion time, the transfer engine, the soft
// reset of the flash blocks. The checks a transfer passes before it runs are FlashTransfer's.
//
// Modelling choices, written down once:
// - An operation (reset, read ID, erase, page transfer) does all its work on the chip and in
//   DRAM at the moment it is started; the registers show its completion only at its modelled
//   end. The NAND side (CmdDoneInt, the Command field, the chip status latch) completes at
//   the command end, the DMA side (IrqStatus, the channel statuses, FIO DmaStatus and EccRpt)
//   at the DMA end: for a read both come after the last byte left the chip; for a program the
//   DMA ends when the last page is in the chip and the command after its tPROG and status read.
// - A read of a register that is polled for completion (NAND Interrupt and Command; FDMA
//   IrqStatus and the channel statuses; FIO DmaStatus and EccRpt) while its side is in flight
//   moves modelled time to that end instead of letting the CPU spin. When the end never comes
//   (a stuck-busy chip), the second such poll in a row ends the run as a hang.
// - Starting an erase, a read ID or a transfer while an operation is in flight is a model
//   error; a reset command aborts what is in flight (what it did to the chip stays done).
// - Timing: NandBusTiming (board/nand) on the six timing registers at wires().nandClockHz(),
//   plus the chip's own busy times.
// - Faults: the chip's faults, and the DMA-path errors of NandFaults::dmaErrors: an erroring
//   transfer moves nothing (no byte reaches memory, no page is programmed) and ends at its
//   normal time with the error bits set; a channel that met an error shows its error bits
//   alone in its status, without the done bits or a count. A program with BCH on that covers
//   a page of NandFaults::programEccFail programs its pages and ends with the FIO EccRpt
//   showing EccFailed, EccRptBlock naming the first sector of the first such page (the ECC
//   engine reports with the DMA side's completion, as for a read; with BCH off it reports
//   nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Bch.h"
#include "NandBusTiming.h"
#include "NandChip.h"

namespace kesi::board {

class Board;
class NandController;
class Fio;
class FlashDma;
class I2s;
struct FlashTransfer;

class FlashUnit {
public:
    FlashUnit(Board& board, NandConfig chipConfig, NandFaults faults);
    ~FlashUnit();
    FlashUnit(const FlashUnit&) = delete;
    FlashUnit& operator=(const FlashUnit&) = delete;

    // Adds the register-block models to the board and connects the wires.
    static std::shared_ptr<FlashUnit> install(Board& board, NandConfig chipConfig, NandFaults faults);

    // The chip is built on first use (its storage is large); throws ModelError for faults
    // outside it.
    NandChip& chip();
    bool chipBuilt() const { return chip_ != nullptr; }
    // The chip's counters, zero while it is not built.
    NandCounters counters() const;

    NandController& nand() { return *nand_; }
    Fio& fio() { return *fio_; }
    FlashDma& fdma() { return *fdma_; }
    I2s& i2s() { return *i2s_; }
    Board& board() { return board_; }
    const NandFaults& faults() const { return faults_; }
    const Bch& bch(bool eightBit) const { return eightBit ? bch8_ : bch6_; }

    // ---- for the register models ----
    // Applies the completions whose time has come; every access of a flash block does this first.
    void settle();
    // A poll of a NAND-side or DMA-side completion register.
    void pollCommand(const char* reg);
    void pollDma(const char* reg);
    void noteWrite() { stuckPolls_ = 0; }
    bool commandPending() const { return command_.pending; }
    bool dmaPending() const { return dma_.pending; }
    // A NAND command word written to the Command register (code in bits 0-3).
    void startCommand(uint32_t commandWord);
    // The FIO DMA control word was written with DmaEnable.
    void startTransfer();
    // The reset controller's SoftReset1 bits as written.
    void softReset(uint32_t bits);
    // The controller's WriteProtect bit drives the chip's write-protect input.
    void applyWriteProtect();
    // Stops the run with a model error naming the flash hardware.
    void error(const std::string& what);

private:
    struct Completion {
        bool pending = false;
        std::optional<uint64_t> atPs;  // empty: never
        std::function<void()> apply;
        std::string what;
    };

    void schedule(Completion& c, std::optional<uint64_t> atPs, std::string what, std::function<void()> apply);
    void poll(Completion& c, const char* reg);
    void cancelAll();
    NandBusTiming busTiming();
    // A phase of `phasePs` of which the chip was busy `chipNs`: the rest is bus time (command,
    // address and data cycles and the waits between them), counted in the chip's counters.
    uint64_t onBus(uint64_t phasePs, uint64_t chipNs);
    uint64_t nowPs();
    void checkClock();
    void runProgram(FlashTransfer& t);
    void runRead(FlashTransfer& t);
    void finishTransfer(FlashTransfer& t, std::optional<uint64_t> dmaEndPs, std::optional<uint64_t> cmdEndPs,
                        std::optional<uint8_t> status);
    // The FIO ECC report of the transfer just finished, shown with its DMA side's completion.
    void reportEccAtDmaEnd(bool corrected, bool failed, uint32_t sector);
    void reset();
    void readId();
    void erase(uint32_t commandWord);

    Board& board_;
    NandConfig chipConfig_;
    NandFaults faults_;
    std::unique_ptr<NandChip> chip_;
    Bch bch6_{6};
    Bch bch8_{8};
    NandController* nand_ = nullptr;
    Fio* fio_ = nullptr;
    FlashDma* fdma_ = nullptr;
    I2s* i2s_ = nullptr;
    Completion command_;
    Completion dma_;
    unsigned stuckPolls_ = 0;
};

}  // namespace kesi::board
