// The console tap: the firmware's print routine emits nothing in this build, so the board
// formats every call of it on the host and keeps the messages.
#include "Board.h"

#include <unicorn/unicorn.h>

#include <iostream>

#include "Console.h"

namespace kesi::board {

namespace {
constexpr const char* kPrintRoutine = "KesiNonOS_UartPrintf";
}  // namespace

ImageUse Board::consoleTapUse() { return {"the console tap", {kPrintRoutine}, {}}; }

// The firmware's print routine emits nothing; the board formats each call on the host.
void Board::installConsoleTap() {
    auto printf = elf_->symbol(kPrintRoutine);
    if (!printf) return;
    hookCode(*printf, [this] {
        uint32_t fmt = reg(UC_ARM_REG_R0);
        int next = 1;
        uint32_t sp = reg(UC_ARM_REG_SP);
        auto nextArg = [&]() -> uint32_t {
            if (next <= 3) return reg(UC_ARM_REG_R0 + next++);
            uint32_t v = read32(sp + 4 * static_cast<uint32_t>(next - 4));
            next++;
            return v;
        };
        std::string msg = formatPrintf(readString(fmt), nextArg, [this](uint32_t a) { return readString(a); });
        if (config_.consoleSink)
            config_.consoleSink(msg);
        else if (config_.liveConsole)
            std::cout << msg << std::flush;
        console_.push_back(std::move(msg));
    });
}

}  // namespace kesi::board
