// Base of every register-block model: the block's registers declared once, each with its
// offset, name, reset value, access kind, the masks of its fields (taken from the firmware's
// register unions) and the handlers of a model that does more than store a word, and one
// policy for every access the block does not serve.
//
// Not served: an offset where the block has no register, a register named only for the
// trace, an access of another size than a whole aligned word, a write to a read-only
// register and a write that sets a bit outside the fields the model gives meaning to. Under
// Unserved::Stop (the flash blocks) such an access is a model error and has no effect; under
// Unserved::Log it is reported as an unmodelled access and then done as far as the map
// can: a sub-word access on its byte lanes, an unknown offset as a plain stored word, the
// other bits of a write stored with the modelled ones. A write to a read-only register never
// changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Device.h"

// Offset of a member of a firmware register layout, as the maps write their offsets.
#define BOARD_REG_OFFSET(Layout, Member) static_cast<uint32_t>(offsetof(Layout, Member))

namespace kesi::board {

enum class Unserved { Stop, Log };

struct Register {
    // What a CPU write does to the register.
    enum Access {
        ReadWrite,         // the word is stored; reserved bits read 0
        ReadOnly,          // no write is served
        WriteOneToClear,   // each 1 written clears that bit of the stored word
        WriteZeroToClear,  // each 0 written clears that bit of the stored word
        Handler,           // nothing stored: the handlers are the whole effect (no read handler: reads 0)
        Unmodelled,        // named for the trace only: no access is served
    };

    uint32_t offset = 0;
    std::string name{};
    Access access = ReadWrite;
    uint32_t reset = 0;
    uint32_t reserved = 0;    // bits that read 0 whatever is written
    uint32_t modelled = ~0u;  // bits the model gives meaning to; a write setting another is not served
    // The value a CPU read returns, in place of the stored word (a poll, a computed view).
    std::function<uint32_t()> read{};
    // Runs after a served write: the stored word before and after it (Handler: before, and the value written).
    std::function<void(uint32_t old, uint32_t value)> write{};
};

// The bits of a register union that `set` assigns from its all-ones argument: the masks of
// the maps come from the firmware's unions, not from literals. Each field takes `all` in a
// statement of its own (a chained a = b = all would hand on b's narrower value).
//   bitsOf<KESI_FIO_ECC_REPORT_REG_u>([](auto& f, uint32_t all) { f.Reserved = all; })
template <class Union, class Set>
uint32_t bitsOf(Set set) {
    Union u{};
    u.Data = 0;
    set(u.Bits, ~uint32_t{0});
    return u.Data;
}

class RegisterMap : public Device {
public:
    RegisterMap(Board& board, std::string name, uint32_t base, uint32_t size, Unserved policy);

    uint32_t read(uint32_t offset, unsigned size) final;
    void write(uint32_t offset, unsigned size, uint32_t value) final;
    std::string regName(uint32_t offset) const override;

    // The stored word at `offset`, and a host-side store with no side effect (the models
    // keep their state there; tests set up state with it).
    uint32_t peek(uint32_t offset) const;
    void poke(uint32_t offset, uint32_t value);
    // Every register to its reset value, every other word to 0.
    void reset();

protected:
    void define(Register r);
    // Registers named for the trace only (Register::Unmodelled), by offset.
    void defineUnmodelled(std::initializer_list<std::pair<uint32_t, const char*>> regs);
    // Runs before every CPU access.
    virtual void beforeAccess(bool write) { (void)write; }

private:
    const Register* find(uint32_t offset) const;
    // Reports an access that is not served; true when it is to go ahead (policy Log).
    bool unserved(uint32_t offset, unsigned size, bool write, uint32_t value, const std::string& why);

    Unserved policy_;
    std::vector<Register> regs_;
    std::vector<int> index_;  // by word: into regs_, -1 where there is no register
    std::vector<uint32_t> words_;
};

}  // namespace kesi::board
