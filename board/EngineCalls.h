// How board code calls the engine and the engine calls board code.
#pragma once

#include <unicorn/unicorn.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "Board.h"

namespace kesi::board {

inline constexpr uint32_t kPage = 0x1000;  // the engine maps memory and register blocks in 4 KiB pages

// An engine call that fails throws.
inline void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// Every entry from the engine into board code (register blocks, code, block, interrupt and
// unmapped-access hooks, and through them the models and the wires between them) runs in
// here: an exception must not unwind through the engine's C frames, so it ends the run as
// a model error with its message instead.
template <class Fn>
auto guarded(Board& board, Fn&& fn) noexcept -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::exception& e) {
        board.modelError(e.what());
    } catch (...) {
        board.modelError("an exception of unknown type left a board callback");
    }
    if constexpr (!std::is_void_v<decltype(fn())>) return {};
}

}  // namespace kesi::board
