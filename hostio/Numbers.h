// How every host program reads a number from its command line: one reading per kind of
// number, so that an option of one program takes what the same kind of option of another does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesi::hostio {

// A whole number: decimal without leading zeros (C would read them as octal) or hexadecimal
// after 0x or 0X; no sign, space, fraction, exponent or suffix. Empty when `text` is such a
// number from `min` to `max` (stored in `value`), otherwise what is wrong with it, naming the
// text and the form and range expected.
std::string readWhole(std::string_view text, uint64_t min, uint64_t max, uint64_t& value);

// The latest modelled time any option takes: the board's clock counts picoseconds in 64 bits
// (about 1.8e7 s), and ten million seconds (115 days) stay well inside it.
constexpr double kMaxModelledSeconds = 1e7;

// Seconds of modelled time: decimal, with a fraction and an exponent allowed (2.5, .25, 2e-3);
// no sign, space, hexadecimal, infinity or suffix; from 0 to `max`. Empty when taken (the
// value in `value`), otherwise what is wrong with it.
std::string readSeconds(std::string_view text, double max, double& value);

}  // namespace kesi::hostio
