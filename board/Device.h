// A register block of the chip as the board models it. The board routes every CPU access
// inside [base, base + size) to the block's read and write.
#pragma once

#include <cstdint>
#include <string>

namespace kesi::board {

class Board;

class Device {
public:
    Device(Board& board, std::string name, uint32_t base, uint32_t size)
        : board_(board), name_(std::move(name)), base_(base), size_(size) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }

    // `offset` from the block's base; `size` in bytes (1, 2 or 4).
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, unsigned size, uint32_t value) = 0;
    // Register name at `offset`, or "" when the block has none there.
    virtual std::string regName(uint32_t offset) const {
        (void)offset;
        return "";
    }
    // Whether the block is a real model or a plain register-file stand-in.
    virtual bool modelled() const { return true; }

protected:
    Board& board() { return board_; }
    const Board& board() const { return board_; }

private:
    Board& board_;
    std::string name_;
    uint32_t base_;
    uint32_t size_;
};

}  // namespace kesi::board
