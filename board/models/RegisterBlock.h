// Base of the register-block models: a table of named registers with the bits the model
// gives meaning to. Everything else is reported to the board as unmodelled: offsets that
// name no register, bits set outside a register's modelled fields, sub-word accesses, and
// any access to a register that is named only for the trace.
#pragma once

#include <map>
#include <string>

#include "Device.h"

namespace kesi::board {

class RegisterBlock : public Device {
public:
    using Device::Device;

    uint32_t read(uint32_t offset, unsigned size) final;
    void write(uint32_t offset, unsigned size, uint32_t value) final;
    std::string regName(uint32_t offset) const override;

    // The stored word at `offset`, and a host-side store with no side effect (tests set
    // up state with it).
    uint32_t peek(uint32_t offset) const;
    void poke(uint32_t offset, uint32_t value);

protected:
    // A register the model gives meaning to: `fields` are the bits it models.
    void define(uint32_t offset, std::string name, uint32_t fields = 0xFFFFFFFFu, uint32_t reset = 0);
    // A register named for the trace only: every access to it is reported.
    void defineUnmodelled(uint32_t offset, std::string name);

    // The value the CPU reads from a defined register (default: the stored word).
    virtual uint32_t readRegister(uint32_t offset) { return peek(offset); }
    // A CPU write to a defined register, `old` its stored word before; `value` is stored first.
    virtual void wroteRegister(uint32_t offset, uint32_t old, uint32_t value) {
        (void)offset;
        (void)old;
        (void)value;
    }

private:
    struct Reg {
        std::string name;
        uint32_t fields = 0;
        bool modelled = true;
    };
    const Reg* find(uint32_t offset) const;

    std::map<uint32_t, Reg> regs_;
    std::map<uint32_t, uint32_t> words_;
};

}  // namespace kesi::board
